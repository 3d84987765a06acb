// Internal to the device models: the devices as built, the state of one boot (handles, the
// interfaces on them, the model's drivers) and the interface objects. Each interface object
// starts with the protocol struct the drivers see, and is found again from the protocol
// pointer through a registry, so a stale or foreign `This` is detected, never followed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/device_path.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/component_name.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/firmware_volume2.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/pci_root_bridge_io.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/simple_network.h"
#include "platform/protocols/usb_io.h"
#include "testbed/devices/device_model.h"
#include "testbed/devices/path_nodes.h"
#include "testbed/firmware.h"
#include "testbed/firmware_tables.h"

namespace testbed::devices {

// ---- the devices as built ----

enum class DeviceKind { RootBridge, Pci, SataDrive, IdeDrive, ScsiDisk, NvmeNamespace, UsbStorage, NetworkBoot, RamDisk,
                        FirmwareVolume };

struct FsNode {
  std::u16string name;
  bool directory = false;
  std::vector<uint8_t> data;
  uint64_t attributes = 0;
  FsNode *parent = nullptr;
  std::vector<std::unique_ptr<FsNode>> children;
};

struct Volume {
  uint64_t start_lba = 0;  // first block of the volume on its medium
  uint64_t blocks = 0;
  std::u16string label;
  EFI_TIME time{};
  uint32_t cluster_size = 4096;
  std::unique_ptr<FsNode> root;
};

struct DeviceModel::Device {
  DeviceId id = kNoDevice;
  DeviceKind kind = DeviceKind::Pci;
  DeviceId parent = kNoDevice;
  std::vector<DeviceId> children;
  bool plugged = true;
  Bytes node;  // the nodes this device adds below its parent's path
  std::u16string description;

  RootBridgeSettings root;
  PciSettings pci;
  std::array<uint8_t, 3> class_code{};
  std::vector<uint8_t> config;      // 256 bytes of configuration space at power-on
  std::vector<uint8_t> option_rom;  // empty: none
  uint8_t bus = 0;                  // PCI: the bus the device sits on
  uint32_t segment = 0;

  SataDriveSettings sata;
  IdeDriveSettings ide;
  ScsiDiskSettings scsi;
  NvmeNamespaceSettings nvme;
  UsbStorageSettings usb;
  NetworkBootSettings net;
  RamDiskSettings ram;
  FirmwareVolumeSettings fv;

  // Storage.
  MediaSettings *media = nullptr;  // into the settings of its kind
  MediaSettings own_media;         // a RAM disk's medium
  DiskInfoSettings *disk_info = nullptr;
  std::unique_ptr<DiskImage> image;
  std::vector<uint8_t> identify;  // built or given
  std::vector<uint8_t> inquiry;
  EFI_GUID disk_info_interface{};
  std::u16string name;  // what its driver calls it
  std::vector<std::unique_ptr<Volume>> volumes;
};

// ---- interface registry ----

enum class Iface : uint8_t {
  RootBridgeIo,
  PciIo,
  BlockIo,
  DiskInfo,
  UsbIo,
  SimpleFs,
  File,
  LoadFile,
  Fv2,
  Snp,
  ComponentName,
  ComponentName2,
};

// Interfaces are keyed by the protocol pointer the drivers hold; `object` is what it belongs to.
void RegisterInterface(const void *interface, Iface kind, void *object);
void UnregisterInterface(const void *interface);
void *LiveInterface(const void *interface, Iface kind);

// A member that registers an interface for as long as its object lives. Declared last, so
// the registration ends before any other member goes.
class Registration {
 public:
  Registration(const void *interface, Iface kind, void *object) : interface_(interface) {
    RegisterInterface(interface, kind, object);
  }
  ~Registration() { Release(); }
  Registration(const Registration &) = delete;
  Registration &operator=(const Registration &) = delete;
  // Ends the registration early: the object stays in memory, its interface is stale.
  void Release() {
    if (interface_) UnregisterInterface(interface_);
    interface_ = nullptr;
  }

