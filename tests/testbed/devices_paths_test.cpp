// Device models: the handles a machine gets and their device paths, as connecting
// controllers, the DXE dispatcher and plugging make them appear and go.
#include <gtest/gtest.h>

#include "tests/testbed/devices_fixture.h"

namespace devices_test {
namespace {

// These texts are compared character for character, so the case of hex digits and the order of
// fields matter. In the Sata node, 0xFFFF in the middle field means that no port multiplier lies
// between port and disk.
const char *const kSata0 = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *const kEsp = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,11111111-2222-4333-8444-555555555555,0x800,0x100000)";
// The data partition starts where the system partition ends: 0x800 + 0x100000 = 0x100800.
const char *const kData = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,66666666-7777-4888-9999-AAAAAAAAAAAA,0x100800,0x80000)";
const char *const kSata1 = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
const char *const kIdeDvd = "PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)";
// The text prints the EUI-64 from its last byte to its first. The node bytes checked further down
// run 00, 11, 22 up to 77, while the text starts with 77.
const char *const kNvme = "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,77-66-55-44-33-22-11-00)";
const char *const kUsb = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
const char *const kUsbPart = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x10000)";
const char *const kScsi = "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x1,0x0)";
// The two addresses are the first and the last byte, so the disk holds 0x1000000 bytes, or 16 MiB.
const char *const kRamDisk = "VenHw(7E57D15C-0001-4000-8000-52414D444953)/VirtualDisk(0x80000000,0x80FFFFFF,0)";
const char *const kZero4 = "IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)";
const char *const kZero6 =
    "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,0x0,Static,0000:0000:0000:0000:0000:0000:0000:0000,0x0,"
    "0000:0000:0000:0000:0000:0000:0000:0000)";

using Texts = std::vector<std::string>;

class DevicePathsTest : public DevicesTest {
 protected:
  // The model is filled while the fixture is constructed, before a test body runs. A body can
  // therefore still defer a driver or add devices before it calls Attach.
  Desktop d = BuildDesktop(devices);
};

// Each list is compared in order as well as content, so a change in the order in which drivers
// create handles fails here even when the set of devices stays the same.
TEST_F(DevicePathsTest, EveryDeviceOfAFullyConnectedMachineHasItsPath) {
  devices.Attach(fw, {.connect_all = true});
  // A recursive connect makes a controller's children, then connects each of them.
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid),
            (Texts{kSata0, kSata1, kEsp, kData, kIdeDvd, kNvme, kUsb, kUsbPart, kScsi}));
  // Disk information belongs to whole disks. The nine block I/O handles above shrink to six
  // because kEsp, kData and kUsbPart are partitions.
  EXPECT_EQ(TextsWith(gEfiDiskInfoProtocolGuid), (Texts{kSata0, kSata1, kIdeDvd, kNvme, kUsb, kScsi}));
  // The RAM disk's volume is there from the start; the others come with their partitions.
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk, kEsp, kUsbPart}));
  // The wired adapter gets one boot handle for IPv4 and another for IPv6, the wireless one just
  // IPv4. These are separate handles below the ones that carry the simple network protocol, whose
  // paths stop at the MAC node.
  EXPECT_EQ(TextsWith(gEfiLoadFileProtocolGuid),
            (Texts{std::string("PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)/") + kZero4,
                   std::string("PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)/") + kZero6,
                   std::string("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(020000000002,0x1)/Wi-Fi(HomeNet)/") +
                       kZero4}));
  EXPECT_EQ(TextsWith(gEfiSimpleNetworkProtocolGuid),
            (Texts{"PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)",
                   "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(020000000002,0x1)"}));
  EXPECT_EQ(TextsWith(gEfiUsbIoProtocolGuid), (Texts{kUsb}));
  EXPECT_EQ(TextsWith(gEfiFirmwareVolume2ProtocolGuid), (Texts{"Fv(F0F0F0F0-0001-4000-8000-465600000001)"}));
  EXPECT_EQ(TextsWith(gEfiPciRootBridgeIoProtocolGuid), (Texts{"PciRoot(0x0)"}));
  // These eight functions are the count that later tests rely on. The device behind the bridge has
  // both PCI nodes in its path and is listed after the bridge.
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid),
            (Texts{"PciRoot(0x0)/Pci(0x1F,0x2)", "PciRoot(0x0)/Pci(0x1,0x1)", "PciRoot(0x0)/Pci(0x1D,0x0)",
                   "PciRoot(0x0)/Pci(0x14,0x0)", "PciRoot(0x0)/Pci(0x19,0x0)", "PciRoot(0x0)/Pci(0x1C,0x0)",
                   "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", "PciRoot(0x0)/Pci(0x3,0x0)"}));
  // The model's handles agree with what the firmware lists.
  EXPECT_EQ(Text(devices.Handle(d.sata_disk)), kSata0);
  // This text comes from the model's own path bytes rather than from a handle, so the two sources
  // are checked against each other.
  EXPECT_EQ(Text(devices.DevicePath(d.usb_stick)), kUsb);
  // ASSERT stops the test here if a partition is missing, since the next line indexes the second
  // one.
  ASSERT_EQ(devices.PartitionHandles(d.sata_disk).size(), 2u);
  EXPECT_EQ(Text(devices.PartitionHandles(d.sata_disk)[1]), kData);
}

