// A machine's devices: built once from plain settings, attached to each boot, where their
// handles appear as the firmware's drivers would make them, when controllers are connected
// (ConnectController, recursive or not) or the DXE dispatcher runs. Devices can be plugged
// and unplugged between boots and during one.
//
//   testbed::devices::DeviceModel devices;
//   auto root = devices.AddRootBridge({});
//   auto ahci = devices.AddPci(root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
//   auto disk = devices.AddSataDrive(ahci, {.port = 0});
//   devices.Attach(fw);  // root bridges, firmware volumes and RAM disks are there at once
//
// The builder throws std::invalid_argument for settings no firmware could produce (a parent
// of the wrong kind, two devices at one address, a partition outside its disk). Nothing the
// drivers under test call throws.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"
#include "testbed/devices/disk_image.h"
#include "testbed/devices/path_nodes.h"
#include "testbed/devices/settings.h"
#include "testbed/firmware.h"

namespace testbed::devices {

struct BootState;

// Where a device sits on PCI: the function itself, or for a device behind a controller (a
// drive, a namespace, a network boot child) the controller's function.
struct PciLocation {
  uint32_t segment = 0;
  uint8_t bus = 0, device = 0, function = 0;
  std::array<uint8_t, 3> class_code{};  // {base, sub, interface}
};

// What a LoadFile call was given.
struct LoadFileCall {
  Bytes file_path;  // the path's bytes with its end node; empty for null
  BOOLEAN boot_policy;
  UINTN buffer_size;  // on entry
  bool buffer;        // a buffer was passed
  EFI_STATUS status;
};

class DeviceModel {
 public:
  DeviceModel();
  ~DeviceModel();
  DeviceModel(const DeviceModel &) = delete;
  DeviceModel &operator=(const DeviceModel &) = delete;

  // ---- building ----
  DeviceId AddRootBridge(const RootBridgeSettings &settings);
  // Parent: a root bridge or a PCI device of kind Bridge.
  DeviceId AddPci(DeviceId parent, const PciSettings &settings);
  DeviceId AddSataDrive(DeviceId ahci, const SataDriveSettings &settings);
  DeviceId AddIdeDrive(DeviceId ide, const IdeDriveSettings &settings);
  DeviceId AddScsiDisk(DeviceId scsi, const ScsiDiskSettings &settings);
  DeviceId AddNvmeNamespace(DeviceId nvme, const NvmeNamespaceSettings &settings);
  DeviceId AddUsbStorage(DeviceId usb_host, const UsbStorageSettings &settings);
  DeviceId AddNetworkBoot(DeviceId nic, const NetworkBootSettings &settings);
  DeviceId AddRamDisk(const RamDiskSettings &settings);
  DeviceId AddFirmwareVolume(const FirmwareVolumeSettings &settings);
  // DeviceDescriptionProtocol on the device's handle whenever it is present (empty: none).
  void SetDescription(DeviceId device, const std::u16string &text);
  // The model's drivers: names, languages, deferral. Change before Attach.
  DriverSettings &Driver(DriverKind kind) { return drivers_[static_cast<size_t>(kind)]; }

  // ---- boots ----
  // Binds the model to a boot: sets the firmware's connect, disconnect and dispatch hooks
  // (a hook already set stays in charge of the handles that are not the model's), creates
  // the drivers' image handles, installs root bridges, firmware volumes, RAM disks and
  // descriptions. A model attached to an earlier boot forgets it.
  void Attach(Firmware &fw, const AttachOptions &options = {});
  // Uninstalls everything the model installed and gives the hooks back. Needed only when
  // the boot goes on without the model.
  void Detach();
  bool Attached() const;

  // ---- at run time ----
  // Unplugged devices (and the devices behind them) have no handles; plugging one during a
  // boot makes its handle under a started parent driver (a standalone device at once), and
  // connects it recursively when `connect`. Unplugging during a boot destroys the device's
  // handles as its bus driver would; an error says a handle could not go (another driver
  // holds it and would not let go), and the handle stays.
  EFI_STATUS Plug(DeviceId device, bool connect = false);
  EFI_STATUS Unplug(DeviceId device);
  bool Plugged(DeviceId device) const;
  // Removable media: takes the medium out or puts one in (a new MediaId); the block I/O
  // interface is reinstalled, so drivers above it are stopped and connected again.
  EFI_STATUS SetMediaPresent(DeviceId device, bool present);

  // ---- views ----
  DeviceId Parent(DeviceId device) const;
  // The PCI function of the device or of the nearest one above it; none for root bridges and
  // devices without a PCI controller (RAM disks, firmware volumes).
  std::optional<PciLocation> PciLocationOf(DeviceId device) const;
  size_t DeviceCount() const { return devices_.size(); }
  // The medium of a storage device (bytes, partition table).
  DiskImage &Disk(DeviceId device);
  // The partition table as written (GUIDs filled in).
  const PartitionTableSettings &Partitions(DeviceId device) const;
  // This boot's handle of the device (the one with its block I/O for storage, the PCI I/O
  // handle for PCI devices, the load-file handle for network boot children); null when absent.
  EFI_HANDLE Handle(DeviceId device) const;
  // Storage with a logical unit child: the USB I/O handle. NIC: the MAC child.
  EFI_HANDLE InterfaceHandle(DeviceId device) const;
  // Partition handles of a storage device, in the order the partition driver made them.
  std::vector<EFI_HANDLE> PartitionHandles(DeviceId device) const;
  EFI_HANDLE DriverHandle(DriverKind kind) const;
  // LoadFile calls on a network boot child, this boot.
  std::vector<LoadFileCall> LoadFileCalls(DeviceId device) const;
  // The device path of the device's handle as installed (empty when absent).
  Bytes DevicePath(DeviceId device) const;

  // Internal: the settings of a device (used by the interface implementations).
  struct Device;
  const Device &Get(DeviceId id) const { return *devices_.at(id); }
  Device &Get(DeviceId id) { return *devices_.at(id); }

 private:
  friend struct BootState;
  DeviceId Add(std::unique_ptr<Device> device);
  DeviceId AddAtaDrive(std::unique_ptr<Device> device, AtaDriveSettings &drive, std::vector<uint8_t> node, bool ahci);
  void CheckParent(DeviceId parent, const char *what, ControllerKind kind) const;
  void CheckUnique(DeviceId parent, const Bytes &node) const;
  void BuildMedia(Device &d, MediaSettings &media);
  bool Live() const;

  std::vector<std::unique_ptr<Device>> devices_;
  std::array<DriverSettings, kDriverKinds> drivers_;
  std::unique_ptr<BootState> boot_;
};

}  // namespace testbed::devices
