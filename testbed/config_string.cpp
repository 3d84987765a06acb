/*
 * Reads HII configuration strings into block elements and writes elements back from a block of
 * bytes. Parse moves one position through the text with Expect and ReadDigits, which advance it
 * only on success. Offsets and widths are kept both as numbers and as written, so ResponseElement
 * can repeat the requester's own digits. Both directions print the highest byte first, so their
 * byte order must change together.
 */
#include "testbed/config_string.h"

namespace testbed::config {

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Hex digits from `at` up to the next '&' or the end; false when one is not a digit.
bool ReadDigits(const std::u16string &text, size_t &at, std::u16string &digits) {
  // An empty run of digits succeeds here; callers that need digits check for that themselves.
  size_t end = text.find(u'&', at);
  if (end == std::u16string::npos) end = text.size();
  digits = text.substr(at, end - at);
  for (char16_t c : digits) {
    if (HexValue(c) < 0) return false;
  }
  at = end;
  return true;
}

bool Expect(const std::u16string &text, size_t &at, const std::u16string &word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  at += word.size();
  return true;
}

// A number of at most 16 digits.
std::optional<uint64_t> NumberOf(const std::u16string &digits) {
  // Sixteen hex digits fill exactly 64 bits, so the shift below cannot lose any; leading zeros
  // count towards the limit.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : digits) value = value << 4 | uint64_t(HexValue(c));
  return value;
}

char16_t HexDigit(unsigned v) { return char16_t(v < 10 ? u'0' + v : u'a' + v - 10); }

std::u16string HexOf(uint64_t value) {
  std::u16string out;
  // Runs at least once, so zero becomes "0" and not an empty text.
  do {
    out.insert(out.begin(), HexDigit(unsigned(value & 0xF)));
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

Parsed Parse(const std::u16string &text, bool with_header, bool with_values) {
  Parsed out;
  size_t at = 0;
  std::u16string digits;
  if (with_header) {
    if (!Expect(text, at, u"GUID=") || !ReadDigits(text, at, digits) || digits.size() != 32) {
      out.error_at = at;
      return out;
    }
    if (!Expect(text, at, u"&NAME=") || !ReadDigits(text, at, digits) || !Expect(text, at, u"&PATH=") ||
        !ReadDigits(text, at, digits)) {
      out.error_at = at;
      return out;
    }
    out.header_end = at;
  }
  bool first = true;
  // Without a header at least one element is required, so an empty text fails; with a header,
  // nothing after PATH is a valid result without elements.
  while (at < text.size() || (first && !with_header)) {
    size_t element_start = at;
    // The first element of a headerless body has no leading '&'; every other element needs one.
    if (!(first && !with_header) && !Expect(text, at, u"&")) {
      out.error_at = element_start;
      return out;
    }
    first = false;
    BlockElement element;
    if (!Expect(text, at, u"OFFSET=") || !ReadDigits(text, at, element.offset_text) || !Expect(text, at, u"&WIDTH=") ||
        !ReadDigits(text, at, element.width_text)) {
      out.error_at = element_start;
      return out;
    }
    auto offset = NumberOf(element.offset_text);
    auto width = NumberOf(element.width_text);
    // The upper bound also limits the buffer allocated for a value.
    if (!offset || !width || *width == 0 || *width > 0x10000) {
      out.error_at = element_start;
      return out;
    }
    element.offset = *offset;
    element.width = *width;
    if (with_values) {
      // The digit limit keeps the nibble loop inside the value; fewer digits leave the high bytes
      // zero.
      if (!Expect(text, at, u"&VALUE=") || !ReadDigits(text, at, digits) || digits.empty() ||
          digits.size() > 2 * element.width) {
        out.error_at = element_start;
        return out;
      }
      // The last digit is the low nibble of the byte at the element's offset.
      element.value.assign(size_t(element.width), 0);
      // For "1A2" with width 2, '1' goes to the low nibble of byte 1, and 'A' and '2' form byte 0,
      // giving the bytes A2 01.
      for (size_t k = 0; k < digits.size(); ++k) {
        size_t nibble = digits.size() - 1 - k;  // 0 = least significant
        element.value[nibble / 2] |= uint8_t(HexValue(digits[k]) << (nibble % 2 ? 4 : 0));
      }
    }
    out.elements.push_back(std::move(element));
  }
  out.ok = true;
  return out;
}

std::u16string ResponseElement(const BlockElement &element, const uint8_t *block) {
  std::u16string out = u"&OFFSET=" + element.offset_text + u"&WIDTH=" + element.width_text + u"&VALUE=";
  // Counts down from the last byte, so A2 01 is printed as "01a2". The block must hold at least
  // offset + width bytes, as nothing is checked here.
  for (uint64_t k = element.width; k-- > 0;) {
    const uint8_t byte = block[element.offset + k];
    out += HexDigit(byte >> 4);
    out += HexDigit(byte & 0xF);
  }
  return out;
}

std::u16string WholeBlockBody(const std::vector<uint8_t> &block) {
  BlockElement element;
  element.offset = 0;
  element.width = block.size();
  element.offset_text = u"0";
  element.width_text = HexOf(block.size());
  // Drops the leading '&', since a headerless body starts directly with OFFSET.
  return ResponseElement(element, block.data()).substr(1);
}

}  // namespace testbed::config
