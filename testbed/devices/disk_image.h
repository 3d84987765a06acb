// A disk's bytes, held sparsely (blocks never written read as zeros), and its partition
// tables: written as real MBR and GPT bytes, and found again by reading those bytes, as a
// firmware partition driver does.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/uefi_types.h"
#include "testbed/devices/settings.h"

namespace testbed::devices {

class DiskImage {
 public:
  DiskImage(uint32_t block_size, uint64_t block_count);

  uint32_t BlockSize() const { return block_size_; }
  uint64_t BlockCount() const { return block_count_; }
  // Byte access; out-of-range bytes are not read or written (the call returns false).
  bool Read(uint64_t offset, std::span<uint8_t> out) const;
  bool Write(uint64_t offset, std::span<const uint8_t> in);
  std::vector<uint8_t> Bytes(uint64_t offset, size_t size) const;
  std::vector<uint8_t> Block(uint64_t lba) const { return Bytes(lba * block_size_, block_size_); }
  // Blocks that hold data (written at least once).
  size_t StoredBlocks() const { return blocks_.size(); }

 private:
  uint32_t block_size_;
  uint64_t block_count_;
  std::map<uint64_t, std::vector<uint8_t>> blocks_;
};

// The EFI system partition type and the value that marks an unused GPT entry.
inline constexpr EFI_GUID kEspTypeGuid =
    EFI_GUID_INIT(0xC12A7328, 0xF81F, 0x11D2, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B);

// Writes the table: an MBR in block 0, or a protective MBR, the primary GPT header and
// entries from block 1 and their backup at the end of the disk. GUIDs left zero are filled
// from `disk_seed` (deterministic). Throws std::invalid_argument for a table that does not
// fit the disk (partition outside the usable blocks, overlaps, too many entries).
void WritePartitionTable(DiskImage &disk, PartitionTableSettings &table, uint64_t disk_seed);

// A partition found in a disk's table.
struct FoundPartition {
  PartitionScheme scheme = PartitionScheme::None;
  uint32_t number = 0;  // MBR: slot + 1; GPT: entry index + 1
  uint64_t start = 0;   // first block
  uint64_t blocks = 0;
  uint32_t mbr_signature = 0;  // MBR
  uint8_t mbr_type = 0;        // MBR
  EFI_GUID type_guid{};        // GPT
  EFI_GUID unique_guid{};      // GPT
};

struct FoundTable {
  PartitionScheme scheme = PartitionScheme::None;  // None: no valid table
  bool used_backup_gpt = false;  // the primary GPT header or its entries were invalid
  std::vector<FoundPartition> partitions;
};

// Reads the table as the partition driver does: a valid MBR (boot signature, entries inside
// the disk and not overlapping) gives its primary partitions; a protective entry (type 0xEE)
// sends it to the GPT, primary header first (signature, header CRC, its own LBA, entry
// array CRC), the backup header when the primary fails. Extended partitions (types 0x05, 0x0F,
// 0x85) are skipped: neither they nor their logical partitions are found.
FoundTable ReadPartitionTable(const DiskImage &disk);

// GPT CRC32 (the same as the firmware's CalculateCrc32).
uint32_t GptCrc32(const void *data, size_t size);

}  // namespace testbed::devices
