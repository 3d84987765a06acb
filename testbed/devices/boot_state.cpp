// One boot of the device model: the connect, disconnect and dispatch hooks, and the bus
// drivers' work of making and destroying child handles.
#include <algorithm>
#include <cstring>

#include "platform/companions.h"
#include "testbed/device_path_walk.h"
#include "testbed/devices/model_internal.h"

namespace testbed::devices {

// ---- interface registry ----

namespace {

struct RegistryEntry {
  Iface kind;
  void *object;
};

std::unordered_map<const void *, RegistryEntry> &Registry() {
  static std::unordered_map<const void *, RegistryEntry> registry;
  return registry;
}

}  // namespace

void RegisterInterface(const void *interface, Iface kind, void *object) { Registry()[interface] = {kind, object}; }
void UnregisterInterface(const void *interface) { Registry().erase(interface); }
// The kind must match too: a pointer registered for one protocol but passed to another protocol's
// member gives null instead of an object of the wrong type.
void *LiveInterface(const void *interface, Iface kind) {
  auto it = Registry().find(interface);
  return it != Registry().end() && it->second.kind == kind ? it->second.object : nullptr;
}

EFI_STATUS EFIAPI UnsupportedMember() {
  Firmware::Live().Log().Record(CallKind::Unsupported, "device model member", EFI_UNSUPPORTED,
                                "a member the device models do not provide");
  return Leave(EFI_UNSUPPORTED);
}

bool LiveHandle::Has(DriverKind k) const { return std::find(drivers.begin(), drivers.end(), k) != drivers.end(); }

// Releases the registrations but destroys nothing: Forget then keeps the handle in the retired
// list, so a driver's stale pointer still points at existing memory.
void LiveHandle::Retire() {
  if (root_bridge) root_bridge->reg.Release();
  if (pci) pci->reg.Release();
  if (block_io) block_io->reg.Release();
  if (disk_info) disk_info->reg.Release();
  if (usb) usb->reg.Release();
  if (snp) snp->reg.Release();
  if (load_file) load_file->reg.Release();
  if (fv) fv->reg.Release();
  if (fs) fs->reg.Release();
}

namespace {

const char16_t *GenericDriverName(DriverKind kind) {
  switch (kind) {
    case DriverKind::PciBus: return u"PCI Bus Driver";
    case DriverKind::Ahci: return u"AHCI Bus Driver";
    case DriverKind::Ide: return u"IDE Bus Driver";
    case DriverKind::Scsi: return u"SCSI Disk Driver";
    case DriverKind::Nvme: return u"NVM Express Driver";
    case DriverKind::Usb: return u"USB Bus Driver";
    case DriverKind::UsbMassStorage: return u"USB Mass Storage Driver";
    case DriverKind::Nic: return u"Network Interface Driver";
    case DriverKind::NetworkBoot: return u"Network Boot Driver";
    case DriverKind::Partition: return u"Partition Driver";
    case DriverKind::FileSystem: return u"FAT File System Driver";
  }
  return u"Driver";
}

// The protocol a driver opens BY_DRIVER on its controller, which its children open
// BY_CHILD_CONTROLLER.
const EFI_GUID *DriverProtocol(DriverKind kind) {
  switch (kind) {
    case DriverKind::PciBus: return &gEfiPciRootBridgeIoProtocolGuid;
    case DriverKind::Ahci:
    case DriverKind::Ide:
    case DriverKind::Scsi:
    case DriverKind::Nvme:
    case DriverKind::Usb:
    case DriverKind::Nic: return &gEfiPciIoProtocolGuid;
    case DriverKind::UsbMassStorage: return &gEfiUsbIoProtocolGuid;
    case DriverKind::NetworkBoot: return &gEfiSimpleNetworkProtocolGuid;
    case DriverKind::Partition:
    case DriverKind::FileSystem: return &gEfiBlockIoProtocolGuid;
  }
  return nullptr;
}

std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Who the call log names while a model driver works.
class AsCaller {
 public:
  // saved_ is filled in before SetCaller replaces the name, so nested scopes restore their callers
  // in reverse order.
  AsCaller(Firmware &fw, const std::string &name) : fw_(fw), saved_(fw.Log().Caller()) { fw.Log().SetCaller(name); }
  ~AsCaller() { fw_.Log().SetCaller(saved_); }

 private:
  Firmware &fw_;
  std::string saved_;
};

// Holds back notifications until the handle and its records are complete.
class AtNotify {
 public:
  explicit AtNotify(Firmware &fw) : fw_(fw) {
    // max keeps the level from being lowered: from TPL_APPLICATION (4) it rises to TPL_NOTIFY
    // (16), while at TPL_HIGH_LEVEL (31) it stays at 31.
    old_ = fw.Events().RaiseTpl(std::max<EFI_TPL>(fw.Events().CurrentTpl(), TPL_NOTIFY));
  }
  ~AtNotify() { fw_.Events().RestoreTpl(old_); }

