// Shared by the device model tests: a boot with the support library pointed at it (for the
// device path text), a device model attached to it, and helpers that go through the boot
// services table as a driver would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "support/device_path.h"
#include "support/pool.h"
#include "support/services.h"
#include "test_bytes.h"
#include "testbed/devices/devices.h"
#include "testbed/testbed.h"

// The hardware access table used by the host build. SetUp points it at the test firmware and
// TearDown clears it, so no test inherits a pointer into a destroyed one.
extern "C" const HostHardwareOps *gHostHardware;

namespace devices_test {

using namespace testbed::devices;
using testbed::GuidText;

using namespace test_bytes;

// Base fixture holding one firmware and one device model per test. Devices may be added before or
// after a derived fixture attaches the model; this class does not attach it. Text relies on the
// support library, so it is for use between SetUp and TearDown.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServicesStore(nullptr, fw.SystemTable());
    gHostHardware = fw.Hardware().Ops();
  }
  void TearDown() override {
    // Detached first, while the hardware table and the stored services are still in place for
    // anything that detaching may call.
    devices.Detach();
    gHostHardware = nullptr;
    ServicesReset();
  }

  // The device path text of a path or of the path on a handle ("<none>" without one).
  std::string Text(const Bytes &path) {
    if (path.empty()) return "<none>";
    CHAR16 *text = DevicePathText(AsDevicePath(path));
    std::string out = text ? Narrow(text) : "<no text>";
    // The text comes from the support library's pool and is freed here, which keeps tests that
    // count live allocations balanced.
    if (text) PoolFree(text);
    return out;
  }
  // Reads the path straight from the protocol database instead of through the boot services, so
  // looking it up adds no open record.
  std::string Text(EFI_HANDLE handle) {
    void *path = fw.Protocols().Interface(handle, gEfiDevicePathProtocolGuid);
    return path ? Text(PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path))) : "<none>";
  }
  // Texts of the handles with a protocol, in the firmware's handle order.
  std::vector<std::string> TextsWith(const EFI_GUID &protocol) {
    std::vector<std::string> out;
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    // A failed lookup, which includes finding no handle at all, gives an empty list.
    if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &protocol, nullptr, &count, &handles))) return out;
    for (UINTN i = 0; i < count; ++i) out.push_back(Text(handles[i]));
    // LocateHandleBuffer allocates the array and leaves it to the caller to free.
    bs->FreePool(handles);
    return out;
  }

  // Finds the GUID from the protocol type, so the interface cannot be cast to a type that does not
  // match the GUID asked for. Gives null when the handle lacks the protocol.
  template <typename Protocol>
  Protocol *Get(EFI_HANDLE handle) {
    void *iface = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handle, &ProtocolGuidOf<Protocol>::Value, &iface))) return nullptr;
    return static_cast<Protocol *>(iface);
  }

  EFI_STATUS Connect(EFI_HANDLE handle, bool recursive, const Bytes &remaining = {}) {
    // The service takes a non-const path, so it gets a copy that lives until the call returns.
    Bytes copy = remaining;
    // An empty path is passed as null, which places no limit on the children to connect.
    auto *path = copy.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy.data());
    return bs->ConnectController(handle, nullptr, path, recursive ? TRUE : FALSE);
  }
  void ConnectAll() {
    // Connecting one handle can change which handles exist, so each is checked again just before
    // its turn.
    for (EFI_HANDLE h : fw.Protocols().Handles())
      if (fw.Protocols().IsHandle(h)) bs->ConnectController(h, nullptr, nullptr, TRUE);
  }

  // The handle LocateDevicePath finds for a protocol, and how many bytes of the path it used.
  EFI_HANDLE Locate(const EFI_GUID &protocol, const Bytes &path, size_t *used = nullptr) {
    // LocateDevicePath moves the pointer to the first node it did not match, so the distance from
    // the start of this copy is the number of bytes used: 20 when a firmware volume node matches
    // and a file node is left over.
    Bytes copy = path;
    auto *at = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy.data());
    EFI_HANDLE handle = nullptr;
    // On failure the result is null and *used is not written.
    if (EFI_ERROR(bs->LocateDevicePath(&protocol, &at, &handle))) return nullptr;
    if (used) *used = reinterpret_cast<uint8_t *>(at) - copy.data();
    return handle;
  }

  // One open of a protocol, without its open count; the defaulted comparison lets tests compare
  // whole lists.
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    bool operator==(const OpenRecord &) const = default;
  };
  // The open records of a protocol on a handle, without the firmware core's own.
  std::vector<OpenRecord> Opens(EFI_HANDLE handle, const EFI_GUID &protocol) {
    std::vector<OpenRecord> out;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
    UINTN count = 0;
    // An error gives an empty list, so a handle without the protocol looks the same as one that
    // nobody has opened.
    if (EFI_ERROR(bs->OpenProtocolInformation(handle, &protocol, &entries, &count))) return out;
    for (UINTN i = 0; i < count; ++i)
      if (entries[i].AgentHandle != fw.CoreImageHandle())
        out.push_back({entries[i].AgentHandle, entries[i].ControllerHandle, entries[i].Attributes});
    bs->FreePool(entries);
    return out;
  }

  // Declaration order matters: bs is read from fw, and members are destroyed in reverse, so the
  // device model goes before the firmware it may be attached to.
  testbed::Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  DeviceModel devices;
};

