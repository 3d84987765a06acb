// The HII configuration string format: a header "GUID=<32 hex>&NAME=<hex>&PATH=<hex>" and
// block elements "OFFSET=<hex>&WIDTH=<hex>" (a request) or with "&VALUE=<hex>" (a response).
// A VALUE is the element's bytes as one number, most significant first: the byte at the
// highest offset is printed first. Hex digits are read in either case and written in lower
// case. Shared by the configuration routing and the form browser models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbed::config {

struct BlockElement {
  uint64_t offset = 0;
  uint64_t width = 0;
  std::u16string offset_text;  // the digits as written, copied into a response
  std::u16string width_text;
  std::vector<uint8_t> value;  // `width` bytes in block order (responses only)
};

struct Parsed {
  bool ok = false;
  size_t header_end = 0;  // where the body starts (the '&' after PATH), or 0 without a header
  std::vector<BlockElement> elements;
  size_t error_at = 0;  // where reading stopped when !ok
};

// Reads `text` as [header] then '&'-separated elements; with_values: every element needs a
// VALUE of at most 2 x WIDTH digits. A header is required when with_header is set and must be
// absent otherwise (a browser body). A width of 0 is malformed.
Parsed Parse(const std::u16string &text, bool with_header, bool with_values);

// "&OFFSET=...&WIDTH=...&VALUE=..." of one element, taken from block (the offset and width
// texts as the element carries them).
std::u16string ResponseElement(const BlockElement &element, const uint8_t *block);

// A body of one element covering a whole block: "OFFSET=0&WIDTH=<size>&VALUE=...".
std::u16string WholeBlockBody(const std::vector<uint8_t> &block);

}  // namespace testbed::config
