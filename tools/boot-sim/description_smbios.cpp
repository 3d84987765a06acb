// The sources of the SMBIOS records: tables, HII, PCD, platform services, manufacturing data,
// the flash information block.
#include "tools/boot-sim/description_reader.h"

#include <cstring>

#include "platform/companions.h"

namespace bootsim::reading {

using namespace testbed::devices;

void Reader::Smbios(const Node &n) {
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
void Reader::Manufacturing(const Node &n) {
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

}  // namespace bootsim::reading
