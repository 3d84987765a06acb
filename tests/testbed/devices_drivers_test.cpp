// Device models: the model's drivers as a walker of the handle database sees them (open
// records, component names), PCI I/O, network boot children, published descriptions and
// the boot option filter companion.
#include <gtest/gtest.h>

#include "tests/testbed/devices_fixture.h"
#include "tests/testbed/test_guids.h"

namespace devices_test {
namespace {

// Starts each test with the desktop model attached and fully connected, so that drivers already
// hold their controllers and children have handles. Tests then look at the open records or change
// the connections.
class DriversTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    // The devices were added when the member d was initialised, before SetUp runs, so this one
    // call connects them all.
    devices.Attach(fw, {.connect_all = true});
  }
  // A controller name as the caller gets it, or the status.
  std::string ControllerName(EFI_HANDLE driver, EFI_HANDLE controller, EFI_HANDLE child, const char *language = nullptr) {
    // Folds the three outcomes into one string, so that a test can compare a name or a failure in
    // a single line.
    auto *names = Get<EFI_COMPONENT_NAME2_PROTOCOL>(driver);
    if (!names) return "no component name 2";
    CHAR16 *name = nullptr;
    // Without a language the driver's own list is passed back to it. That works only while the
    // list holds a single language, since a whole list is refused as a language.
    EFI_STATUS s = names->GetControllerName(names, controller, child, language ? language : names->SupportedLanguages,
                                            &name);
    return EFI_ERROR(s) ? testbed::StatusName(s) : Narrow(name);
  }

  // Initialised after the base class, whose device model it fills.
  Desktop d = BuildDesktop(devices);
};

