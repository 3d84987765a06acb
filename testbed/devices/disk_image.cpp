/*
 * Stores a disk's bytes sparsely, block by block, and turns partition settings into MBR or GPT
 * structures and back. Writing validates the layout, fills in GUIDs left zero and builds the
 * sectors in memory before the first disk write, so a rejected table leaves the disk unchanged.
 * Reading starts at block 0: its signature must be present, and a protective entry there sends the
 * reader to the GPT, primary first and then backup. Both directions reach the medium only through
 * the bounds-checked byte access at the top, and they share the field offsets and the CRC.
 */
#include "testbed/devices/disk_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testbed/service_tables.h"

namespace testbed::devices {

// ---- bytes ----

DiskImage::DiskImage(uint32_t block_size, uint64_t block_count) : block_size_(block_size), block_count_(block_count) {
  // The lower limit also rejects zero, which would pass the power-of-two test, and ensures that
  // block 0 can hold a 512-byte MBR.
  if (block_size < 512 || (block_size & (block_size - 1)) != 0)
    throw std::invalid_argument("block size must be a power of two of at least 512");
}

bool DiskImage::Read(uint64_t offset, std::span<uint8_t> out) const {
  const uint64_t total = block_count_ * block_size_;
  // Comparing the size with the room left avoids computing offset + size, which could wrap. An
  // empty read exactly at the end succeeds.
  if (offset > total || out.size() > total - offset) return false;
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = offset + done;
    uint64_t lba = at / block_size_;
    size_t within = static_cast<size_t>(at % block_size_);
    // Each pass stops at a block boundary. With 512-byte blocks, 20 bytes at offset 500 become 12
    // bytes from block 0 and 8 from block 1.
    size_t n = std::min<size_t>(block_size_ - within, out.size() - done);
    auto it = blocks_.find(lba);
    // A block that was never written has no map entry and reads as zeros, without creating one.
    if (it == blocks_.end())
      std::memset(out.data() + done, 0, n);
    else
      std::memcpy(out.data() + done, it->second.data() + within, n);
    done += n;
  }
  return true;
}

bool DiskImage::Write(uint64_t offset, std::span<const uint8_t> in) {
  const uint64_t total = block_count_ * block_size_;
  // The whole range is checked before anything is stored, so a failed write changes nothing.
  if (offset > total || in.size() > total - offset) return false;
  size_t done = 0;
  while (done < in.size()) {
    uint64_t at = offset + done;
    uint64_t lba = at / block_size_;
    size_t within = static_cast<size_t>(at % block_size_);
    size_t n = std::min<size_t>(block_size_ - within, in.size() - done);
    auto &block = blocks_[lba];
    // The map lookup creates an empty vector for a new block. It must get its full size before the
    // copy, and the zeros keep the bytes around a partial write reading as before.
    if (block.empty()) block.assign(block_size_, 0);
    std::memcpy(block.data() + within, in.data() + done, n);
    done += n;
  }
  return true;
}

// An out-of-range request gives an empty vector, so callers detect failure by comparing the size
// with what they asked for.
std::vector<uint8_t> DiskImage::Bytes(uint64_t offset, size_t size) const {
  std::vector<uint8_t> out(size);
  if (!Read(offset, out)) out.clear();
  return out;
}

uint32_t GptCrc32(const void *data, size_t size) { return Crc32(data, size); }

// ---- layouts ----

