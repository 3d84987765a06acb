// Bytes, UCS-2 text and device path nodes as every area's tests write and read them. Nodes the
// testbed builds for its device models (testbed/devices/path_nodes.h) are taken from there;
// this header adds what only tests need: any node spelled out, nodes with a lying length,
// BBS nodes, and texts narrowed for comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uefi_types.h"
#include "testbed/devices/path_nodes.h"

namespace test_bytes {

using testbed::devices::Bytes;

// ---- bytes ----

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}
inline Bytes Cat(const std::vector<Bytes> &Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

inline Bytes Le16(uint16_t V) { return {uint8_t(V), uint8_t(V >> 8)}; }
inline Bytes Le32(uint32_t V) { return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}; }
inline Bytes Le64(uint64_t V) { return Cat({Le32(uint32_t(V)), Le32(uint32_t(V >> 32))}); }
inline Bytes Zeros(size_t Count) { return Bytes(Count, 0); }

inline Bytes BytesOf(const void *Data, size_t Size) {
  const auto *Start = static_cast<const uint8_t *>(Data);
  return Bytes(Start, Start + Size);
}
inline Bytes GuidBytes(const EFI_GUID &Guid) { return BytesOf(&Guid, sizeof Guid); }
inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// ---- text ----

// The characters' bytes, with a NUL unless told otherwise.
inline Bytes Ascii(std::string_view Text, bool Terminated = true) {
  Bytes Out(Text.begin(), Text.end());
  if (Terminated) Out.push_back(0);
  return Out;
}

// Each byte one character (a Latin-1 reading).
inline std::u16string Wide(std::string_view Text) {
  std::u16string Out;
  for (char C : Text) Out.push_back(char16_t(uint8_t(C)));
  return Out;
}

// UCS-2 bytes (little endian) of a text, with its terminator unless told otherwise.
inline Bytes Ucs2(std::u16string_view Text, bool Terminated = true) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back(uint8_t(C));
    Out.push_back(uint8_t(C >> 8));
  }
  if (Terminated) Out.insert(Out.end(), {0, 0});
  return Out;
}
inline Bytes Ucs2(std::string_view Text, bool Terminated = true) { return Ucs2(Wide(Text), Terminated); }

// A UCS-2 text read back for comparison: ASCII kept, any other character '?'. A null text
// reads as `IfNull`.
inline std::string Narrow(const CHAR16 *Text, const char *IfNull = "") {
  if (!Text) return IfNull;
  std::string Out;
  for (; *Text; ++Text) Out.push_back(*Text < 0x80 ? char(*Text) : '?');
  return Out;
}
inline std::string Narrow(const std::u16string &Text) { return Narrow(Text.c_str()); }

// The same with every character below 0x100 kept as that byte (a Latin-1 reading).
inline std::string NarrowLatin1(const CHAR16 *Text) {
  std::string Out;
  for (; Text && *Text; ++Text) Out.push_back(*Text < 0x100 ? char(*Text) : '?');
  return Out;
}

// Every character made visible: ASCII kept, any other written \uXXXX (NULs included).
inline std::string Escaped(std::u16string_view Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += char(C);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04X", unsigned(C));
      Out += Escape;
    }
  }
  return Out;
}

// A UCS-2 text as it is; `IfNull` for none.
inline std::u16string Text(const CHAR16 *String, const char16_t *IfNull = u"<null>") {
  return String ? std::u16string(String) : std::u16string(IfNull);
}

// ---- device path nodes ----

namespace node = testbed::devices::node;
using testbed::devices::AsDevicePath;
using testbed::devices::DevicePath;
using testbed::devices::PathBytes;
using testbed::devices::WithoutEnd;

inline const Bytes kEnd = node::End();
inline const Bytes kEndInstance = node::EndInstance();

// A node whose length field says `Length`, whatever the data.
inline Bytes RawNode(uint8_t Type, uint8_t SubType, uint16_t Length, const Bytes &Data = {}) {
  return Cat({{Type, SubType}, Le16(Length), Data});
}
// Any node: the header with the data's length plus 4, then the data.
inline Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Data = {}) {
  return RawNode(Type, SubType, uint16_t(Data.size() + 4), Data);
}

// A BBS node: device type, status flags, the description in ASCII with its NUL.
inline Bytes BbsNode(uint16_t DeviceType, uint16_t StatusFlags, std::string_view Description) {
  return Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({Le16(DeviceType), Le16(StatusFlags), Ascii(Description)}));
}

}  // namespace test_bytes
