// The small JSON reader the description files share: a node walked with its path, so that every
// error names the place and what belongs there, and the value forms every section uses.
#pragma once

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "platform/uefi_types.h"
#include "tools/boot-sim/description.h"

namespace bootsim::reading {

using nlohmann::json;

// Holds references to the file name and the JSON value and owns just its path, so the parsed
// document and the name string must outlive all nodes made from them. Copying a node is cheap in
// JSON terms: no subtree is copied.
class Node {
 public:
  Node(const std::string &file, const json &j, std::string path) : file_(file), j_(j), path_(std::move(path)) {}
  const json &J() const { return j_; }
  const std::string &Path() const { return path_; }
  // Being noreturn lets value-returning functions end in a call to it without a return statement.
  [[noreturn]] void Fail(const std::string &expected) const { throw DescriptionError(file_, path_, expected); }

  void Object(std::initializer_list<const char *> keys) const { Object(std::vector<const char *>(keys)); }
  void Object(const std::vector<const char *> &keys) const {
    if (!j_.is_object()) Fail("an object");
    // Copied into strings so that keys are compared by content and not by pointer. An unknown key
    // fails at its own path, so the message points at the misspelled key and lists the accepted
    // ones.
    std::set<std::string> known(keys.begin(), keys.end());
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!known.count(it.key())) {
        std::string list;
        for (const char *k : keys) list += std::string(list.empty() ? "" : ", ") + k;
        Child(it.key()).Fail("one of the keys " + list);
      }
    }
  }
  // False for anything but an object, so optional reads on a wrong type do nothing; it is Object
  // that reports the wrong type.
  bool Has(const char *key) const { return j_.is_object() && j_.contains(key); }
  // A missing key makes at() throw the JSON library's exception instead of a DescriptionError, so
  // check Has first for a key that may be absent.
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
  // Does not throw on a bad value, and writes *out only on success. Negative numbers and fractions
  // are refused, as the JSON library does not store them as unsigned.
  bool TryUnsigned(uint64_t max, uint64_t *out) const {
    uint64_t v = 0;
    if (j_.is_number_unsigned()) {
      v = j_.get<uint64_t>();
    } else if (j_.is_string()) {
      // Hexadecimal is easier to read for addresses and ids: "0x1F".
      std::string s = j_.get<std::string>();
      char *end = nullptr;
      // A digit must follow the prefix because strtoull would otherwise skip spaces or take a sign
      // there. "0x1F" gives 31, while the string "31" is refused.
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || !isxdigit(static_cast<unsigned char>(s[2])))
        return false;
      // strtoull reports overflow through errno but does not clear it on success, so a stale value
      // would refuse good input. Without the check an overflow would yield the largest 64-bit
      // number, which a max of ~0 lets through.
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
    // Collects the names for the error message while looking for a match. A matching name returns
    // its value without a comparison with max.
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
      // Each byte becomes one UTF-16 unit, which is right just for ASCII; UTF-8 sequences are
      // refused, not decoded.
      if (c >= 0x80) Fail("a string of ASCII characters");
      out += char16_t(c);
    }
    return out;
  }
  bool Bool() const {
    if (!j_.is_boolean()) Fail("true or false");
    return j_.get<bool>();
  }
  std::string OneOf(std::initializer_list<const char *> words) const { return OneOf(std::vector<const char *>(words)); }
  std::string OneOf(const std::vector<const char *> &words) const {
    // A value that is not a string is replaced by a word no caller lists, so it ends in the same
    // error as an unknown word.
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
    // The cast narrows silently, so max must fit T, as 0xFFFF does for a 16-bit field. An absent
    // key leaves out as it was, which is how defaults survive.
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
    // The longest text, with the 20 digits of the largest 64-bit number, takes 52 characters and
    // the terminator.
    char buf[64];
    std::snprintf(buf, sizeof buf, "a number from 0 to %llu (or \"0x...\")", static_cast<unsigned long long>(max));
    return buf;
  }
  const std::string &file_;
  const json &j_;
  std::string path_;
};

EFI_GUID ReadGuid(const Node &n);
std::vector<uint8_t> ReadHex(const Node &n);
std::vector<uint8_t> Ucs2Bytes(const std::u16string &t, bool terminated);
// A value given as "hex", "ascii" (no terminator), "ucs2" (terminated) or "u16" numbers.
std::vector<uint8_t> ReadValue(const Node &n);
// Statuses by the names the reports print: "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_WARN_STALE_DATA".
EFI_STATUS ReadStatus(const Node &n);
// ASCII of a text, '?' for the rest.
std::string Narrow(const std::u16string &s);

}  // namespace bootsim::reading