namespace {

constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrSignatureOffset = 440;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr uint32_t kGptEntries = 128;
constexpr uint32_t kGptEntrySize = 128;
constexpr uint32_t kGptHeaderSize = 92;
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// The top byte is widened to unsigned before the shift, because shifting a value of 0x80 or more
// by 24 would not fit in an int.
uint32_t Get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Get64(const uint8_t *p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A zero GUID means "choose one" in the settings and an unused entry in a GPT read from disk.
bool IsZero(const EFI_GUID &g) {
  static const EFI_GUID zero{};
  return std::memcmp(&g, &zero, sizeof g) == 0;
}

EFI_GUID SeedGuid(uint64_t seed, uint32_t index) {
  // Random-looking, version 4 and variant bits set, the same for the same disk and index.
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + index * 0xBF58476D1CE4E5B9ULL + 0x94D049BB133111EBULL;
  auto next = [&x] {
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD39ULL;
    x ^= x >> 29;
    return x;
  };
  // Each call advances the shared state, so the two halves differ and their order is part of the
  // result.
  uint64_t a = next(), b = next();
  EFI_GUID g;
  g.Data1 = static_cast<uint32_t>(a);
  g.Data2 = static_cast<uint16_t>(a >> 32);
  // Keeps 12 mixed bits and puts version 4 in the top nibble. Data4[0] below likewise keeps 6 bits
  // under the variant bits 10.
  g.Data3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// CHS of an LBA with 255 heads and 63 sectors, as partitioning tools write it.
void PutChs(uint8_t *p, uint64_t lba) {
  uint64_t cylinder = lba / (255 * 63);
  // The cylinder field has 10 bits, so anything beyond 1023 gets the fixed marker FE FF FF and
  // readers must rely on the LBA fields.
  if (cylinder > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  uint32_t head = static_cast<uint32_t>((lba / 63) % 255);
  uint32_t sector = static_cast<uint32_t>(lba % 63) + 1;
  p[0] = static_cast<uint8_t>(head);
  // Cylinder bits 8 and 9 share this byte with the 6-bit sector number. LBA 2048 is cylinder 0,
  // head 32, sector 33, stored as 20 21 00.
  p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<uint8_t>(cylinder);
}

// Start and length are cut to 32 bits here, so callers must pass values that fit; blocks must not
// be zero, since the last block is start + blocks - 1.
void PutMbrEntry(uint8_t *mbr, int slot, bool bootable, uint8_t type, uint64_t start, uint64_t blocks) {
  uint8_t *e = mbr + kMbrEntries + 16 * slot;
  e[0] = bootable ? 0x80 : 0x00;
  PutChs(e + 1, start);
  e[4] = type;
  PutChs(e + 5, start + blocks - 1);
  Put32(e + 8, static_cast<uint32_t>(start));
  Put32(e + 12, static_cast<uint32_t>(blocks));
}

std::string Where(size_t index) { return "partition " + std::to_string(index + 1) + ": "; }

void CheckLayout(const std::vector<PartitionSettings> &parts, uint64_t first, uint64_t last) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartitionSettings &p = parts[i];
    if (p.block_count == 0) throw std::invalid_argument(Where(i) + "no blocks");
    // The order of the tests matters: zero length is already excluded and start_lba is known to be
    // at most last, so neither subtraction wraps. With last 100 and start 90, 11 blocks fit and 12
    // do not.
    if (p.start_lba < first || p.start_lba > last || p.block_count - 1 > last - p.start_lba)
      throw std::invalid_argument(Where(i) + "outside the usable blocks " + std::to_string(first) + ".." +
                                  std::to_string(last));
    for (size_t k = 0; k < i; ++k) {
      const PartitionSettings &q = parts[k];
      // Half-open ranges, so partitions that merely touch are allowed. Both have passed the range
      // check by now.
      if (p.start_lba < q.start_lba + q.block_count && q.start_lba < p.start_lba + p.block_count)
        throw std::invalid_argument(Where(i) + "overlaps partition " + std::to_string(k + 1));
    }
  }
}

// Rounds the 16384-byte entry array up to whole blocks: 32 blocks of 512 bytes, or 4 of 4096.
uint64_t GptEntryBlocks(uint32_t block_size) { return (kGptEntries * kGptEntrySize + block_size - 1) / block_size; }

void WriteGptCopy(DiskImage &disk, const PartitionTableSettings &table, const std::vector<uint8_t> &entries,
                  uint64_t my_lba, uint64_t alternate_lba, uint64_t entry_lba, uint64_t first, uint64_t last) {
  std::vector<uint8_t> h(disk.BlockSize(), 0);
  std::memcpy(h.data(), kGptSignature, 8);
  Put32(&h[8], 0x00010000);
  Put32(&h[12], kGptHeaderSize);
  Put64(&h[24], my_lba);
  Put64(&h[32], alternate_lba);
  Put64(&h[40], first);
  Put64(&h[48], last);
  std::memcpy(&h[56], &table.disk_guid, 16);
  Put64(&h[72], entry_lba);
  Put32(&h[80], kGptEntries);
  Put32(&h[84], kGptEntrySize);
  Put32(&h[88], GptCrc32(entries.data(), entries.size()));
  // Must come last: it covers the other header fields, including the entry array's CRC, and is
  // computed while its own field is still zero.
  Put32(&h[16], GptCrc32(h.data(), kGptHeaderSize));
  disk.Write(my_lba * disk.BlockSize(), h);
  disk.Write(entry_lba * disk.BlockSize(), entries);
}

}  // namespace

// ---- writing ----

void WritePartitionTable(DiskImage &disk, PartitionTableSettings &table, uint64_t disk_seed) {
  const uint64_t count = disk.BlockCount();
  const uint32_t bs = disk.BlockSize();
  if (table.scheme == PartitionScheme::None) {
    if (!table.partitions.empty()) throw std::invalid_argument("partitions given without a partition scheme");
    return;
  }
  std::vector<uint8_t> mbr(std::max<size_t>(bs, 512), 0);
  disk.Read(0, mbr);  // keep boot code the contents may hold
  std::fill(mbr.begin() + kMbrEntries, mbr.begin() + kMbrEntries + 64, 0);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;

  if (table.scheme == PartitionScheme::Mbr) {
    if (table.partitions.size() > 4) throw std::invalid_argument("an MBR holds at most 4 primary partitions");
    // MBR entries hold 32-bit LBAs, so blocks beyond that limit are unusable on a larger disk.
    const uint64_t last = std::min<uint64_t>(count - 1, 0xFFFFFFFFULL);
    CheckLayout(table.partitions, 1, last);
    Put32(&mbr[kMbrSignatureOffset], table.mbr_signature);
    for (size_t i = 0; i < table.partitions.size(); ++i) {
      const PartitionSettings &p = table.partitions[i];
      if (p.mbr_type == 0 || p.mbr_type == kProtectiveType)
        throw std::invalid_argument(Where(i) + "MBR type 0x00 or 0xEE");
      PutMbrEntry(mbr.data(), static_cast<int>(i), p.bootable, p.mbr_type, p.start_lba, p.block_count);
    }
    disk.Write(0, mbr);
    return;
  }

  // GPT.
  const uint64_t entry_blocks = GptEntryBlocks(bs);
  // The minimum leaves one usable block. With 512-byte blocks that is 68: MBR at 0, header at 1,
  // entries at 2 to 33, data at 34, backup entries at 35 to 66 and backup header at 67.
  if (count < 2 * entry_blocks + 4) throw std::invalid_argument("disk too small for a GPT");
  const uint64_t last_lba = count - 1;
  const uint64_t first = 2 + entry_blocks;
  const uint64_t last = last_lba - 1 - entry_blocks;
  if (table.partitions.size() > kGptEntries) throw std::invalid_argument("a GPT holds at most 128 entries here");
  CheckLayout(table.partitions, first, last);
  // This index cannot collide with a partition's, which stays below 128.
  if (IsZero(table.disk_guid)) table.disk_guid = SeedGuid(disk_seed, 0xFFFFFFFFu);

  std::vector<uint8_t> entries(kGptEntries * kGptEntrySize, 0);
  for (size_t i = 0; i < table.partitions.size(); ++i) {
    PartitionSettings &p = table.partitions[i];
    if (IsZero(p.type_guid)) p.type_guid = kEspTypeGuid;
    if (IsZero(p.unique_guid)) p.unique_guid = SeedGuid(disk_seed, static_cast<uint32_t>(i));
    if (p.name.size() > 36) throw std::invalid_argument(Where(i) + "name longer than 36 characters");
    uint8_t *e = &entries[i * kGptEntrySize];
    std::memcpy(e, &p.type_guid, 16);
    std::memcpy(e + 16, &p.unique_guid, 16);
    Put64(e + 32, p.start_lba);
    // The stored end is inclusive, hence the minus one here and the plus one when reading.
    Put64(e + 40, p.start_lba + p.block_count - 1);
    Put64(e + 48, p.gpt_attributes);
    // UTF-16 units, low byte first. A 36-unit name fills the entry to its last byte with no
    // terminator; shorter ones end in the zeros already there.
    for (size_t c = 0; c < p.name.size(); ++c) {
      e[56 + 2 * c] = static_cast<uint8_t>(p.name[c]);
      e[57 + 2 * c] = static_cast<uint8_t>(p.name[c] >> 8);
    }
  }
  // Covers the disk after block 0, capped at what 32 bits can express.
  PutMbrEntry(mbr.data(), 0, false, kProtectiveType, 1, std::min<uint64_t>(count - 1, 0xFFFFFFFFULL));
  disk.Write(0, mbr);
  WriteGptCopy(disk, table, entries, 1, last_lba, 2, first, last);
  // The backup mirrors the primary: its header is in the last block, with its entries just before
  // it instead of after.
  WriteGptCopy(disk, table, entries, last_lba, 1, last_lba - entry_blocks, first, last);
}

// ---- reading ----

namespace {

// Bounds the allocation made from a count and size found on disk; 1 MiB is 8192 entries of 128
// bytes.
constexpr size_t kMaxEntryBytes = 1 << 20;

// Leaves out untouched until the header and entry array have passed every check; after that it
// always succeeds, even with no partitions.
bool ReadGpt(const DiskImage &disk, uint64_t lba, FoundTable &out) {
  const uint32_t bs = disk.BlockSize();
  std::vector<uint8_t> h = disk.Block(lba);
  if (h.size() != bs || std::memcmp(h.data(), kGptSignature, 8) != 0) return false;
  const uint32_t header_size = Get32(&h[12]);
  // The upper bound keeps the CRC below from running past the one block that was read.
  if (header_size < kGptHeaderSize || header_size > bs) return false;
  const uint32_t crc = Get32(&h[16]);
  // The CRC was computed with this field zero, so it is saved and cleared before recomputing.
  Put32(&h[16], 0);
  if (GptCrc32(h.data(), header_size) != crc) return false;
  // A header must name the block it sits in, so a copy placed elsewhere is refused.
  if (Get64(&h[24]) != lba) return false;
  const uint64_t first = Get64(&h[40]);
  const uint64_t last = Get64(&h[48]);
  if (first > last || last >= disk.BlockCount()) return false;
  const uint64_t entry_lba = Get64(&h[72]);
  const uint32_t n = Get32(&h[80]);
  const uint32_t size = Get32(&h[84]);
  if (size < kGptEntrySize || (size & (size - 1)) != 0) return false;
  const uint64_t bytes = static_cast<uint64_t>(n) * size;
  if (bytes > kMaxEntryBytes || entry_lba >= disk.BlockCount()) return false;
  std::vector<uint8_t> entries = disk.Bytes(entry_lba * bs, static_cast<size_t>(bytes));
  if (entries.size() != bytes || GptCrc32(entries.data(), entries.size()) != Get32(&h[88])) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *e = &entries[static_cast<size_t>(i) * size];
    FoundPartition p;
    std::memcpy(&p.type_guid, e, 16);
    if (IsZero(p.type_guid)) continue;
    std::memcpy(&p.unique_guid, e + 16, 16);
    const uint64_t start = Get64(e + 32), end = Get64(e + 40);
    // A bad range drops only this entry, and the rest of the table stands.
    if (start > end || start < first || end > last) continue;
    p.scheme = PartitionScheme::Gpt;
    // Numbers follow the slot, so unused or skipped entries leave gaps.
    p.number = i + 1;
    p.start = start;
    p.blocks = end - start + 1;
    out.partitions.push_back(p);
  }
  out.scheme = PartitionScheme::Gpt;
  return true;
}

}  // namespace

