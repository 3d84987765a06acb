/*
 * Writes the flash information block into the machine's mapped memory: filler first, then the name
 * and version fields at fixed offsets over it.
 */
#include "testbed/smbios/flash_info_block.h"

#include <algorithm>
#include <cstring>

namespace testbed {

namespace {

template <typename T>
void Put(std::span<uint8_t> bytes, size_t offset, T value) {
  // The field's type sets the width: the uint32_t year takes 0x250 to 0x253.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

void FlashInfoBlock::MapInto(HardwareModel &hardware) const {
  hardware.UnmapMemory(kAddress);
  std::span<uint8_t> bytes = hardware.MapMemory(kAddress, kSize);
  std::fill(bytes.begin(), bytes.end(), filler);
  // Zeroes all 16 bytes so that a shorter name is padded with zeros, not filler.
  std::memset(bytes.data() + 0x240, 0, 16);
  std::memcpy(bytes.data() + 0x240, firmware_name.data(), std::min<size_t>(firmware_name.size(), 16));
  Put(bytes, 0x250, release_year);
  Put(bytes, 0x254, release_month);
  Put(bytes, 0x256, release_day);
  Put(bytes, 0x258, major_version);
  Put(bytes, 0x25A, minor_version);
  Put(bytes, 0x25C, build_number);
  Put(bytes, 0x25E, leading_version);
}

}  // namespace testbed
