// The flash information block of the maker's firmware image, mapped as physical memory
// of the machine at 0xFFD0B000.
#pragma once

#include <cstdint>
#include <string>

#include "testbed/hardware_model.h"

namespace testbed {

struct FlashInfoBlock {
  static constexpr EFI_PHYSICAL_ADDRESS kAddress = 0xFFD0B000;
  static constexpr size_t kSize = 0x1000;  // the rest of the block is other data

  std::string firmware_name;  // raw bytes at 0x240; up to 16 are placed, no terminator added
  uint32_t release_year = 0;
  uint16_t release_month = 0;
  uint16_t release_day = 0;
  uint16_t major_version = 0;
  uint16_t minor_version = 0;
  uint16_t build_number = 0;
  uint16_t leading_version = 0;
  uint8_t filler = 0;  // every other byte of the block

  // Maps the block into the machine (replacing an earlier mapping) and writes the fields.
  void MapInto(HardwareModel &hardware) const;
};

}  // namespace testbed