 private:
  const void *interface_;
};

// The object behind a protocol pointer, or null (and a misuse record) when it is not a live
// interface of that kind.
template <typename Object>
Object *Lookup(const void *self, const char *service, Iface kind = Object::kIface) {
  if (void *object = LiveInterface(self, kind)) return static_cast<Object *>(object);
  Firmware::Live().Log().Record(CallKind::Misuse, service, EFI_INVALID_PARAMETER,
                                self ? "This is not a live interface of the device model" : "This is null");
  return nullptr;
}

// Returns to driver code as the testbed's rule demands; every model EFIAPI function ends here.
inline EFI_STATUS Leave(EFI_STATUS status) {
  Firmware::Live().LeaveToDriver();
  return status;
}
// Records an error result in the call log and returns it. The literal form leaves no
// temporary behind, so it may stand inside Leave().
inline EFI_STATUS Failed(const char *service, EFI_STATUS status, const char *detail = "") {
  return Firmware::Live().Result(service, status, detail);
}
inline EFI_STATUS Failed(const char *service, EFI_STATUS status, const std::string &detail) {
  return Firmware::Live().Result(service, status, detail);
}

// An EFIAPI stand-in for table slots the model does not provide.
EFI_STATUS EFIAPI UnsupportedMember();

// ---- per-boot state ----

struct BootState;
struct LiveHandle;

struct DriverInstance {
  static constexpr Iface kIface = Iface::ComponentName2;
  EFI_COMPONENT_NAME2_PROTOCOL name2{};
  EFI_COMPONENT_NAME_PROTOCOL name1{};
  DriverKind kind{};
  BootState *boot = nullptr;
  EFI_HANDLE handle = nullptr;
  LoadedImageProtocol image{};
  std::string languages2;
  std::string languages1;
  std::u16string driver_name;
  Registration reg2{&name2, Iface::ComponentName2, this};
  Registration reg1{&name1, Iface::ComponentName, this};
};

struct RootBridgeIoObject {
  static constexpr Iface kIface = Iface::RootBridgeIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  Registration reg{this, kIface, this};
};

struct PciIoObject {
  static constexpr Iface kIface = Iface::PciIo;
  EFI_PCI_IO_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  std::vector<uint8_t> rom;
  UINT64 attributes = 0;
  Registration reg{this, kIface, this};
};

struct BlockIoObject {
  static constexpr Iface kIface = Iface::BlockIo;
  EFI_BLOCK_IO_PROTOCOL protocol{};
  EFI_BLOCK_IO_MEDIA media{};
  LiveHandle *owner = nullptr;
  DiskImage *image = nullptr;
  uint64_t first_block = 0;  // partitions: where they start on the disk
  Registration reg{this, kIface, this};
};

struct DiskInfoObject {
  static constexpr Iface kIface = Iface::DiskInfo;
  EFI_DISK_INFO_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  Registration reg{this, kIface, this};
};

struct UsbIoObject {
  static constexpr Iface kIface = Iface::UsbIo;
  EFI_USB_IO_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  std::vector<uint16_t> languages;
  Registration reg{this, kIface, this};
};

struct SnpObject {
  static constexpr Iface kIface = Iface::Snp;
  EFI_SIMPLE_NETWORK_PROTOCOL protocol{};
  EFI_SIMPLE_NETWORK_MODE mode{};
  LiveHandle *owner = nullptr;
  Registration reg{this, kIface, this};
};

struct LoadFileObject {
  static constexpr Iface kIface = Iface::LoadFile;
  EFI_LOAD_FILE_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  std::vector<LoadFileCall> calls;
  Registration reg{this, kIface, this};
};

struct FvObject {
  static constexpr Iface kIface = Iface::Fv2;
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  Registration reg{this, kIface, this};
};

struct SimpleFsObject;

struct FileObject {
  static constexpr Iface kIface = Iface::File;
  EFI_FILE_PROTOCOL protocol{};
  SimpleFsObject *fs = nullptr;  // null once the volume is gone
  const Volume *volume = nullptr;
  const FsNode *node = nullptr;
  uint64_t position = 0;      // files: byte position; directories: next entry
  BootState *boot = nullptr;
  Registration reg{this, kIface, this};
};

struct SimpleFsObject {
  static constexpr Iface kIface = Iface::SimpleFs;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol{};
  LiveHandle *owner = nullptr;
  const Volume *volume = nullptr;
  BlockIoObject *block_io = nullptr;  // the medium under it; null for a RAM disk without one
  Registration reg{this, kIface, this};
};

enum class Role { RootBridge, Pci, Storage, UsbInterface, Partition, Mac, LoadFile, RamDisk, Fv };

struct InstalledProtocol {
  const EFI_GUID *guid;
  void *interface;
  std::optional<DriverKind> by;  // a driver that added it to an existing handle
};

struct LiveHandle {
  BootState *boot = nullptr;
  EFI_HANDLE handle = nullptr;
  Role role = Role::Pci;
  DeviceId device = kNoDevice;
  LiveHandle *parent = nullptr;
  DriverKind made_by{};                       // the parent's driver that made it
  const EFI_GUID *parent_protocol = nullptr;  // what it opened BY_CHILD_CONTROLLER on the parent
  Bytes relative;  // the nodes it adds below its parent
  Bytes path;
  std::vector<LiveHandle *> children;
  std::vector<DriverKind> drivers;  // started on it, in order
  std::vector<InstalledProtocol> installed;
  std::u16string name;
  std::u16string description;
  FoundPartition partition;  // Role::Partition

