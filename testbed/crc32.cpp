/*
 * Computes the reflected CRC-32 from a 256-entry table built on first use, seals firmware table
 * headers with it, and narrows CHAR16 names to ASCII.
 */
#include <array>

#include "testbed/service_tables.h"

namespace testbed {

uint32_t Crc32(const void *data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void SealTableHeader(EFI_TABLE_HEADER &header) {
  // The field lies inside the HeaderSize bytes being summed, so it must be zero while the sum is
  // taken.
  header.CRC32 = 0;
  header.CRC32 = Crc32(&header, header.HeaderSize);
}

std::string NarrowName(const CHAR16 *name) {
  if (!name) return "(null)";
  std::string out;
  for (size_t i = 0; name[i] != 0 && i < 256; ++i) out.push_back(name[i] < 0x80 ? static_cast<char>(name[i]) : '?');
  return out;
}

}  // namespace testbed
