// Media (of drives, namespaces, USB devices), their partitions and volumes; RAM disks.
#include "tools/boot-sim/description_reader.h"

#include <cstdio>
#include <map>

#include "tools/boot-sim/guids.h"

namespace bootsim::reading {

using namespace testbed::devices;

// Reads a file system for a partition, a whole medium or a RAM disk; what is not given keeps the
// defaults of FileSystemSettings.
FileSystemSettings Reader::Volume(const Node &n) {
  n.Object({"label", "files", "cluster_size", "time"});
  FileSystemSettings fs;
  n.OptText("label", fs.label);
  if (n.Has("time")) {
    // Every file's times: "2024-05-01 12:30:00".
    Node t = n.Child("time");
    const std::string text = t.J().is_string() ? t.J().get<std::string>() : std::string();
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    // The extra %c catches trailing text: a clean match converts 6 items, while "2024-05-01
    // 12:30:00Z" converts 7 and is refused. The day is compared with 31 whatever the month.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6 || y < 1900 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59)
      t.Fail("a time \"YYYY-MM-DD HH:MM:SS\" from 1900");
    fs.time.Year = uint16_t(y), fs.time.Month = uint8_t(mo), fs.time.Day = uint8_t(d);
    fs.time.Hour = uint8_t(h), fs.time.Minute = uint8_t(mi), fs.time.Second = uint8_t(sec);
  }
  n.Opt("cluster_size", fs.cluster_size, 1u << 24);
  // Opt checks the upper bound alone, so zero needs its own test.
  if (fs.cluster_size == 0) n.Child("cluster_size").Fail("a cluster size from 1");
  if (n.Has("files")) {
    for (const Node &f : n.Child("files").Items()) {
      FileSettings file;
      // A bare string is short for a file with that path and a minimal content; the object form
      // can give the bytes, or mark a directory.
      if (f.J().is_string()) {
        file.path = f.Text();
        file.contents = {'M', 'Z'};  // enough for a reader to see an image's signature
      } else {
        f.Object({"path", "hex", "ascii", "directory", "attributes"});
        if (!f.Has("path")) f.Fail("an object with \"path\"");
        file.path = f.Child("path").Text();
        f.OptBool("directory", file.directory);
        // The items are combined with OR, so ["read_only", "hidden"] gives 0x1 | 0x2 = 0x3.
        // Numbers up to 0x3F are taken as well as names.
        if (f.Has("attributes"))
          for (const Node &a : f.Child("attributes").Items())
            file.attributes |= a.NumberOrName({{"read_only", EFI_FILE_READ_ONLY}, {"hidden", EFI_FILE_HIDDEN},
                                               {"system", EFI_FILE_SYSTEM}, {"archive", EFI_FILE_ARCHIVE}},
                                              0x3F);
        if (f.Has("hex")) file.contents = ReadHex(f.Child("hex"));
        // Replaces the contents from "hex" when both are given; no terminator is added.
        if (f.Has("ascii")) {
          std::string s = f.Child("ascii").String();
          file.contents.assign(s.begin(), s.end());
        }
      }
      // Applies to both forms above. The empty test comes first because path[0] has no character
      // to look at in an empty path.
      if (file.path.empty() || file.path[0] != u'\\') f.Fail("a path from the root, \"\\\\EFI\\\\BOOT\\\\BOOTX64.EFI\"");
      fs.files.push_back(std::move(file));
    }
  }
  return fs;
}

// The caller passes in its own defaults and gets them back with the given keys changed. Drive uses
// this to make ATAPI media removable unless the description says otherwise.
MediaSettings Reader::Media(const Node &n, MediaSettings media) {
  n.Object({"blocks", "block_size", "removable", "present", "read_only", "scheme", "disk_guid", "mbr_signature",
            "partitions", "volume", "media_id", "contents_hex"});
  n.Opt("media_id", media.media_id, 0xFFFFFFFF);
  if (n.Has("contents_hex")) media.contents = ReadHex(n.Child("contents_hex"));
  n.Opt("blocks", media.block_count, 1ull << 48);
  n.Opt("block_size", media.block_size, 65536);
  n.OptBool("removable", media.removable);
  n.OptBool("present", media.present);
  n.OptBool("read_only", media.read_only);
  // Has to be read before the partitions, which are refused while the scheme is None.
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
      // Start and length are both counted in blocks and limited to 2^48; they are not compared
      // here with the size of the medium or with other partitions.
      ps.start_lba = p.Child("start").Unsigned(1ull << 48);
      ps.block_count = p.Child("blocks").Unsigned(1ull << 48);
      if (p.Has("type")) {
        std::string t = p.Child("type").String();
        // "esp" keeps the type that PartitionSettings starts with; any other text must be a GUID
        // or a name ReadGuid knows.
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
  // A file system on the medium itself, read independently of the ones inside partitions.
  if (n.Has("volume")) media.file_system = Volume(n.Child("volume"));
  return media;
}

// RAM disks: no controller; present from the start of a boot (or with the dispatcher).
void Reader::RamDisk(const Node &n) {
  // Collects the settings and adds the disk at the end, so a bad value throws before the device
  // model is changed.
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
    // A value that is not a string skips both the name lookup and the GUID parse and ends in the
    // error below. Unlike ReadGuid, this accepts just the four names above beside a written GUID.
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
  // An explicit 0 passes the upper bound of Opt, so it is refused here.
  if (s.block_size == 0) n.Child("block_size").Fail("a block size from 1");
  n.OptBool("deferred", s.deferred);
  Finish(n, Build(n, [&] { return m_.devices->AddRamDisk(s); }));
}

}  // namespace bootsim::reading