 private:
  Firmware &fw_;
  EFI_TPL old_;
};

// True when the remaining path begins with these nodes.
bool RemainingStartsWith(const EFI_DEVICE_PATH_PROTOCOL *remaining, const Bytes &relative) {
  const auto *at = reinterpret_cast<const uint8_t *>(remaining);
  size_t done = 0;
  while (done < relative.size()) {
    // The length is little-endian in bytes 2 and 3 of a node. Two 6-byte PCI nodes are compared at
    // offsets 0 and 6. relative must hold whole nodes without an end node, since the loop advances
    // by these lengths.
    size_t len = relative[done + 2] | (relative[done + 3] << 8);
    const auto *n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at + done);
    if (IsEndNode(n) || NodeLength(n) != len || std::memcmp(at + done, relative.data() + done, len) != 0) return false;
    done += len;
  }
  return true;
}

// Builds parent nodes, relative nodes and one end node: a 16-byte parent path (12-byte node plus
// 4-byte end) and a 6-byte node give 12 + 6 + 4 = 22 bytes.
Bytes Join(const Bytes &parent_path, const Bytes &relative) {
  Bytes path = WithoutEnd(parent_path);
  path.insert(path.end(), relative.begin(), relative.end());
  Bytes end = node::End();
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

GuidInterfacePairs Pairs(const std::vector<InstalledProtocol> &list) {
  GuidInterfacePairs pairs;
  for (const InstalledProtocol &p : list) pairs.emplace_back(p.guid, p.interface);
  return pairs;
}

}  // namespace

// ---- lifetime ----

BootState::~BootState() {
  // The firmware may be gone: only our own objects are released here.
  files.clear();
  closed_files.clear();
  handles.clear();
  retired.clear();
  retired_objects.clear();
}

// Null means that the model did not make the handle or has already forgotten it. Code here looks a
// handle up again after calls that can run notifications, because a LiveHandle pointer taken
// earlier may have been retired by then.
LiveHandle *BootState::Find(EFI_HANDLE h) const {
  auto it = by_handle.find(h);
  return it == by_handle.end() ? nullptr : it->second;
}

std::optional<DriverKind> BootState::DriverOf(EFI_HANDLE image) const {
  for (const auto &d : drivers)
    if (d && d->handle == image) return d->kind;
  return std::nullopt;
}

// A device counts as present only if every ancestor is plugged as well: a plugged drive on an
// unplugged controller is absent.
bool BootState::DevicePresent(DeviceId id) const {
  for (DeviceId at = id; at != kNoDevice; at = model.Get(at).parent)
    if (!model.Get(at).plugged) return false;
  return true;
}

void BootState::MakeDriver(DriverKind kind) {
  auto &slot = drivers[static_cast<size_t>(kind)];
  if (slot) return;
  const DriverSettings &s = model.Driver(kind);
  auto d = std::make_unique<DriverInstance>();
  d->kind = kind;
  d->boot = this;
  d->driver_name = s.driver_name.empty() ? GenericDriverName(kind) : s.driver_name;
  d->languages2 = s.languages2;
  d->languages1 = s.languages;
  d->image.Revision = kLoadedImageRevision;
  d->image.ParentHandle = fw.CoreImageHandle();
  d->image.SystemTable = fw.SystemTable();
  d->image.ImageCodeType = EfiBootServicesCode;
  d->image.ImageDataType = EfiBootServicesData;
  FillComponentNames(*d);
  GuidInterfacePairs pairs{{&kLoadedImageProtocolGuid, &d->image}};
  if (s.component_name2) pairs.emplace_back(&gEfiComponentName2ProtocolGuid, &d->name2);
  if (s.component_name) pairs.emplace_back(&gEfiComponentNameProtocolGuid, &d->name1);
  AsCaller as(fw, Narrow(d->driver_name));
  if (EFI_ERROR(fw.Protocols().InstallMultipleProtocolInterfaces(&d->handle, pairs))) return;
  slot = std::move(d);
}

// ---- handles ----

EFI_HANDLE BootState::InstallHandle(std::unique_ptr<LiveHandle> h) {
  // Callers fill installed with the role's protocols; the device path is put first, and the handle
  // gets all of them in one call. The interface is the path's own buffer, so h->path must not be
  // resized while installed.
  std::vector<InstalledProtocol> list{{&gEfiDevicePathProtocolGuid, h->path.data(), std::nullopt}};
  list.insert(list.end(), h->installed.begin(), h->installed.end());
  h->installed = list;
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(fw.Protocols().InstallMultipleProtocolInterfaces(&handle, Pairs(h->installed)))) return nullptr;
  h->handle = handle;
  // Registered only after the firmware accepted it. Callers hold an AtNotify, so notifications of
  // the new protocols run when Find already knows the handle.
  by_handle[handle] = h.get();
  handles.push_back(std::move(h));
  return handle;
}