TEST_F(DevicePathsTest, NodeBytesAreTheStandardLayouts) {
  devices.Attach(fw, {.connect_all = true});
  // A node begins with its type, its subtype and a two-byte little-endian length that counts these
  // four bytes too. Here 12 + 6 + 10 + 4 gives 32 bytes. The PCI node stores the function before
  // the device, 0x02 then 0x1F, although its text shows the device first.
  EXPECT_EQ(devices.DevicePath(d.sata_disk),
            (Bytes{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0)
                   0x01, 0x01, 0x06, 0x00, 0x02, 0x1F,                                      // Pci(0x1F,0x2)
                   0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,              // Sata(0,0xFFFF,0)
                   0x7F, 0xFF, 0x04, 0x00}));
  Bytes esp = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      fw.Protocols().Interface(devices.PartitionHandles(d.sata_disk)[0], gEfiDevicePathProtocolGuid)));
  // Counting from the back avoids depending on the length of the nodes in front: the last 4 bytes
  // are the end node, and the 42 before them (0x2A, the node's own length field) are the Hard
  // Drive node.
  Bytes hd(esp.end() - 4 - 42, esp.end() - 4);
  // The first three GUID fields are little-endian and the rest are plain bytes, so 4333 appears as
  // 33 43 but 8444 as 84 44.
  EXPECT_EQ(hd, (Bytes{0x04, 0x01, 0x2A, 0x00, 0x01, 0x00, 0x00, 0x00,       // partition 1
                       0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // start 0x800
                       0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,       // size 0x100000
                       0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x43, 0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55,
                       0x55,  // partition GUID
                       0x02, 0x02}));  // GPT, GUID signature
  Bytes usb = devices.DevicePath(d.usb_stick);
  // The six bytes before the end node are the USB node: a four-byte header, then parent port 3 and
  // interface 0.
  EXPECT_EQ(Bytes(usb.end() - 10, usb.end() - 4), (Bytes{0x03, 0x05, 0x06, 0x00, 0x03, 0x00}));
  Bytes nvme = devices.DevicePath(d.nvme_ns);
  // The 16 bytes are the header, the namespace ID 1 in four bytes, and the EUI-64 in its stored
  // order, which the text form reverses.
  EXPECT_EQ(Bytes(nvme.end() - 20, nvme.end() - 4),
            (Bytes{0x03, 0x17, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST_F(DevicePathsTest, ConnectingOneLevelAtATimeMakesOneLevelOfChildren) {
  devices.Attach(fw);
  // Attach without connect_all leaves the root bridge handle but no PCI I/O, because no bus driver
  // has been started on it.
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid), Texts{});
  EFI_HANDLE root = fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0);
  ASSERT_EQ(Connect(root, false), EFI_SUCCESS);
  // One non-recursive connect still yields the function behind the bridge: the PCI bus driver
  // enumerates the whole bus hierarchy in a single start, so "one level" means one driver, not one
  // path node.
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid).size(), 8u);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), Texts{});
  ASSERT_EQ(Connect(devices.Handle(d.ahci), false), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), (Texts{kSata0, kSata1}));
  ASSERT_EQ(Connect(devices.Handle(d.sata_disk), false), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), (Texts{kSata0, kSata1, kEsp, kData}));
  // The partitions have block I/O by now, but the system partition's volume needs a connect of the
  // partition handle itself.
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk}));
  ASSERT_EQ(Connect(devices.PartitionHandles(d.sata_disk)[0], false), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk, kEsp}));
  // Nothing manages a partition without a volume, a bridge, or a disk without a table.
  EXPECT_EQ(Connect(devices.PartitionHandles(d.sata_disk)[1], true), EFI_NOT_FOUND);
  EXPECT_EQ(Connect(devices.Handle(d.bridge), true), EFI_NOT_FOUND);
  EXPECT_EQ(Connect(devices.Handle(d.sata_dvd), true), EFI_NOT_FOUND);
  // Connecting again makes nothing twice.
  size_t handles = fw.Protocols().Handles().size();
  // The first call completes what the single steps left out, such as the USB and NVMe children.
  // The second has nothing left to make, so the number of handles must stay the same.
  ConnectAll();
  size_t all = fw.Protocols().Handles().size();
  ConnectAll();
  EXPECT_EQ(fw.Protocols().Handles().size(), all);
  // Without this check the equality above would also hold if ConnectAll did nothing at all.
  EXPECT_GT(all, handles);
}

