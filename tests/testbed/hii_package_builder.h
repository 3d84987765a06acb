// HII package lists written byte by byte for tests: string packages with their blocks, forms
// packages of IFR opcodes, and the list around them. Every layout is spelled out here rather
// than taken from the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uefi_types.h"
#include "test_bytes.h"

namespace hii_test {

using namespace test_bytes;

// A package: 24-bit length (header included), type, payload.
inline Bytes Package(uint8_t type, const Bytes &payload) {
  const uint32_t length = uint32_t(payload.size() + 4);
  return Cat({{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), type}, payload});
}

// ---- string packages ----

inline Bytes StringUcs2(const std::u16string &text) { return Cat({{0x14}, Ucs2(text)}); }
inline Bytes StringsUcs2(const std::vector<std::u16string> &texts) {
  Bytes out = Cat({{0x16}, Le16(uint16_t(texts.size()))});
  for (const auto &t : texts) out = Cat({out, Ucs2(t)});
  return out;
}
inline Bytes Skip1(uint8_t count) { return {0x22, count}; }
inline Bytes Duplicate(uint16_t id) { return Cat({{0x20}, Le16(id)}); }

// Header: package header, HdrSize, StringInfoOffset, 16 CHAR16 of language window, the
// language name id, the ASCII tag with its NUL; then the blocks and the end block.
inline Bytes StringPackageBlocks(const std::string &language, const std::vector<Bytes> &blocks,
                                 uint16_t language_name = 0) {
  const uint32_t header = uint32_t(46 + language.size() + 1);
  Bytes payload = Cat({Le32(header), Le32(header), Bytes(32, 0), Le16(language_name)});
  payload.insert(payload.end(), language.begin(), language.end());
  payload.push_back(0);
  for (const Bytes &b : blocks) payload = Cat({payload, b});
  payload.push_back(0x00);  // end block
  return Package(0x04, payload);
}
inline Bytes StringPackage(const std::string &language, const std::vector<std::u16string> &strings) {
  std::vector<Bytes> blocks;
  for (const auto &s : strings) blocks.push_back(StringUcs2(s));
  return StringPackageBlocks(language, blocks);
}

// ---- forms packages and IFR opcodes ----

inline Bytes FormsPackage(const std::vector<Bytes> &opcodes) { return Package(0x02, Cat(opcodes)); }

// Form set with one class GUID (flags 1), opening a scope: 39 bytes.
inline Bytes FormSetOp(const EFI_GUID &guid) {
  const EFI_GUID klass = EFI_GUID_INIT(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E);
  return Cat({{0x0E, 0x80 | 39}, GuidBytes(guid), Le16(2), Le16(3), {0x01}, GuidBytes(klass)});
}
inline Bytes FormOp(uint16_t id) { return Cat({{0x01, 0x80 | 6}, Le16(id), Le16(4)}); }
inline Bytes FormMapOp(uint16_t id) {
  const EFI_GUID method = EFI_GUID_INIT(0xE58809F8, 0xFBC1, 0x48E2, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E);
  return Cat({{0x5D, 0x80 | 22}, Le16(id), Le16(5), GuidBytes(method)});
}
// GUID opcode of the label class 0F0B1735-87A0-4193-B266-538C38AF48CE, extension 0, number.
inline Bytes LabelOp(uint16_t number) {
  return Cat(
      {{0x5F, 21, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00},
       Le16(number)});
}
inline Bytes TextOp(uint16_t prompt, uint16_t help, uint16_t two) {
  return Cat({{0x03, 8}, Le16(prompt), Le16(help), Le16(two)});
}
inline Bytes EndOp() { return {0x29, 0x02}; }

// ---- package lists ----

inline Bytes PackageList(const EFI_GUID &guid, const std::vector<Bytes> &packages) {
  const Bytes body = Cat(packages);
  return Cat({GuidBytes(guid), Le32(uint32_t(20 + body.size() + 4)), body, {4, 0, 0, 0xDF}});
}

// The packages of a list, the end package included.
inline std::vector<Bytes> PackagesIn(const Bytes &list) {
  std::vector<Bytes> out;
  size_t at = 20;
  while (at + 4 <= list.size()) {
    const size_t length = list[at] | list[at + 1] << 8 | list[at + 2] << 16;
    if (length < 4 || at + length > list.size()) break;
    out.emplace_back(list.begin() + long(at), list.begin() + long(at + length));
    at += length;
  }
  return out;
}

}  // namespace hii_test
