/*
 * Keeps a list of simulated devices and presents them to a simulated UEFI firmware. The methods
 * that add a device check its settings, build its path node, media and identify data, and end in
 * Add, which numbers it and links it to its parent, so parents come first. The devices outlive a
 * boot: Attach makes a BootState and hooks the firmware's connect, disconnect and dispatch calls,
 * and Detach puts the previous ones back. While Live() holds, later changes are passed on to the
 * BootState as well; otherwise they stay in the device list.
 */
#include "testbed/devices/device_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testbed/devices/identity.h"
#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// Turns each char into one UTF-16 unit without decoding UTF-8, so it suits ASCII text such as
// drive model names.
std::u16string Widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Works on its own copy and cuts spaces at the end; leading spaces stay, and a string of nothing
// but spaces becomes empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Used when the settings give no controller name. The switch has no default, so a compiler can
// warn about a new kind; the return after it covers values outside the enum.
const char16_t *GenericControllerName(const PciSettings &p) {
  switch (p.kind) {
    case ControllerKind::None: return u"PCI Device";
    case ControllerKind::Bridge: return u"PCI-to-PCI Bridge";
    case ControllerKind::Ahci: return u"AHCI SATA Controller";
    case ControllerKind::Ide: return u"IDE Controller";
    case ControllerKind::Scsi: return u"SCSI Controller";
    case ControllerKind::Nvme: return u"NVM Express Controller";
    case ControllerKind::UsbHost: return u"USB Host Controller";
    case ControllerKind::Nic: return p.nic.wireless ? u"Wireless Network Adapter" : u"Ethernet Network Adapter";
  }
  return u"PCI Device";
}

// The bytes run base class, subclass, programming interface, so AHCI is 01, 06, 01. Configuration
// space holds them the other way round, and AddPci reverses them.
std::array<uint8_t, 3> GenericClassCode(const PciSettings &p) {
  switch (p.kind) {
    case ControllerKind::None: return {0xFF, 0x00, 0x00};
    case ControllerKind::Bridge: return {0x06, 0x04, 0x00};
    case ControllerKind::Ahci: return {0x01, 0x06, 0x01};
    case ControllerKind::Ide: return {0x01, 0x01, 0x8A};
    case ControllerKind::Scsi: return {0x01, 0x00, 0x00};
    case ControllerKind::Nvme: return {0x01, 0x08, 0x02};
    case ControllerKind::UsbHost: return {0x0C, 0x03, 0x30};
    case ControllerKind::Nic: return p.nic.wireless ? std::array<uint8_t, 3>{0x02, 0x80, 0x00}
                                                    : std::array<uint8_t, 3>{0x02, 0x00, 0x00};
  }
  return {0xFF, 0x00, 0x00};
}

// Stores the low byte first, as PCI configuration space expects: 0x1234 becomes 34 12. Both at and
// at + 1 must lie inside the vector.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::string Id(DeviceId id) { return "device " + std::to_string(id); }

}  // namespace

DeviceModel::DeviceModel() = default;

// The hooks placed in the firmware refer to the BootState this object owns, so they have to be
// taken out before it is destroyed.
DeviceModel::~DeviceModel() { Detach(); }

// ---- building ----

DeviceId DeviceModel::Add(std::unique_ptr<Device> device) {
  // The id is the index the device is about to take in devices_, so ids follow the order of
  // adding. The parent index is used unchecked here; callers have to validate it first.
  device->id = devices_.size();
  if (device->parent != kNoDevice) devices_[device->parent]->children.push_back(device->id);
  devices_.push_back(std::move(device));
  DeviceId id = devices_.size() - 1;
  // On a running boot the new device shows up at once, but without a request to connect it, as
  // with Plug(id, false).
  if (Live()) boot_->PlugLive(id, false);
  return id;
}