bool BootState::AddProtocols(LiveHandle &h, DriverKind by, std::vector<InstalledProtocol> protocols) {
  // The tag lets StopDriver find and remove just what this driver added.
  for (auto &p : protocols) p.by = by;
  EFI_HANDLE handle = h.handle;
  if (EFI_ERROR(fw.Protocols().InstallMultipleProtocolInterfaces(&handle, Pairs(protocols)))) return false;
  h.installed.insert(h.installed.end(), protocols.begin(), protocols.end());
  return true;
}

void BootState::InstallDescription(LiveHandle &h) {
  const std::u16string &text = DeviceOf(h).description;
  // A filled h.description also means already installed, which is why it is cleared again below
  // when the installation fails.
  if (text.empty() || !h.description.empty()) return;
  h.description = text;
  EFI_HANDLE handle = h.handle;
  if (EFI_ERROR(fw.Protocols().InstallProtocolInterface(&handle, &gDeviceDescriptionProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        h.description.data()))) {
    h.description.clear();
    return;
  }
  h.installed.push_back({&gDeviceDescriptionProtocolGuid, h.description.data(), std::nullopt});
}

void BootState::InstallStandalone(DeviceId id) {
  if (top.count(id)) return;
  const DeviceModel::Device &d = model.Get(id);
  auto h = std::make_unique<LiveHandle>();
  h->boot = this;
  h->device = id;
  h->relative = d.node;
  h->path = Join(node::End(), d.node);
  h->name = d.name;
  switch (d.kind) {
    case DeviceKind::RootBridge:
      h->role = Role::RootBridge;
      AddRootBridgeIo(*h);
      break;
    case DeviceKind::RamDisk:
      h->role = Role::RamDisk;
      if (d.ram.block_io) {
        AddStorage(*h);
      } else {
        h->fs = NewSimpleFs(*h, FindVolume(d, 0), nullptr);
        h->installed.push_back({&gEfiSimpleFileSystemProtocolGuid, &h->fs->protocol, std::nullopt});
      }
      break;
    case DeviceKind::FirmwareVolume:
      h->role = Role::Fv;
      AddFv(*h);
      break;
    default: return;
  }
  // Released at the end of the function, after top, main and the description are set, so a
  // notified driver sees a complete device.
  AtNotify hold(fw);
  AsCaller as(fw, d.kind == DeviceKind::RootBridge ? "PCI host bridge" : Narrow(d.name));
  LiveHandle *raw = h.get();
  EFI_HANDLE handle = InstallHandle(std::move(h));
  if (!handle) return;
  top[id] = handle;
  main[id] = handle;
  InstallDescription(*raw);
}

// The order matters: Connect tries the kinds in turn, and on a USB interface the mass storage
// driver must come first because it adds the block I/O that the other two require.
std::vector<DriverKind> BootState::DriversFor(const LiveHandle &h) const {
  switch (h.role) {
    case Role::RootBridge: return {DriverKind::PciBus};
    case Role::Pci:
      switch (DeviceOf(h).pci.kind) {
        case ControllerKind::Ahci: return {DriverKind::Ahci};
        case ControllerKind::Ide: return {DriverKind::Ide};
        case ControllerKind::Scsi: return {DriverKind::Scsi};
        case ControllerKind::Nvme: return {DriverKind::Nvme};
        case ControllerKind::UsbHost: return {DriverKind::Usb};
        case ControllerKind::Nic: return {DriverKind::Nic};
        default: return {};
      }
    case Role::UsbInterface: return {DriverKind::UsbMassStorage, DriverKind::Partition, DriverKind::FileSystem};
    case Role::Storage:
    case Role::RamDisk:
      if (h.block_io) return {DriverKind::Partition, DriverKind::FileSystem};
      return {};
    case Role::Partition: return {DriverKind::FileSystem};
    case Role::Mac: return {DriverKind::NetworkBoot};
    default: return {};
  }
}