// ---- a machine with one device of each kind ----

inline constexpr EFI_GUID kEspGuid =
    EFI_GUID_INIT(0x11111111, 0x2222, 0x4333, 0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
inline constexpr EFI_GUID kDataGuid =
    EFI_GUID_INIT(0x66666666, 0x7777, 0x4888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA);
inline constexpr EFI_GUID kDiskGuid =
    EFI_GUID_INIT(0x0D15C000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
inline constexpr EFI_GUID kLinuxDataType =
    EFI_GUID_INIT(0x0FC63DAF, 0x8483, 0x4772, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4);
// The tests spell this value and the shell file's out in expected path texts, so changing either
// means changing those too.
inline constexpr EFI_GUID kFvName =
    EFI_GUID_INIT(0xF0F0F0F0, 0x0001, 0x4000, 0x80, 0x00, 0x46, 0x56, 0x00, 0x00, 0x00, 0x01);
inline constexpr EFI_GUID kShellFile =
    EFI_GUID_INIT(0xF11E0001, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
inline constexpr EFI_GUID kRawFile =
    EFI_GUID_INIT(0xF11E0002, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

// Contents of the EFI partition. Only files and the empty directory are listed; parents such as
// \EFI\BOOT follow from the paths. Listing order, sizes and the read-only attribute are all
// checked by the file tests.
inline FileSystemSettings EspFiles() {
  FileSystemSettings fs;
  fs.label = u"ESP";
  fs.files = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", Ascii("MZ boot loader", false)},
      {u"\\EFI\\vendor\\grubx64.efi", Ascii("MZ second loader", false), false, EFI_FILE_READ_ONLY},
      {u"\\EFI\\vendor\\empty", {}, true},
      {u"\\startup.nsh", Ascii("echo hi\r\n", false)},
  };
  return fs;
}

// Identifiers of the devices BuildDesktop adds; they mean something only to the model that issued
// them.
struct Desktop {
  DeviceId root, ahci, sata_disk, sata_dvd, ide, ide_dvd, nvme, nvme_ns, xhci, usb_stick, nic, pxe4, pxe6, bridge,
      wifi, wifi_boot, scsi, scsi_disk, ram_disk, fv;
};

// Adds every device to the model and returns their identifiers. Parents come before children,
// since each child is added with its parent's identifier.
inline Desktop BuildDesktop(DeviceModel &m) {
  Desktop d;
  d.root = m.AddRootBridge({});

  d.ahci = m.AddPci(d.root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
  SataDriveSettings disk;
  disk.drive.identity = {"Generic SSD 512GB", "TB-SER-0001", "FW1.2", true};
  disk.drive.media.block_count = 0x200000;
  disk.drive.media.partitions.scheme = PartitionScheme::Gpt;
  disk.drive.media.partitions.disk_guid = kDiskGuid;
  // Blocks 0x800 up to 0x100800, where the data partition begins; that one ends at 0x180800,
  // inside the disk's 0x200000 blocks.
  PartitionSettings esp{.start_lba = 0x800, .block_count = 0x100000, .unique_guid = kEspGuid, .name = u"EFI"};
  esp.file_system = EspFiles();
  PartitionSettings data{.start_lba = 0x100800, .block_count = 0x80000, .type_guid = kLinuxDataType,
                         .unique_guid = kDataGuid, .name = u"data"};
  // The order is relied on: the file tests take the first partition handle as the EFI partition.
  disk.drive.media.partitions.partitions = {esp, data};
  d.sata_disk = m.AddSataDrive(d.ahci, disk);
  SataDriveSettings dvd{.port = 1};
  dvd.drive.atapi = true;
  dvd.drive.identity = {"Generic DVD-RW", "TB-DVD-0001", "1.00", false};
  dvd.drive.media = {.block_size = 2048, .block_count = 1000};
  d.sata_dvd = m.AddSataDrive(d.ahci, dvd);

  d.ide = m.AddPci(d.root, {.device = 0x01, .function = 1, .kind = ControllerKind::Ide});
  IdeDriveSettings ide_dvd{.channel = 1, .device = 0};
  ide_dvd.drive.atapi = true;
  ide_dvd.drive.media = {.block_size = 2048, .block_count = 1000};
  d.ide_dvd = m.AddIdeDrive(d.ide, ide_dvd);

  PciSettings nvme{.device = 0x1D, .kind = ControllerKind::Nvme};
  nvme.nvme = {"Generic NVMe 1TB", "TBNV-SER-77", "2.0"};
  d.nvme = m.AddPci(d.root, nvme);
  NvmeNamespaceSettings ns{.namespace_id = 1, .eui64 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
  ns.media.block_count = 0x1000;
  d.nvme_ns = m.AddNvmeNamespace(d.nvme, ns);

  d.xhci = m.AddPci(d.root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  UsbStorageSettings stick{.port = 3};
  stick.media.partitions = {PartitionScheme::Mbr, 0x1234ABCD, {}, {{.start_lba = 0x800, .block_count = 0x10000}}};
  // Set afterwards on the single partition created above; the index needs that list to be filled
  // first.
  stick.media.partitions.partitions[0].file_system =
      FileSystemSettings{{{u"\\EFI\\BOOT\\BOOTX64.EFI", Ascii("MZ usb", false)}}};
  d.usb_stick = m.AddUsbStorage(d.xhci, stick);

  PciSettings nic{.device = 0x19, .kind = ControllerKind::Nic, .controller_name = u"Generic Gigabit Ethernet"};
  nic.nic.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  d.nic = m.AddPci(d.root, nic);
  d.pxe4 = m.AddNetworkBoot(d.nic, {});
  // Both boot entries hang off the same network controller and differ only in IP version.
  d.pxe6 = m.AddNetworkBoot(d.nic, {.ip = IpVersion::V6});

  d.bridge = m.AddPci(d.root, {.device = 0x1C, .kind = ControllerKind::Bridge, .secondary_bus = 2});
  PciSettings wifi{.device = 0, .kind = ControllerKind::Nic, .controller_name = u"Generic Wireless Adapter"};
  wifi.nic = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x02}, 1, true};
  // Added under the bridge, not the root, so its device number 0 counts on the bridge's secondary
  // bus.
  d.wifi = m.AddPci(d.bridge, wifi);
  d.wifi_boot = m.AddNetworkBoot(d.wifi, {.wifi_ssid = "HomeNet"});

  d.scsi = m.AddPci(d.root, {.device = 0x03, .kind = ControllerKind::Scsi});
  ScsiDiskSettings scsi_disk{.pun = 1, .lun = 0};
  scsi_disk.identity = {0x00, "GENERIC", "VIRTUAL DISK", "0001"};
  scsi_disk.media.block_count = 0x4000;
  d.scsi_disk = m.AddScsiDisk(d.scsi, scsi_disk);

  // A RAM disk has no parent controller and, unlike the drives above, no block device settings:
  // just a file system.
  RamDiskSettings ram;
  ram.file_system.files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Ascii("MZ ram", false)}};
  d.ram_disk = m.AddRamDisk(ram);

  FirmwareVolumeSettings fv{.name = kFvName};
  // The shell file has a user interface section, "S" in UTF-16 with its terminator, ahead of its
  // PE32 section, and leaves its type at the default. The raw file has bytes and no sections, so
  // section reads on it find nothing.
  fv.files = {{.name = kShellFile,
               .sections = {{EFI_SECTION_USER_INTERFACE, {'S', 0, 0, 0}},
                            {EFI_SECTION_PE32, Ascii("MZ shell", false)}}},
              {.name = kRawFile, .type = EFI_FV_FILETYPE_RAW, .raw = Ascii("raw bytes", false)}};
  d.fv = m.AddFirmwareVolume(fv);
  return d;
}

}  // namespace devices_test
