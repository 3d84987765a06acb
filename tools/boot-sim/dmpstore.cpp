// The UEFI shell's `dmpstore -s` file: records one after the other, each
//   name size (UINT32, bytes with the terminator), data size (UINT32), the UCS-2 name,
//   vendor GUID, attributes (UINT32), the data, and the CRC-32 of all the record before it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "testbed/service_tables.h"
#include "tools/boot-sim/store_import.h"

namespace bootsim {
namespace {

// Reads a dump file whole and walks it record by record, turning each into a ForeignVariable that
// carries its file and offset for later messages. U32 does no bounds check, so ReadDmpstore proves
// that the sizes, and then the whole record, lie within the file before it reads them. The first
// bad record throws ImportError, and no variables are returned then.
UINT32 U32(const std::vector<uint8_t> &b, size_t at) {
  return UINT32(b[at]) | UINT32(b[at + 1]) << 8 | UINT32(b[at + 2]) << 16 | UINT32(b[at + 3]) << 24;
}

std::string Offset(size_t at) {
  char b[32];
  std::snprintf(b, sizeof b, "%zu (0x%zX)", at, at);
  return b;
}

}  // namespace

std::vector<ForeignVariable> ReadDmpstore(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ImportError(file + ": cannot read: " + std::strerror(errno));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.empty()) throw ImportError(file + ": empty, no variable records");
  std::vector<ForeignVariable> out;
  for (size_t at = 0; at < b.size();) {
    const std::string where = file + ": record at offset " + Offset(at);
    const size_t left = b.size() - at;
    if (left < 8) throw ImportError(where + ": truncated: " + std::to_string(left) + " bytes, less than the two sizes");
    const UINT32 name_size = U32(b, at), data_size = U32(b, at + 4);
    // Besides refusing an empty name, this guarantees that the two terminator bytes before guid_at
    // belong to the name.
    if (name_size < 4 || name_size % 2)
      throw ImportError(where + ": name size " + std::to_string(name_size) +
                        " is not an even count of at least 4 bytes (a character and the terminator)");
    // Summed in 64 bits, because a damaged size near 4 GiB would wrap a 32-bit sum and pass the
    // test below. A 10-byte name with 2 data bytes needs 8 + 10 + 16 + 4 + 2 + 4 = 44.
    const uint64_t record = 8 + uint64_t(name_size) + 16 + 4 + data_size + 4;
    if (record > left)
      throw ImportError(where + ": truncated: the record needs " + std::to_string(record) + " bytes, " +
                        std::to_string(left) + " are left");
    const size_t name_at = at + 8, guid_at = name_at + name_size, attr_at = guid_at + 16, data_at = attr_at + 4,
                 crc_at = data_at + data_size;
    // Covers the record from its size fields to the end of the data, 40 bytes of those 44. It is
    // checked before the contents, so damage is reported as such and not as an odd name.
    const UINT32 crc = U32(b, crc_at), computed = testbed::Crc32(b.data() + at, crc_at - at);
    if (crc != computed) {
      char msg[96];
      std::snprintf(msg, sizeof msg, ": CRC-32 0x%08X does not match its bytes (0x%08X)", crc, computed);
      throw ImportError(where + msg);
    }
    std::u16string name;
    // Stops short of the terminator: a 10-byte name yields four characters.
    for (size_t k = name_at; k + 2 < guid_at; k += 2) {
      char16_t c = char16_t(b[k] | (b[k + 1] << 8));
      if (c == 0) throw ImportError(where + ": a NUL inside the name at offset " + Offset(k));
      name.push_back(c);
    }
    if (b[guid_at - 2] != 0 || b[guid_at - 1] != 0)
      throw ImportError(where + ": the name has no terminator within its " + std::to_string(name_size) + " bytes");
    if (data_size == 0) throw ImportError(where + ": no data (a variable holds at least one byte)");
    EFI_GUID guid;
    // Put together field by field from little-endian bytes, so the host's byte order does not
    // matter; Data4 is a plain byte array.
    guid.Data1 = U32(b, guid_at);
    guid.Data2 = UINT16(b[guid_at + 4] | (b[guid_at + 5] << 8));
    guid.Data3 = UINT16(b[guid_at + 6] | (b[guid_at + 7] << 8));
    std::memcpy(guid.Data4, b.data() + guid_at + 8, 8);
    out.push_back({{name, guid, U32(b, attr_at), std::vector<uint8_t>(b.begin() + data_at, b.begin() + crc_at)}, where});
    // The next record must start right after the CRC; any stray bytes at the end fail as a
    // truncated record.
    at = crc_at + 4;
  }
  return out;
}

}  // namespace bootsim