TEST_F(DevicePathsTest, ARemainingPathMakesOnlyTheChildrenOnIt) {
  devices.Attach(fw);
  EFI_HANDLE root = fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0);
  // The PCI bus driver follows both PCI nodes in one start, making the bridge and the device
  // behind it. The other six functions are not created.
  ASSERT_EQ(Connect(root, false, DevicePath({node::Pci(0x1C, 0), node::Pci(0, 0), node::Mac({}, 1)})), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid),
            (Texts{"PciRoot(0x0)/Pci(0x1C,0x0)", "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"}));
  // An end node: the driver starts on the AHCI controller but makes no disk.
  ASSERT_EQ(Connect(root, false, DevicePath({node::Pci(0x1F, 2)})), EFI_SUCCESS);
  // DevicePath({}) is an end node alone, which differs from passing no path: the end node asks for
  // no children, while a missing path asks for every child.
  ASSERT_EQ(Connect(devices.Handle(d.ahci), false, DevicePath({})), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), Texts{});
  // The driver is already running on this controller, yet a second connect with another remaining
  // path still adds the one disk it names.
  ASSERT_EQ(Connect(devices.Handle(d.ahci), false, DevicePath({node::Sata(1, 0xFFFF, 0)})), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), (Texts{kSata1}));
  // With no remaining path, an already started bus driver makes the children it left out.
  ASSERT_EQ(Connect(devices.Handle(d.ahci), false), EFI_SUCCESS);
  // Handles are listed in the order they were made, so port 1 comes before port 0 here, the
  // reverse of a full connect.
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), (Texts{kSata1, kSata0}));
  ASSERT_EQ(Connect(root, false), EFI_SUCCESS);
  // The bridge, its device and the AHCI controller existed already; this connect adds the five
  // functions that were still missing.
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid).size(), 8u);
}