  std::unique_ptr<RootBridgeIoObject> root_bridge;
  std::unique_ptr<PciIoObject> pci;
  std::unique_ptr<BlockIoObject> block_io;
  std::unique_ptr<DiskInfoObject> disk_info;
  std::unique_ptr<UsbIoObject> usb;
  std::unique_ptr<SnpObject> snp;
  std::unique_ptr<LoadFileObject> load_file;
  std::unique_ptr<FvObject> fv;
  std::unique_ptr<SimpleFsObject> fs;

  bool Has(DriverKind k) const;
  // Ends the registrations of every interface on it.
  void Retire();
};

// A child a bus driver can make: which device, what role, the nodes below the controller.
struct ChildSpec {
  DeviceId device;
  Role role;
  Bytes relative;
  std::vector<ChildSpec> chain;  // PCI behind bridges: the bridges first
};

struct BootState {
  BootState(DeviceModel &model, Firmware &fw) : model(model), fw(fw) {}
  ~BootState();

  DeviceModel &model;
  Firmware &fw;
  std::array<std::unique_ptr<DriverInstance>, kDriverKinds> drivers;
  std::list<std::unique_ptr<LiveHandle>> handles;
  // Handles and files that are gone, kept until the boot ends so that a driver calling a
  // stale interface is answered (EFI_INVALID_PARAMETER, a misuse record) rather than crashed.
  std::list<std::unique_ptr<LiveHandle>> retired;
  std::list<std::unique_ptr<FileObject>> closed_files;
  std::vector<std::shared_ptr<void>> retired_objects;

  // Takes an interface object off its handle for good (see `retired`).
  template <typename Object>
  void RetireObject(std::unique_ptr<Object> &object) {
    if (!object) return;
    object->reg.Release();
    retired_objects.push_back(std::shared_ptr<void>(std::move(object)));
  }
  std::unordered_map<EFI_HANDLE, LiveHandle *> by_handle;
  std::list<std::unique_ptr<FileObject>> files;
  std::map<DeviceId, EFI_HANDLE> top;    // the handle made for the device under its parent
  std::map<DeviceId, EFI_HANDLE> main;   // the handle with the device's function
  std::map<DeviceId, std::vector<uint8_t>> config_spaces;  // PCI configuration space this boot
  bool dispatched = false;
  bool tearing_down = false;

