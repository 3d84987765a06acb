// String packages of HII package lists as the HII database keeps them: decoded from their
// bytes into the block stream of string information blocks, edited block by block (so what
// the edit does not touch keeps its bytes), and encoded back.
//
// String ids start at 1 in every package. A string block defines the next id(s), a skip block
// passes ids over (reserved, no string), a duplicate block repeats an earlier string, extended
// blocks (fonts among them) define none. SCSU text is modelled in its initial state only
// (single-byte Latin-1 characters); a package that uses SCSU tags is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/protocols/hii.h"

namespace testbed::hii {

struct StringBlock {
  enum class Kind { Strings, Duplicate, Skip, Other };
  Kind kind = Kind::Other;
  std::vector<uint8_t> bytes;         // as encoded
  EFI_STRING_ID first_id = 0;         // the first id it covers
  uint32_t ids = 0;                   // how many ids it covers
  std::vector<std::u16string> texts;  // Strings: one per id; Duplicate: the repeated text
  std::optional<uint8_t> font;        // font identifier of the *_FONT blocks
};

struct StringPackage {
  std::vector<uint8_t> header;  // bytes before the first block, kept as they came
  std::string language;
  EFI_STRING_ID language_name = 0;
  std::vector<StringBlock> blocks;  // the end block excluded
  std::vector<uint8_t> tail;        // bytes after the end block, kept

  // The id that the next string would get: one past every id the blocks cover.
  uint32_t NextId() const;
  // The text of id, when the package defines one (not skipped, not beyond its blocks).
  const std::u16string *Find(EFI_STRING_ID id) const;
  // Whether id is covered here: defined, or reserved by a skip block.
  bool Covers(EFI_STRING_ID id) const;

  // Sets the text of an id the package covers; false when it does not cover it.
  bool Set(EFI_STRING_ID id, const std::u16string &text);
  // Appends a string block for id, after skip blocks up to it; id must be >= NextId().
  void Append(EFI_STRING_ID id, const std::u16string &text);
  // Reserves every id below `next` that the package does not cover yet.
  void ReserveUpTo(uint32_t next);

  std::vector<uint8_t> Encode() const;
};

// Decodes one string package (its 4-byte header included). On a malformed package gives
// nothing and, when why is set, the reason.
std::optional<StringPackage> DecodeStringPackage(const uint8_t *bytes, size_t size, std::string *why = nullptr);

// A new, empty string package for a language.
StringPackage NewStringPackage(const std::string &language);

// RFC 4646 tags compare without regard to case.
bool SameLanguage(const std::string &a, const std::string &b);

}  // namespace testbed::hii
