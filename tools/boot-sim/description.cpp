// Machine descriptions: JSON objects walked with their paths, so that every error names the
// place and what belongs there. Unknown keys are errors too (a misspelt key would otherwise
// be silently ignored and the machine booted without it).
#include "tools/boot-sim/description.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/companions.h"
#include "testbed/firmware.h"
#include "tools/boot-sim/guids.h"

namespace bootsim {
namespace {

using nlohmann::json;
using namespace testbed::devices;

class Node {
 public:
  Node(const std::string &file, const json &j, std::string path) : file_(file), j_(j), path_(std::move(path)) {}
  const json &J() const { return j_; }
  const std::string &Path() const { return path_; }
  [[noreturn]] void Fail(const std::string &expected) const { throw DescriptionError(file_, path_, expected); }

  void Object(std::initializer_list<const char *> keys) const {
    if (!j_.is_object()) Fail("an object");
    std::set<std::string> known(keys.begin(), keys.end());
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!known.count(it.key())) {
        std::string list;
        for (const char *k : keys) list += std::string(list.empty() ? "" : ", ") + k;
        Child(it.key()).Fail("one of the keys " + list);
      }
    }
  }
  bool Has(const char *key) const { return j_.is_object() && j_.contains(key); }
  Node Child(const std::string &key) const { return Node(file_, j_.at(key), path_ + "/" + key); }
  Node Item(size_t i) const { return Node(file_, j_.at(i), path_ + "/" + std::to_string(i)); }
  std::vector<Node> Items() const {
    if (!j_.is_array()) Fail("an array");
    std::vector<Node> out;
    for (size_t i = 0; i < j_.size(); ++i) out.push_back(Item(i));
    return out;
  }

  uint64_t Unsigned(uint64_t max) const {
    uint64_t v = 0;
    if (!TryUnsigned(max, &v)) Fail(Range(max));
    return v;
  }
  bool TryUnsigned(uint64_t max, uint64_t *out) const {
    uint64_t v = 0;
    if (j_.is_number_unsigned()) {
      v = j_.get<uint64_t>();
    } else if (j_.is_string()) {
      // Hexadecimal is easier to read for addresses and ids: "0x1F".
      std::string s = j_.get<std::string>();
      char *end = nullptr;
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || !isxdigit(static_cast<unsigned char>(s[2])))
        return false;
      errno = 0;
      v = std::strtoull(s.c_str() + 2, &end, 16);
      if (*end || errno) return false;
    } else {
      return false;
    }
    if (v > max) return false;
    *out = v;
    return true;
  }
  // A number, or one of the names of well-known values.
  uint64_t NumberOrName(std::initializer_list<std::pair<const char *, uint64_t>> names, uint64_t max) const {
    std::string list;
    for (const auto &[name, value] : names) {
      if (j_.is_string() && j_.get<std::string>() == name) return value;
      list += std::string(list.empty() ? "" : ", ") + "\"" + name + "\"";
    }
    uint64_t v = 0;
    if (!TryUnsigned(max, &v)) Fail("one of " + list + " or " + Range(max));
    return v;
  }
  std::string String() const {
    if (!j_.is_string()) Fail("a string");
    return j_.get<std::string>();
  }
  std::u16string Text() const {
    std::string s = String();
    std::u16string out;
    for (unsigned char c : s) {
      if (c >= 0x80) Fail("a string of ASCII characters");
      out += char16_t(c);
    }
    return out;
  }
  bool Bool() const {
    if (!j_.is_boolean()) Fail("true or false");
    return j_.get<bool>();
  }
  std::string OneOf(std::initializer_list<const char *> words) const {
    std::string s = j_.is_string() ? j_.get<std::string>() : std::string("\x01");
    std::string list;
    for (const char *w : words) {
      if (s == w) return s;
      list += std::string(list.empty() ? "" : ", ") + "\"" + w + "\"";
    }
    Fail("one of " + list);
  }

  // Optional members.
  template <typename T>
  void Opt(const char *key, T &out, uint64_t max) const {
    if (Has(key)) out = static_cast<T>(Child(key).Unsigned(max));
  }
  void OptBool(const char *key, bool &out) const {
    if (Has(key)) out = Child(key).Bool();
  }
  void OptString(const char *key, std::string &out) const {
    if (Has(key)) out = Child(key).String();
  }
  void OptText(const char *key, std::u16string &out) const {
    if (Has(key)) out = Child(key).Text();
  }

 private:
  static std::string Range(uint64_t max) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "a number from 0 to %llu (or \"0x...\")", static_cast<unsigned long long>(max));
    return buf;
  }
  const std::string &file_;
  const json &j_;
  std::string path_;
};

EFI_GUID ReadGuid(const Node &n) {
  std::string s = n.String();
  EFI_GUID g{};
  if (GuidByName(s, &g) || ParseGuid(s, &g)) return g;
  n.Fail("a GUID as 8-4-4-4-12 hexadecimal digits, or one of " + GuidNameList());
}