void DeviceModel::CheckParent(DeviceId parent, const char *what, ControllerKind kind) const {
  // The range test has to come before the lookup below, which indexes the list with the same id.
  if (parent >= devices_.size()) throw std::invalid_argument(std::string(what) + ": no parent " + Id(parent));
  const Device &p = *devices_[parent];
  if (p.kind != DeviceKind::Pci || p.pci.kind != kind)
    throw std::invalid_argument(std::string(what) + ": " + Id(parent) + " is not a controller for it");
}

// Compares the full node bytes among devices with the same parent, so port 0 may occur below two
// controllers but not twice below one. Unplugged devices count too. It has to run before Add, or
// the new device would find itself.
void DeviceModel::CheckUnique(DeviceId parent, const Bytes &node) const {
  for (const auto &d : devices_)
    if (d->parent == parent && d->node == node)
      throw std::invalid_argument("two devices at one address below " + (parent == kNoDevice ? "the root" : Id(parent)));
}

void DeviceModel::BuildMedia(Device &d, MediaSettings &media) {
  // The device is not in the list yet, so the messages here use the list size, which is the id Add
  // will give it.
  if (media.block_count == 0) throw std::invalid_argument(Id(devices_.size()) + ": a medium without blocks");
  if (media.file_system && media.partitions.scheme != PartitionScheme::None)
    throw std::invalid_argument(Id(devices_.size()) + ": a whole-medium volume on a partitioned medium");
  // The image is made after the checks on the settings, so its block count is not zero.
  d.image = std::make_unique<DiskImage>(media.block_size, media.block_count);
  if (!media.contents.empty() && !d.image->Write(0, media.contents))
    throw std::invalid_argument(Id(devices_.size()) + ": contents larger than the medium");
  // The table is written after the contents, so it wins where the two overlap. The last argument
  // is the coming id plus one, which differs between devices and is not zero.
  WritePartitionTable(*d.image, media.partitions, devices_.size() + 1);
  for (const PartitionSettings &p : media.partitions.partitions)
    if (p.file_system) d.volumes.push_back(BuildVolume(*p.file_system, p.start_lba, p.block_count));
  // This volume covers the medium from block 0 to its end; the check above keeps it off media that
  // have a partition scheme.
  if (media.file_system) d.volumes.push_back(BuildVolume(*media.file_system, 0, media.block_count));
}

DeviceId DeviceModel::AddRootBridge(const RootBridgeSettings &settings) {
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::RootBridge;
  d->root = settings;
  d->node = settings.pcie ? node::PcieRoot(settings.uid) : node::PciRoot(settings.uid);
  d->bus = settings.bus;
  d->segment = settings.segment;
  d->name = u"PCI Root Bridge";
  CheckUnique(kNoDevice, d->node);
  // The segment and bus pair must be unique even when the uids differ. Bus 0 on segment 0 and bus
  // 0 on segment 1 can stand side by side.
  for (const auto &o : devices_)
    if (o->kind == DeviceKind::RootBridge && o->segment == settings.segment && o->bus == settings.bus)
      throw std::invalid_argument("two root bridges with one bus number");
  return Add(std::move(d));
}