// Only describes the children; StartDriver and PlugLive decide which of them to make. Partition
// and file system drivers give an empty list, as StartDriver makes partitions from the table on
// the disk.
std::vector<ChildSpec> BootState::ChildrenOf(const LiveHandle &controller, DriverKind kind) const {
  std::vector<ChildSpec> out;
  const DeviceModel::Device &d = DeviceOf(controller);
  auto direct = [&](Role role) {
    for (DeviceId c : d.children)
      if (DevicePresent(c)) out.push_back({c, role, model.Get(c).node, {}});
  };
  switch (kind) {
    case DriverKind::PciBus: {
      // The whole hierarchy below the root bridge: every device is the root bridge's child.
      std::function<void(const DeviceModel::Device &, const Bytes &)> walk = [&](const DeviceModel::Device &at,
                                                                                 const Bytes &prefix) {
        for (DeviceId c : at.children) {
          if (!DevicePresent(c)) continue;
          const DeviceModel::Device &child = model.Get(c);
          Bytes chain = prefix;
          chain.insert(chain.end(), child.node.begin(), child.node.end());
          out.push_back({c, Role::Pci, chain, {}});
          // Devices behind a bridge are listed after it with a longer path: a 6-byte bridge node
          // and a 6-byte device node give a 12-byte chain.
          if (child.pci.kind == ControllerKind::Bridge) walk(child, chain);
        }
      };
      walk(d, {});
      break;
    }
    case DriverKind::Ahci:
    case DriverKind::Ide:
    case DriverKind::Scsi:
    case DriverKind::Nvme: direct(Role::Storage); break;
    case DriverKind::Usb: direct(Role::UsbInterface); break;
    case DriverKind::Nic: out.push_back({d.id, Role::Mac, node::Mac(d.pci.nic.mac, d.pci.nic.if_type), {}}); break;
    case DriverKind::NetworkBoot: direct(Role::LoadFile); break;
    case DriverKind::UsbMassStorage:
      // Without a logical unit setting there is no child; StartDriver puts the disk protocols on
      // the USB handle itself.
      if (d.usb.logical_unit) out.push_back({d.id, Role::Storage, node::LogicalUnit(*d.usb.logical_unit), {}});
      break;
    default: break;
  }
  return out;
}

