// Device settings of a description reach the device model: what its protocols answer in a
// boot, and the RAM disk among the devices of the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testbed/devices/devices.h"
#include "testbed/testbed.h"
#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

using testbed::devices::DriverKind;

// Checks that settings written in a machine description come out again through the UEFI protocols
// of the modelled devices. The fixture parses this description and attaches its devices to a test
// firmware; the tests then look up a device by its id, call the protocol and compare the answer
// with the value given here. The last two tests take the longer way through the simulator and read
// the JSON report of a boot, one with this description and one with its own. Values here are
// repeated in the expectations below, so the two must change together.
const char *kMachine = R"({
  "root_bridges": [{ "devices": [
    { "id": "sata", "device": 23, "kind": "ahci", "class_code": [1, 4, 0], "revision": 3, "subsystem_id": "0x1234",
      "drives": [
        { "id": "ssd", "model": "Disk", "disk_info": { "identify_hex": "0102", "inquiry_status": "EFI_DEVICE_ERROR" } },
        { "id": "dvd", "port": 1, "atapi": true, "inquiry": { "vendor": "OPTIC", "product": "BD-RE" } } ] },
    { "id": "xhci", "device": 20, "kind": "usb",
      "usb": [ { "id": "stick", "product": null, "failing_strings": { "manufacturer": "EFI_DEVICE_ERROR" } } ] },
    { "id": "nic", "device": 31, "kind": "nic", "boot": [ { "id": "pxe", "file": { "ascii": "MZ!" } } ] } ] }],
  "ram_disks": [ { "id": "ram", "start": "0x90000000", "end": "0x9000FFFF", "type": "virtual_cd",
                   "volume": { "label": "RAM", "time": "2024-05-01 12:30:07", "cluster_size": 512,
                               "files": [ { "path": "\\boot.cfg", "ascii": "abc", "attributes": ["read_only", "hidden"] } ] } } ],
  "drivers": { "ahci": { "name": "Maker AHCI", "languages2": "en;fr", "component_name": false } }
})";

class DeviceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    m = bootsim::ParseMachine("m.json", kMachine);
    // Parsing must come first, as it fills in m.devices. Attaching with connect_all puts the
    // protocols in place that the tests look up without connecting anything themselves.
    m.devices->Attach(fw, {.connect_all = true});
  }
  // Detaches while fw and m both still exist; the members are destroyed only after TearDown.
  void TearDown() override { m.devices->Detach(); }
  // Goes from id to device through m.ids, then to its handle, then to the interface installed
  // there. An unknown id throws from at(), while a missing protocol gives null, which the tests
  // assert against before use. The cast is unchecked, so Protocol must be the type that belongs to
  // the GUID.
  template <typename Protocol>
  Protocol *On(const std::string &id, const EFI_GUID &guid) {
    return static_cast<Protocol *>(fw.Protocols().Interface(m.devices->Handle(m.ids.at(id)), guid));
  }

  // Declared before m and so destroyed after it: the firmware outlives the devices that were
  // attached to it.
  testbed::Firmware fw;
  bootsim::MachineDescription m;
};

TEST_F(DeviceSettings, PciConfigurationSpace) {
  auto *pci = On<EFI_PCI_IO_PROTOCOL>("sata", gEfiPciIoProtocolGuid);
  ASSERT_NE(pci, nullptr);
  // Long enough to reach the subsystem ID, whose two bytes at 0x2E and 0x2F are the last ones
  // read.
  uint8_t config[0x30] = {};
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0, sizeof config, config), EFI_SUCCESS);
  // Offset 0x08 is the revision. The class code follows with its lowest byte first, so [1, 4, 0]
  // from the description is read back as 0, 4, 1.
  EXPECT_EQ((std::vector<int>{config[0x08], config[0x09], config[0x0A], config[0x0B]}), (std::vector<int>{3, 0, 4, 1}));
  // Stored little-endian: 0x34 at 0x2E and 0x12 at 0x2F make 0x1234.
  EXPECT_EQ(config[0x2E] | (config[0x2F] << 8), 0x1234);
}

TEST_F(DeviceSettings, DiskInformationOverridesAndInquiry) {
  auto *ssd = On<EFI_DISK_INFO_PROTOCOL>("ssd", gEfiDiskInfoProtocolGuid);
  ASSERT_NE(ssd, nullptr);
  uint8_t buffer[512] = {};
  UINT32 size = sizeof buffer;
  ASSERT_EQ(ssd->Identify(ssd, buffer, &size), EFI_SUCCESS);
  // The two bytes of "identify_hex" are the whole answer, not a patch over a full-size identify
  // block.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ((std::vector<int>{buffer[0], buffer[1]}), (std::vector<int>{1, 2}));
  // Identify has set size to 2, so the full capacity must be restored before the buffer is offered
  // again.
  size = sizeof buffer;
  EXPECT_EQ(ssd->Inquiry(ssd, buffer, &size), EFI_DEVICE_ERROR);

  auto *dvd = On<EFI_DISK_INFO_PROTOCOL>("dvd", gEfiDiskInfoProtocolGuid);
  ASSERT_NE(dvd, nullptr);
  size = sizeof buffer;
  ASSERT_EQ(dvd->Inquiry(dvd, buffer, &size), EFI_SUCCESS);
  // Standard inquiry data holds the vendor in 8 bytes from offset 8 and the product in the next
  // 16, both padded with spaces: 24 bytes in all.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 8, 24), "OPTIC   BD-RE           ");
}