// What a boot manager does to reach a device by its path: locate the deepest handle on it,
// connect that with the rest of the path, again; the dispatcher when no progress is made.
TEST_F(DevicePathsTest, ConnectingAlongAPathMakesEachHandleOnItAndNoOther) {
  // This has to be set before Attach, so that the driver is held back from the start and the
  // second walk below needs the dispatcher.
  devices.Driver(DriverKind::Nvme).deferred = true;
  devices.Attach(fw);
  auto connect_path = [&](const Bytes &path, std::vector<std::string> *steps) {
    // A successful locate returns a real handle, so the null start value keeps the first round
    // from being taken for a lack of progress.
    EFI_HANDLE previous = nullptr;
    // The bound turns a walk that would go round for ever into EFI_ABORTED instead of a hanging
    // test.
    for (int guard = 0; guard < 20; ++guard) {
      // LocateDevicePath moves the pointer it is given, so each round starts again from the
      // beginning of the full path. The copy must live until ConnectController returns, because
      // remaining points into it.
      Bytes copy = path;
      auto *remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy.data());
      EFI_HANDLE handle = nullptr;
      if (EFI_ERROR(bs->LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &handle))) return EFI_NOT_FOUND;
      // Finding the same handle twice means the last connect created nothing closer to the target.
      // If the dispatcher has nothing to start either, the walk gives up. "dispatch" is recorded
      // before the call, so a failed attempt shows in the steps too.
      if (handle == previous) {
        steps->push_back("dispatch");
        if (EFI_ERROR(fw.dispatch())) return EFI_NOT_FOUND;
      }
      const bool end = remaining->Type == END_DEVICE_PATH_TYPE;
      steps->push_back(Text(handle));
      // The status is not examined, as the next locate shows whether anything was gained. On the
      // last handle no remaining path is passed, so its own drivers start in full; that is how the
      // system partition gets its volume.
      bs->ConnectController(handle, nullptr, end ? nullptr : remaining, FALSE);
      if (end) return EFI_SUCCESS;
      previous = handle;
    }
    return EFI_ABORTED;
  };
  std::vector<std::string> steps;
  ASSERT_EQ(connect_path(DevicePath({node::PciRoot(0), node::Pci(0x1F, 2), node::Sata(0, 0xFFFF, 0),
                                     node::HardDriveGpt(1, 0x800, 0x100000, kEspGuid)}),
                         &steps),
            EFI_SUCCESS);
  EXPECT_EQ(steps, (Texts{"PciRoot(0x0)", "PciRoot(0x0)/Pci(0x1F,0x2)", kSata0, kEsp}));
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid), (Texts{"PciRoot(0x0)/Pci(0x1F,0x2)"}));
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), (Texts{kSata0, kEsp, kData}));  // the partition driver makes all
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk, kEsp}));
  // A driver not yet dispatched: no progress at its controller until the dispatcher runs.
  steps.clear();
  ASSERT_EQ(connect_path(DevicePath({node::PciRoot(0), node::Pci(0x1D, 0), node::Nvme(1, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})}),
                         &steps),
            EFI_SUCCESS);
  // Round two connects the NVMe controller without a driver for it. Round three finds the same
  // controller, dispatches and connects again, and round four reaches the namespace.
  EXPECT_EQ(steps, (Texts{"PciRoot(0x0)", "PciRoot(0x0)/Pci(0x1D,0x0)", "dispatch", "PciRoot(0x0)/Pci(0x1D,0x0)", kNvme}));
  // A path to nothing the machine has stops where the machine does.
  steps.clear();
  // The first walk already made the AHCI controller, so the search starts there rather than at the
  // root bridge. No disk sits on port 9, and the NVMe driver was dispatched in the walk before, so
  // the dispatcher has nothing to offer.
  EXPECT_EQ(connect_path(DevicePath({node::PciRoot(0), node::Pci(0x1F, 2), node::Sata(9, 0xFFFF, 0)}), &steps),
            EFI_NOT_FOUND);
  EXPECT_EQ(steps, (Texts{"PciRoot(0x0)/Pci(0x1F,0x2)", "dispatch"}));
}