DeviceId DeviceModel::AddPci(DeviceId parent, const PciSettings &settings) {
  if (parent >= devices_.size() ||
      !(devices_[parent]->kind == DeviceKind::RootBridge ||
        (devices_[parent]->kind == DeviceKind::Pci && devices_[parent]->pci.kind == ControllerKind::Bridge)))
    throw std::invalid_argument("PCI device: the parent must be a root bridge or a PCI bridge");
  if (settings.device > 31 || settings.function > 7)
    throw std::invalid_argument("PCI device: device 0-31, function 0-7");
  const Device &p = *devices_[parent];
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::Pci;
  d->parent = parent;
  d->pci = settings;
  d->node = node::Pci(settings.device, settings.function);
  // A device directly below a root bridge sits on that bridge's bus; below a PCI bridge it sits on
  // the secondary bus. With a bridge on bus 0 whose secondary bus is 1, its children get bus 1.
  d->bus = p.kind == DeviceKind::RootBridge ? p.bus : p.pci.secondary_bus;
  d->segment = p.segment;
  // An explicit class code in the settings wins over the generic one. The result is kept in the
  // device because the configuration space, the option ROM and PciLocationOf all use it.
  d->class_code = settings.class_code ? *settings.class_code : GenericClassCode(settings);
  d->name = settings.controller_name.empty() ? GenericControllerName(settings) : settings.controller_name;
  CheckUnique(parent, d->node);
  if (settings.kind == ControllerKind::Bridge) {
    // Bus numbers grow going down the tree: a bridge on bus 1 needs a secondary bus of 2 or more.
    // The loop below then refuses a number that a root bridge or another bridge of the same
    // segment already provides.
    if (settings.secondary_bus <= d->bus) throw std::invalid_argument("PCI bridge: secondary bus above its own bus");
    for (const auto &o : devices_)
      if ((o->kind == DeviceKind::RootBridge && o->segment == d->segment && o->bus == settings.secondary_bus) ||
          (o->kind == DeviceKind::Pci && o->pci.kind == ControllerKind::Bridge && o->segment == d->segment &&
           o->pci.secondary_bus == settings.secondary_bus))
        throw std::invalid_argument("PCI bridge: secondary bus already in use");
  }
  std::vector<uint8_t> &c = d->config;
  // Bytes not set below read as zero, and the capability list further down relies on that.
  c.assign(256, 0);
  Put16(c, 0x00, settings.vendor_id);
  Put16(c, 0x02, settings.device_id);
  Put16(c, 0x04, 0x0007);  // I/O, memory, bus master: as enumeration leaves it
  Put16(c, 0x06, 0x0010);  // capabilities list
  c[0x08] = settings.revision;
  c[0x09] = d->class_code[2];
  c[0x0A] = d->class_code[1];
  c[0x0B] = d->class_code[0];
  c[0x0E] = settings.kind == ControllerKind::Bridge ? 0x01 : 0x00;
  // The two header types use these offsets differently: a bridge header has bus numbers from 0x18,
  // while the subsystem ids at 0x2C belong to the ordinary header.
  if (settings.kind == ControllerKind::Bridge) {
    c[0x18] = d->bus;
    c[0x19] = settings.secondary_bus;
    c[0x1A] = settings.secondary_bus;
  } else {
    Put16(c, 0x2C, settings.subsystem_vendor_id);
    Put16(c, 0x2E, settings.subsystem_id);
  }
  c[0x34] = 0x40;  // a power management capability, the last one
  // The byte at 0x41 stays zero from the assign above; it is the next pointer, and zero ends the
  // list that 0x34 starts.
  c[0x40] = 0x01;
  c[0x3C] = 0x0B;
  c[0x3D] = 0x01;
  // Function 0 of a device with several functions says so in its header type.
  for (const auto &o : devices_)
    if (o->parent == parent && o->kind == DeviceKind::Pci && o->pci.device == settings.device) {
      // The bit is set on both sides because functions can be added in any order, function 0
      // included. Or-ing keeps the header type: 0x01 becomes 0x81. The new device is not in the
      // list yet, so it cannot match itself.
      o->config[0x0E] |= 0x80;
      c[0x0E] |= 0x80;
    }
  if (settings.legacy_option_rom) d->option_rom = LegacyOptionRom(settings, d->class_code);
  return Add(std::move(d));
}

DeviceId DeviceModel::AddSataDrive(DeviceId ahci, const SataDriveSettings &settings) {
  CheckParent(ahci, "SATA drive", ControllerKind::Ahci);
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::SataDrive;
  d->parent = ahci;
  d->sata = settings;
  // The reference points into the Device on the heap, which stays where it is when the unique_ptr
  // moves, so it is good throughout AddAtaDrive. Once moved from, d is null and could not be used
  // to reach it.
  AtaDriveSettings &drive = d->sata.drive;  // taken before d is handed on
  return AddAtaDrive(std::move(d), drive, node::Sata(settings.port, settings.port_multiplier_port, settings.lun), true);
}

