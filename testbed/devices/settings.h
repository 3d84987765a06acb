// What a machine's devices are: plain settings, one struct per kind of device, that the
// builder (DeviceModel::Add...) takes as they are. A machine description parser fills these
// and calls the builder; nothing here refers to a boot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/protocols/firmware_volume2.h"
#include "platform/uefi_types.h"

namespace testbed::devices {

// Index of a device in its model; stable for the model's life.
using DeviceId = size_t;
inline constexpr DeviceId kNoDevice = static_cast<DeviceId>(-1);

// ---- files and volumes ----

// One entry of a volume. Directories on the way to a file are made as needed.
struct FileSettings {
  std::u16string path{};  // from the root, "\\"-separated: u"\\EFI\\BOOT\\BOOTX64.EFI"
  std::vector<uint8_t> contents{};
  bool directory = false;
  uint64_t attributes = 0;  // EFI_FILE_READ_ONLY, HIDDEN, SYSTEM, ARCHIVE (DIRECTORY is implied)
};

// A read-only file system (a FAT volume as the firmware's driver shows it).
struct FileSystemSettings {
  std::vector<FileSettings> files{};
  std::u16string label{};
  EFI_TIME time{2020, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0};  // every file's three times
  uint32_t cluster_size = 4096;  // PhysicalSize is FileSize rounded up to this
};

// ---- media ----

struct PartitionSettings {
  uint64_t start_lba = 0;
  uint64_t block_count = 0;
  uint8_t mbr_type = 0x0C;    // MBR scheme: the partition type byte (0xEF system partition)
  bool bootable = false;      // MBR scheme: boot indicator 0x80
  EFI_GUID type_guid{};       // GPT scheme; zero: the EFI system partition type
  EFI_GUID unique_guid{};     // GPT scheme; zero: a deterministic value from the disk and index
  uint64_t gpt_attributes = 0;
  std::u16string name{};        // GPT scheme, at most 36 characters
  std::optional<FileSystemSettings> file_system{};  // a volume whose first block is start_lba
};

enum class PartitionScheme { None, Mbr, Gpt };

struct PartitionTableSettings {
  PartitionScheme scheme = PartitionScheme::None;
  uint32_t mbr_signature = 0;  // MBR scheme: the disk signature at byte 440
  EFI_GUID disk_guid{};        // GPT scheme; zero: a deterministic value from the disk
  std::vector<PartitionSettings> partitions{};  // GPT: entry index + 1 is the partition number
};

struct MediaSettings {
  uint32_t block_size = 512;
  uint64_t block_count = 0x200000;  // 1 GiB of 512-byte blocks
  bool removable = false;
  bool present = true;
  bool read_only = false;
  uint32_t media_id = 0;
  std::vector<uint8_t> contents{};  // initial bytes from LBA 0 (the rest reads as zeros)
  PartitionTableSettings partitions{};  // written over `contents`
  // A volume on the whole medium, used when the medium has no partition table.
  std::optional<FileSystemSettings> file_system{};
};

// ---- identification data ----

// What EFI_DISK_INFO_PROTOCOL answers, beyond the data the device kind builds itself.
struct DiskInfoSettings {
  bool installed = true;
  std::optional<std::vector<uint8_t>> inquiry{};   // replaces the built inquiry data
  std::optional<std::vector<uint8_t>> identify{};  // replaces the built identify data
  EFI_STATUS inquiry_status = EFI_SUCCESS;       // an error is returned instead of data
  EFI_STATUS identify_status = EFI_SUCCESS;
};

struct AtaIdentity {
  std::string model = "Generic SATA SSD";  // identify words 27-46, space padded to 40
  std::string serial = "TB0000000001";     // words 10-19, padded to 20
  std::string firmware = "1.0";            // words 23-26, padded to 8
  bool solid_state = true;                 // word 217 (nominal media rotation rate 1)
};

struct ScsiIdentity {
  uint8_t peripheral_type = 0x00;  // byte 0 bits 0-4: 0 disk, 5 CD/DVD
  std::string vendor = "GENERIC";  // bytes 8-15, space padded
  std::string product = "SCSI DISK";  // bytes 16-31
  std::string revision = "1.00";   // bytes 32-35
};

// ---- PCI ----

struct RootBridgeSettings {
  uint32_t uid = 0;
  bool pcie = false;  // PNP0A08 instead of PNP0A03
  uint32_t segment = 0;
  uint8_t bus = 0;  // the root bus number
};

// What the driver of a PCI device makes of it.
enum class ControllerKind {
  None,     // no driver manages it
  Bridge,   // PCI-to-PCI bridge: devices behind it are added with it as parent
  Ahci,     // SATA drives (AddSataDrive)
  Ide,      // ATA/ATAPI drives on two channels (AddIdeDrive)
  Scsi,     // SCSI disks (AddScsiDisk)
  Nvme,     // namespaces (AddNvmeNamespace)
  UsbHost,  // USB devices (AddUsbStorage)
  Nic,      // one network interface (AddNetworkBoot for its boot children)
};

struct NicSettings {
  std::array<uint8_t, 6> mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  uint8_t if_type = 1;  // Ethernet
  bool wireless = false;
};

struct NvmeControllerSettings {
  std::string model = "Generic NVMe SSD";  // identify controller MN, 40 characters
  std::string serial = "TBNV00000001";     // SN, 20 characters
  std::string firmware = "1.0";            // FR, 8 characters
};

struct PciSettings {
  uint8_t device = 0;
  uint8_t function = 0;
  ControllerKind kind = ControllerKind::None;
  uint16_t vendor_id = 0x7E57;
  uint16_t device_id = 0x0001;
  uint16_t subsystem_vendor_id = 0x7E57;
  uint16_t subsystem_id = 0x0001;
  uint8_t revision = 0;
  std::optional<std::array<uint8_t, 3>> class_code{};  // {base, sub, interface}; empty: the kind's
  uint8_t secondary_bus = 0;  // bridges: the bus number behind the bridge
  bool legacy_option_rom = false;  // RomImage holds a legacy (x86 real mode) option ROM
  // GetControllerName of the device's driver with no child; empty: the kind's generic name.
  std::u16string controller_name{};
  NicSettings nic{};                 // kind Nic
  NvmeControllerSettings nvme{};     // kind Nvme
};

// ---- storage devices ----

struct AtaDriveSettings {
  bool atapi = false;  // a packet device (optical drive): IDENTIFY PACKET DEVICE data, INQUIRY
  AtaIdentity identity{};
  ScsiIdentity packet_inquiry{0x05, "GENERIC", "DVD-ROM", "1.00"};  // ATAPI devices only
  MediaSettings media{};
  DiskInfoSettings disk_info{};
};

struct SataDriveSettings {
  uint16_t port = 0;
  uint16_t port_multiplier_port = 0xFFFF;  // 0xFFFF: attached directly
  uint16_t lun = 0;
  AtaDriveSettings drive{};
};

struct IdeDriveSettings {
  uint8_t channel = 0;  // 0 primary, 1 secondary
  uint8_t device = 0;   // 0 master, 1 slave
  uint16_t lun = 0;
  AtaDriveSettings drive{};
};

struct ScsiDiskSettings {
  uint16_t pun = 0;
  uint16_t lun = 0;
  ScsiIdentity identity{};
  MediaSettings media{};
  DiskInfoSettings disk_info{};
};

struct NvmeNamespaceSettings {
  uint32_t namespace_id = 1;
  std::array<uint8_t, 8> eui64{};  // in node byte order
  // What the NVMe driver's component name answers for this namespace; empty: the
  // controller's model, "-", its serial, both without trailing spaces.
  std::u16string controller_name{};
  MediaSettings media{};
  DiskInfoSettings disk_info{};
};

struct UsbStorageSettings {
  uint8_t port = 0;       // parent (root hub) port
  uint8_t interface = 0;  // interface number
  std::optional<uint8_t> logical_unit{};  // set: the disk is a child with a Unit(lun) node
  uint16_t bcd_usb = 0x0200;
  uint16_t vendor_id = 0x7E57;
  uint16_t product_id = 0x0100;
  uint16_t bcd_device = 0x0100;
  // String descriptors; an empty one has index 0 in the device descriptor. Indices are 1
  // (manufacturer), 2 (product) and 3 (serial number).
  std::optional<std::u16string> manufacturer = u"Generic";
  std::optional<std::u16string> product = u"USB Flash Disk";
  std::optional<std::u16string> serial_number = u"TBUSB0000001";
  std::vector<uint16_t> languages{0x0409};
  std::map<uint8_t, EFI_STATUS> failing_strings{};  // string index -> status of its read
  uint8_t interface_subclass = 0x06;  // SCSI transparent command set
  ScsiIdentity identity{0x00, "GENERIC", "USB FLASH DISK", "1.00"};
  MediaSettings media{.block_count = 0x100000, .removable = true};
  DiskInfoSettings disk_info{};
};

// ---- network ----

enum class IpVersion { V4, V6 };

// One boot child of a network interface: what a PXE or HTTP boot driver publishes.
struct NetworkBootSettings {
  IpVersion ip = IpVersion::V4;
  std::optional<std::string> wifi_ssid{};  // set: a Wi-Fi node between MAC and IP
  std::optional<std::string> uri{};        // set: an HTTP boot child, with a URI node last
  // GetControllerName of the boot driver for this child; empty: a generic name.
  std::u16string controller_name{};
  // What LoadFile answers: the file when set, else `status`.
  std::optional<std::vector<uint8_t>> file{};
  EFI_STATUS status = EFI_NOT_FOUND;
};

// ---- devices without a controller ----

enum class RamDiskParent { Vendor, Acpi };

struct RamDiskSettings {
  RamDiskParent parent = RamDiskParent::Vendor;
  EFI_GUID vendor_guid = EFI_GUID_INIT(0x7E57D15C, 0x0001, 0x4000, 0x80, 0x00, 0x52, 0x41, 0x4D, 0x44, 0x49, 0x53);
  uint32_t acpi_hid = 0x0A0641D0;  // PNP0A06
  uint32_t acpi_uid = 0;
  uint64_t start_address = 0x80000000;
  uint64_t end_address = 0x80FFFFFF;
  EFI_GUID type_guid{};  // zero: the virtual disk type
  uint16_t instance = 0;
  FileSystemSettings file_system{};
  bool block_io = false;  // with block I/O the volume is on the whole medium
  uint32_t block_size = 512;
  bool deferred = false;  // appears only when the DXE dispatcher runs
};

struct FvSectionSettings {
  EFI_SECTION_TYPE type = EFI_SECTION_PE32;
  std::vector<uint8_t> data{};  // without the section header
};

struct FvFileSettings {
  EFI_GUID name{};
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_APPLICATION;
  std::vector<FvSectionSettings> sections{};  // not for RAW files
  std::vector<uint8_t> raw{};                 // RAW files: the whole file
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication_status = 0;
};

struct FirmwareVolumeSettings {
  EFI_GUID name{};
  std::vector<FvFileSettings> files{};
  bool deferred = false;  // appears only when the DXE dispatcher runs
};

// ---- the model's drivers ----

enum class DriverKind {
  PciBus,
  Ahci,
  Ide,
  Scsi,
  Nvme,
  Usb,
  UsbMassStorage,
  Nic,
  NetworkBoot,
  Partition,
  FileSystem,
};
inline constexpr size_t kDriverKinds = 11;

struct DriverSettings {
  std::u16string driver_name{};  // empty: the kind's generic name
  bool component_name2 = true;
  bool component_name = true;
  std::string languages2 = "en";  // RFC 4646 tags, ';'-separated
  std::string languages = "eng";  // ISO 639-2 codes, concatenated
  bool deferred = false;  // the driver's image is dispatched only with the DXE dispatcher
};

// Attach options: how far the platform got before the drivers under test start.
struct AttachOptions {
  bool connect_all = false;  // connect every controller recursively (as a full BDS connect)
};

}  // namespace testbed::devices