TEST_F(DevicePathsTest, LocateDevicePathFindsTheDeepestHandleWithTheProtocol) {
  devices.Attach(fw, {.connect_all = true});
  EFI_HANDLE esp = devices.PartitionHandles(d.sata_disk)[0];
  // The system partition's path loses its end node before the file node is appended; otherwise a
  // search would stop at that inner end and not see the file name.
  Bytes file = DevicePath({WithoutEnd(PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                               fw.Protocols().Interface(esp, gEfiDevicePathProtocolGuid)))),
                           node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")});
  struct Case {
    const EFI_GUID &protocol;
    EFI_HANDLE expected;
    size_t used;  // path bytes before the remaining path
  };
  // The sum follows the nodes PciRoot, Pci, Sata and HD: 12 + 6 + 10 + 42 = 70 bytes, leaving the
  // file node as the remaining path.
  const size_t esp_bytes = 12 + 6 + 10 + 42;
  // The same path gives a shallower handle when the deeper ones lack the protocol. Disk
  // information is on the disk, not the partition, so 12 + 6 + 10 = 28 bytes are used; PCI I/O
  // stops after 12 + 6 = 18.
  const Case cases[] = {
      {gEfiSimpleFileSystemProtocolGuid, esp, esp_bytes},
      {gEfiBlockIoProtocolGuid, esp, esp_bytes},
      {gEfiDiskInfoProtocolGuid, devices.Handle(d.sata_disk), 28},
      {gEfiPciIoProtocolGuid, devices.Handle(d.ahci), 18},
      {gEfiPciRootBridgeIoProtocolGuid, fw.Protocols().HandlesWith(gEfiPciRootBridgeIoProtocolGuid).at(0), 12},
  };
  for (const Case &c : cases) {
    size_t used = 0;
    EXPECT_EQ(Locate(c.protocol, file, &used), c.expected) << GuidText(c.protocol);
    EXPECT_EQ(used, c.used) << GuidText(c.protocol);
  }
  // A USB I/O handle does exist on this machine, but its path is not a prefix of this one, so it
  // does not count.
  EXPECT_EQ(Locate(gEfiUsbIoProtocolGuid, file), nullptr);
  // The USB partition is found through the USB I/O handle, its volume on the partition.
  Bytes usb_file = DevicePath({WithoutEnd(devices.DevicePath(d.usb_stick)),
                               node::HardDriveMbr(1, 0x800, 0x10000, 0x1234ABCD), node::FilePath(u"\\x")});
  EXPECT_EQ(Locate(gEfiUsbIoProtocolGuid, usb_file), devices.Handle(d.usb_stick));
  EXPECT_EQ(Text(Locate(gEfiSimpleFileSystemProtocolGuid, usb_file)), kUsbPart);
}

TEST_F(DevicePathsTest, ADeferredDriverAndVolumeComeWithTheDispatcher) {
  devices.Driver(DriverKind::Nvme).deferred = true;
  const EFI_GUID late = EFI_GUID_INIT(0x1A7E0000, 0, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0);
  devices.AddFirmwareVolume({.name = late, .deferred = true});
  devices.Attach(fw, {.connect_all = true});
  // A full connect does not pull in deferred drivers. The NVMe controller has its handle, but its
  // namespace has none, which the model reports as a null handle.
  EXPECT_EQ(devices.DriverHandle(DriverKind::Nvme), nullptr);
  EXPECT_EQ(devices.Handle(d.nvme_ns), nullptr);
  EXPECT_EQ(TextsWith(gEfiFirmwareVolume2ProtocolGuid), (Texts{"Fv(F0F0F0F0-0001-4000-8000-465600000001)"}));
  EXPECT_EQ(Connect(devices.Handle(d.nvme), true), EFI_NOT_FOUND);
  ASSERT_EQ(fw.dispatch(), EFI_SUCCESS);
  EXPECT_NE(devices.DriverHandle(DriverKind::Nvme), nullptr);
  EXPECT_EQ(TextsWith(gEfiFirmwareVolume2ProtocolGuid),
            (Texts{"Fv(F0F0F0F0-0001-4000-8000-465600000001)", "Fv(1A7E0000-0000-4000-8000-000000000000)"}));
  // This result is what lets the path walk in the test above stop instead of dispatching again and
  // again.
  EXPECT_EQ(fw.dispatch(), EFI_NOT_FOUND);  // nothing left
  // The call that failed before the dispatch now succeeds: the controller is the same, but a
  // driver for it has arrived.
  EXPECT_EQ(Connect(devices.Handle(d.nvme), true), EFI_SUCCESS);
  EXPECT_EQ(Text(devices.Handle(d.nvme_ns)), kNvme);
}