// What SATA and IDE drives share: the node, the media and the identify (and packet inquiry) data.
DeviceId DeviceModel::AddAtaDrive(std::unique_ptr<Device> d, AtaDriveSettings &drive, std::vector<uint8_t> node, bool ahci) {
  // A packet drive counts as removable whatever the settings say. This has to be set before the
  // identify data is built from it, and it changes the device's own copy, not the caller's
  // settings.
  if (drive.atapi) drive.media.removable = true;
  d->node = std::move(node);
  CheckUnique(d->parent, d->node);
  // Points into the settings copy held by the same device, so no separate ownership is needed, and
  // SetMediaPresent changes that copy through it.
  d->media = &drive.media;
  d->disk_info = &drive.disk_info;
  d->disk_info_interface = ahci ? gEfiDiskInfoAhciInterfaceGuid : gEfiDiskInfoIdeInterfaceGuid;
  BuildMedia(*d, drive.media);
  d->identify = AtaIdentifyData(drive.identity, drive.atapi, drive.media.removable, drive.media.block_count,
                                drive.media.block_size, ahci);
  if (drive.atapi) d->inquiry = ScsiInquiryData(drive.packet_inquiry, true, 0x00, 36);
  d->name = Widen(Trimmed(drive.identity.model));
  return Add(std::move(d));
}

DeviceId DeviceModel::AddIdeDrive(DeviceId ide, const IdeDriveSettings &settings) {
  CheckParent(ide, "IDE drive", ControllerKind::Ide);
  if (settings.channel > 1 || settings.device > 1) throw std::invalid_argument("IDE drive: channel and device 0 or 1");
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::IdeDrive;
  d->parent = ide;
  d->ide = settings;
  AtaDriveSettings &drive = d->ide.drive;  // taken before d is handed on
  // The false selects the IDE disk info interface and is passed on to the identify data; SATA
  // drives pass true.
  return AddAtaDrive(std::move(d), drive, node::Atapi(settings.channel, settings.device, settings.lun), false);
}

DeviceId DeviceModel::AddScsiDisk(DeviceId scsi, const ScsiDiskSettings &settings) {
  CheckParent(scsi, "SCSI disk", ControllerKind::Scsi);
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::ScsiDisk;
  d->parent = scsi;
  d->scsi = settings;
  d->node = node::Scsi(settings.pun, settings.lun);
  // Runs before BuildMedia, so a clash of addresses is found before a disk image is made.
  CheckUnique(scsi, d->node);
  d->media = &d->scsi.media;
  d->disk_info = &d->scsi.disk_info;
  d->disk_info_interface = gEfiDiskInfoScsiInterfaceGuid;
  BuildMedia(*d, d->scsi.media);
  d->inquiry = ScsiInquiryData(settings.identity, settings.media.removable, 0x05, 96);
  // Both fields are trimmed before joining, so a vendor "ABC     " and a product "Disk  " give
  // "ABC Disk".
  d->name = Widen(Trimmed(settings.identity.vendor) + " " + Trimmed(settings.identity.product));
  return Add(std::move(d));
}

DeviceId DeviceModel::AddNvmeNamespace(DeviceId nvme, const NvmeNamespaceSettings &settings) {
  CheckParent(nvme, "NVMe namespace", ControllerKind::Nvme);
  if (settings.namespace_id == 0 || settings.namespace_id == 0xFFFFFFFF)
    throw std::invalid_argument("NVMe namespace: identifier 0 and 0xFFFFFFFF are not namespaces");
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::NvmeNamespace;
  d->parent = nvme;
  d->nvme = settings;
  d->node = node::Nvme(settings.namespace_id, settings.eui64);
  CheckUnique(nvme, d->node);
  d->media = &d->nvme.media;
  d->disk_info = &d->nvme.disk_info;
  d->disk_info_interface = gEfiDiskInfoNvmeInterfaceGuid;
  BuildMedia(*d, d->nvme.media);
  d->identify = NvmeIdentifyNamespace(settings.media.block_count, settings.media.block_size, settings.eui64);
  // CheckParent has already shown that the parent is an NVMe controller, so its nvme settings are
  // the ones that apply.
  const NvmeControllerSettings &c = devices_[nvme]->pci.nvme;
  // Without a name of its own, the namespace is named after its controller: model "Fast  " and
  // serial "S1 " give "Fast-S1".
  d->name = !settings.controller_name.empty() ? settings.controller_name
                                              : Widen(Trimmed(c.model) + "-" + Trimmed(c.serial));
  return Add(std::move(d));
}

