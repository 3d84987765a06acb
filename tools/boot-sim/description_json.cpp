/*
 * Turns the values of a description into the types the firmware side uses: GUIDs, byte strings and
 * statuses. The readers that take a Node report bad input through Node::Fail, which throws, so a
 * caller gets either a complete value or an exception with the path. ReadValue picks one of the
 * value forms and relies on ReadHex and Ucs2Bytes for two of them.
 */
#include "tools/boot-sim/description_json.h"

#include "testbed/firmware.h"
#include "tools/boot-sim/guids.h"

namespace bootsim::reading {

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
    // strtoul stops at a bad second digit, leaving *end set, but it would accept a sign or space
    // in front; the isxdigit test refuses pairs such as "+5".
    if (*end || !isxdigit(static_cast<unsigned char>(pair[0]))) n.Fail("hexadecimal bytes");
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> Ucs2Bytes(const std::u16string &t, bool terminated) {
  std::vector<uint8_t> out;
  for (char16_t c : t) {
    // Low byte first, so U+0041 gives 41 00.
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

std::vector<uint8_t> ReadValue(const Node &n) {
  // Has is false on a node that is not an object, so such a node counts 0 and fails here too.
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

EFI_STATUS ReadStatus(const Node &n) {
  if (n.J().is_string()) {
    const std::string s = n.J().get<std::string>();
    if (s == "EFI_SUCCESS") return EFI_SUCCESS;
    // Searches the names backwards from the codes, trying the error form before the plain one,
    // which covers warnings. "EFI_NOT_FOUND" matches at code 14 as an error.
    for (UINTN code = 1; code < 64 && s.rfind("EFI_", 0) == 0; ++code) {
      if (testbed::StatusName(EFIERR(code)) == s) return EFIERR(code);
      if (testbed::StatusName(code) == s) return code;
    }
  }
  n.Fail("an EFI status name, \"EFI_SUCCESS\" or one such as \"EFI_NOT_FOUND\"");
}

std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

}  // namespace bootsim::reading