// Builds the handle completely before the firmware hears of it, then records the parent's driver
// as opener on behalf of the child. Returns null when the controller or driver is gone, the role
// has no case below, or the installation fails.
EFI_HANDLE BootState::MakeChild(EFI_HANDLE controller, DriverKind kind, const ChildSpec &spec) {
  LiveHandle *c = Find(controller);
  DriverInstance *driver = Driver(kind);
  if (!c || !driver) return nullptr;
  const DeviceModel::Device &d = model.Get(spec.device);
  auto h = std::make_unique<LiveHandle>();
  h->boot = this;
  h->role = spec.role;
  h->device = spec.device;
  h->parent = c;
  h->made_by = kind;
  h->parent_protocol = DriverProtocol(kind);
  h->relative = spec.relative;
  h->path = Join(c->path, spec.relative);
  h->name = d.name;
  switch (spec.role) {
    case Role::Pci: AddPciIo(*h); break;
    case Role::Storage: AddStorage(*h); break;
    case Role::UsbInterface: AddUsbIo(*h); break;
    case Role::Mac: AddSnp(*h); break;
    case Role::LoadFile: AddLoadFile(*h); break;
    default: return nullptr;
  }
  AtNotify hold(fw);
  AsCaller as(fw, Narrow(driver->driver_name));
  LiveHandle *raw = h.get();
  EFI_HANDLE handle = InstallHandle(std::move(h));
  if (!handle) return nullptr;
  void *iface = nullptr;
  // This open ties the child to its controller in the protocol database; DestroyHandle closes it
  // before it removes the child.
  fw.Protocols().OpenProtocol(controller, raw->parent_protocol, &iface, driver->handle, handle,
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  c->children.push_back(raw);
  bool lun_child = spec.role == Role::Storage && kind == DriverKind::UsbMassStorage;
  // top is the handle that UnplugLive destroys, main the one under which PlugLive looks for a
  // controller. A logical unit child becomes main while its USB handle stays top; a MAC child is
  // in neither, since the PCI handle already stands for that device.
  if (spec.role != Role::Mac && !lun_child) top[spec.device] = handle;
  if (spec.role != Role::Mac) {
    main[spec.device] = handle;
    InstallDescription(*raw);
  }
  return handle;
}

// ---- drivers ----

EFI_STATUS BootState::StartDriver(DriverKind kind, EFI_HANDLE controller, const EFI_DEVICE_PATH_PROTOCOL *remaining) {
  // Two paths follow. Partition and file system drivers work from block I/O and the disk's
  // content; bus drivers open their protocol once and may then add children on later calls.
  LiveHandle *c = Find(controller);
  DriverInstance *driver = Driver(kind);
  if (!c || !driver) return EFI_NOT_FOUND;
  const EFI_GUID *protocol = DriverProtocol(kind);
  const DeviceModel::Device &d = DeviceOf(*c);
  AsCaller as(fw, Narrow(driver->driver_name));
  void *iface = nullptr;

  if (kind == DriverKind::Partition || kind == DriverKind::FileSystem) {
    if (c->Has(kind)) return EFI_SUCCESS;
    if (!c->block_io) return EFI_UNSUPPORTED;
    if (!c->block_io->media.MediaPresent) return EFI_NO_MEDIA;
    if (kind == DriverKind::Partition) {
      if (c->block_io->media.LogicalPartition || !d.image) return EFI_UNSUPPORTED;
      // The table is read before the protocol is opened. Were the partition driver to attach to a
      // disk without a table, it would keep the file system driver off the same block I/O, as UEFI
      // lets one driver at a time open a protocol BY_DRIVER.
      FoundTable table = ReadPartitionTable(*d.image);
      if (table.scheme == PartitionScheme::None) return EFI_NOT_FOUND;
      EFI_STATUS s = fw.Protocols().OpenProtocol(controller, protocol, &iface, driver->handle, controller,
                                                 EFI_OPEN_PROTOCOL_BY_DRIVER);
      if (EFI_ERROR(s)) return s;
      c->drivers.push_back(kind);
      for (const FoundPartition &p : table.partitions) {
        // Notifications run when hold ends in the previous round, and they can remove the
        // controller or end the boot.
        c = Find(controller);
        if (!c || fw.BootEnded()) break;
        auto h = std::make_unique<LiveHandle>();
        h->boot = this;
        h->role = Role::Partition;
        h->device = c->device;
        h->parent = c;
        h->made_by = kind;
        h->parent_protocol = protocol;
        h->partition = p;
        h->relative = p.scheme == PartitionScheme::Mbr
                          ? node::HardDriveMbr(p.number, p.start, p.blocks, p.mbr_signature)
                          : node::HardDriveGpt(p.number, p.start, p.blocks, p.unique_guid);
        h->path = Join(c->path, h->relative);
        const std::string number = std::to_string(p.number);
        h->name = u"Partition " + std::u16string(number.begin(), number.end());
        h->block_io = NewBlockIo(*h, d.image.get(), *d.media, p.start, p.blocks, true);
        h->installed.push_back({&gEfiBlockIoProtocolGuid, &h->block_io->protocol, std::nullopt});
        bool esp = (p.scheme == PartitionScheme::Gpt && std::memcmp(&p.type_guid, &kEspTypeGuid, 16) == 0) ||
                   (p.scheme == PartitionScheme::Mbr && p.mbr_type == 0xEF);
        // The GUID is installed with a null interface: its presence on the handle is the whole
        // message.
        if (esp) h->installed.push_back({&kEspTypeGuid, nullptr, std::nullopt});
        AtNotify hold(fw);
        LiveHandle *raw = h.get();
        EFI_HANDLE handle = InstallHandle(std::move(h));
        if (!handle) continue;
        fw.Protocols().OpenProtocol(controller, protocol, &iface, driver->handle, handle,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        c->children.push_back(raw);
      }
      return EFI_SUCCESS;
    }
    // File system: on a partition, or on a whole medium without a table.
    const Volume *volume = FindVolume(d, c->role == Role::Partition ? c->partition.start : 0);
    // A volume is found by its start block: a partition at block 2048 asks for 2048, a whole
    // medium for 0. With no volume the driver never attaches.
    if (!volume) return EFI_UNSUPPORTED;
    EFI_STATUS s =
        fw.Protocols().OpenProtocol(controller, protocol, &iface, driver->handle, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) return s;
    c->drivers.push_back(kind);
    AtNotify hold(fw);
    c->fs = NewSimpleFs(*c, volume, c->block_io.get());
    if (!AddProtocols(*c, kind, {{&gEfiSimpleFileSystemProtocolGuid, &c->fs->protocol, std::nullopt}})) {
      // Undoes the steps above, so the driver is not listed as started and a later connect can try
      // again. pop_back removes kind, which was pushed last.
      c->fs.reset();
      c->drivers.pop_back();
      fw.Protocols().CloseProtocol(controller, protocol, driver->handle, controller);
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }

  // A bus driver that is already started skips the open and goes on to its children, so a later
  // connect can make those left out by an earlier remaining path.
  if (!c->Has(kind)) {
    EFI_STATUS s =
        fw.Protocols().OpenProtocol(controller, protocol, &iface, driver->handle, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s)) return s;
    c->drivers.push_back(kind);
    if (kind == DriverKind::UsbMassStorage && !d.usb.logical_unit) {
      // One logical unit: block I/O and disk information go on the USB I/O handle itself.
      AtNotify hold(fw);
      // AddStorage needs a handle to fill. The scratch one collects the objects and their protocol
      // list, and dies at the end of this block.
      LiveHandle scratch;
      scratch.boot = this;
      scratch.device = c->device;
      scratch.role = Role::Storage;
      AddStorage(scratch);
      c->block_io = std::move(scratch.block_io);
      c->disk_info = std::move(scratch.disk_info);
      // The objects still name scratch as their owner; without this they would refer to a
      // destroyed handle.
      if (c->block_io) c->block_io->owner = c;
      if (c->disk_info) c->disk_info->owner = c;
      if (!AddProtocols(*c, kind, scratch.installed)) {
        c->block_io.reset();
        c->disk_info.reset();
        c->drivers.pop_back();
        fw.Protocols().CloseProtocol(controller, protocol, driver->handle, controller);
        return EFI_DEVICE_ERROR;
      }
      return EFI_SUCCESS;
    }
  }
  if (remaining && IsEndNode(remaining)) return EFI_SUCCESS;  // started, no children asked for
  for (const ChildSpec &spec : ChildrenOf(*c, kind)) {
    c = Find(controller);
    if (!c || fw.BootEnded()) break;
    // Device id and path together identify a child, so a repeated connect makes only the missing
    // ones.
    bool exists = std::any_of(c->children.begin(), c->children.end(), [&](const LiveHandle *x) {
      return x->device == spec.device && x->relative == spec.relative;
    });
    // With a remaining path, only children whose nodes begin it are made. For a device behind a
    // bridge, the bridge alone also matches, so both get handles.
    if (exists || (remaining && !RemainingStartsWith(remaining, spec.relative))) continue;
    MakeChild(controller, kind, spec);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BootState::StopDriver(EFI_HANDLE controller, DriverKind kind) {
  // Works from the leaves inwards: the children this driver made, then the protocols it added,
  // then its open on the controller. A driver that does not manage the handle counts as stopped.
  LiveHandle *c = Find(controller);
  DriverInstance *driver = Driver(kind);
  if (!c || !c->Has(kind) || !driver) return EFI_SUCCESS;
  AsCaller as(fw, Narrow(driver->driver_name));
  // Handles are copied first because DestroyHandle changes c->children through Forget.
  std::vector<EFI_HANDLE> children;
  for (LiveHandle *x : c->children)
    if (x->made_by == kind) children.push_back(x->handle);
  for (EFI_HANDLE child : children)
    if (EFI_ERROR(DestroyHandle(child))) return EFI_DEVICE_ERROR;
  c = Find(controller);
  if (!c) return EFI_SUCCESS;
  std::vector<InstalledProtocol> added;
  for (const InstalledProtocol &p : c->installed)
    if (p.by == kind) added.push_back(p);
  if (!added.empty()) {
    // Uninstalling comes before the objects are retired: if another driver still holds one, the
    // call fails and the interfaces must go on working.
    if (EFI_ERROR(fw.Protocols().UninstallMultipleProtocolInterfaces(controller, Pairs(added))))
      return EFI_DEVICE_ERROR;
    c = Find(controller);
    if (!c) return EFI_SUCCESS;
    std::erase_if(c->installed, [&](const InstalledProtocol &p) { return p.by == kind; });
    if (kind == DriverKind::FileSystem && c->fs) {
      CloseFilesOf(c->fs.get());
      RetireObject(c->fs);
    }
    if (kind == DriverKind::UsbMassStorage) {
      RetireObject(c->block_io);
      RetireObject(c->disk_info);
    }
  }
  // Closed only after everything above succeeded, so a driver that could not stop keeps its open
  // and stays in drivers.
  fw.Protocols().CloseProtocol(controller, DriverProtocol(kind), driver->handle, controller);
  std::erase(c->drivers, kind);
  return EFI_SUCCESS;
}

EFI_STATUS BootState::DestroyHandle(EFI_HANDLE handle) {
  LiveHandle *h = Find(handle);
  if (!h) return EFI_SUCCESS;
  // A copy, because StopDriver erases from h->drivers. Reverse order stops first what was started
  // last, such as the file system before the mass storage driver beneath it.
  std::vector<DriverKind> started = h->drivers;
  for (auto k = started.rbegin(); k != started.rend(); ++k)
    if (EFI_ERROR(StopDriver(handle, *k))) return Failed("device model: remove handle", EFI_DEVICE_ERROR, "a driver on it would not stop");
  h = Find(handle);
  if (!h) return EFI_SUCCESS;
  DriverInstance *parent_driver = h->parent ? Driver(h->made_by) : nullptr;
  // Closed while the child handle still exists, since uninstalling the last protocol ends a handle
  // in UEFI.
  if (parent_driver)
    fw.Protocols().CloseProtocol(h->parent->handle, h->parent_protocol, parent_driver->handle, handle);
  if (EFI_ERROR(fw.Protocols().UninstallMultipleProtocolInterfaces(handle, Pairs(h->installed)))) {
    // The child survives, so the link closed above is opened again; otherwise the parent would no
    // longer list it.
    h = Find(handle);
    if (h && parent_driver) {
      void *iface = nullptr;
      fw.Protocols().OpenProtocol(h->parent->handle, h->parent_protocol, &iface, parent_driver->handle, handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
    return Failed("device model: remove handle", EFI_DEVICE_ERROR, "its protocols are held by another driver");
  }
  h = Find(handle);
  if (h) Forget(h);
  return EFI_SUCCESS;
}

// Cuts a handle out of the tree and the lookup maps. Its firmware protocols must already be gone,
// as nothing is uninstalled here. Children that remain become roots with no parent.
void BootState::Forget(LiveHandle *h) {
  if (h->parent) std::erase(h->parent->children, h);
  for (LiveHandle *c : h->children) c->parent = nullptr;
  for (auto *map : {&top, &main})
    std::erase_if(*map, [&](const auto &entry) { return entry.second == h->handle; });
  if (h->fs) CloseFilesOf(h->fs.get());
  by_handle.erase(h->handle);
  h->Retire();
  h->parent = nullptr;
  h->children.clear();
  for (auto it = handles.begin(); it != handles.end(); ++it)
    if (it->get() == h) {
      retired.splice(retired.end(), handles, it);
      break;
    }
}

// ---- hooks ----

EFI_STATUS BootState::Connect(EFI_HANDLE controller, EFI_HANDLE *images, EFI_DEVICE_PATH_PROTOCOL *remaining,
                              BOOLEAN recursive) {
  // Handles the model did not make go to the hook that was in place before, or get EFI_NOT_FOUND
  // if there was none.
  LiveHandle *h = Find(controller);
  if (!h) return previous_connect ? previous_connect(controller, images, remaining, recursive) : EFI_NOT_FOUND;
  bool any = false;
  // A driver that starts may add protocols other drivers bind to: pass again until none starts.
  for (bool progress = true; progress && h && !fw.BootEnded();) {
    progress = false;
    for (DriverKind kind : DriversFor(*h)) {
      DriverInstance *driver = Driver(kind);
      if (!driver) continue;  // not dispatched yet
      if (images) {
        bool listed = false;
        for (EFI_HANDLE *at = images; *at; ++at) listed = listed || *at == driver->handle;
        if (!listed) continue;
      }
      // StartDriver also succeeds for a driver that already runs, so success alone cannot count as
      // progress; the loop would never end.
      const bool before = h->Has(kind);
      if (!EFI_ERROR(StartDriver(kind, controller, remaining))) any = true;
      h = Find(controller);
      if (!h || fw.BootEnded()) break;
      if (!before && h->Has(kind)) progress = true;
    }
  }
  h = Find(controller);
  if (recursive && h && !fw.BootEnded()) {
    // Handles rather than pointers are collected, because connecting one child can remove another.
    std::vector<EFI_HANDLE> children;
    for (LiveHandle *c : h->children) children.push_back(c->handle);
    for (EFI_HANDLE c : children) {
      if (fw.BootEnded()) break;
      // Children get no image list and no remaining path, and their results do not affect the
      // status returned for this controller.
      if (Find(c)) Connect(c, nullptr, nullptr, TRUE);
    }
  }
  return any ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS BootState::Disconnect(EFI_HANDLE controller, EFI_HANDLE image, EFI_HANDLE child) {
  LiveHandle *h = Find(controller);
  if (!h) return previous_disconnect ? previous_disconnect(controller, image, child) : EFI_SUCCESS;
  std::vector<DriverKind> kinds;
  if (image) {
    std::optional<DriverKind> k = DriverOf(image);
    if (!k || !h->Has(*k)) return EFI_SUCCESS;  // that driver does not manage the controller
    kinds.push_back(*k);
  } else {
    kinds.assign(h->drivers.rbegin(), h->drivers.rend());
  }
  if (child) {
    LiveHandle *c = Find(child);
    // A child that is gone, belongs to another controller or was made by a driver not asked to
    // stop counts as already disconnected.
    if (!c || c->parent != h || std::find(kinds.begin(), kinds.end(), c->made_by) == kinds.end()) return EFI_SUCCESS;
    return DestroyHandle(child);
  }
  for (DriverKind k : kinds)
    if (EFI_ERROR(StopDriver(controller, k))) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS BootState::Dispatch() {
  // PlugLive reads this flag: from now on, deferred devices plugged later are installed at once.
  dispatched = true;
  bool any = false;
  for (size_t k = 0; k < kDriverKinds; ++k)
    if (!drivers[k] && model.Driver(static_cast<DriverKind>(k)).deferred) {
      MakeDriver(static_cast<DriverKind>(k));
      any = true;
    }
  for (DeviceId id = 0; id < model.DeviceCount(); ++id) {
    const DeviceModel::Device &d = model.Get(id);
    bool deferred = (d.kind == DeviceKind::RamDisk && d.ram.deferred) ||
                    (d.kind == DeviceKind::FirmwareVolume && d.fv.deferred);
    if (deferred && d.plugged && !top.count(id)) {
      InstallStandalone(id);
      any = true;
    }
  }
  // The earlier hook runs in either case, but its status counts only when nothing was made here.
  EFI_STATUS previous = previous_dispatch ? previous_dispatch() : EFI_NOT_FOUND;
  return any ? EFI_SUCCESS : previous;
}

// ---- plugging ----

EFI_HANDLE BootState::PlugLive(DeviceId id, bool connect) {
  // Returns the device's top handle, or null when it has none yet, for example because an ancestor
  // is unplugged, dispatch has yet to come, or the controller's driver has not started.
  if (!DevicePresent(id)) return nullptr;
  const DeviceModel::Device &d = model.Get(id);
  EFI_HANDLE made = nullptr;
  switch (d.kind) {
    case DeviceKind::RootBridge: InstallStandalone(id); break;
    case DeviceKind::RamDisk:
      if (!d.ram.deferred || dispatched) InstallStandalone(id);
      break;
    case DeviceKind::FirmwareVolume:
      if (!d.fv.deferred || dispatched) InstallStandalone(id);
      break;
    default: {
      // The controller whose started bus driver makes the device's handle.
      DeviceId owner = d.parent;
      DriverKind kind;
      switch (d.kind) {
        case DeviceKind::Pci:
          while (model.Get(owner).kind != DeviceKind::RootBridge) owner = model.Get(owner).parent;
          // PCI devices, even behind bridges, are children of the root bridge, so owner has been
          // moved up past every bridge.
          kind = DriverKind::PciBus;
          break;
        case DeviceKind::SataDrive: kind = DriverKind::Ahci; break;
        case DeviceKind::IdeDrive: kind = DriverKind::Ide; break;
        case DeviceKind::ScsiDisk: kind = DriverKind::Scsi; break;
        case DeviceKind::NvmeNamespace: kind = DriverKind::Nvme; break;
        case DeviceKind::UsbStorage: kind = DriverKind::Usb; break;
        case DeviceKind::NetworkBoot: kind = DriverKind::NetworkBoot; break;
        default: return nullptr;
      }
      EFI_HANDLE controller = nullptr;
      if (kind == DriverKind::NetworkBoot) {
        // main leads to the NIC's PCI handle; network boot children hang below the MAC handle,
        // which is in no map and has to be sought among the PCI handle's children.
        auto it = main.find(owner);
        if (LiveHandle *pci = it == main.end() ? nullptr : Find(it->second))
          for (LiveHandle *c : pci->children)
            if (c->role == Role::Mac) controller = c->handle;
      } else if (auto it = main.find(owner); it != main.end()) {
        controller = it->second;
      }
      LiveHandle *c = controller ? Find(controller) : nullptr;
      if (!c || !c->Has(kind)) return nullptr;  // appears when its controller is connected
      for (const ChildSpec &spec : ChildrenOf(*c, kind)) {
        // The device itself and, for a bridge, what is behind it.
        bool behind = false;
        // True for id itself and for devices below it: plugging a bridge also makes handles for
        // what sits behind it, while its siblings are left alone.
        for (DeviceId at = spec.device; at != kNoDevice; at = model.Get(at).parent) behind = behind || at == id;
        if (!behind || top.count(spec.device)) continue;
        EFI_HANDLE h = MakeChild(controller, kind, spec);
        if (spec.device == id) made = h;
        if (!Find(controller) || fw.BootEnded()) break;
      }
    }
  }
  // Reached with made still null for standalone devices and for a device that already had its
  // handle.
  if (!made) {
    auto it = top.find(id);
    made = it == top.end() ? nullptr : it->second;
  }
  if (made && connect && !fw.BootEnded()) fw.Protocols().ConnectController(made, nullptr, nullptr, TRUE);
  return made;
}

EFI_STATUS BootState::UnplugLive(DeviceId id) {
  // Deepest first: behind a PCI bridge the devices are the root bridge's children, not the
  // bridge's, so each device's own handle goes.
  std::vector<DeviceId> order;
  std::function<void(DeviceId)> walk = [&](DeviceId at) {
    for (DeviceId c : model.Get(at).children) walk(c);
    order.push_back(at);
  };
  walk(id);
  EFI_STATUS status = EFI_SUCCESS;
  for (DeviceId at : order) {
    auto it = top.find(at);
    if (it == top.end()) continue;
    EFI_STATUS s = DestroyHandle(it->second);
    // A failure does not stop the rest from being removed; the last error is returned.
    if (EFI_ERROR(s)) status = s;
  }
  return status;
}

void BootState::TearDown() {
  tearing_down = true;
  // Roots are copied first, as DestroyHandle moves entries out of handles. Destroying a root takes
  // its descendants along through StopDriver.
  std::vector<EFI_HANDLE> roots;
  for (const auto &h : handles)
    if (!h->parent) roots.push_back(h->handle);
  for (EFI_HANDLE h : roots) DestroyHandle(h);
  for (auto &d : drivers) {
    if (!d) continue;
    GuidInterfacePairs pairs;
    // Only interfaces that are still installed as the driver's own are removed; the component
    // names are optional, and asking to uninstall one that is absent would fail the whole call.
    for (const auto &[guid, iface] : GuidInterfacePairs{{&kLoadedImageProtocolGuid, &d->image},
                                                        {&gEfiComponentName2ProtocolGuid, &d->name2},
                                                        {&gEfiComponentNameProtocolGuid, &d->name1}})
      if (fw.Protocols().Interface(d->handle, *guid) == iface) pairs.emplace_back(guid, iface);
    fw.Protocols().UninstallMultipleProtocolInterfaces(d->handle, pairs);
  }
}

}  // namespace testbed::devices