DeviceId DeviceModel::AddUsbStorage(DeviceId usb_host, const UsbStorageSettings &settings) {
  CheckParent(usb_host, "USB storage", ControllerKind::UsbHost);
  if (settings.languages.empty()) throw std::invalid_argument("USB storage: no string language");
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::UsbStorage;
  d->parent = usb_host;
  d->usb = settings;
  d->node = node::Usb(settings.port, settings.interface);
  CheckUnique(usb_host, d->node);
  d->media = &d->usb.media;
  d->disk_info = &d->usb.disk_info;
  d->disk_info_interface = gEfiDiskInfoUsbInterfaceGuid;
  BuildMedia(*d, d->usb.media);
  d->inquiry = ScsiInquiryData(settings.identity, settings.media.removable, 0x04, 36);
  // A product string that is set is taken as it is; the generic name is for a device without one.
  d->name = settings.product ? *settings.product : u"USB Mass Storage Device";
  return Add(std::move(d));
}

DeviceId DeviceModel::AddNetworkBoot(DeviceId nic, const NetworkBootSettings &settings) {
  CheckParent(nic, "network boot", ControllerKind::Nic);
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::NetworkBoot;
  d->parent = nic;
  d->net = settings;
  if (settings.wifi_ssid) {
    // 32 bytes is the longest SSID that 802.11 allows.
    if (settings.wifi_ssid->size() > 32) throw std::invalid_argument("network boot: SSID longer than 32 bytes");
    d->node = node::Wifi(*settings.wifi_ssid);
  }
  Bytes ip = settings.ip == IpVersion::V4 ? node::Ipv4() : node::Ipv6();
  // The node is a chain in fixed order: Wi-Fi if an SSID is set, then IP, then the URI if there is
  // one. CheckUnique compares the whole chain, so one adapter can carry IPv4 and IPv6 entries,
  // with and without a URI.
  d->node.insert(d->node.end(), ip.begin(), ip.end());
  if (settings.uri) {
    Bytes uri = node::Uri(*settings.uri);
    d->node.insert(d->node.end(), uri.begin(), uri.end());
  }
  CheckUnique(nic, d->node);
  // The presence of a URI decides the kind, which gives names such as "PXE IPv4" or "HTTP IPv6".
  const char16_t *kind = settings.uri ? u"HTTP" : u"PXE";
  const char16_t *ip_name = settings.ip == IpVersion::V4 ? u" IPv4" : u" IPv6";
  d->name = !settings.controller_name.empty() ? settings.controller_name : std::u16string(kind) + ip_name;
  return Add(std::move(d));
}

DeviceId DeviceModel::AddRamDisk(const RamDiskSettings &settings) {
  if (settings.end_address < settings.start_address) throw std::invalid_argument("RAM disk: end below start");
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::RamDisk;
  d->ram = settings;
  static const EFI_GUID zero{};
  // The type has to be settled before the RAM disk node is built below, which takes it from d->ram
  // and not from settings.
  if (std::memcmp(&d->ram.type_guid, &zero, sizeof zero) == 0) d->ram.type_guid = gEfiVirtualDiskGuid;
  d->node = settings.parent == RamDiskParent::Vendor ? node::VendorHardware(settings.vendor_guid)
                                                     : node::Acpi(settings.acpi_hid, settings.acpi_uid);
  Bytes ram = node::RamDisk(settings.start_address, settings.end_address, d->ram.type_guid, settings.instance);
  d->node.insert(d->node.end(), ram.begin(), ram.end());
  CheckUnique(kNoDevice, d->node);
  // The end address is inclusive, hence the plus one: 0x1000 to 0x1FFF is 4096 bytes, or 8 blocks
  // of 512.
  const uint64_t bytes = settings.end_address - settings.start_address + 1;
  d->name = u"RAM Disk";
  if (settings.block_io) {
    if (bytes % settings.block_size != 0) throw std::invalid_argument("RAM disk: size not a whole number of blocks");
    // A RAM disk's settings hold no MediaSettings, so one is filled in here and kept in the
    // device, where d->media can point to it.
    MediaSettings &media = d->own_media;
    media.block_size = settings.block_size;
    media.block_count = bytes / settings.block_size;
    media.file_system = settings.file_system;
    d->media = &media;
    BuildMedia(*d, media);
  } else {
    // Without block I/O there is a volume but no image or media, so Disk, Partitions and
    // SetMediaPresent throw for this device. The size is counted in blocks of 512 bytes, and a
    // remainder is dropped.
    d->volumes.push_back(BuildVolume(settings.file_system, 0, bytes / 512));
  }
  return Add(std::move(d));
}