  decltype(ProtocolDatabase::connect_controller) previous_connect;
  decltype(ProtocolDatabase::disconnect_controller) previous_disconnect;
  std::function<EFI_STATUS()> previous_dispatch;

  // Hooks.
  EFI_STATUS Connect(EFI_HANDLE controller, EFI_HANDLE *images, EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive);
  EFI_STATUS Disconnect(EFI_HANDLE controller, EFI_HANDLE image, EFI_HANDLE child);
  EFI_STATUS Dispatch();

  // Building blocks.
  LiveHandle *Find(EFI_HANDLE h) const;
  DriverInstance *Driver(DriverKind kind) const { return drivers[static_cast<size_t>(kind)].get(); }
  std::optional<DriverKind> DriverOf(EFI_HANDLE image) const;
  void MakeDriver(DriverKind kind);
  void InstallStandalone(DeviceId id);
  bool DevicePresent(DeviceId id) const;
  std::vector<DriverKind> DriversFor(const LiveHandle &h) const;
  EFI_STATUS StartDriver(DriverKind kind, EFI_HANDLE controller, const EFI_DEVICE_PATH_PROTOCOL *remaining);
  std::vector<ChildSpec> ChildrenOf(const LiveHandle &controller, DriverKind kind) const;
  EFI_HANDLE MakeChild(EFI_HANDLE controller, DriverKind kind, const ChildSpec &spec);
  EFI_HANDLE InstallHandle(std::unique_ptr<LiveHandle> h);
  bool AddProtocols(LiveHandle &h, DriverKind by, std::vector<InstalledProtocol> protocols);
  EFI_STATUS StopDriver(EFI_HANDLE controller, DriverKind kind);
  EFI_STATUS DestroyHandle(EFI_HANDLE handle);
  void Forget(LiveHandle *h);
  void InstallDescription(LiveHandle &h);
  EFI_HANDLE PlugLive(DeviceId id, bool connect);
  EFI_STATUS UnplugLive(DeviceId id);
  void TearDown();

  // Interfaces.
  void AddRootBridgeIo(LiveHandle &h);
  void AddPciIo(LiveHandle &h);
  void AddStorage(LiveHandle &h);  // block I/O and disk information of h's device
  void AddUsbIo(LiveHandle &h);
  void AddSnp(LiveHandle &h);
  void AddLoadFile(LiveHandle &h);
  void AddFv(LiveHandle &h);
  std::unique_ptr<SimpleFsObject> NewSimpleFs(LiveHandle &h, const Volume *volume, BlockIoObject *block_io);
  std::unique_ptr<BlockIoObject> NewBlockIo(LiveHandle &h, DiskImage *image, const MediaSettings &media,
                                            uint64_t first_block, uint64_t blocks, bool partition);
  void CloseFilesOf(SimpleFsObject *fs);
};

// Protocol tables of the interface kinds (the implementations are in their own files).
void FillRootBridgeIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &p);
void FillPciIo(EFI_PCI_IO_PROTOCOL &p);
void FillBlockIo(EFI_BLOCK_IO_PROTOCOL &p);
void FillDiskInfo(EFI_DISK_INFO_PROTOCOL &p);
void FillUsbIo(EFI_USB_IO_PROTOCOL &p);
void FillSnp(EFI_SIMPLE_NETWORK_PROTOCOL &p);
void FillLoadFile(EFI_LOAD_FILE_PROTOCOL &p);
void FillFv(EFI_FIRMWARE_VOLUME2_PROTOCOL &p);
void FillSimpleFs(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL &p);
void FillComponentNames(DriverInstance &d);

// The settings behind a live handle.
inline const DeviceModel::Device &DeviceOf(const LiveHandle &h) { return h.boot->model.Get(h.device); }

// Volume building and lookup (file_system.cpp).
std::unique_ptr<Volume> BuildVolume(const FileSystemSettings &settings, uint64_t start_lba, uint64_t blocks);
const Volume *FindVolume(const DeviceModel::Device &d, uint64_t start_lba);

}  // namespace testbed::devices