TEST_F(DeviceSettings, UsbStringDescriptors) {
  auto *usb = On<EFI_USB_IO_PROTOCOL>("stick", gEfiUsbIoProtocolGuid);
  ASSERT_NE(usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR d{};
  ASSERT_EQ(usb->UsbGetDeviceDescriptor(usb, &d), EFI_SUCCESS);
  EXPECT_EQ(d.StrProduct, 0);  // given as null: no descriptor
  CHAR16 *text = nullptr;
  // 0x0409 is US English. The device descriptor could be read, so the configured error belongs to
  // this one string and not to the device.
  EXPECT_EQ(usb->UsbGetStringDescriptor(usb, 0x0409, d.StrManufacturer, &text), EFI_DEVICE_ERROR);
}

TEST_F(DeviceSettings, NetworkBootFileAndDriverNames) {
  auto *load = On<EFI_LOAD_FILE_PROTOCOL>("pxe", gEfiLoadFileProtocolGuid);
  ASSERT_NE(load, nullptr);
  char file[8] = {};
  // Capacity going in, length of the file coming out: 8 becomes 3 for "MZ!".
  UINTN size = sizeof file;
  // Kept in a variable because LoadFile gets a pointer into its bytes.
  testbed::devices::Bytes path = m.devices->DevicePath(m.ids.at("pxe"));
  ASSERT_EQ(load->LoadFile(load, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), TRUE, &size, file),
            EFI_SUCCESS);
  EXPECT_EQ(std::string(file, size), "MZ!");

  EFI_HANDLE ahci = m.devices->DriverHandle(DriverKind::Ahci);
  auto *name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(fw.Protocols().Interface(ahci, gEfiComponentName2ProtocolGuid));
  ASSERT_NE(name2, nullptr);
  CHAR16 *name = nullptr;
  // Asks for the second language of "en;fr", which shows that the whole list is served and not
  // just its first entry.
  ASSERT_EQ(name2->GetDriverName(name2, "fr", &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Maker AHCI");
  // "component_name": false removes the older protocol, while the newer one on the same handle has
  // just answered.
  EXPECT_EQ(fw.Protocols().Interface(ahci, gEfiComponentNameProtocolGuid), nullptr);
}

TEST_F(DeviceSettings, VolumeTimesClustersAndFileAttributes) {
  auto *fs = On<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>("ram", gEfiSimpleFileSystemProtocolGuid);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  ASSERT_EQ(root->Open(root, &file, u"\\boot.cfg", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // Aligned because the bytes are read as an EFI_FILE_INFO, which has 64-bit members. The spare
  // room is for the file name that follows the fixed part.
  alignas(8) uint8_t buffer[256] = {};
  UINTN size = sizeof buffer;
  ASSERT_EQ(file->GetInfo(file, &gEfiFileInfoGuid, &size, buffer), EFI_SUCCESS);
  const auto *info = reinterpret_cast<const EFI_FILE_INFO *>(buffer);
  EXPECT_EQ(info->FileSize, 3u);
  // Three bytes of content occupy one whole cluster of the configured 512 bytes.
  EXPECT_EQ(info->PhysicalSize, 512u);
  EXPECT_EQ(info->Attribute, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
  // The description gives the time on the volume; the file has none of its own and shows the
  // volume's.
  const EFI_TIME &t = info->ModificationTime;
  EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
            (std::vector<int>{2024, 5, 1, 12, 30, 7}));
  file->Close(file);
  root->Close(root);
}

// In a boot of the simulator the RAM disk is there from the start, with its path.
TEST(DeviceSettingsInABoot, TheRamDiskIsADeviceOfTheReport) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", kMachine);
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  nlohmann::json boot = bootsim::BootJson(sim.Boot({}));
  // Stays null if no device of the report has the id, and the assertion below then stops the test
  // before "path" is read.
  nlohmann::json ram;
  for (const auto &d : boot["devices"])
    if (d["id"] == "ram") ram = d;
  ASSERT_FALSE(ram.is_null());
  // The end address is the last byte of the disk, as in the description, and not the one after it.
  EXPECT_THAT(ram["path"].get<std::string>(), ::testing::HasSubstr("VirtualCD(0x90000000,0x9000FFFF,0)"));
}

// Deferred devices get paths for the description's options, as after the dispatcher ran.
TEST(DeviceSettingsInABoot, AnOptionCanNameADeferredDevice) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({
    "root_bridges": [{ "devices": [ { "device": 23, "kind": "ahci", "drives": [ { "id": "ssd" } ] } ] }],
    "ram_disks": [ { "id": "ram", "deferred": true } ],
    "drivers": { "ahci": { "deferred": true } },
    "boot_options": [ { "number": 1, "description": "RAM", "device": "ram" },
                      { "number": 2, "description": "SSD", "device": "ssd" } ] })");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  nlohmann::json boot = bootsim::BootJson(sim.Boot({}));
  // Keyed by option number, so the order of the report does not matter. An absent option yields an
  // empty string and fails the comparison.
  std::map<int, std::string> paths;
  for (const auto &o : boot["boot_options"]) paths[o["number"]] = o["path"];
  // No start or end was given, so these are the defaults: 0x80000000 to 0x80FFFFFF is 16 MiB.
  EXPECT_THAT(paths[1], ::testing::HasSubstr("VirtualDisk(0x80000000,0x80FFFFFF,0)"));
  // Device 23 is 0x17. The drive has no port given and gets port 0; 0xFFFF means that no port
  // multiplier is in between.
  EXPECT_EQ(paths[2], "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
}

}  // namespace