std::vector<uint8_t> ReadHex(const Node &n) {
  std::string s = n.String();
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != ':' && c != '-') digits += c;
  if (digits.size() % 2) n.Fail("hexadecimal bytes (an even number of digits)");
  for (size_t i = 0; i < digits.size(); i += 2) {
    char *end = nullptr;
    std::string pair = digits.substr(i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end || !isxdigit(static_cast<unsigned char>(pair[0]))) n.Fail("hexadecimal bytes");
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> Ucs2Bytes(const std::u16string &t, bool terminated) {
  std::vector<uint8_t> out;
  for (char16_t c : t) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// A value given as "hex", "ascii" (no terminator), "ucs2" (terminated) or "u16" numbers.
std::vector<uint8_t> ReadValue(const Node &n) {
  int given = n.Has("hex") + n.Has("ascii") + n.Has("ucs2") + n.Has("u16");
  if (given != 1) n.Fail("exactly one of \"hex\", \"ascii\", \"ucs2\", \"u16\" for the value");
  if (n.Has("hex")) return ReadHex(n.Child("hex"));
  if (n.Has("ascii")) {
    std::string s = n.Child("ascii").String();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  if (n.Has("ucs2")) return Ucs2Bytes(n.Child("ucs2").Text(), true);
  std::vector<uint8_t> out;
  for (const Node &item : n.Child("u16").Items()) {
    uint16_t v = static_cast<uint16_t>(item.Unsigned(0xFFFF));
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

std::array<uint8_t, 6> ReadMac(const Node &n) {
  std::vector<uint8_t> b = ReadHex(n);
  if (b.size() != 6) n.Fail("a MAC address of 6 bytes, \"02:00:00:00:00:01\"");
  std::array<uint8_t, 6> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Statuses by the names the reports print: "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA".
EFI_STATUS ReadStatus(const Node &n) {
  if (n.J().is_string()) {
    const std::string s = n.J().get<std::string>();
    if (s == "EFI_SUCCESS") return EFI_SUCCESS;
    for (UINTN code = 1; code < 64 && s.rfind("EFI_", 0) == 0; ++code) {
      if (testbed::StatusName(EFIERR(code)) == s) return EFIERR(code);
      if (testbed::StatusName(code) == s) return code;
    }
  }
  n.Fail("an EFI status name, \"EFI_SUCCESS\" or one such as \"EFI_NOT_FOUND\"");
}

// A real-mode address written "SSSS:OOOO" in hexadecimal.
testbed::csm::FarPointer ReadFarPointer(const Node &n) {
  const std::string s = n.J().is_string() ? n.J().get<std::string>() : std::string();
  const size_t colon = s.find(':');
  auto part = [&](const std::string &digits, uint16_t *out) {
    if (digits.empty() || digits.size() > 4) return false;
    for (char c : digits)
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    *out = static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
  };
  testbed::csm::FarPointer p;
  if (colon == std::string::npos || !part(s.substr(0, colon), &p.segment) || !part(s.substr(colon + 1), &p.offset))
    n.Fail("a real-mode address \"SSSS:OOOO\" (hexadecimal segment and offset)");
  return p;
}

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

void ReadInquiry(const Node &n, ScsiIdentity &id) {
  n.Object({"peripheral_type", "vendor", "product", "revision"});
  n.Opt("peripheral_type", id.peripheral_type, 0x1F);
  n.OptString("vendor", id.vendor);
  n.OptString("product", id.product);
  n.OptString("revision", id.revision);
}

class Reader {
 public:
  Reader(MachineDescription &m) : m_(m) {}

  FileSystemSettings Volume(const Node &n) {
    n.Object({"label", "files", "cluster_size", "time"});
    FileSystemSettings fs;
    n.OptText("label", fs.label);
    if (n.Has("time")) {
      // Every file's times: "2024-05-01 12:30:00".
      Node t = n.Child("time");
      const std::string text = t.J().is_string() ? t.J().get<std::string>() : std::string();
      unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
      char tail = 0;
      if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6 || y < 1900 ||
          mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59)
        t.Fail("a time \"YYYY-MM-DD HH:MM:SS\" from 1900");
      fs.time.Year = uint16_t(y), fs.time.Month = uint8_t(mo), fs.time.Day = uint8_t(d);
      fs.time.Hour = uint8_t(h), fs.time.Minute = uint8_t(mi), fs.time.Second = uint8_t(sec);
    }
    n.Opt("cluster_size", fs.cluster_size, 1u << 24);
    if (fs.cluster_size == 0) n.Child("cluster_size").Fail("a cluster size from 1");
    if (n.Has("files")) {
      for (const Node &f : n.Child("files").Items()) {
        FileSettings file;
        if (f.J().is_string()) {
          file.path = f.Text();
          file.contents = {'M', 'Z'};  // enough for a reader to see an image's signature
        } else {
          f.Object({"path", "hex", "ascii", "directory", "attributes"});
          if (!f.Has("path")) f.Fail("an object with \"path\"");
          file.path = f.Child("path").Text();
          f.OptBool("directory", file.directory);
          if (f.Has("attributes"))
            for (const Node &a : f.Child("attributes").Items())
              file.attributes |= a.NumberOrName({{"read_only", EFI_FILE_READ_ONLY}, {"hidden", EFI_FILE_HIDDEN},
                                                 {"system", EFI_FILE_SYSTEM}, {"archive", EFI_FILE_ARCHIVE}},
                                                0x3F);
          if (f.Has("hex")) file.contents = ReadHex(f.Child("hex"));
          if (f.Has("ascii")) {
            std::string s = f.Child("ascii").String();
            file.contents.assign(s.begin(), s.end());
          }
        }
        if (file.path.empty() || file.path[0] != u'\\') f.Fail("a path from the root, \"\\\\EFI\\\\BOOT\\\\BOOTX64.EFI\"");
        fs.files.push_back(std::move(file));
      }
    }
    return fs;
  }

  MediaSettings Media(const Node &n, MediaSettings media) {
    n.Object({"blocks", "block_size", "removable", "present", "read_only", "scheme", "disk_guid", "mbr_signature",
              "partitions", "volume", "media_id", "contents_hex"});
    n.Opt("media_id", media.media_id, 0xFFFFFFFF);
    if (n.Has("contents_hex")) media.contents = ReadHex(n.Child("contents_hex"));
    n.Opt("blocks", media.block_count, 1ull << 48);
    n.Opt("block_size", media.block_size, 65536);
    n.OptBool("removable", media.removable);
    n.OptBool("present", media.present);
    n.OptBool("read_only", media.read_only);
    if (n.Has("scheme")) {
      std::string s = n.Child("scheme").OneOf({"none", "mbr", "gpt"});
      media.partitions.scheme = s == "gpt" ? PartitionScheme::Gpt : s == "mbr" ? PartitionScheme::Mbr : PartitionScheme::None;
    }
    if (n.Has("disk_guid")) media.partitions.disk_guid = ReadGuid(n.Child("disk_guid"));
    n.Opt("mbr_signature", media.partitions.mbr_signature, 0xFFFFFFFF);
    if (n.Has("partitions")) {
      if (media.partitions.scheme == PartitionScheme::None) n.Child("partitions").Fail("\"scheme\": \"mbr\" or \"gpt\" beside partitions");
      for (const Node &p : n.Child("partitions").Items()) {
        p.Object({"start", "blocks", "type", "mbr_type", "bootable", "name", "unique_guid", "volume", "gpt_attributes"});
        PartitionSettings ps;
        p.Opt("gpt_attributes", ps.gpt_attributes, ~0ull);
        if (!p.Has("start") || !p.Has("blocks")) p.Fail("an object with \"start\" and \"blocks\"");
        ps.start_lba = p.Child("start").Unsigned(1ull << 48);
        ps.block_count = p.Child("blocks").Unsigned(1ull << 48);
        if (p.Has("type")) {
          std::string t = p.Child("type").String();
          if (t != "esp") ps.type_guid = ReadGuid(p.Child("type"));
        }
        p.Opt("mbr_type", ps.mbr_type, 0xFF);
        p.OptBool("bootable", ps.bootable);
        p.OptText("name", ps.name);
        if (p.Has("unique_guid")) ps.unique_guid = ReadGuid(p.Child("unique_guid"));
        if (p.Has("volume")) ps.file_system = Volume(p.Child("volume"));
        media.partitions.partitions.push_back(std::move(ps));
      }
    }
    if (n.Has("volume")) media.file_system = Volume(n.Child("volume"));
    return media;
  }

  void Name(const Node &n, DeviceId id) {
    if (!n.Has("id")) return;
    std::string name = n.Child("id").String();
    if (name.empty() || m_.ids.count(name)) n.Child("id").Fail("a device name not used before");
    m_.ids[name] = id;
  }

  // Builder calls refuse impossible machines with std::invalid_argument; say where.
  template <typename F>
  DeviceId Build(const Node &n, F &&f) {
    try {
      return f();
    } catch (const std::invalid_argument &e) {
      n.Fail(std::string("a device the firmware could have (") + e.what() + ")");
    }
  }

  void Pci(const Node &n, DeviceId parent) {
    n.Object({"id", "device", "function", "kind", "vendor_id", "device_id", "name", "secondary_bus", "devices",
              "drives", "namespaces", "model", "serial", "usb", "mac", "wireless", "boot", "option_rom", "description",
              "plugged", "subsystem_vendor_id", "subsystem_id", "revision", "class_code", "if_type", "firmware"});
    PciSettings s;
    if (!n.Has("device") || !n.Has("kind")) n.Fail("an object with \"device\" and \"kind\"");
    s.device = static_cast<uint8_t>(n.Child("device").Unsigned(31));
    n.Opt("function", s.function, 7);
    std::string kind = n.Child("kind").OneOf({"none", "bridge", "ahci", "ide", "scsi", "nvme", "usb", "nic"});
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
      s.class_code = std::array<uint8_t, 3>{};
      for (size_t i = 0; i < 3; ++i) (*s.class_code)[i] = static_cast<uint8_t>(parts[i].Unsigned(0xFF));
    }
    n.OptText("name", s.controller_name);
    n.OptString("firmware", s.nvme.firmware);
    n.Opt("if_type", s.nic.if_type, 0xFF);
    n.Opt("secondary_bus", s.secondary_bus, 0xFF);
    n.OptBool("option_rom", s.legacy_option_rom);
    n.OptString("model", s.nvme.model);
    n.OptString("serial", s.nvme.serial);
    if (n.Has("mac")) s.nic.mac = ReadMac(n.Child("mac"));
    n.OptBool("wireless", s.nic.wireless);
    auto only = [&](const char *key, const char *for_kind) {
      if (n.Has(key) && kind != for_kind) n.Child(key).Fail(std::string("no \"") + key + "\" except with \"kind\": \"" + for_kind + "\"");
    };
    only("devices", "bridge");
    only("namespaces", "nvme");
    only("usb", "usb");
    only("boot", "nic");
    only("if_type", "nic");
    only("firmware", "nvme");
    if (n.Has("drives") && kind != "ahci" && kind != "ide" && kind != "scsi")
      n.Child("drives").Fail("no \"drives\" except with \"kind\": \"ahci\", \"ide\" or \"scsi\"");
    DeviceId id = Build(n, [&] { return m_.devices->AddPci(parent, s); });
    Finish(n, id);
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

  void Drive(const Node &n, DeviceId parent, const std::string &kind) {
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
      if (n.Has("inquiry")) ReadInquiry(n.Child("inquiry"), s.identity);
      if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
      if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
      id = Build(n, [&] { return m_.devices->AddScsiDisk(parent, s); });
    } else {
      AtaDriveSettings d;
      n.OptBool("atapi", d.atapi);
      n.OptString("model", d.identity.model);
      n.OptString("serial", d.identity.serial);
      n.OptString("firmware", d.identity.firmware);
      n.OptBool("solid_state", d.identity.solid_state);
      for (const char *key : {"vendor", "product"})
        if (n.Has(key)) n.Child(key).Fail(std::string("no \"") + key + "\" except on a SCSI disk (ATAPI drives: \"inquiry\")");
      if (n.Has("inquiry")) {
        if (!d.atapi) n.Child("inquiry").Fail("no \"inquiry\" except on an ATAPI drive (\"atapi\": true)");
        ReadInquiry(n.Child("inquiry"), d.packet_inquiry);
      }
      if (d.atapi) d.media.removable = true;
      if (n.Has("media")) d.media = Media(n.Child("media"), d.media);
      if (n.Has("disk_info")) d.disk_info = ReadDiskInfo(n.Child("disk_info"));
      if (kind == "ahci") {
        SataDriveSettings s;
        n.Opt("port", s.port, 0xFFFF);
        n.Opt("port_multiplier_port", s.port_multiplier_port, 0xFFFF);
        n.Opt("lun", s.lun, 0xFFFF);
        s.drive = d;
        id = Build(n, [&] { return m_.devices->AddSataDrive(parent, s); });
      } else {
        IdeDriveSettings s;
        n.Opt("channel", s.channel, 1);
        n.Opt("device", s.device, 1);
        n.Opt("lun", s.lun, 0xFFFF);
        s.drive = d;
        id = Build(n, [&] { return m_.devices->AddIdeDrive(parent, s); });
      }
    }
    Finish(n, id);
  }

  void Namespace(const Node &n, DeviceId parent) {
    n.Object({"id", "nsid", "eui64", "name", "media", "plugged", "description", "disk_info"});
    NvmeNamespaceSettings s;
    n.Opt("nsid", s.namespace_id, 0xFFFFFFFE);
    if (n.Has("eui64")) {
      std::vector<uint8_t> b = ReadHex(n.Child("eui64"));
      if (b.size() != 8) n.Child("eui64").Fail("8 bytes");
      std::copy(b.begin(), b.end(), s.eui64.begin());
    }
    n.OptText("name", s.controller_name);
    if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
    if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
    Finish(n, Build(n, [&] { return m_.devices->AddNvmeNamespace(parent, s); }));
  }

  void Usb(const Node &n, DeviceId parent) {
    n.Object({"id", "port", "interface", "lun", "manufacturer", "product", "serial", "vendor_id", "product_id",
              "media", "plugged", "description", "bcd_usb", "bcd_device", "languages", "failing_strings",
              "interface_subclass", "inquiry", "disk_info"});
    UsbStorageSettings s;
    n.Opt("port", s.port, 0xFF);
    n.Opt("interface", s.interface, 0xFF);
    if (n.Has("lun")) s.logical_unit = static_cast<uint8_t>(n.Child("lun").Unsigned(0xFF));
    // A string given as null has no descriptor (index 0).
    auto descriptor = [&](const char *key, std::optional<std::u16string> &out) {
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
      s.languages.clear();
      for (const Node &l : n.Child("languages").Items()) s.languages.push_back(static_cast<uint16_t>(l.Unsigned(0xFFFF)));
    }
    if (n.Has("failing_strings")) {
      Node fs = n.Child("failing_strings");
      fs.Object({"manufacturer", "product", "serial"});
      const std::pair<const char *, uint8_t> indices[] = {{"manufacturer", 1}, {"product", 2}, {"serial", 3}};
      for (const auto &[key, index] : indices)
        if (fs.Has(key)) s.failing_strings[index] = ReadStatus(fs.Child(key));
    }
    if (n.Has("inquiry")) ReadInquiry(n.Child("inquiry"), s.identity);
    if (n.Has("media")) s.media = Media(n.Child("media"), s.media);
    if (n.Has("disk_info")) s.disk_info = ReadDiskInfo(n.Child("disk_info"));
    Finish(n, Build(n, [&] { return m_.devices->AddUsbStorage(parent, s); }));
  }

  void NetBoot(const Node &n, DeviceId parent) {
    n.Object({"id", "ip", "uri", "wifi_ssid", "name", "plugged", "file", "status"});
    NetworkBootSettings s;
    if (n.Has("file")) {
      Node f = n.Child("file");
      f.Object({"hex", "ascii"});
      if (f.Has("hex") == f.Has("ascii")) f.Fail("exactly one of \"hex\", \"ascii\" for the file");
      s.file = ReadValue(f);
    }
    if (n.Has("status")) s.status = ReadStatus(n.Child("status"));
    if (n.Has("ip")) s.ip = n.Child("ip").OneOf({"v4", "v6"}) == "v6" ? IpVersion::V6 : IpVersion::V4;
    if (n.Has("uri")) s.uri = n.Child("uri").String();
    if (n.Has("wifi_ssid")) s.wifi_ssid = n.Child("wifi_ssid").String();
    n.OptText("name", s.controller_name);
    Finish(n, Build(n, [&] { return m_.devices->AddNetworkBoot(parent, s); }));
  }

  void Finish(const Node &n, DeviceId id) {
    Name(n, id);
    if (n.Has("description")) m_.devices->SetDescription(id, n.Child("description").Text());
    if (n.Has("plugged") && !n.Child("plugged").Bool()) m_.devices->Unplug(id);
  }

  // Firmware volumes: {id, name, deferred, files: [{name, type, sections: [{type, hex|ucs2}], raw}]}.
  void FirmwareVolume(const Node &n) {
    n.Object({"id", "name", "deferred", "files", "description", "plugged"});
    FirmwareVolumeSettings fv;
    if (n.Has("name")) fv.name = ReadGuid(n.Child("name"));
    n.OptBool("deferred", fv.deferred);
    if (n.Has("files")) {
      for (const Node &f : n.Child("files").Items()) {
        f.Object({"name", "type", "sections", "raw", "attributes", "authentication_status"});
        FvFileSettings file;
        f.Opt("attributes", file.attributes, 0xFFFFFFFF);
        f.Opt("authentication_status", file.authentication_status, 0xFFFFFFFF);
        if (!f.Has("name")) f.Fail("an object with \"name\" (the file's GUID)");
        file.name = ReadGuid(f.Child("name"));
        if (f.Has("type")) {
          static const std::map<std::string, EFI_FV_FILETYPE> types = {
              {"raw", 0x01}, {"freeform", 0x02}, {"driver", 0x07}, {"application", 0x09}};
          std::string t = f.Child("type").OneOf({"raw", "freeform", "driver", "application"});
          file.type = types.at(t);
        }
        if (f.Has("raw")) file.raw = ReadHex(f.Child("raw"));
        if (f.Has("sections")) {
          for (const Node &sec : f.Child("sections").Items()) {
            sec.Object({"type", "hex", "ucs2"});
            FvSectionSettings ss;
            static const std::map<std::string, EFI_SECTION_TYPE> kinds = {{"pe32", 0x10}, {"ui", 0x15}, {"raw", 0x19}};
            if (sec.Has("type")) ss.type = kinds.at(sec.Child("type").OneOf({"pe32", "ui", "raw"}));
            if (sec.Has("hex")) ss.data = ReadHex(sec.Child("hex"));
            if (sec.Has("ucs2")) ss.data = Ucs2Bytes(sec.Child("ucs2").Text(), true);
            file.sections.push_back(std::move(ss));
          }
        }
        fv.files.push_back(std::move(file));
      }
    }
    Finish(n, Build(n, [&] { return m_.devices->AddFirmwareVolume(fv); }));
  }

  // RAM disks: no controller; present from the start of a boot (or with the dispatcher).
  void RamDisk(const Node &n) {
    n.Object({"id", "parent", "vendor_guid", "acpi_hid", "acpi_uid", "start", "end", "type", "instance", "volume",
              "block_io", "block_size", "deferred", "description", "plugged"});
    RamDiskSettings s;
    if (n.Has("parent")) s.parent = n.Child("parent").OneOf({"vendor", "acpi"}) == "acpi" ? RamDiskParent::Acpi : RamDiskParent::Vendor;
    if (n.Has("vendor_guid")) s.vendor_guid = ReadGuid(n.Child("vendor_guid"));
    n.Opt("acpi_hid", s.acpi_hid, 0xFFFFFFFF);
    n.Opt("acpi_uid", s.acpi_uid, 0xFFFFFFFF);
    n.Opt("start", s.start_address, ~0ull);
    n.Opt("end", s.end_address, ~0ull);
    if (n.Has("type")) {
      static const std::map<std::string, EFI_GUID> types = {
          {"virtual_disk", gEfiVirtualDiskGuid}, {"virtual_cd", gEfiVirtualCdGuid},
          {"persistent_virtual_disk", gEfiPersistentVirtualDiskGuid}, {"persistent_virtual_cd", gEfiPersistentVirtualCdGuid}};
      Node t = n.Child("type");
      auto it = t.J().is_string() ? types.find(t.J().get<std::string>()) : types.end();
      EFI_GUID g{};
      if (it != types.end()) s.type_guid = it->second;
      else if (t.J().is_string() && ParseGuid(t.J().get<std::string>(), &g)) s.type_guid = g;
      else t.Fail("one of \"virtual_disk\", \"virtual_cd\", \"persistent_virtual_disk\", \"persistent_virtual_cd\" or a GUID");
    }
    n.Opt("instance", s.instance, 0xFFFF);
    if (n.Has("volume")) s.file_system = Volume(n.Child("volume"));
    n.OptBool("block_io", s.block_io);
    n.Opt("block_size", s.block_size, 65536);
    if (s.block_size == 0) n.Child("block_size").Fail("a block size from 1");
    n.OptBool("deferred", s.deferred);
    Finish(n, Build(n, [&] { return m_.devices->AddRamDisk(s); }));
  }

  // The device model's drivers: their names, component name protocols, languages, deferral.
  void Drivers(const Node &n) {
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
      DriverSettings &s = m_.devices->Driver(kind);
      d.OptText("name", s.driver_name);
      d.OptBool("component_name2", s.component_name2);
      d.OptBool("component_name", s.component_name);
      if (d.Has("languages2")) s.languages2 = Narrow(d.Child("languages2").Text());
      if (d.Has("languages")) {
        s.languages = Narrow(d.Child("languages").Text());
        if (s.languages.size() % 3) d.Child("languages").Fail("ISO 639-2 codes of three letters one after the other, \"engfra\"");
      }
      d.OptBool("deferred", s.deferred);
    }
  }

  // The legacy BIOS and its BBS table. Strings go below 1 MiB where "at" says, the others one
  // after another from kAutoStrings, around the placed ones.
  static constexpr uint32_t kAutoStrings = 0xE0000;
  static constexpr uint32_t kAutoStringsEnd = 0xF0000;

  struct PendingString {
    Node node;
    std::vector<uint8_t> bytes;
    testbed::csm::FarPointer *target;
  };

  void LegacyBios(const Node &n) {
    n.Object({"installed", "bbs_status", "entries"});
    LegacyBiosSettings &lb = m_.legacy_bios;
    lb.installed = true;
    n.OptBool("installed", lb.installed);
    if (n.Has("bbs_status")) lb.bbs_status = ReadStatus(n.Child("bbs_status"));
    if (!n.Has("entries")) return;
    std::vector<Node> items = n.Child("entries").Items();
    lb.entries.reserve(items.size());  // the string targets point into it
    std::vector<PendingString> automatic;
    std::set<uint16_t> used;
    uint32_t next_index = 0;
    for (const Node &e : items) {
      BbsEntryDescription d;
      BbsEntry(e, d, next_index);
      if (used.count(d.index)) e.Child("index").Fail("an index no other entry of the table has");
      used.insert(d.index);
      next_index = uint32_t(d.index) + 1;
      lb.table_size = std::max<size_t>(lb.table_size, next_index);
      lb.entries.push_back(std::move(d));
      for (const char *key : {"manufacturer", "description"}) {
        if (!e.Has(key)) continue;
        testbed::csm::FarPointer *target = std::string(key) == "manufacturer" ? &lb.entries.back().entry.mfg
                                                                              : &lb.entries.back().entry.desc;
        BbsString(e.Child(key), target, automatic);
      }
    }
    // Placed strings first, so that the others go around them.
    uint32_t at = kAutoStrings;
    for (PendingString &p : automatic) {
      for (;;) {
        if (at + p.bytes.size() > kAutoStringsEnd)
          p.node.Fail("strings that fit in the 64 KiB at E000:0000 (or an \"at\" for this one)");
        uint32_t clash = Overlap(at, p.bytes.size());
        if (!clash) break;
        at = clash;
      }
      *p.target = {uint16_t(at >> 4 & 0xF000), uint16_t(at - (at >> 4 & 0xF000) * 16u)};
      lb.low_memory.push_back({*p.target, p.bytes});
      at += uint32_t(p.bytes.size());
    }
  }

  // The end of a string of the table that [at, at + size) overlaps, or 0.
  uint32_t Overlap(uint32_t at, size_t size) const {
    for (const auto &[where, bytes] : m_.legacy_bios.low_memory) {
      const uint32_t start = where.Linear(), end = start + uint32_t(bytes.size());
      if (at < end && start < at + size) return end;
    }
    return 0;
  }

  void BbsString(const Node &n, testbed::csm::FarPointer *target, std::vector<PendingString> &automatic) {
    std::vector<uint8_t> bytes;
    bool has_bytes = true;
    if (n.J().is_string()) {
      std::string t = n.String();
      bytes.assign(t.begin(), t.end());
      bytes.push_back(0);
    } else {
      n.Object({"text", "hex", "at", "terminated"});
      if (n.Has("text") && n.Has("hex")) n.Fail("at most one of \"text\", \"hex\"");
      if (!n.Has("text") && !n.Has("hex") && !n.Has("at")) n.Fail("an object with \"text\", \"hex\" or \"at\"");
      bool terminated = true;
      n.OptBool("terminated", terminated);
      if (n.Has("terminated") && !n.Has("text")) n.Child("terminated").Fail("no \"terminated\" except with \"text\"");
      if (n.Has("text")) {
        std::string t = n.Child("text").String();
        bytes.assign(t.begin(), t.end());
        if (terminated) bytes.push_back(0);
      } else if (n.Has("hex")) {
        bytes = ReadHex(n.Child("hex"));
      } else {
        has_bytes = false;  // only the address: whatever memory holds there
      }
    }
    if (!n.Has("at")) {
      automatic.push_back({n, bytes, target});
      return;
    }
    Node at = n.Child("at");
    *target = ReadFarPointer(at);
    if (!has_bytes) return;
    const uint32_t start = target->Linear();
    for (const auto &[where, held] : m_.legacy_bios.low_memory) {
      const uint32_t s = where.Linear(), e = s + uint32_t(held.size());
      if (start < e && s < start + bytes.size() && !(s == start && held == bytes))
        at.Fail("an address whose string overlaps no other string of the table");
    }
    m_.legacy_bios.low_memory.push_back({*target, bytes});
  }

  void BbsEntry(const Node &n, BbsEntryDescription &d, uint32_t next_index) {
    n.Object({"index", "type", "priority", "status_flags", "device", "pci", "class", "subclass", "ibv1", "ibv2",
              "manufacturer", "description"});
    if (next_index > 0xFFFE && !n.Has("index")) n.Fail("an \"index\" (the table is full up to 0xFFFE)");
    d.index = uint16_t(next_index);
    if (n.Has("index")) d.index = static_cast<uint16_t>(n.Child("index").Unsigned(0xFFFE));
    testbed::csm::BbsEntrySettings &e = d.entry;
    if (n.Has("type"))
      e.device_type = static_cast<uint16_t>(n.Child("type").NumberOrName(
          {{"floppy", BBS_FLOPPY}, {"harddisk", BBS_HARDDISK}, {"cdrom", BBS_CDROM}, {"pcmcia", BBS_PCMCIA},
           {"usb", BBS_USB}, {"network", BBS_EMBED_NETWORK}, {"bev", BBS_BEV_DEVICE}, {"unknown", BBS_UNKNOWN}},
          0xFFFF));
    if (n.Has("priority"))
      e.boot_priority = static_cast<uint16_t>(n.Child("priority").NumberOrName(
          {{"unprioritized", BBS_UNPRIORITIZED_ENTRY}, {"lowest", BBS_LOWEST_PRIORITY},
           {"do_not_boot", BBS_DO_NOT_BOOT_FROM}, {"ignore", BBS_IGNORE_ENTRY}},
          0xFFFF));
    n.Opt("status_flags", e.status_flags, 0xFFFF);
    if (n.Has("device") && n.Has("pci")) n.Fail("at most one of \"device\" (a device's id) and \"pci\" (numbers)");
    if (n.Has("device")) {
      Node dev = n.Child("device");
      d.device = DeviceRef(dev);
      d.device_name = dev.String();
      std::optional<PciLocation> l = m_.devices->PciLocationOf(d.device);
      if (!l) dev.Fail("the \"id\" of a PCI device or of a device behind a PCI controller");
      e.bus = l->bus, e.device = l->device, e.function = l->function;
      e.class_code = l->class_code[0], e.sub_class = l->class_code[1];
    }
    if (n.Has("pci")) {
      Node pci = n.Child("pci");
      pci.Object({"bus", "device", "function"});
      pci.Opt("bus", e.bus, 0xFFFFFFFF);
      pci.Opt("device", e.device, 0xFFFFFFFF);
      pci.Opt("function", e.function, 0xFFFFFFFF);
    }
    n.Opt("class", e.class_code, 0xFF);
    n.Opt("subclass", e.sub_class, 0xFF);
    n.Opt("ibv1", e.ibv1, 0xFFFFFFFF);
    n.Opt("ibv2", e.ibv2, 0xFFFFFFFF);
  }

  void Variables(const Node &n) {
    for (const Node &v : n.Items()) m_.variables.push_back(Variable(v));
  }

  testbed::Variable Variable(const Node &v) {
    v.Object({"name", "guid", "attributes", "hex", "ascii", "ucs2", "u16"});
    if (!v.Has("name")) v.Fail("an object with \"name\"");
    testbed::Variable out{v.Child("name").Text(), gEfiGlobalVariableGuid, 7, {}};
    if (out.name.empty()) v.Child("name").Fail("a variable name that is not empty");
    if (v.Has("guid")) out.guid = ReadGuid(v.Child("guid"));
    v.Opt("attributes", out.attributes, 0x7F);
    out.data = ReadValue(v);
    // The store loader's rule: what a description puts into the store, a saved store holds.
    if (const std::string problem = testbed::VariableStore::StoredVariableProblem(out.attributes, out.data.size());
        !problem.empty())
      v.Fail("a variable a store can hold, not one with " + problem);
    return out;
  }

  void Companions(const Node &n) {
    n.Object({"boot_device_database", "start_gate", "setup_question_registry", "string_registry",
              "legacy_boot_support", "feature_query", "boot_mode"});
    CompanionSettings &c = m_.companions;
    n.OptBool("start_gate", c.start_gate);
    n.OptBool("setup_question_registry", c.setup_question_registry);
    n.OptBool("string_registry", c.string_registry);
    n.OptBool("legacy_boot_support", c.legacy_boot_support);
    if (n.Has("feature_query")) c.feature_query = n.Child("feature_query").Bool();
    if (n.Has("boot_mode")) c.boot_mode = static_cast<uint32_t>(n.Child("boot_mode").Unsigned(0xFFFFFFFF));
    if (n.Has("boot_device_database")) {
      Node db = n.Child("boot_device_database");
      if (db.J().is_boolean()) {
        c.boot_device_database = db.Bool();
      } else {
        db.Object({"uefi", "legacy"});
        if (db.Has("uefi"))
          for (const Node &d : db.Child("uefi").Items()) c.uefi_devices.push_back(DatabaseDevice(d));
        if (db.Has("legacy"))
          for (const Node &d : db.Child("legacy").Items()) c.legacy_devices.push_back(DatabaseDevice(d));
      }
    }
  }

  testbed::BootDevice DatabaseDevice(const Node &n) {
    n.Object({"key", "number", "device", "path_hex", "class", "enabled", "present", "category", "instance", "sort_key"});
    testbed::BootDevice d;
    n.Opt("key", d.key, ~0ull);
    n.Opt("number", d.number, 0xFFFF);
    n.Opt("class", d.device_class, 0xFF);
    n.Opt("enabled", d.enabled, 1);
    n.Opt("present", d.present, 1);
    n.Opt("instance", d.instance, 0xFFFF);
    n.Opt("sort_key", d.sort_key, ~0ull);
    n.OptText("category", d.category_text);
    if (n.Has("path_hex")) d.device_path = ReadHex(n.Child("path_hex"));
    if (n.Has("device")) d.device_path = PathOf(DeviceRef(n.Child("device")));
    return d;
  }

  // Paths exist only while the model is attached to a boot: attach it once to a scratch
  // firmware with everything plugged and connected, and keep every device's path.
  Bytes PathOf(DeviceId id) {
    if (paths_.empty()) {
      std::vector<bool> plugged;
      for (DeviceId d = 0; d < m_.devices->DeviceCount(); ++d) {
        plugged.push_back(m_.devices->Plugged(d));
        m_.devices->Plug(d);
      }
      {
        testbed::Firmware fw;
        m_.devices->Attach(fw, {.connect_all = true});
        // Deferred drivers and devices have their paths too, as after the dispatcher ran.
        if (fw.dispatch && fw.dispatch() == EFI_SUCCESS)
          for (EFI_HANDLE h : fw.Protocols().Handles())
            if (fw.Protocols().IsHandle(h)) fw.Protocols().ConnectController(h, nullptr, nullptr, TRUE);
        for (DeviceId d = 0; d < m_.devices->DeviceCount(); ++d) paths_[d] = m_.devices->DevicePath(d);
        m_.devices->Detach();
      }
      for (DeviceId d = 0; d < plugged.size(); ++d)
        if (!plugged[d]) m_.devices->Unplug(d);
    }
    return paths_[id];
  }

  DeviceId DeviceRef(const Node &n) {
    std::string name = n.String();
    auto it = m_.ids.find(name);
    if (it == m_.ids.end()) n.Fail("the \"id\" of a device of the machine");
    return it->second;
  }

  void Smbios(const Node &n) {
    n.Object({"smbios", "hii", "pcd", "platform_services", "platform_uuid", "language_index", "pcd_values",
              "manufacturing", "flash"});
    SmbiosSources &s = m_.smbios;
    n.OptBool("smbios", s.smbios);
    n.OptBool("hii", s.hii);
    n.OptBool("pcd", s.pcd);
    n.OptBool("platform_services", s.platform_services);
    if (n.Has("platform_uuid")) {
      EFI_GUID g = ReadGuid(n.Child("platform_uuid"));
      std::memcpy(s.platform_uuid.data(), &g, 16);
    }
    if (n.Has("language_index")) {
      Node li = n.Child("language_index");
      if (li.J().is_null()) s.language_index.reset();
      else s.language_index = static_cast<uint8_t>(li.Unsigned(0xFF));
    }
    if (n.Has("pcd_values")) {
      Node pv = n.Child("pcd_values");
      if (!pv.J().is_object()) pv.Fail("an object of token numbers and values");
      for (auto it = pv.J().begin(); it != pv.J().end(); ++it) {
        Node v = pv.Child(it.key());
        char *end = nullptr;
        unsigned long long token = std::strtoull(it.key().c_str(), &end, 10);
        if (it.key().empty() || *end) v.Fail("a decimal token number as the key");
        s.pcd_values[token] = v.Unsigned(~0ull);
      }
    }
    if (n.Has("manufacturing")) Manufacturing(n.Child("manufacturing"));
    if (n.Has("flash")) {
      Node f = n.Child("flash");
      f.Object({"firmware_name", "year", "month", "day", "major", "minor", "build", "leading"});
      testbed::FlashInfoBlock b;
      f.OptString("firmware_name", b.firmware_name);
      f.Opt("year", b.release_year, 9999);
      f.Opt("month", b.release_month, 12);
      f.Opt("day", b.release_day, 31);
      f.Opt("major", b.major_version, 0xFFFF);
      f.Opt("minor", b.minor_version, 0xFFFF);
      f.Opt("build", b.build_number, 0xFFFF);
      f.Opt("leading", b.leading_version, 0xFFFF);
      s.flash = b;
    }
  }

  // QX_MUD laid out field by field, each text cut to its field.
  void Manufacturing(const Node &n) {
    n.Object({"system_serial", "sku", "family", "baseboard_serial", "product", "uuid"});
    std::vector<uint8_t> mud(390, 0);
    auto put = [&](const char *key, size_t offset, size_t chars) {
      if (!n.Has(key)) return;
      std::u16string t = n.Child(key).Text();
      if (t.size() > chars) n.Child(key).Fail("at most " + std::to_string(chars) + " characters");
      std::vector<uint8_t> b = Ucs2Bytes(t, false);
      std::copy(b.begin(), b.end(), mud.begin() + offset);
    };
    put("system_serial", 0, 33);
    put("sku", 66, 49);
    put("family", 164, 49);
    put("baseboard_serial", 262, 15);
    put("product", 292, 41);
    std::fill(mud.begin() + 374, mud.end(), 0xFF);
    if (n.Has("uuid")) {
      EFI_GUID g = ReadGuid(n.Child("uuid"));
      std::memcpy(mud.data() + 374, &g, 16);
    }
    m_.variables.push_back({u"QX_MUD", gManufacturingVariableGuid, 7, mud});
  }

  void Root(const Node &n) {
    n.Object({"name", "about", "root_bridges", "firmware_volumes", "ram_disks", "drivers", "legacy_bios", "connect_all",
              "cmos_eb", "companions", "smbios", "boot_options", "boot_order", "variables", "hang_limit_us", "scenario"});
    m_.name = n.Has("name") ? n.Child("name").String() : std::string();
    n.OptString("about", m_.about);
    n.OptBool("connect_all", m_.connect_all);
    if (n.Has("hang_limit_us")) m_.hang_limit_ns = n.Child("hang_limit_us").Unsigned(3600000000ull) * 1000;
    if (n.Has("cmos_eb")) m_.cmos_eb = static_cast<uint8_t>(n.Child("cmos_eb").Unsigned(0xFF));
    if (n.Has("root_bridges")) {
      for (const Node &rb : n.Child("root_bridges").Items()) {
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
    if (n.Has("firmware_volumes"))
      for (const Node &fv : n.Child("firmware_volumes").Items()) FirmwareVolume(fv);
    if (n.Has("ram_disks"))
      for (const Node &rd : n.Child("ram_disks").Items()) RamDisk(rd);
    if (n.Has("drivers")) Drivers(n.Child("drivers"));
    if (n.Has("legacy_bios")) LegacyBios(n.Child("legacy_bios"));
    if (n.Has("companions")) Companions(n.Child("companions"));
    if (n.Has("smbios")) Smbios(n.Child("smbios"));
    if (n.Has("boot_options"))
      for (const Node &o : n.Child("boot_options").Items()) {
        Event e = BootOptionEvent(o, false);
        m_.variables.push_back({e.name, e.guid, e.attributes, e.data});
      }
    if (n.Has("boot_order")) {
      std::vector<uint8_t> order;
      for (const Node &i : n.Child("boot_order").Items()) {
        uint16_t v = static_cast<uint16_t>(i.Unsigned(0xFFFF));
        order.push_back(uint8_t(v));
        order.push_back(uint8_t(v >> 8));
      }
      m_.variables.push_back({u"BootOrder", gEfiGlobalVariableGuid, 7, order});
    }
    if (n.Has("variables")) Variables(n.Child("variables"));
    if (n.Has("scenario")) m_.scenario = ReadScenario(n.Child("scenario"));
  }

  Scenario ReadScenario(const Node &n) {
    n.Object({"boots"});
    Scenario sc;
    if (!n.Has("boots")) n.Fail("an object with \"boots\"");
    for (const Node &b : n.Child("boots").Items()) {
      b.Object({"events"});
      BootStep step;
      if (b.Has("events"))
        for (const Node &e : b.Child("events").Items()) step.events.push_back(ReadEvent(e));
      sc.boots.push_back(std::move(step));
    }
    return sc;
  }

  // A Boot#### load option: attributes, path size, description, path, optional data.
  Event BootOptionEvent(const Node &n, bool with_event) {
    if (with_event)
      n.Object({"event", "number", "description", "device", "partition", "path_hex", "file", "active", "optional_hex"});
    else
      n.Object({"number", "description", "device", "partition", "path_hex", "file", "active", "optional_hex"});
    Event e;
    if (!n.Has("number") || !n.Has("description")) n.Fail("an object with \"number\" and \"description\"");
    uint16_t num = static_cast<uint16_t>(n.Child("number").Unsigned(0xFFFF));
    std::vector<uint8_t> path;
    if (n.Has("device")) {
      path = PathOf(DeviceRef(n.Child("device")));
      path.resize(path.size() >= 4 ? path.size() - 4 : 0);  // the end node comes last
      if (n.Has("partition")) {
        DeviceId disk = DeviceRef(n.Child("device"));
        const PartitionTableSettings &t = m_.devices->Partitions(disk);
        size_t index = n.Child("partition").Unsigned(128);
        if (index == 0 || index > t.partitions.size() || t.scheme == PartitionScheme::None)
          n.Child("partition").Fail("the number of a partition of the disk, from 1");
        const PartitionSettings &p = t.partitions[index - 1];
        Bytes hd = t.scheme == PartitionScheme::Gpt
                       ? node::HardDriveGpt(uint32_t(index), p.start_lba, p.block_count, p.unique_guid)
                       : node::HardDriveMbr(uint32_t(index), p.start_lba, p.block_count, t.mbr_signature);
        path.insert(path.end(), hd.begin(), hd.end());
      }
    }
    if (n.Has("path_hex")) path = ReadHex(n.Child("path_hex"));
    if (n.Has("file")) {
      std::vector<uint8_t> f = Ucs2Bytes(n.Child("file").Text(), true);
      uint16_t len = static_cast<uint16_t>(4 + f.size());
      path.insert(path.end(), {0x04, 0x04, uint8_t(len), uint8_t(len >> 8)});
      path.insert(path.end(), f.begin(), f.end());
    }
    if (!n.Has("path_hex")) path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
    bool active = true;
    n.OptBool("active", active);
    std::vector<uint8_t> d;
    uint32_t attr = active ? 1 : 0;
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(attr >> (8 * i)));
    d.push_back(uint8_t(path.size()));
    d.push_back(uint8_t(path.size() >> 8));
    std::vector<uint8_t> desc = Ucs2Bytes(n.Child("description").Text(), true);
    d.insert(d.end(), desc.begin(), desc.end());
    d.insert(d.end(), path.begin(), path.end());
    if (n.Has("optional_hex")) {
      std::vector<uint8_t> o = ReadHex(n.Child("optional_hex"));
      d.insert(d.end(), o.begin(), o.end());
    }
    char name[16];
    std::snprintf(name, sizeof name, "Boot%04X", num);
    e.kind = EventKind::BootOption;
    e.name = std::u16string(name, name + std::strlen(name));
    e.guid = gEfiGlobalVariableGuid, e.data = d;
    e.what = std::string("the OS writes ") + name + " \"" + n.Child("description").String() + "\"";
    return e;
  }

  Event ReadEvent(const Node &n) {
    if (!n.Has("event")) n.Fail("an object with \"event\"");
    std::string kind = n.Child("event").OneOf({"plug", "unplug", "set_variable", "delete_variable", "boot_next",
                                                "boot_option", "garbage", "pending_reorder", "power_cut",
                                                "fail_write", "store_full", "fail_alloc"});
    Event e;
    if (kind == "plug" || kind == "unplug") {
      n.Object({"event", "device"});
      if (!n.Has("device")) n.Fail("\"device\": the id of a device");
      e.kind = kind == "plug" ? EventKind::Plug : EventKind::Unplug;
      e.device = DeviceRef(n.Child("device"));
      e.what = kind + " " + n.Child("device").String();
    } else if (kind == "set_variable") {
      n.Object({"event", "name", "guid", "attributes", "hex", "ascii", "ucs2", "u16"});
      json copy = n.J();
      copy.erase("event");
      Node inner(file(), copy, n.Path());
      testbed::Variable v = Variable(inner);
      e.kind = EventKind::SetVariable;
      e.name = v.name, e.guid = v.guid, e.attributes = v.attributes, e.data = v.data;
      e.what = "the OS writes " + Narrow(v.name) + " (" + std::to_string(v.data.size()) + " bytes)";
    } else if (kind == "delete_variable") {
      n.Object({"event", "name", "guid"});
      if (!n.Has("name")) n.Fail("an object with \"name\"");
      e.kind = EventKind::DeleteVariable;
      e.name = n.Child("name").Text();
      e.guid = n.Has("guid") ? ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
      e.what = "the OS deletes " + Narrow(e.name);
    } else if (kind == "boot_next") {
      n.Object({"event", "number"});
      if (!n.Has("number")) n.Fail("\"number\": the Boot#### number");
      uint16_t v = static_cast<uint16_t>(n.Child("number").Unsigned(0xFFFF));
      e.kind = EventKind::BootNext;
      e.name = u"BootNext", e.guid = gEfiGlobalVariableGuid, e.data = {uint8_t(v), uint8_t(v >> 8)};
      char buf[48];
      std::snprintf(buf, sizeof buf, "the OS writes BootNext = %04X", v);
      e.what = buf;
    } else if (kind == "boot_option") {
      e = BootOptionEvent(n, true);
    } else if (kind == "garbage") {
      n.Object({"event", "name", "guid", "size", "seed"});
      if (!n.Has("name") || !n.Has("size")) n.Fail("an object with \"name\" and \"size\"");
      e.kind = EventKind::Garbage;
      e.name = n.Child("name").Text();
      e.guid = n.Has("guid") ? ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
      size_t size = n.Child("size").Unsigned(32768);
      uint32_t seed = 1;
      n.Opt("seed", seed, 0xFFFFFFFF);
      // A fixed generator, so a scenario's report is the same at every run.
      for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        e.data.push_back(uint8_t(seed >> 16));
      }
      e.what = "the OS writes " + std::to_string(size) + " bytes of garbage into " + Narrow(e.name);
    } else if (kind == "pending_reorder") {
      n.Object({"event", "record", "items", "positions", "quick_path"});
      if (!n.Has("positions")) n.Fail("\"positions\": the 1-based places of the new order");
      e.kind = EventKind::PendingReorder;
      e.legacy = n.Has("record") && n.Child("record").OneOf({"uefi", "legacy"}) == "legacy";
      for (const Node &p : n.Child("positions").Items()) e.positions.push_back(static_cast<uint8_t>(p.Unsigned(0xFF)));
      if (e.positions.size() > 25) n.Child("positions").Fail("at most 25 positions");
      if (n.Has("items")) {
        for (const Node &p : n.Child("items").Items()) e.items.push_back(static_cast<uint16_t>(p.Unsigned(0xFFFF)));
        if (e.items.size() != e.positions.size()) n.Child("items").Fail("as many items as positions");
      }
      n.OptBool("quick_path", e.quick_path);
      e.what = std::string("setup saved a reorder of ") + (e.legacy ? "QX_LegacyBootOrder" : "QX_UefiBootOrder") +
               (e.quick_path ? " with the quick-path bit" : "");
    } else if (kind == "power_cut" || kind == "fail_write") {
      n.Object({"event", "write"});
      if (!n.Has("write")) n.Fail("\"write\": which write of the boot (1 is the first)");
      e.kind = kind == "power_cut" ? EventKind::PowerCut : EventKind::FailWrite;
      e.count = n.Child("write").Unsigned(1000000);
      if (e.count == 0) n.Child("write").Fail("a write number from 1");
      e.what = (kind == "power_cut" ? "power cut at write " : "write fails: ") + std::to_string(e.count);
    } else if (kind == "fail_alloc") {
      n.Object({"event", "allocation"});
      if (!n.Has("allocation")) n.Fail("\"allocation\": which pool allocation of the boot (1 is the first)");
      e.kind = EventKind::FailAlloc;
      e.count = n.Child("allocation").Unsigned(100000000);
      if (e.count == 0) n.Child("allocation").Fail("an allocation number from 1");
      e.what = "pool allocation " + std::to_string(e.count) + " fails";
    } else {
      n.Object({"event"});
      e.kind = EventKind::StoreFull;
      e.what = "the variable store is full";
    }
    return e;
  }

  const std::string &file() const { return m_.file; }

  static std::string Narrow(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
  }

 private:
  MachineDescription &m_;
  std::map<DeviceId, Bytes> paths_;
};

json ParseJson(const std::string &file, const std::string &text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error &e) {
    throw DescriptionError(file, "", std::string("JSON text (") + e.what() + ")");
  }
}

std::string ReadFile(const std::string &path) {
  // A directory opens and reads as empty; name it for what it is.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw DescriptionError(path, "", "a file, not a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DescriptionError(path, "", "a file that can be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

MachineDescription ParseMachine(const std::string &file, const std::string &text) {
  MachineDescription m;
  m.file = file;
  json j = ParseJson(file, text);
  Reader(m).Root(Node(m.file, j, ""));
  return m;
}

MachineDescription LoadMachine(const std::string &path) { return ParseMachine(path, ReadFile(path)); }

Scenario LoadScenario(const std::string &path, const MachineDescription &machine) {
  std::string text = ReadFile(path);
  json j = ParseJson(path, text);
  // The reader needs the machine's device names; it adds nothing to the machine.
  MachineDescription &m = const_cast<MachineDescription &>(machine);
  std::string saved = m.file;
  m.file = path;
  try {
    Scenario s = Reader(m).ReadScenario(Node(m.file, j, ""));
    m.file = saved;
    return s;
  } catch (...) {
    m.file = saved;
    throw;
  }
}

}  // namespace bootsim