TEST_F(DevicePathsTest, UnplugRemovesTheDeviceAndWhatIsBehindItAndPlugBringsThemBack) {
  devices.Attach(fw, {.connect_all = true});
  // Both handles are saved before the unplug, since the test needs the old values afterwards to
  // ask the firmware whether they still exist.
  EFI_HANDLE stick = devices.Handle(d.usb_stick);
  EFI_HANDLE part = devices.PartitionHandles(d.usb_stick).at(0);
  ASSERT_EQ(devices.Unplug(d.usb_stick), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().IsHandle(stick));
  EXPECT_FALSE(fw.Protocols().IsHandle(part));
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk, kEsp}));
  EXPECT_EQ(TextsWith(gEfiUsbIoProtocolGuid), Texts{});
  // The host controller's driver no longer has a child.
  EXPECT_EQ(Opens(devices.Handle(d.xhci), gEfiPciIoProtocolGuid),
            (std::vector<OpenRecord>{{devices.DriverHandle(DriverKind::Usb), devices.Handle(d.xhci),
                                      EFI_OPEN_PROTOCOL_BY_DRIVER}}));
  // With true as second argument the stick, its partition and its volume are back at once, with no
  // connect call in the test. The root bridge below is plugged without it.
  ASSERT_EQ(devices.Plug(d.usb_stick, true), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiUsbIoProtocolGuid), (Texts{kUsb}));
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk, kEsp, kUsbPart}));

  // A PCI device takes everything behind it; the root bridge takes the whole tree.
  ASSERT_EQ(devices.Unplug(d.bridge), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiSimpleNetworkProtocolGuid), (Texts{"PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)"}));
  // Of the three boot handles the wireless one went with the bridge; the wired adapter's IPv4 and
  // IPv6 handles stay.
  EXPECT_EQ(TextsWith(gEfiLoadFileProtocolGuid).size(), 2u);
  ASSERT_EQ(devices.Unplug(d.root), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid), Texts{});
  EXPECT_EQ(TextsWith(gEfiBlockIoProtocolGuid), Texts{});
  // The RAM disk's path does not begin at the root bridge, so its volume outlives the whole PCI
  // tree.
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid), (Texts{kRamDisk}));
  // A device plugged while its controller is not connected waits for the connection.
  ASSERT_EQ(devices.Plug(d.root), EFI_SUCCESS);
  EXPECT_EQ(TextsWith(gEfiPciRootBridgeIoProtocolGuid), (Texts{"PciRoot(0x0)"}));
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid), Texts{});
  ConnectAll();
  // Plugging the root does not bring back the bridge, which was unplugged on its own: 8 functions
  // less the bridge and its device leave 6.
  EXPECT_EQ(TextsWith(gEfiPciIoProtocolGuid).size(), 6u);  // the bridge and its device are still out
}

TEST_F(DevicePathsTest, ADeviceAddedDuringABootAppearsUnderItsStartedController) {
  devices.Attach(fw, {.connect_all = true});
  SataDriveSettings extra{.port = 4};
  extra.drive.media.block_count = 100;
  // No connect follows: the AHCI driver is already running, so the new disk gets its handle within
  // this call.
  DeviceId disk = devices.AddSataDrive(d.ahci, extra);
  EXPECT_EQ(Text(devices.Handle(disk)), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x4,0xFFFF,0x0)");
  // Not the standard layouts: the builder refuses what no firmware would make.
  EXPECT_THROW(devices.AddSataDrive(d.ahci, extra), std::invalid_argument);
  EXPECT_THROW(devices.AddSataDrive(d.nvme, {}), std::invalid_argument);
  EXPECT_THROW(devices.AddPci(d.ahci, {}), std::invalid_argument);
  // PCI device numbers have five bits, so 31 is the highest and 32 is the first value refused.
  EXPECT_THROW(devices.AddPci(d.root, {.device = 32}), std::invalid_argument);
  EXPECT_THROW(devices.AddNvmeNamespace(d.nvme, {.namespace_id = 0}), std::invalid_argument);
}