DeviceId DeviceModel::AddFirmwareVolume(const FirmwareVolumeSettings &settings) {
  // Each file is compared with the ones before it, so each pair is tested once, and the check ends
  // before a device is made.
  for (size_t i = 0; i < settings.files.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (std::memcmp(&settings.files[i].name, &settings.files[k].name, sizeof(EFI_GUID)) == 0)
        throw std::invalid_argument("firmware volume: two files with one name");
  auto d = std::make_unique<Device>();
  d->kind = DeviceKind::FirmwareVolume;
  d->fv = settings;
  d->node = node::Fv(settings.name);
  d->name = u"Firmware Volume";
  CheckUnique(kNoDevice, d->node);
  return Add(std::move(d));
}

void DeviceModel::SetDescription(DeviceId device, const std::u16string &text) {
  Device &d = Get(device);
  // Refused before anything is stored, because a reader of a NUL-terminated string would see the
  // text end there.
  if (text.find(u'\0') != std::u16string::npos) throw std::invalid_argument("description: a NUL inside");
  d.description = text;
  if (Live()) {
    // The device may have no handle in this boot, or one whose record is gone; the text is then
    // kept in the device and nothing is installed.
    auto it = boot_->main.find(device);
    if (it != boot_->main.end())
      if (LiveHandle *h = boot_->Find(it->second)) boot_->InstallDescription(*h);
  }
}

// ---- boots ----

bool DeviceModel::Live() const {
  // Compares addresses without touching boot_->fw, since that firmware may already be gone.
  // HasLive has to be asked before Live().
  if (!boot_ || !Firmware::HasLive() || &Firmware::Live() != &boot_->fw) return false;
  // The firmware at that address is the boot attached to when our driver images are on it.
  for (const auto &driver : boot_->drivers)
    if (driver)
      return boot_->fw.Protocols().Interface(driver->handle, kLoadedImageProtocolGuid) == &driver->image;
  // With no driver made yet, as when all are deferred, the address comparison above is the whole
  // test.
  return true;
}

bool DeviceModel::Attached() const { return Live(); }

void DeviceModel::Attach(Firmware &fw, const AttachOptions &options) {
  // A boot that is still live is torn down and its hooks are put back. When its firmware is gone
  // or replaced, the state is dropped without a teardown.
  if (Live())
    Detach();
  else
    boot_.reset();
  boot_ = std::make_unique<BootState>(*this, fw);
  BootState &b = *boot_;
  ProtocolDatabase &db = fw.Protocols();
  // Saved before the hooks below replace them, so that Detach can restore them.
  b.previous_connect = db.connect_controller;
  b.previous_disconnect = db.disconnect_controller;
  b.previous_dispatch = fw.dispatch;
  // The lambdas hold a reference to the BootState, which stays at one heap address until boot_ is
  // reset; the hooks must not be called after that.
  db.connect_controller = [&b](EFI_HANDLE c, EFI_HANDLE *images, EFI_DEVICE_PATH_PROTOCOL *r, BOOLEAN rec) {
    return b.Connect(c, images, r, rec);
  };
  db.disconnect_controller = [&b](EFI_HANDLE c, EFI_HANDLE image, EFI_HANDLE child) {
    return b.Disconnect(c, image, child);
  };
  fw.dispatch = [&b] { return b.Dispatch(); };
  // Deferred drivers are left out at this point and have no instance yet.
  for (size_t k = 0; k < kDriverKinds; ++k)
    if (!drivers_[k].deferred) b.MakeDriver(static_cast<DriverKind>(k));
  for (const auto &d : devices_) {
    // These kinds have no parent controller and get their handles here. Other devices are not
    // installed by this loop, and neither are deferred or unplugged ones.
    bool standalone = d->kind == DeviceKind::RootBridge ||
                      (d->kind == DeviceKind::RamDisk && !d->ram.deferred) ||
                      (d->kind == DeviceKind::FirmwareVolume && !d->fv.deferred);
    if (standalone && d->plugged) b.InstallStandalone(d->id);
  }
  // Connecting one handle can remove others or end the boot, so both are tested again before each
  // call. TRUE asks for a recursive connect.
  if (options.connect_all)
    for (EFI_HANDLE h : db.Handles())
      if (db.IsHandle(h) && !fw.BootEnded()) db.ConnectController(h, nullptr, nullptr, TRUE);
}

void DeviceModel::Detach() {
  if (!boot_) return;
  if (Live()) {
    // The order matters: teardown first, then the hooks, and the BootState they refer to last.
    // When the firmware is no longer live, it is not touched and the state is just dropped.
    boot_->TearDown();
    Firmware &fw = boot_->fw;
    fw.Protocols().connect_controller = boot_->previous_connect;
    fw.Protocols().disconnect_controller = boot_->previous_disconnect;
    fw.dispatch = boot_->previous_dispatch;
  }
  boot_.reset();
}

// ---- at run time ----

EFI_STATUS DeviceModel::Plug(DeviceId device, bool connect) {
  Device &d = Get(device);
  // A device already plugged in is left alone, so connect has no effect on it.
  if (d.plugged) return EFI_SUCCESS;
  d.plugged = true;
  if (Live()) boot_->PlugLive(device, connect);
  return EFI_SUCCESS;
}

EFI_STATUS DeviceModel::Unplug(DeviceId device) {
  Device &d = Get(device);
  // Cleared before the live part, so the device stays unplugged for later boots even when
  // UnplugLive returns an error. Unlike Plug, a repeated call still reaches UnplugLive.
  d.plugged = false;
  if (!Live()) return EFI_SUCCESS;
  return boot_->UnplugLive(device);
}

bool DeviceModel::Plugged(DeviceId device) const { return Get(device).plugged; }

EFI_STATUS DeviceModel::SetMediaPresent(DeviceId device, bool present) {
  Device &d = Get(device);
  if (!d.media) throw std::invalid_argument(Id(device) + " has no medium");
  if (!d.media->removable) throw std::invalid_argument(Id(device) + ": the medium is not removable");
  if (d.media->present == present) return EFI_SUCCESS;
  d.media->present = present;
  // The id goes up on insertion and not on removal: a medium with id 3 is still 3 when taken out
  // and 4 when put back. Callers that use the old id can then be told that the medium changed.
  if (present) ++d.media->media_id;
  if (!Live()) return EFI_SUCCESS;
  auto it = boot_->main.find(device);
  LiveHandle *h = it == boot_->main.end() ? nullptr : boot_->Find(it->second);
  // Without block I/O in this boot there is nothing to update; the new state is already kept in
  // d.media.
  if (!h || !h->block_io) return EFI_SUCCESS;
  // Both fields are set before the reinstall, because whoever is notified by it reads them from
  // the interface.
  h->block_io->media.MediaPresent = present ? TRUE : FALSE;
  h->block_io->media.MediaId = d.media->media_id;
  // As a storage driver does on a media change: the same interface, reinstalled.
  void *iface = &h->block_io->protocol;
  // Old and new interface are the same pointer; the call is made for its effect, which is to
  // notify listeners and let drivers reconnect. A failure is returned, but the media state stays
  // changed.
  return boot_->fw.Protocols().ReinstallProtocolInterface(h->handle, &gEfiBlockIoProtocolGuid, iface, iface);
}

// ---- views ----

DeviceId DeviceModel::Parent(DeviceId device) const { return Get(device).parent; }

std::optional<PciLocation> DeviceModel::PciLocationOf(DeviceId device) const {
  // Climbs from the device itself to the first PCI function: a SATA drive gives its AHCI
  // controller's location, while a root bridge or RAM disk reaches the top and gives nullopt.
  for (DeviceId at = device; at != kNoDevice; at = Get(at).parent) {
    const Device &d = Get(at);
    if (d.kind == DeviceKind::Pci) return PciLocation{d.segment, d.bus, d.pci.device, d.pci.function, d.class_code};
  }
  return std::nullopt;
}

DiskImage &DeviceModel::Disk(DeviceId device) {
  Device &d = Get(device);
  if (!d.image) throw std::invalid_argument(Id(device) + " has no medium");
  return *d.image;
}

const PartitionTableSettings &DeviceModel::Partitions(DeviceId device) const {
  const Device &d = Get(device);
  if (!d.media) throw std::invalid_argument(Id(device) + " has no medium");
  return d.media->partitions;
}

EFI_HANDLE DeviceModel::Handle(DeviceId device) const {
  if (!Live()) return nullptr;
  auto it = boot_->main.find(device);
  return it == boot_->main.end() ? nullptr : it->second;
}

EFI_HANDLE DeviceModel::InterfaceHandle(DeviceId device) const {
  if (!Live()) return nullptr;
  const Device &d = Get(device);
  // A network adapter's interface is on a child handle with the Mac role, not on the PCI handle,
  // so the children are searched. Other devices are looked up in top. Null means that the handle
  // does not exist at present.
  if (d.kind == DeviceKind::Pci && d.pci.kind == ControllerKind::Nic) {
    auto it = boot_->main.find(device);
    LiveHandle *pci = it == boot_->main.end() ? nullptr : boot_->Find(it->second);
    if (pci)
      for (LiveHandle *c : pci->children)
        if (c->role == Role::Mac) return c->handle;
    return nullptr;
  }
  auto it = boot_->top.find(device);
  return it == boot_->top.end() ? nullptr : it->second;
}

std::vector<EFI_HANDLE> DeviceModel::PartitionHandles(DeviceId device) const {
  std::vector<EFI_HANDLE> out;
  EFI_HANDLE disk = Handle(device);
  // Handle returns null when no boot is live, and that test keeps boot_ from being used while it
  // is null. LoadFileCalls and DevicePath rely on the same thing.
  LiveHandle *h = disk ? boot_->Find(disk) : nullptr;
  if (h)
    for (LiveHandle *c : h->children)
      if (c->role == Role::Partition) out.push_back(c->handle);
  return out;
}

EFI_HANDLE DeviceModel::DriverHandle(DriverKind kind) const {
  if (!Live()) return nullptr;
  DriverInstance *d = boot_->Driver(kind);
  return d ? d->handle : nullptr;
}

std::vector<LoadFileCall> DeviceModel::LoadFileCalls(DeviceId device) const {
  EFI_HANDLE handle = Handle(device);
  LiveHandle *h = handle ? boot_->Find(handle) : nullptr;
  // Returns a copy, so the result stays usable after the boot ends. A device without a handle or
  // without load file support gives an empty list.
  return h && h->load_file ? h->load_file->calls : std::vector<LoadFileCall>{};
}

Bytes DeviceModel::DevicePath(DeviceId device) const {
  EFI_HANDLE handle = Handle(device);
  LiveHandle *h = handle ? boot_->Find(handle) : nullptr;
  // The path belongs to the live handle, so it is empty while the device has none, even though its
  // own node is already known.
  return h ? h->path : Bytes{};
}

}  // namespace testbed::devices