TEST_F(DriversTest, TheNvmeDriverIsFoundFromThePciHandleAndNamesTheNamespace) {
  EFI_HANDLE pci = devices.Handle(d.nvme);
  EFI_HANDLE ns = devices.Handle(d.nvme_ns);
  EFI_HANDLE driver = devices.DriverHandle(DriverKind::Nvme);
  // The driver opens PCI I/O twice: once to manage the controller, with the PCI handle itself as
  // controller, and once on behalf of the child, with the namespace as controller.
  EXPECT_EQ(Opens(pci, gEfiPciIoProtocolGuid),
            (std::vector<OpenRecord>{{driver, pci, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {driver, ns, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // The PCI bus driver holds the root bridge; every PCI device is its child.
  EFI_HANDLE root = fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0);
  std::vector<OpenRecord> bus = Opens(root, gEfiPciRootBridgeIoProtocolGuid);
  // One record for the bus driver's own hold and eight for children.
  ASSERT_EQ(bus.size(), 9u);
  EXPECT_EQ(bus[0], (OpenRecord{devices.DriverHandle(DriverKind::PciBus), root, EFI_OPEN_PROTOCOL_BY_DRIVER}));
  // Index 3 is the third child, so this also depends on the order in which the bus driver made its
  // children.
  EXPECT_EQ(bus[3], (OpenRecord{devices.DriverHandle(DriverKind::PciBus), pci, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}));
  auto *names = Get<EFI_COMPONENT_NAME2_PROTOCOL>(driver);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::string(names->SupportedLanguages), "en");
  // The child argument chooses what is named: the namespace when given, the controller itself when
  // null.
  EXPECT_EQ(ControllerName(driver, pci, ns), "Generic NVMe 1TB-TBNV-SER-77");
  EXPECT_EQ(ControllerName(driver, pci, nullptr), "NVM Express Controller");
  // Language codes match without regard to case.
  EXPECT_EQ(ControllerName(driver, pci, ns, "EN"), "Generic NVMe 1TB-TBNV-SER-77");
  EXPECT_EQ(ControllerName(driver, pci, ns, "fr"), "EFI_UNSUPPORTED");
  // A real handle, but not a child of this controller. The next line has the opposite mismatch: a
  // real controller that another driver manages.
  EXPECT_EQ(ControllerName(driver, pci, devices.Handle(d.sata_disk)), "EFI_UNSUPPORTED");
  EXPECT_EQ(ControllerName(driver, devices.Handle(d.ahci), nullptr), "EFI_UNSUPPORTED");
  CHAR16 *name = nullptr;
  ASSERT_EQ(names->GetDriverName(names, "en", &name), EFI_SUCCESS);
  EXPECT_EQ(Narrow(name), "NVM Express Driver");
  // A null controller or language is a bad parameter, told apart from a valid one the driver does
  // not support.
  EXPECT_EQ(names->GetControllerName(names, nullptr, ns, "en", &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(names->GetControllerName(names, pci, ns, nullptr, &name), EFI_INVALID_PARAMETER);
  // The older protocol speaks ISO 639-2.
  auto *old = Get<EFI_COMPONENT_NAME_PROTOCOL>(driver);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(std::string(old->SupportedLanguages), "eng");
  ASSERT_EQ(old->GetControllerName(old, pci, ns, "eng", &name), EFI_SUCCESS);
  EXPECT_EQ(Narrow(name), "Generic NVMe 1TB-TBNV-SER-77");
  // The two protocols do not accept each other's codes: "en" works above and fails here.
  EXPECT_EQ(old->GetControllerName(old, pci, ns, "en", &name), EFI_UNSUPPORTED);
}

TEST_F(DriversTest, ANetworkBootChildIsTracedToItsInterfaceAndTheInterfaceToItsDriver) {
  EFI_HANDLE pci = devices.Handle(d.nic);
  EFI_HANDLE mac = devices.InterfaceHandle(d.nic);
  EFI_HANDLE pxe4 = devices.Handle(d.pxe4);
  EFI_HANDLE pxe6 = devices.Handle(d.pxe6);
  EFI_HANDLE nic_driver = devices.DriverHandle(DriverKind::Nic);
  EFI_HANDLE boot_driver = devices.DriverHandle(DriverKind::NetworkBoot);
  // The first link of the chain: the network driver manages the PCI function and makes the
  // interface handle as its child.
  EXPECT_EQ(Opens(pci, gEfiPciIoProtocolGuid),
            (std::vector<OpenRecord>{{nic_driver, pci, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {nic_driver, mac, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // The second link: another driver manages the interface and makes one child for each boot entry.
  // A boot entry is therefore two steps away from the PCI function.
  EXPECT_EQ(Opens(mac, gEfiSimpleNetworkProtocolGuid),
            (std::vector<OpenRecord>{{boot_driver, mac, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {boot_driver, pxe4, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER},
                                     {boot_driver, pxe6, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // A walk over every handle's open records, as a boot manager does it: the handle one of
  // whose protocols the child opened is its parent; who holds the PCI I/O is the driver.
  EFI_HANDLE parent = nullptr, controller = nullptr, driver = nullptr;
  // Looks along the boot entry's device path for the nearest handle with PCI I/O. The walk needs
  // it to recognise the driver's record.
  EFI_HANDLE pci_of_child = Locate(gEfiPciIoProtocolGuid, devices.DevicePath(d.pxe4));
  for (EFI_HANDLE h : fw.Protocols().Handles()) {
    EFI_GUID **protocols = nullptr;
    UINTN count = 0;
    // The list is allocated anew for each handle and has to be freed at the end of each round.
    ASSERT_EQ(bs->ProtocolsPerHandle(h, &protocols, &count), EFI_SUCCESS);
    for (UINTN i = 0; i < count; ++i)
      for (const OpenRecord &r : Opens(h, *protocols[i])) {
        // The record is found on the parent's handle but names the child as its controller, so the
        // handle being walked is the answer.
        if ((r.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && r.controller == pxe4) parent = h;
        // Here the record names the controller and its agent, so both are taken from the record
        // and not from the walked handle.
        if ((r.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && r.controller == pci_of_child) {
          controller = r.controller;
          driver = r.agent;
        }
      }
    bs->FreePool(protocols);
  }
  EXPECT_EQ(parent, mac);
  EXPECT_EQ(controller, pci);
  EXPECT_EQ(driver, nic_driver);
  // The parent just found serves as the child argument: to the network driver, the interface is
  // its child.
  EXPECT_EQ(ControllerName(driver, controller, parent), "Generic Gigabit Ethernet");
  EXPECT_EQ(ControllerName(boot_driver, mac, pxe6), "PXE IPv6");
  // The interface's mode says which it is.
  auto *snp = Get<EFI_SIMPLE_NETWORK_PROTOCOL>(mac);
  ASSERT_NE(snp, nullptr);
  // The same address appears in the device path text as MAC(020000000001,0x1).
  EXPECT_EQ(BytesOf(snp->Mode->CurrentAddress.Addr, 6), (Bytes{0x02, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(BytesOf(snp->Mode->BroadcastAddress.Addr, 6), Bytes(6, 0xFF));
  EXPECT_EQ(snp->Mode->HwAddressSize, 6u);
  EXPECT_EQ(snp->Mode->IfType, 1);
}

TEST_F(DriversTest, LoadFileAnswersNotFoundOrHandsOutTheConfiguredFile) {
  auto *pxe = Get<EFI_LOAD_FILE_PROTOCOL>(devices.Handle(d.pxe4));
  ASSERT_NE(pxe, nullptr);
  // A path with no nodes is just the end node, which is still a valid path and not the same as
  // null.
  Bytes end = DevicePath({});
  UINTN size = 0;
  EXPECT_EQ(pxe->LoadFile(pxe, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(end.data()), TRUE, &size, nullptr),
            EFI_NOT_FOUND);
  // An entry without a file answers differently by boot policy: not found for TRUE, unsupported
  // for FALSE.
  EXPECT_EQ(pxe->LoadFile(pxe, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(end.data()), FALSE, &size, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(pxe->LoadFile(pxe, nullptr, TRUE, &size, nullptr), EFI_INVALID_PARAMETER);
  std::vector<LoadFileCall> calls = devices.LoadFileCalls(d.pxe4);
  // Refused calls are recorded too. A null path is kept as empty bytes, which cannot be mistaken
  // for the lone end node of the first two calls.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].file_path, end);
  EXPECT_EQ(calls[0].boot_policy, TRUE);
  EXPECT_EQ(calls[0].status, EFI_NOT_FOUND);
  EXPECT_EQ(calls[1].status, EFI_UNSUPPORTED);
  EXPECT_EQ(calls[2].file_path, Bytes{});

  // Added while the model is attached, so the new entry has a handle at once. The file is stored
  // without a terminator, hence six bytes.
  DeviceId http = devices.AddNetworkBoot(d.nic, {.uri = "http://boot.example/x.efi", .file = Ascii("MZ net", false)});
  EXPECT_EQ(Text(devices.Handle(http)),
            "PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
            "Uri(http://boot.example/x.efi)");
  auto *lf = Get<EFI_LOAD_FILE_PROTOCOL>(devices.Handle(http));
  size = 0;
  // The usual two calls: size 0 with no buffer gives the needed size, and the second call fetches
  // the data.
  ASSERT_EQ(lf->LoadFile(lf, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(end.data()), TRUE, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, 6u);
  Bytes buffer(size);
  // With a file configured, a boot policy of FALSE is served as well.
  ASSERT_EQ(lf->LoadFile(lf, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(end.data()), FALSE, &size, buffer.data()),
            EFI_SUCCESS);
  EXPECT_EQ(buffer, Ascii("MZ net", false));
  EXPECT_EQ(ControllerName(devices.DriverHandle(DriverKind::NetworkBoot), devices.InterfaceHandle(d.nic),
                           devices.Handle(http)),
            "HTTP IPv4");
}

TEST_F(DriversTest, DisconnectingStopsDriversAndTakesTheirChildren) {
  EFI_HANDLE ahci = devices.Handle(d.ahci);
  EFI_HANDLE disk = devices.Handle(d.sata_disk);
  // Taken before anything is disconnected, so that the handles can still be checked after the
  // model has dropped them.
  std::vector<EFI_HANDLE> parts = devices.PartitionHandles(d.sata_disk);
  EFI_HANDLE partition_driver = devices.DriverHandle(DriverKind::Partition);
  EFI_HANDLE fs_driver = devices.DriverHandle(DriverKind::FileSystem);
  // The volume's driver alone: the partition stays, its volume goes.
  EXPECT_EQ(Opens(parts[0], gEfiBlockIoProtocolGuid),
            (std::vector<OpenRecord>{{fs_driver, parts[0], EFI_OPEN_PROTOCOL_BY_DRIVER}}));
  // Naming a driver limits the disconnect to that driver. This one made no child handles, so only
  // its protocol and its open record go.
  ASSERT_EQ(bs->DisconnectController(parts[0], fs_driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().Has(parts[0], gEfiSimpleFileSystemProtocolGuid));
  EXPECT_EQ(Opens(parts[0], gEfiBlockIoProtocolGuid), std::vector<OpenRecord>{});
  // One child of the partition driver.
  ASSERT_EQ(bs->DisconnectController(disk, partition_driver, parts[1]), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().IsHandle(parts[1]));
  EXPECT_TRUE(fw.Protocols().IsHandle(parts[0]));
  EXPECT_EQ(Opens(disk, gEfiBlockIoProtocolGuid),
            (std::vector<OpenRecord>{{partition_driver, disk, EFI_OPEN_PROTOCOL_BY_DRIVER},
                                     {partition_driver, parts[0], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER}}));
  // The whole controller.
  ASSERT_EQ(bs->DisconnectController(ahci, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().IsHandle(disk));
  EXPECT_FALSE(fw.Protocols().IsHandle(parts[0]));
  EXPECT_EQ(Opens(ahci, gEfiPciIoProtocolGuid), std::vector<OpenRecord>{});
  // A driver that does not manage the controller: nothing to do.
  EXPECT_EQ(bs->DisconnectController(devices.Handle(d.nvme), fs_driver, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(fw.Protocols().IsHandle(devices.Handle(d.nvme_ns)));
  // Connected again, all comes back.
  ASSERT_EQ(Connect(ahci, true), EFI_SUCCESS);
  // Both partitions return, also the one that was removed on its own, because the disk is scanned
  // again from its contents.
  EXPECT_EQ(devices.PartitionHandles(d.sata_disk).size(), 2u);
}

TEST_F(DriversTest, ADeviceHeldByAnotherDriverCannotBeUnpluggedAndStays) {
  EFI_HANDLE disk = devices.Handle(d.sata_disk);
  EFI_HANDLE other = nullptr;
  int marker = 0;
  // Installing on a null handle creates a new one, which then acts as the foreign driver in the
  // open call.
  ASSERT_EQ(bs->InstallProtocolInterface(&other, &kGuidA, EFI_NATIVE_INTERFACE, &marker), EFI_SUCCESS);
  void *iface = nullptr;
  // This holder has no driver binding through which it could be asked to let go, so the protocol
  // cannot be taken off the disk.
  ASSERT_EQ(bs->OpenProtocol(disk, &gEfiDiskInfoProtocolGuid, &iface, other, disk, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // A failed unplug must leave the handle usable, not half removed.
  EXPECT_EQ(devices.Unplug(d.sata_disk), EFI_DEVICE_ERROR);
  EXPECT_TRUE(fw.Protocols().IsHandle(disk));
  // Agent and controller must be the same as in the open call, or the record would not be found.
  // With it gone the same unplug succeeds.
  ASSERT_EQ(bs->CloseProtocol(disk, &gEfiDiskInfoProtocolGuid, other, disk), EFI_SUCCESS);
  EXPECT_EQ(devices.Unplug(d.sata_disk), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().IsHandle(disk));
}

TEST_F(DriversTest, DriverHandlesCarryTheirImageAndNames) {
  // Runs through the enumeration by number, so the kinds must be contiguous from 0 and
  // kDriverKinds must be their count.
  for (size_t k = 0; k < kDriverKinds; ++k) {
    EFI_HANDLE h = devices.DriverHandle(static_cast<DriverKind>(k));
    ASSERT_NE(h, nullptr) << k;
    EXPECT_TRUE(fw.Protocols().Has(h, gEfiLoadedImageProtocolGuid));
    EXPECT_TRUE(fw.Protocols().Has(h, gEfiComponentName2ProtocolGuid));
    EXPECT_TRUE(fw.Protocols().Has(h, gEfiComponentNameProtocolGuid));
  }
  auto *image = Get<EFI_LOADED_IMAGE_PROTOCOL>(devices.DriverHandle(DriverKind::PciBus));
  EXPECT_EQ(image->ParentHandle, fw.CoreImageHandle());
  EXPECT_EQ(image->ImageCodeType, EfiBootServicesCode);
}

TEST(DriverSettings, NamesLanguagesAndWhichNameProtocolsAreConfigured) {
  testbed::Firmware fw;
  // A model of its own and not the fixture's, because driver settings have to be in place before
  // Attach creates the driver handles.
  DeviceModel devices;
  // Assigns the whole settings object, so fields not named here get their defaults and the older
  // name protocol is switched off.
  devices.Driver(DriverKind::Nvme) = {.driver_name = u"Fast Storage", .component_name = false,
                                      .languages2 = "fr;en-US"};
  devices.Attach(fw);
  EFI_HANDLE driver = devices.DriverHandle(DriverKind::Nvme);
  EXPECT_FALSE(fw.Protocols().Has(driver, gEfiComponentNameProtocolGuid));
  auto *names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(fw.Protocols().Interface(driver, gEfiComponentName2ProtocolGuid));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::string(names->SupportedLanguages), "fr;en-US");
  CHAR16 *name = nullptr;
  // Matches "en-US" apart from case. Plain "en" further down does not match, so a code is compared
  // whole and not by its prefix.
  EXPECT_EQ(names->GetDriverName(names, "en-us", &name), EFI_SUCCESS);
  EXPECT_EQ(Narrow(name), "Fast Storage");
  EXPECT_EQ(names->GetDriverName(names, "fr", &name), EFI_SUCCESS);
  // The whole list is not one language.
  EXPECT_EQ(names->GetDriverName(names, "fr;en-US", &name), EFI_UNSUPPORTED);
  EXPECT_EQ(names->GetDriverName(names, "en", &name), EFI_UNSUPPORTED);
}

TEST_F(DriversTest, PciIoGivesLocationConfigurationSpaceAndOptionRom) {
  struct Case {
    DeviceId device;
    UINTN bus, dev, fn;
    uint32_t class_code;  // base, sub, interface from the top byte down
  };
  // The wireless adapter is the one on bus 2, behind the bridge; the others are on bus 0.
  const Case cases[] = {
      {d.ahci, 0, 0x1F, 2, 0x010601}, {d.nvme, 0, 0x1D, 0, 0x010802}, {d.xhci, 0, 0x14, 0, 0x0C0330},
      {d.nic, 0, 0x19, 0, 0x020000},  {d.wifi, 2, 0, 0, 0x028000},    {d.bridge, 0, 0x1C, 0, 0x060400},
  };
  for (const Case &c : cases) {
    auto *pci = Get<EFI_PCI_IO_PROTOCOL>(devices.Handle(c.device));
    ASSERT_NE(pci, nullptr);
    // No device in the table has a 9 in its location, so an output left unwritten would show.
    UINTN seg = 9, bus = 9, dev = 9, fn = 9;
    ASSERT_EQ(pci->GetLocation(pci, &seg, &bus, &dev, &fn), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINTN>({seg, bus, dev, fn}), std::vector<UINTN>({0, c.bus, c.dev, c.fn})) << c.device;
    UINT32 ids = 0, klass = 0;
    ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 1, &ids), EFI_SUCCESS);
    // Vendor in the low half and device in the high half: 0x7E57 and 0x0001.
    EXPECT_EQ(ids, 0x00017E57u);
    ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 8, 1, &klass), EFI_SUCCESS);
    // The register's lowest byte is the revision and the three above it are the class code, so the
    // shift leaves 0x010601 for the AHCI controller.
    EXPECT_EQ(klass >> 8, c.class_code) << c.device;
  }
  auto *pci = Get<EFI_PCI_IO_PROTOCOL>(devices.Handle(d.ahci));
  UINTN seg = 0;
  EXPECT_EQ(pci->GetLocation(pci, &seg, nullptr, &seg, &seg), EFI_INVALID_PARAMETER);
  UINT8 bytes[4] = {};
  // Offset 2 is not a multiple of the four-byte width.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint32, 2, 1, bytes), EFI_UNSUPPORTED);   // misaligned
  // Two bytes from 255 would end at 257, past the 256 bytes there are.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 255, 2, bytes), EFI_UNSUPPORTED);  // past the header
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthMaximum, 0, 1, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  // FIFO widths read one register again and again.
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthFifoUint8, 0x0B, 4, bytes), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(bytes, 4), Bytes(4, 0x01));
  // Identification is read-only; the interrupt line is not.
  UINT16 id = 0x1111;
  UINT8 line = 0x05;
  // The write reports success although the value does not stick, so a caller only learns of it by
  // reading back.
  ASSERT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint16, 0, 1, &id), EFI_SUCCESS);
  ASSERT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint8, 0x3C, 1, &line), EFI_SUCCESS);
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 1, &id), EFI_SUCCESS);
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0x3C, 1, &line), EFI_SUCCESS);
  EXPECT_EQ(id, 0x7E57);
  EXPECT_EQ(line, 0x05);
  EXPECT_EQ(pci->Mem.Read(pci, EfiPciIoWidthUint32, 0, 0, 1, bytes), EFI_UNSUPPORTED);
  // Attributes: what is supported, enabled one by one.
  UINT64 attributes = 0;
  ASSERT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationSupported, 0, &attributes), EFI_SUCCESS);
  // These four are the full supported set, against which later enable requests are checked.
  EXPECT_EQ(attributes, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
                            EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE);
  // Enabling gives nothing back, so a null result is accepted here, while Get refuses it below.
  ASSERT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_SUCCESS);
  // Only the bit just enabled is set, so attaching and connecting had enabled none.
  EXPECT_EQ(attributes, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // VGA I/O is outside the supported set.
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pci->RomSize, 0u);
  EXPECT_EQ(pci->RomImage, nullptr);

  // A legacy option ROM: signature, size, PCI data structure, x86 code type, last image.
  DeviceId video = devices.AddPci(d.root, {.device = 2, .class_code = std::array<uint8_t, 3>{3, 0, 0},
                                           .legacy_option_rom = true});
  auto *rom_pci = Get<EFI_PCI_IO_PROTOCOL>(devices.Handle(video));
  ASSERT_NE(rom_pci, nullptr);
  // The size byte at offset 2 counts blocks of 512 bytes: 4 times 512 is 2048.
  ASSERT_EQ(rom_pci->RomSize, 2048u);
  Bytes rom = BytesOf(rom_pci->RomImage, 2048);
  EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 3), (Bytes{0x55, 0xAA, 4}));
  // The word at 0x18 points to the PCI data structure, so the offsets below count from 0x20.
  EXPECT_EQ(rom[0x18], 0x20);
  EXPECT_EQ(Bytes(rom.begin() + 0x20, rom.begin() + 0x28), (Bytes{'P', 'C', 'I', 'R', 0x57, 0x7E, 0x01, 0x00}));
  // The class code is at 0x20 + 0x0D, lowest byte first, so base class 3 comes last.
  EXPECT_EQ(Bytes(rom.begin() + 0x2D, rom.begin() + 0x30), (Bytes{0, 0, 3}));
  EXPECT_EQ(rom[0x34], 0x00);
  // Bit 7 marks the last image in the ROM.
  EXPECT_EQ(rom[0x35], 0x80);
  // A legacy ROM's bytes must add up to 0 modulo 256. The cast keeps the sum to one byte.
  uint8_t sum = 0;
  for (uint8_t b : rom) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
}

TEST_F(DriversTest, TheRootBridgeReadsConfigurationSpaceOfEveryFunctionBelowIt) {
  EFI_HANDLE root = fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0);
  auto *rb = Get<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(root);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->SegmentNumber, 0u);
  UINT32 value = 0;
  // The address macro takes bus, device, function and register. Bus 2 is reached from the same
  // root bridge as bus 0.
  ASSERT_EQ(rb->Pci.Read(rb, EfiPciIoWidthUint32, EFI_PCI_ADDRESS(2, 0, 0, 8), 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value >> 8, 0x028000u);  // the wireless adapter behind the bridge
  // A one-byte read changes only the lowest byte of value, and the rest is left from the read
  // before. That is why the check masks it.
  ASSERT_EQ(rb->Pci.Read(rb, EfiPciIoWidthUint8, EFI_PCI_ADDRESS(0, 0x1C, 0, 0x19), 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value & 0xFF, 2u);  // the bridge's secondary bus
  // An empty slot is not an error: the read succeeds and gives all ones, as on real PCI.
  ASSERT_EQ(rb->Pci.Read(rb, EfiPciIoWidthUint32, EFI_PCI_ADDRESS(0, 0x10, 0, 0), 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);  // nobody there
  // Device numbers end at 31, so 32 is a bad address and not an empty slot.
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciIoWidthUint32, EFI_PCI_ADDRESS(0, 32, 0, 0), 1, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciIoWidthUint32, 0, 1, &value), EFI_UNSUPPORTED);
}

TEST_F(DriversTest, ADescriptionIsPublishedOnTheDevicesHandleAsAString) {
  devices.SetDescription(d.nvme_ns, u"Boot Drive");
  EFI_HANDLE ns = devices.Handle(d.nvme_ns);
  // The interface pointer is the text itself and not a structure that points to it.
  auto *text = static_cast<const CHAR16 *>(fw.Protocols().Interface(ns, gDeviceDescriptionProtocolGuid));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Boot Drive");
  // The description stays with the device: it comes back with the device's next handle.
  ASSERT_EQ(devices.Unplug(d.nvme_ns), EFI_SUCCESS);
  EXPECT_TRUE(fw.Protocols().HandlesWith(gDeviceDescriptionProtocolGuid).empty());
  ASSERT_EQ(devices.Plug(d.nvme_ns), EFI_SUCCESS);
  // Plugging in again makes the handle anew, so both the handle and the text pointer have to be
  // fetched again.
  ns = devices.Handle(d.nvme_ns);
  text = static_cast<const CHAR16 *>(fw.Protocols().Interface(ns, gDeviceDescriptionProtocolGuid));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Boot Drive");
  // The explicit length keeps the embedded zero. A terminated string would end there and lose the
  // "b", so the text is refused.
  EXPECT_THROW(devices.SetDescription(d.nvme_ns, std::u16string(u"a\0b", 3)), std::invalid_argument);
}

// ---- the boot option filter companion ----

class FilterTest : public DriversTest {
 protected:
  BootOptionFilterProtocol *Filter() {
    void *iface = nullptr;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On
    // failure the null pointer is returned.
    EXPECT_EQ(bs->LocateProtocol(&gBootOptionFilterProtocolGuid, nullptr, &iface), EFI_SUCCESS);
    return static_cast<BootOptionFilterProtocol *>(iface);
  }
  BootOptionFilter filter;
};

TEST_F(FilterTest, AnswersPerPathWithAFallbackAndRecordsWhatItWasAsked) {
  ASSERT_EQ(filter.Install(fw), EFI_SUCCESS);
  Bytes disk = devices.DevicePath(d.sata_disk);
  Bytes stick = devices.DevicePath(d.usb_stick);
  Bytes dvd = devices.DevicePath(d.sata_dvd);
  // An answer is a status and the flag to write. Paths without one get the fallback.
  filter.SetAnswer(disk, {EFI_SUCCESS, false});
  filter.SetAnswer(stick, {EFI_DEVICE_ERROR, false});
  BootOptionFilterProtocol *p = Filter();
  ASSERT_EQ(p, filter.Interface());
  BOOLEAN admit = TRUE;
  // Every call shares the one flag, so what one answer leaves in it is what the next call finds.
  auto ask = [&](Bytes &path) { return p->FilterDevice(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), &admit); };
  EXPECT_EQ(ask(disk), EFI_SUCCESS);
  EXPECT_EQ(admit, FALSE);
  EXPECT_EQ(ask(stick), EFI_DEVICE_ERROR);  // the flag is written even so
  EXPECT_EQ(admit, FALSE);
  // Set back to TRUE so that an untouched flag can be told from a FALSE written by the call
  // before.
  admit = TRUE;
  EXPECT_EQ(ask(dvd), EFI_SUCCESS);  // fallback: success, flag left alone
  EXPECT_EQ(admit, TRUE);
  EXPECT_EQ(p->FilterDevice(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(dvd.data()), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->FilterDevice(nullptr, &admit), EFI_INVALID_PARAMETER);
  const auto &calls = filter.Calls();
  // Three answered calls and the two refused ones.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].device_path, disk);
  // The address of the caller's flag is kept beside its value on entry, which shows whether a
  // caller reuses one flag.
  EXPECT_EQ(calls[0].admit, &admit);
  EXPECT_EQ(calls[0].admit_on_entry, TRUE);
  EXPECT_EQ(calls[1].admit_on_entry, FALSE);  // the same flag, as the caller left it
  EXPECT_EQ(calls[1].status, EFI_DEVICE_ERROR);
  EXPECT_EQ(calls[2].device_path, dvd);
  EXPECT_FALSE(calls[4].path_valid);
  // A decision function sees each call with its index.
  filter.decide = [](const BootOptionFilter::Call &, size_t index) -> std::optional<BootOptionFilter::Answer> {
    if (index == 5) return BootOptionFilter::Answer{EFI_NOT_FOUND, true};
    // No decision: the answer set for the path applies, as for the last call, which is index 6.
    return std::nullopt;
  };
  // Starts FALSE so that the TRUE below can only come from the decision function, which goes
  // before the disk's own answer.
  admit = FALSE;
  EXPECT_EQ(ask(disk), EFI_NOT_FOUND);
  EXPECT_EQ(admit, TRUE);
  EXPECT_EQ(ask(disk), EFI_SUCCESS);
  EXPECT_EQ(admit, FALSE);
  // Takes the protocol out of the database, after which a lookup finds nothing.
  ASSERT_EQ(filter.Uninstall(fw), EFI_SUCCESS);
  void *iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&gBootOptionFilterProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace devices_test