// A device's PCI location is the one PCI I/O's GetLocation gives its function (or its
// controller's), bus numbers behind bridges included.
TEST(DevicePciLocation, IsTheFunctionOrTheControllerAboveIt) {
  DeviceModel m;
  DeviceId root = m.AddRootBridge({.segment = 1, .bus = 0x20});
  // The bridge itself sits on bus 0x20, the root's bus. What is behind it is on its secondary bus,
  // 0x23.
  DeviceId bridge = m.AddPci(root, {.device = 0x1C, .kind = ControllerKind::Bridge, .secondary_bus = 0x23});
  DeviceId ahci = m.AddPci(bridge, {.device = 0, .function = 2, .kind = ControllerKind::Ahci,
                                    .class_code = std::array<uint8_t, 3>{0x01, 0x04, 0x00}});
  DeviceId disk = m.AddSataDrive(ahci, {.port = 4});
  DeviceId nic = m.AddPci(root, {.device = 3, .function = 1, .kind = ControllerKind::Nic});
  DeviceId pxe = m.AddNetworkBoot(nic, {});
  DeviceId ram = m.AddRamDisk({});

  // Segment and function print in decimal, bus and device in hexadecimal. A device with no PCI
  // function at or above it gives "none".
  auto where = [&](DeviceId id) {
    std::optional<PciLocation> l = m.PciLocationOf(id);
    if (!l) return std::string("none");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u:%02X:%02X.%u class %02X%02X%02X", l->segment, l->bus, l->device, l->function,
                  l->class_code[0], l->class_code[1], l->class_code[2]);
    return std::string(buf);
  };
  // A disk has no PCI address, so it reports its controller's: segment 1 from the root, bus 0x23
  // from the bridge, device 0, function 2, and the class code set explicitly above.
  EXPECT_EQ(where(disk), "1:23:00.2 class 010400");
  EXPECT_EQ(where(ahci), "1:23:00.2 class 010400");
  EXPECT_EQ(where(bridge), "1:20:1C.0 class 060400");
  EXPECT_EQ(where(pxe), "1:20:03.1 class 020000");
  EXPECT_EQ(where(root), "none");
  EXPECT_EQ(where(ram), "none");

  // The same numbers as the function's PCI I/O reports.
  testbed::Firmware fw;
  m.Attach(fw, {.connect_all = true});
  void *iface = fw.Protocols().Interface(m.Handle(ahci), gEfiPciIoProtocolGuid);
  ASSERT_NE(iface, nullptr);
  auto *pci = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  UINTN seg = 0, bus = 0, dev = 0, fn = 0;
  ASSERT_EQ(pci->GetLocation(pci, &seg, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ((std::vector<UINTN>{seg, bus, dev, fn}), (std::vector<UINTN>{1, 0x23, 0, 2}));
  // The model is declared before the firmware and is destroyed after it, so the tie is cut while
  // both still exist.
  m.Detach();
}

// Between boots: the model keeps its devices and disks; each boot gets fresh handles.
TEST(DevicesBetweenBoots, UnpluggedBeforeABootTheDeviceNeverAppears) {
  testbed::Machine machine;
  DeviceModel devices;
  Desktop d = BuildDesktop(devices);
  std::vector<Texts> seen;
  testbed::BootPlan plan;
  // The plan attaches the same model in each boot, so plugging between boots takes effect at the
  // next Attach.
  plan.platform = [&](testbed::Firmware &fw) { devices.Attach(fw, {.connect_all = true}); };
  plan.inspect = [&](testbed::Firmware &fw, const testbed::BootReport &) {
    // The services belong to this boot's firmware. They are reset before the inspection ends, so
    // the next boot does not start with a stale table.
    ServicesStore(nullptr, fw.SystemTable());
    Texts texts;
    for (EFI_HANDLE h : fw.Protocols().HandlesWith(gEfiSimpleFileSystemProtocolGuid)) {
      CHAR16 *text = DevicePathText(
          static_cast<EFI_DEVICE_PATH_PROTOCOL *>(fw.Protocols().Interface(h, gEfiDevicePathProtocolGuid)));
      // The text is converted and stored before its pool buffer is freed on the next line.
      texts.push_back(Narrow(text));
      PoolFree(text);
    }
    seen.push_back(texts);
    ServicesReset();
  };
  machine.Boot(plan);
  devices.Unplug(d.usb_stick);
  machine.Boot(plan);
  devices.Plug(d.usb_stick);
  devices.Unplug(d.ram_disk);
  machine.Boot(plan);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Texts{kRamDisk, kEsp, kUsbPart}));
  EXPECT_EQ(seen[1], (Texts{kRamDisk, kEsp}));
  // The stick is back and the RAM disk is out, which shows that plug states carry over from one
  // boot to the next.
  EXPECT_EQ(seen[2], (Texts{kEsp, kUsbPart}));
}

}  // namespace
}  // namespace devices_test
