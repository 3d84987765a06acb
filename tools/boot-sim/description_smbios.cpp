// The sources of the SMBIOS records: tables, HII, PCD, platform services, manufacturing data,
// the flash information block.
#include "tools/boot-sim/description_reader.h"

#include <cstring>

#include "platform/companions.h"
#include "testbed/smbios/smbios_table.h"

namespace bootsim::reading {

using namespace testbed::devices;

// Fills m_.smbios from the description's SMBIOS section: which sources exist, the platform UUID,
// PCD values by token, the flash block and ready-made records. PlatformRecord turns each described
// record into finished structure bytes and has them checked before they are kept. Manufacturing
// takes another route: it appends a variable to m_.variables, so its data reaches the machine
// through the store and not through m_.smbios.
void Reader::Smbios(const Node &n) {
  n.Object({"smbios", "hii", "pcd", "platform_services", "platform_uuid", "language_index", "pcd_values",
            "manufacturing", "flash", "platform_records"});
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
    // An explicit null clears the index, while leaving the member out keeps the value m_.smbios
    // already has.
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
      // Parsing must stop at the key's end, so "12x" is refused. The empty key needs its own test,
      // because there the parse stops at the terminator too.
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
    // Assigned whenever "flash" is present, so an empty object still gives a block, made of
    // FlashInfoBlock's own initial values.
    s.flash = b;
  }
  if (n.Has("platform_records"))
    for (const Node &r : n.Child("platform_records").Items()) s.platform_records.push_back(PlatformRecord(r));
}

// {"type", "formatted": the bytes after the 4-byte header, in hexadecimal, "strings"}: the
// header's length is counted, its handle is the table's to assign.
std::vector<uint8_t> Reader::PlatformRecord(const Node &n) {
  n.Object({"type", "formatted", "strings"});
  if (!n.Has("type")) n.Fail("an object with a \"type\"");
  const uint8_t type = static_cast<uint8_t>(n.Child("type").Unsigned(0xFF));
  if (type == EFI_SMBIOS_TYPE_END_OF_TABLE) n.Child("type").Fail("a type other than 127 (the table ends itself)");
  std::vector<uint8_t> formatted;
  if (n.Has("formatted")) formatted = ReadHex(n.Child("formatted"));
  // The structure's length is a single byte that counts the 4-byte header too, which leaves at
  // most 251 bytes. An absent "formatted" has size 0 and cannot get here.
  if (formatted.size() > 0xFF - sizeof(EFI_SMBIOS_TABLE_HEADER))
    n.Child("formatted").Fail("at most " + std::to_string(0xFF - sizeof(EFI_SMBIOS_TABLE_HEADER)) + " bytes");
  // Type 1 with formatted bytes 01 02 and the string "A" becomes 01 06 00 00 01 02 41 00 00:
  // length 6, handle 0, then the string, its zero and the set's closing zero.
  std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(sizeof(EFI_SMBIOS_TABLE_HEADER) + formatted.size()), 0, 0};
  bytes.insert(bytes.end(), formatted.begin(), formatted.end());
  size_t count = 0;
  if (n.Has("strings")) {
    for (const Node &t : n.Child("strings").Items()) {
      std::string text = t.String();
      // An empty string, or a zero inside one, would end the set early.
      if (text.empty() || text.find('\0') != std::string::npos) t.Fail("a string, not empty, without zero bytes");
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
      ++count;
    }
  }
  bytes.push_back(0);
  // A structure without strings still ends in two zero bytes; with strings, the last string's own
  // zero is the first of the two.
  if (count == 0) bytes.push_back(0);
  size_t size = 0;
  std::vector<std::string> problems = testbed::CheckSmbiosStructure(bytes.data(), bytes.size(), &size);
  if (!problems.empty()) n.Fail("a sound SMBIOS structure (" + problems.front() + ")");
  return bytes;
}

// QX_MUD laid out field by field, each text cut to its field.
void Reader::Manufacturing(const Node &n) {
  n.Object({"system_serial", "sku", "family", "baseboard_serial", "product", "uuid"});
  std::vector<uint8_t> mud(390, 0);
  // Places one text at a byte offset. A text longer than its field is refused, not shortened,
  // since the copy would otherwise run into the next field; a shorter one leaves zeros behind it.
  auto put = [&](const char *key, size_t offset, size_t chars) {
    if (!n.Has(key)) return;
    std::u16string t = n.Child(key).Text();
    if (t.size() > chars) n.Child(key).Fail("at most " + std::to_string(chars) + " characters");
    std::vector<uint8_t> b = Ucs2Bytes(t, false);
    std::copy(b.begin(), b.end(), mud.begin() + offset);
  };
  // Each offset is the one before plus two bytes per character: 0 + 2 * 33 = 66, 66 + 2 * 49 =
  // 164, and so on to 292 + 2 * 41 = 374, where the 16 UUID bytes complete the 390.
  put("system_serial", 0, 33);
  put("sku", 66, 49);
  put("family", 164, 49);
  put("baseboard_serial", 262, 15);
  put("product", 292, 41);
  // Without a "uuid" the field stays all 0xFF, unlike the absent texts, which stay zero.
  std::fill(mud.begin() + 374, mud.end(), 0xFF);
  if (n.Has("uuid")) {
    EFI_GUID g = ReadGuid(n.Child("uuid"));
    std::memcpy(mud.data() + 374, &g, 16);
  }
  m_.variables.push_back({u"QX_MUD", gManufacturingVariableGuid, 7, mud});
}

}  // namespace bootsim::reading