FoundTable ReadPartitionTable(const DiskImage &disk) {
  FoundTable out;
  std::vector<uint8_t> mbr = disk.Block(0);
  if (mbr.size() < 512 || mbr[510] != 0x55 || mbr[511] != 0xAA) return out;
  bool protective = false;
  std::vector<FoundPartition> found;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t *e = &mbr[kMbrEntries + 16 * slot];
    // Tested before the empty-entry check, so a protective entry counts in whichever slot it sits
    // and whatever its range.
    if (e[4] == kProtectiveType) protective = true;
    const uint32_t start = Get32(e + 8), blocks = Get32(e + 12);
    if (e[4] == 0 || start == 0 || blocks == 0) continue;
    if (e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85) continue;  // extended: not followed
    FoundPartition p;
    p.scheme = PartitionScheme::Mbr;
    p.number = static_cast<uint32_t>(slot + 1);
    p.start = start;
    p.blocks = blocks;
    p.mbr_type = e[4];
    p.mbr_signature = Get32(&mbr[kMbrSignatureOffset]);
    found.push_back(p);
  }
  // A protective entry rules out the MBR reading: the entries collected above are dropped, and if
  // both GPT copies fail the result is an empty table.
  if (protective) {
    if (!ReadGpt(disk, 1, out)) {
      out = FoundTable{};
      if (ReadGpt(disk, disk.BlockCount() - 1, out)) out.used_backup_gpt = true;
    }
    return out;
  }
  // An MBR whose entries leave the disk or overlap is no table at all.
  for (size_t i = 0; i < found.size(); ++i) {
    const FoundPartition &p = found[i];
    // Unlike the GPT reader, one bad entry here rejects the whole table, which is why entries are
    // gathered in found and moved to out only at the end.
    if (p.start + p.blocks > disk.BlockCount()) return out;
    for (size_t k = 0; k < i; ++k)
      if (p.start < found[k].start + found[k].blocks && found[k].start < p.start + p.blocks) return out;
  }
  if (found.empty()) return out;
  out.scheme = PartitionScheme::Mbr;
  out.partitions = std::move(found);
  return out;
}

}  // namespace testbed::devices
