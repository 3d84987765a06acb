// Root bridges, the PCI devices on them and what is behind those: drives, NVMe namespaces, USB
// storage, network boot; and the device model's drivers.
#include "tools/boot-sim/description_reader.h"

#include <map>

namespace bootsim::reading {

using namespace testbed::devices;

namespace {

// ReadHex drops the separators, so "02:00:00:00:00:01" and "020000000001" give the same address.
// The size test also keeps the copy within the array.
std::array<uint8_t, 6> ReadMac(const Node &n) {
  std::vector<uint8_t> b = ReadHex(n);
  if (b.size() != 6) n.Fail("a MAC address of 6 bytes, \"02:00:00:00:00:01\"");
  std::array<uint8_t, 6> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// The data and the status of the two commands are read independently, so a description can give
// one without the other. Settings that are absent keep their defaults.
DiskInfoSettings ReadDiskInfo(const Node &n) {
  n.Object({"installed", "identify_hex", "inquiry_hex", "identify_status", "inquiry_status"});
  DiskInfoSettings d;
  n.OptBool("installed", d.installed);
  if (n.Has("identify_hex")) d.identify = ReadHex(n.Child("identify_hex"));
  if (n.Has("inquiry_hex")) d.inquiry = ReadHex(n.Child("inquiry_hex"));
  if (n.Has("identify_status")) d.identify_status = ReadStatus(n.Child("identify_status"));
  if (n.Has("inquiry_status")) d.inquiry_status = ReadStatus(n.Child("inquiry_status"));
  return d;
}

// Writes over an identity the caller already holds, so fields not named here keep what they had.
void ReadInquiry(const Node &n, ScsiIdentity &id) {
  n.Object({"peripheral_type", "vendor", "product", "revision"});
  // The peripheral device type is a 5-bit field in SCSI inquiry data, hence the limit of 0x1F.
  n.Opt("peripheral_type", id.peripheral_type, 0x1F);
  n.OptString("vendor", id.vendor);
  n.OptString("product", id.product);
  n.OptString("revision", id.revision);
}


}  // namespace

// Each bridge is built before its devices are read, because they need its id as their parent.
// Bridges have no "id" key, and Finish is not called for them.
void Reader::RootBridges(const Node &n) {
  for (const Node &rb : n.Items()) {
    rb.Object({"uid", "pcie", "segment", "bus", "devices"});
    RootBridgeSettings s;
    rb.Opt("uid", s.uid, 0xFFFFFFFF);
    rb.OptBool("pcie", s.pcie);
    rb.Opt("segment", s.segment, 0xFFFF);
    rb.Opt("bus", s.bus, 0xFF);
    DeviceId id = Build(rb, [&] { return m_.devices->AddRootBridge(s); });
    if (rb.Has("devices"))
      for (const Node &d : rb.Child("devices").Items()) Pci(d, id);
  }
}

// Reads a PCI device, adds it under parent, then descends into what is behind it. Bridges recurse
// into this same function, so buses can nest as deeply as the description does.
void Reader::Pci(const Node &n, DeviceId parent) {
  n.Object({"id", "device", "function", "kind", "vendor_id", "device_id", "name", "secondary_bus", "devices",
            "drives", "namespaces", "model", "serial", "usb", "mac", "wireless", "boot", "option_rom", "description",
            "plugged", "subsystem_vendor_id", "subsystem_id", "revision", "class_code", "if_type", "firmware"});
  PciSettings s;
  if (!n.Has("device") || !n.Has("kind")) n.Fail("an object with \"device\" and \"kind\"");
  // PCI addresses have 5 bits for the device and 3 for the function, which gives the limits 31 and
  // 7.
  s.device = static_cast<uint8_t>(n.Child("device").Unsigned(31));
  n.Opt("function", s.function, 7);
  std::string kind = n.Child("kind").OneOf({"none", "bridge", "ahci", "ide", "scsi", "nvme", "usb", "nic"});
  // Every word accepted by OneOf above needs an entry here, or at() throws an exception that does
  // not name the place.
  static const std::map<std::string, ControllerKind> kinds = {
      {"none", ControllerKind::None}, {"bridge", ControllerKind::Bridge}, {"ahci", ControllerKind::Ahci},
      {"ide", ControllerKind::Ide},   {"scsi", ControllerKind::Scsi},     {"nvme", ControllerKind::Nvme},
      {"usb", ControllerKind::UsbHost}, {"nic", ControllerKind::Nic}};
  s.kind = kinds.at(kind);
  n.Opt("vendor_id", s.vendor_id, 0xFFFF);
  n.Opt("device_id", s.device_id, 0xFFFF);
  n.Opt("subsystem_vendor_id", s.subsystem_vendor_id, 0xFFFF);
  n.Opt("subsystem_id", s.subsystem_id, 0xFFFF);
  n.Opt("revision", s.revision, 0xFF);
  if (n.Has("class_code")) {
    Node cc = n.Child("class_code");
    std::vector<Node> parts = cc.Items();
    if (parts.size() != 3) cc.Fail("three numbers: [base class, subclass, programming interface]");
    // The setting is optional: it gets a value just when the key is present, and is then filled in
    // the order base class, subclass, programming interface. [1, 8, 2] gives {1, 8, 2}.
    s.class_code = std::array<uint8_t, 3>{};
    for (size_t i = 0; i < 3; ++i) (*s.class_code)[i] = static_cast<uint8_t>(parts[i].Unsigned(0xFF));
  }
  n.OptText("name", s.controller_name);
  // This, "model" and "serial" fill the NVMe identity; "firmware" is refused further down for
  // other kinds.
  n.OptString("firmware", s.nvme.firmware);
  n.Opt("if_type", s.nic.if_type, 0xFF);
  n.Opt("secondary_bus", s.secondary_bus, 0xFF);
  n.OptBool("option_rom", s.legacy_option_rom);
  n.OptString("model", s.nvme.model);
  n.OptString("serial", s.nvme.serial);
  if (n.Has("mac")) s.nic.mac = ReadMac(n.Child("mac"));
  n.OptBool("wireless", s.nic.wireless);
  // Refuses a key that does not belong to the kind, so that it is not silently ignored. "usb" on a
  // device of kind "nic" fails at the path of the "usb" key.
  auto only = [&](const char *key, const char *for_kind) {
    if (n.Has(key) && kind != for_kind) n.Child(key).Fail(std::string("no \"") + key + "\" except with \"kind\": \"" + for_kind + "\"");
  };
  only("devices", "bridge");
  only("namespaces", "nvme");
  only("usb", "usb");
  only("boot", "nic");
  only("if_type", "nic");
  only("firmware", "nvme");
  // Three kinds can have drives, so the helper above, which compares with a single kind, does not
  // fit.
  if (n.Has("drives") && kind != "ahci" && kind != "ide" && kind != "scsi")
    n.Child("drives").Fail("no \"drives\" except with \"kind\": \"ahci\", \"ide\" or \"scsi\"");
  // The device is added after the checks on its own keys, so a key that does not suit the kind
  // leaves nothing behind in the device model.
  DeviceId id = Build(n, [&] { return m_.devices->AddPci(parent, s); });
  Finish(n, id);
  // The children come last because each is attached to the id just returned. The checks above
  // leave at most the lists that suit the kind.
  if (n.Has("devices"))
    for (const Node &d : n.Child("devices").Items()) Pci(d, id);
  if (n.Has("drives"))
    for (const Node &d : n.Child("drives").Items()) Drive(d, id, kind);
  if (n.Has("namespaces"))
    for (const Node &d : n.Child("namespaces").Items()) Namespace(d, id);
  if (n.Has("usb"))
    for (const Node &d : n.Child("usb").Items()) Usb(d, id);
  if (n.Has("boot"))
    for (const Node &d : n.Child("boot").Items()) NetBoot(d, id);
}

// The kind of the controller decides which settings are filled and which Add call is made. Pci
// lets just "ahci", "ide" and "scsi" through, so the branches without a test of their own stand
// for the remaining kinds.
void Reader::Drive(const Node &n, DeviceId parent, const std::string &kind) {
  n.Object({"id", "port", "channel", "device", "pun", "lun", "model", "serial", "firmware", "atapi", "vendor",
            "product", "media", "plugged", "description", "port_multiplier_port", "solid_state", "inquiry",
            "disk_info"});
  DeviceId id;
  if (kind == "scsi") {
    ScsiDiskSettings s;
    n.Opt("pun", s.pun, 0xFFFF);
    n.Opt("lun", s.lun, 0xFFFF);
    n.OptString("vendor", s.identity.vendor);
    n.OptString("product", s.identity.product);
    // Read after "vendor" and "product", so the same fields inside "inquiry" win over the ones
    // beside it.
    if (n.Has("inquiry")) ReadInquiry(n.Child("inquiry"), s.identity);
    if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
    if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
    id = Build(n, [&] { return m_.devices->AddScsiDisk(parent, s); });
  } else {
    AtaDriveSettings d;
    // Has to be read before "inquiry" and "media", as both depend on it.
    n.OptBool("atapi", d.atapi);
    n.OptString("model", d.identity.model);
    n.OptString("serial", d.identity.serial);
    n.OptString("firmware", d.identity.firmware);
    n.OptBool("solid_state", d.identity.solid_state);
    // ATA drives identify themselves by a model string, so these two are refused with a hint
    // instead of being dropped.
    for (const char *key : {"vendor", "product"})
      if (n.Has(key)) n.Child(key).Fail(std::string("no \"") + key + "\" except on a SCSI disk (ATAPI drives: \"inquiry\")");
    if (n.Has("inquiry")) {
      if (!d.atapi) n.Child("inquiry").Fail("no \"inquiry\" except on an ATAPI drive (\"atapi\": true)");
      ReadInquiry(n.Child("inquiry"), d.packet_inquiry);
    }
    // Set before Media reads the description, so it acts as a default: "removable": false on an
    // ATAPI drive still takes effect.
    if (d.atapi) d.media.removable = true;
    if (n.Has("media")) d.media = Media(n.Child("media"), d.media);
    if (n.Has("disk_info")) d.disk_info = ReadDiskInfo(n.Child("disk_info"));
    // The identity, media and disk info gathered so far are common to both controllers; just the
    // address differs between the two branches.
    if (kind == "ahci") {
      SataDriveSettings s;
      n.Opt("port", s.port, 0xFFFF);
      n.Opt("port_multiplier_port", s.port_multiplier_port, 0xFFFF);
      n.Opt("lun", s.lun, 0xFFFF);
      s.drive = d;
      id = Build(n, [&] { return m_.devices->AddSataDrive(parent, s); });
    } else {
      IdeDriveSettings s;
      // An IDE controller has two channels with two devices on each, so both numbers are 0 or 1.
      n.Opt("channel", s.channel, 1);
      n.Opt("device", s.device, 1);
      n.Opt("lun", s.lun, 0xFFFF);
      s.drive = d;
      id = Build(n, [&] { return m_.devices->AddIdeDrive(parent, s); });
    }
  }
  // Common end for the three ways a drive can be added; id was set in whichever branch ran.
  Finish(n, id);
}

void Reader::Namespace(const Node &n, DeviceId parent) {
  n.Object({"id", "nsid", "eui64", "name", "media", "plugged", "description", "disk_info"});
  NvmeNamespaceSettings s;
  // 0xFFFFFFFF is the NVMe broadcast namespace id, so the highest id for a real namespace is one
  // below it.
  n.Opt("nsid", s.namespace_id, 0xFFFFFFFE);
  if (n.Has("eui64")) {
    std::vector<uint8_t> b = ReadHex(n.Child("eui64"));
    // The copy below takes all bytes given, so their number must be checked first. They are stored
    // in the order written.
    if (b.size() != 8) n.Child("eui64").Fail("8 bytes");
    std::copy(b.begin(), b.end(), s.eui64.begin());
  }
  n.OptText("name", s.controller_name);
  // The defaults already in s.media are passed through, so keys missing from "media" keep them.
  if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
  if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
  Finish(n, Build(n, [&] { return m_.devices->AddNvmeNamespace(parent, s); }));
}

// Reads a USB storage device: its address on the hub or controller, its descriptors, and then the
// identity and medium behind it. It is added to the model once all of that has been read.
void Reader::Usb(const Node &n, DeviceId parent) {
  n.Object({"id", "port", "interface", "lun", "manufacturer", "product", "serial", "vendor_id", "product_id",
            "media", "plugged", "description", "bcd_usb", "bcd_device", "languages", "failing_strings",
            "interface_subclass", "inquiry", "disk_info"});
  UsbStorageSettings s;
  n.Opt("port", s.port, 0xFF);
  n.Opt("interface", s.interface, 0xFF);
  if (n.Has("lun")) s.logical_unit = static_cast<uint8_t>(n.Child("lun").Unsigned(0xFF));
  // A string given as null has no descriptor (index 0).
  auto descriptor = [&](const char *key, std::optional<std::u16string> &out) {
    // There are three cases: an absent key keeps the default string, null removes the string, and
    // text replaces it.
    if (!n.Has(key)) return;
    if (n.Child(key).J().is_null()) out.reset();
    else out = n.Child(key).Text();
  };
  descriptor("manufacturer", s.manufacturer);
  descriptor("product", s.product);
  descriptor("serial", s.serial_number);
  n.Opt("vendor_id", s.vendor_id, 0xFFFF);
  n.Opt("product_id", s.product_id, 0xFFFF);
  n.Opt("bcd_usb", s.bcd_usb, 0xFFFF);
  n.Opt("bcd_device", s.bcd_device, 0xFFFF);
  n.Opt("interface_subclass", s.interface_subclass, 0xFF);
  if (n.Has("languages")) {
    // The given list replaces the default languages instead of adding to them, so an empty array
    // leaves none.
    s.languages.clear();
    for (const Node &l : n.Child("languages").Items()) s.languages.push_back(static_cast<uint16_t>(l.Unsigned(0xFFFF)));
  }
  if (n.Has("failing_strings")) {
    Node fs = n.Child("failing_strings");
    fs.Object({"manufacturer", "product", "serial"});
    // Ties the keys to string descriptor indices, as failures are stored by index: {"product":
    // "EFI_DEVICE_ERROR"} sets that status for string 2.
    const std::pair<const char *, uint8_t> indices[] = {{"manufacturer", 1}, {"product", 2}, {"serial", 3}};
    for (const auto &[key, index] : indices)
      if (fs.Has(key)) s.failing_strings[index] = ReadStatus(fs.Child(key));
  }
  // Fills the SCSI identity, which is separate from the USB descriptor strings read above; giving
  // one does not change the other.
  if (n.Has("inquiry")) ReadInquiry(n.Child("inquiry"), s.identity);
  if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
  if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
  Finish(n, Build(n, [&] { return m_.devices->AddUsbStorage(parent, s); }));
}

void Reader::NetBoot(const Node &n, DeviceId parent) {
  n.Object({"id", "ip", "uri", "wifi_ssid", "name", "plugged", "file", "status"});
  NetworkBootSettings s;
  if (n.Has("file")) {
    Node f = n.Child("file");
    f.Object({"hex", "ascii"});
    // The two are equal when both or neither are given. ReadValue would accept an object with one
    // of four forms, but Object has already limited the keys to these two.
    if (f.Has("hex") == f.Has("ascii")) f.Fail("exactly one of \"hex\", \"ascii\" for the file");
    s.file = ReadValue(f);
  }
  // Independent of "file": a description may give a status, a file, both or neither.
  if (n.Has("status")) s.status = ReadStatus(n.Child("status"));
  if (n.Has("ip")) s.ip = n.Child("ip").OneOf({"v4", "v6"}) == "v6" ? IpVersion::V6 : IpVersion::V4;
  if (n.Has("uri")) s.uri = n.Child("uri").String();
  if (n.Has("wifi_ssid")) s.wifi_ssid = n.Child("wifi_ssid").String();
  n.OptText("name", s.controller_name);
  Finish(n, Build(n, [&] { return m_.devices->AddNetworkBoot(parent, s); }));
}

// The device model's drivers: their names, component name protocols, languages, deferral.
void Reader::Drivers(const Node &n) {
  // Links the key of a driver to its kind. The keys passed to Object below must be kept the same:
  // a name missing there is refused as unknown, and a name missing here would be accepted but
  // ignored.
  static const std::pair<const char *, DriverKind> kinds[] = {
      {"pci_bus", DriverKind::PciBus},   {"ahci", DriverKind::Ahci},
      {"ide", DriverKind::Ide},          {"scsi", DriverKind::Scsi},
      {"nvme", DriverKind::Nvme},        {"usb", DriverKind::Usb},
      {"usb_mass_storage", DriverKind::UsbMassStorage}, {"nic", DriverKind::Nic},
      {"network_boot", DriverKind::NetworkBoot}, {"partition", DriverKind::Partition},
      {"file_system", DriverKind::FileSystem}};
  n.Object({"pci_bus", "ahci", "ide", "scsi", "nvme", "usb", "usb_mass_storage", "nic", "network_boot", "partition",
            "file_system"});
  for (const auto &[key, kind] : kinds) {
    if (!n.Has(key)) continue;
    Node d = n.Child(key);
    d.Object({"name", "component_name2", "component_name", "languages2", "languages", "deferred"});
    // A reference into the device model, so the settings below take effect at once without Build
    // or Finish. Drivers that are not mentioned stay as they are.
    DriverSettings &s = m_.devices->Driver(kind);
    d.OptText("name", s.driver_name);
    d.OptBool("component_name2", s.component_name2);
    d.OptBool("component_name", s.component_name);
    // Text refuses anything outside ASCII, so Narrow has nothing to replace with '?' here.
    if (d.Has("languages2")) s.languages2 = Narrow(d.Child("languages2").Text());
    if (d.Has("languages")) {
      s.languages = Narrow(d.Child("languages").Text());
      // Codes are packed without separators, so the length must be a multiple of three: "engfra"
      // has 6 characters and passes, "en" has 2 and fails. Just the length is tested, and an empty
      // string passes.
      if (s.languages.size() % 3) d.Child("languages").Fail("ISO 639-2 codes of three letters one after the other, \"engfra\"");
    }
    d.OptBool("deferred", s.deferred);
  }
}

}  // namespace bootsim::reading
