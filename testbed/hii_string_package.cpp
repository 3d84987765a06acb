/*
 * Splits a string package into header, blocks and tail, and joins them again. DecodeStringPackage
 * walks the bytes with a bounded Reader and gives each block its id range, its texts and a copy of
 * its raw bytes; lookups use the ranges and texts, while Encode writes only the raw bytes, so
 * whoever makes a block must keep the two in agreement. The blocks cover ids from 1 upwards
 * without gaps, each starting where the one before it stopped. NextId depends on this, and Set,
 * Append and ReserveUpTo preserve it.
 */
#include "testbed/hii_string_package.h"

#include <cstring>

namespace testbed::hii {

namespace {

constexpr size_t kFixedHeader = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);  // 46

// Built from single bytes, so the value may sit at any offset: 34 12 reads as 0x1234.
uint16_t Read16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Write32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::optional<StringPackage> Reject(std::string *why, const std::string &reason) {
  if (why) *why = reason;
  return std::nullopt;
}

// SCSU bytes that are tags (they switch windows or modes) rather than characters.
bool IsScsuTag(uint8_t c) { return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F); }

// A cursor that does not pass end_. Byte, Word and Skip leave the position alone when too little
// is left; Ucs2 and Scsu may fail with part of the text already consumed.
class Reader {
 public:
  Reader(const uint8_t *p, const uint8_t *end) : p_(p), end_(end) {}
  bool Byte(uint8_t *v) {
    if (p_ >= end_) return false;
    *v = *p_++;
    return true;
  }
  bool Word(uint16_t *v) {
    if (end_ - p_ < 2) return false;
    *v = Read16(p_);
    p_ += 2;
    return true;
  }
  bool Skip(size_t n) {
    if (size_t(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }
  bool Ucs2(std::u16string *text) {
    text->clear();
    for (;;) {
      uint16_t c = 0;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      text->push_back(char16_t(c));
    }
  }
  // false with *tag set when the text uses an SCSU tag.
  bool Scsu(std::u16string *text, bool *tag) {
    text->clear();
    for (;;) {
      uint8_t c = 0;
      if (!Byte(&c)) return false;
      if (c == 0) return true;
      if (IsScsuTag(c)) {
        *tag = true;
        return false;
      }
      // Outside the tags, each byte is taken as the character of the same code, which is what
      // Latin-1 means in UTF-16.
      text->push_back(char16_t(c));
    }
  }
  const uint8_t *At() const { return p_; }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

// The result is UCS-2 whatever encoding the string had before. "Hi" without a font becomes the
// type byte, 48 00 69 00 and the terminator 00 00, 7 bytes in all.
StringBlock StringBlockFor(EFI_STRING_ID id, const std::u16string &text, std::optional<uint8_t> font) {
  StringBlock block;
  block.kind = StringBlock::Kind::Strings;
  block.first_id = id;
  block.ids = 1;
  block.texts = {text};
  block.font = font;
  block.bytes.push_back(font ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2);
  if (font) block.bytes.push_back(*font);
  for (char16_t c : text) Put16(block.bytes, uint16_t(c));
  Put16(block.bytes, 0);
  return block;
}

// Skip blocks for count ids from first (none for 0).
std::vector<StringBlock> SkipBlocksFor(uint32_t first, uint32_t count) {
  std::vector<StringBlock> blocks;
  while (count > 0) {
    StringBlock block;
    block.kind = StringBlock::Kind::Skip;
    block.first_id = EFI_STRING_ID(first);
    // One block can pass over at most 0xFFFF ids, so a larger count takes several rounds.
    block.ids = count > 0xFFFF ? 0xFFFF : count;
    // The shorter form is used where the count fits a byte: 5 ids give a SKIP1 block, 300 ids a
    // SKIP2 block with 2C 01.
    if (block.ids <= 0xFF) {
      block.bytes = {EFI_HII_SIBT_SKIP1, uint8_t(block.ids)};
    } else {
      block.bytes = {EFI_HII_SIBT_SKIP2};
      Put16(block.bytes, uint16_t(block.ids));
    }
    first += block.ids;
    count -= block.ids;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

// Only ASCII letters are folded, independent of the locale. "EN-us" equals "en-US", but "en" does
// not match "en-US".
bool SameLanguage(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Adding up the counts is enough because the blocks have no gaps: counts of 1, 3 and 0 give 5. The
// result can be 0x10000, which an EFI_STRING_ID could not hold.
uint32_t StringPackage::NextId() const {
  uint32_t next = 1;
  for (const StringBlock &block : blocks) next += block.ids;
  return next;
}

// The pointer leads into a block, so it is good only until the package is next changed.
const std::u16string *StringPackage::Find(EFI_STRING_ID id) const {
  for (const StringBlock &block : blocks) {
    // A block that covers no ids never matches. The sum is 32 bits wide, so a block ending at
    // 0xFFFF does not wrap.
    if (id < block.first_id || id >= block.first_id + block.ids) continue;
    switch (block.kind) {
      case StringBlock::Kind::Strings:
        // In a block that starts at id 4, id 5 is texts[1].
        return &block.texts[id - block.first_id];
      case StringBlock::Kind::Duplicate:
        return &block.texts[0];
      default:
        return nullptr;
    }
  }
  return nullptr;
}

bool StringPackage::Covers(EFI_STRING_ID id) const { return id != 0 && id < NextId(); }

bool StringPackage::Set(EFI_STRING_ID id, const std::u16string &text) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const StringBlock block = blocks[i];
    if (id < block.first_id || id >= block.first_id + block.ids) continue;
    std::vector<StringBlock> replacement;
    switch (block.kind) {
      case StringBlock::Kind::Strings:
        // A block of several strings is split into one block per string.
        for (uint32_t k = 0; k < block.ids; ++k) {
          // Setting 5 in a block of 4 to 6 gives three blocks. The neighbours keep their text and
          // font but are encoded anew.
          const EFI_STRING_ID each = EFI_STRING_ID(block.first_id + k);
          replacement.push_back(StringBlockFor(each, each == id ? text : block.texts[k], block.font));
        }
        break;
      case StringBlock::Kind::Duplicate:
        // The duplicate becomes a string of its own, and the block it repeated is not touched.
        replacement.push_back(StringBlockFor(id, text, std::nullopt));
        break;
      case StringBlock::Kind::Skip: {
        // The skip is cut around the id. For a skip of 4 to 8 and id 6, this call covers 4 and 5,
        // the string takes 6, and the call below gets 4 + 5 - 6 - 1 = 2 ids from 7. At either edge
        // the count is 0 and no block is made.
        replacement = SkipBlocksFor(block.first_id, id - block.first_id);
        replacement.push_back(StringBlockFor(id, text, std::nullopt));
        std::vector<StringBlock> after = SkipBlocksFor(id + 1u, block.first_id + block.ids - id - 1u);
        replacement.insert(replacement.end(), after.begin(), after.end());
        break;
      }
      // Extended blocks cover no ids, so the range check above has already passed them by.
      case StringBlock::Kind::Other:
        return false;
    }
    // The replacement covers exactly the ids of the old block, so first_id stays right in all
    // later blocks. The loop must end here, as the vector has changed under it.
    blocks.erase(blocks.begin() + long(i));
    blocks.insert(blocks.begin() + long(i), replacement.begin(), replacement.end());
    return true;
  }
  return false;
}

// The bound itself is not reserved: with NextId at 4 and next at 8, ids 4 to 7 are skipped.
void StringPackage::ReserveUpTo(uint32_t next) {
  const uint32_t from = NextId();
  if (next <= from) return;
  std::vector<StringBlock> skips = SkipBlocksFor(from, next - from);
  blocks.insert(blocks.end(), skips.begin(), skips.end());
}

// Once the gap is reserved, NextId equals id, so the new block's first_id is the id that a later
// decode will count for it. A smaller id would break that match.
void StringPackage::Append(EFI_STRING_ID id, const std::u16string &text) {
  ReserveUpTo(id);
  blocks.push_back(StringBlockFor(id, text, std::nullopt));
}

std::vector<uint8_t> StringPackage::Encode() const {
  std::vector<uint8_t> out = header;
  for (const StringBlock &block : blocks) out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  out.push_back(EFI_HII_SIBT_END);
  out.insert(out.end(), tail.begin(), tail.end());
  // The length is set last, when the size is known. HdrSize and StringInfoOffset need no update,
  // because edits do not change the size of the header.
  HiiSetPackageLength(*reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(out.data()), uint32_t(out.size()));
  return out;
}

// The package length stays 0 until Encode fills it in, and language_name stays 0, which tells
// NewString that a name may still be added.
StringPackage NewStringPackage(const std::string &language) {
  StringPackage package;
  package.language = language;
  // For "en-US" this is 46 + 5 + 1 = 52, the last byte being the tag's NUL.
  const uint32_t header_size = uint32_t(kFixedHeader + language.size() + 1);
  package.header.assign(header_size, 0);
  package.header[3] = EFI_HII_PACKAGE_STRINGS;
  Write32(&package.header[offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize)], header_size);
  // Both fields hold the same value because the first block follows the tag directly.
  Write32(&package.header[offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset)], header_size);
  std::memcpy(&package.header[kFixedHeader], language.c_str(), language.size() + 1);
  return package;
}

std::optional<StringPackage> DecodeStringPackage(const uint8_t *bytes, size_t size, std::string *why) {
  // This has to come before the reads below, which take fixed fields from the header. The extra
  // byte is the least a tag can take, its NUL.
  if (size < kFixedHeader + 1) return Reject(why, "string package shorter than its header");
  const uint32_t header_size = Read32(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  const uint32_t info = Read32(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (header_size < kFixedHeader + 1 || header_size > size) return Reject(why, "bad string package HdrSize");
  // The blocks may start later than the header ends; the bytes between are copied into header with
  // the rest, so Encode gives them back.
  if (info < header_size || info > size) return Reject(why, "bad StringInfoOffset");
  const char *tag = reinterpret_cast<const char *>(bytes + kFixedHeader);
  // strnlen returns its limit when it meets no NUL, which is what the next check looks for.
  const size_t tag_length = strnlen(tag, header_size - kFixedHeader);
  if (tag_length == header_size - kFixedHeader) return Reject(why, "language tag without its NUL");
  if (tag_length == 0) return Reject(why, "empty language tag");

  StringPackage package;
  package.header.assign(bytes, bytes + info);
  package.language.assign(tag, tag_length);
  package.language_name = Read16(bytes + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));

  Reader in(bytes + info, bytes + size);
  // Wider than an id, so that it can reach 0x10000 after the last one.
  uint32_t id = 1;
  for (;;) {
    // Remembered so that the block's bytes can be copied whole once its end is known.
    const uint8_t *start = in.At();
    uint8_t type = 0;
    if (!in.Byte(&type)) return Reject(why, "no end block");
    if (type == EFI_HII_SIBT_END) {
      package.tail.assign(in.At(), bytes + size);
      return package;
    }
    StringBlock block;
    block.first_id = EFI_STRING_ID(id);
    // The cases only set these flags; both are turned into a refusal after the switch, before the
    // block is stored.
    bool truncated = false;
    bool tag_used = false;
    switch (type) {
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        // Among these eight types the low bit marks the ones with a font, and the UCS-2 types are
        // numbered after the SCSU ones, so one case can read them all. The fields come in the
        // order font, count, texts, each present only in some types.
        const bool font = type & 1;
        const bool wide = type >= EFI_HII_SIBT_STRING_UCS2;
        const bool several = type == EFI_HII_SIBT_STRINGS_SCSU || type == EFI_HII_SIBT_STRINGS_SCSU_FONT ||
                             type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        block.kind = StringBlock::Kind::Strings;
        uint8_t font_id = 0;
        if (font && !in.Byte(&font_id)) truncated = true;
        if (font) block.font = font_id;
        uint16_t count = 1;
        if (!truncated && several && !in.Word(&count)) truncated = true;
        // The loop stops at the first text that fails, so a count larger than the data ends early.
        // A count of 0 gives a block that covers no ids.
        for (uint16_t k = 0; k < count && !truncated; ++k) {
          std::u16string text;
          if (!(wide ? in.Ucs2(&text) : in.Scsu(&text, &tag_used))) truncated = true;
          block.texts.push_back(std::move(text));
        }
        block.ids = count;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        uint16_t of = 0;
        if (!in.Word(&of)) {
          truncated = true;
          break;
        }
        // The package holds only the blocks decoded so far, so a reference to a later string, to a
        // skipped id or to the duplicate itself finds nothing.
        const std::u16string *text = package.Find(of);
        if (!text) return Reject(why, "duplicate of a string not defined before it");
        block.kind = StringBlock::Kind::Duplicate;
        block.texts = {*text};
        block.ids = 1;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        block.kind = StringBlock::Kind::Skip;
        uint16_t count = 0;
        uint8_t small = 0;
        if (type == EFI_HII_SIBT_SKIP1 ? !in.Byte(&small) : !in.Word(&count)) truncated = true;
        block.ids = type == EFI_HII_SIBT_SKIP1 ? small : count;
        break;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // Block type, second type, then the whole block's length in 1, 2 or 4 bytes.
        const size_t width = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
        // The type byte is already consumed, so p is at the second type and the length starts at p
        // + 1.
        const uint8_t *p = in.At();
        if (size_t(bytes + size - p) < 1 + width) {
          truncated = true;
          break;
        }
        const uint32_t length = width == 1 ? p[1] : width == 2 ? Read16(p + 1) : Read32(p + 1);
        // A length of 1 would otherwise skip nothing, and the second type byte would be read as
        // the start of a new block.
        if (length < 2 + width) return Reject(why, "extended block shorter than its header");
        // The length counts the type byte, which has been read. An EXT1 block of length 5
        // therefore has 4 bytes left to pass.
        if (!in.Skip(length - 1)) truncated = true;
        block.kind = StringBlock::Kind::Other;
        break;
      }
      default:
        return Reject(why, "unknown string block type " + std::to_string(type));
    }
    // Must be tested before truncated, because a tag makes Scsu fail and so sets both flags; the
    // other order would give the wrong reason.
    if (tag_used) return Reject(why, "SCSU text with tags (not modelled)");
    if (truncated) return Reject(why, "string block runs past its package");
    id += block.ids;
    // Exactly 0x10000 is allowed: it means that 0xFFFF, the last possible id, is in use.
    if (id > 0x10000) return Reject(why, "string ids past 0xFFFF");
    block.bytes.assign(start, in.At());
    package.blocks.push_back(std::move(block));
  }
}

}  // namespace testbed::hii
