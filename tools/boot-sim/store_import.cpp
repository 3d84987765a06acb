/*
 * Turns variables read from a real machine into entries of the testbed's store and reports what
 * became of each one. A reader's list goes through LoadInto in two passes: the first only checks
 * and throws ImportError, the second writes, so a list with a fault changes nothing. The second
 * pass sorts the variables into loaded and skipped, and the text and JSON reports are built from
 * those two lists. Names are 16-bit strings inside and UTF-8 in messages and reports.
 */
#include "tools/boot-sim/store_import.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "tools/boot-sim/guids.h"

namespace bootsim {
namespace {

// EFI_VARIABLE_APPEND_WRITE (0x40) is left out because it tells SetVariable how to write and is
// not kept with a variable.
constexpr UINT32 kValidAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

std::string Hex32(UINT32 v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Upper case only, as the UEFI standard writes option numbers: Boot000A counts as a boot option,
// Boot000a does not.
bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// The boot manager keeps these in flash: without NON_VOLATILE the input is not what a
// machine's store can hold, rather than a volatile variable to leave out.
bool KeptInFlash(const testbed::Variable &v) {
  if (std::memcmp(&v.guid, &gEfiGlobalVariableGuid, sizeof v.guid) != 0) return false;
  if (v.name == u"BootOrder" || v.name == u"BootNext") return true;
  // Exactly four digits must follow, so Boot0001 matches while BootCurrent, volatile by the
  // standard, does not.
  return v.name.size() == 8 && v.name.compare(0, 4, u"Boot") == 0 && IsHexDigit(v.name[4]) && IsHexDigit(v.name[5]) &&
         IsHexDigit(v.name[6]) && IsHexDigit(v.name[7]);
}

std::string Label(const testbed::Variable &v) { return Utf8Name(v.name) + "-" + GuidText(v.guid); }

}  // namespace

// Encodes each 16-bit unit by itself, without joining surrogate pairs, so three bytes are the
// longest form. U+00E9 becomes C3 A9.
std::string Utf8Name(const std::u16string &name) {
  std::string out;
  for (char16_t c : name) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// On false, the name keeps whatever was decoded before the bad byte, so callers must not use it.
bool NameFromUtf8(const std::string &text, std::u16string *name) {
  name->clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = uint8_t(text[i]);
    // 3 marks a byte that cannot start a character here: a stray continuation byte (80 to BF) or a
    // byte from F0 up, which starts nothing that fits one UCS-2 unit.
    size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    if (extra == 3 || i + extra >= text.size()) return false;
    uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : (b & 0x0F);
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t t = uint8_t(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms and surrogates are not a UCS-2 character written as UTF-8.
    if ((extra == 1 && c < 0x80) || (extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))) return false;
    // LoadInto passes names to the store as NUL-terminated strings, so a NUL inside one would cut
    // it short.
    if (c == 0) return false;
    name->push_back(char16_t(c));
    i += extra + 1;
  }
  return true;
}

StoreImport LoadInto(testbed::VariableStore &store, const std::string &format, const std::string &source,
                     const std::vector<ForeignVariable> &vars) {
  StoreImport out{format, source, {}, {}};
  const size_t max_bytes = store.Limits().max_variable_bytes;
  // Every fault first: a refused input leaves the store as it was.
  for (size_t i = 0; i < vars.size(); ++i) {
    const testbed::Variable &v = vars[i].var;
    const std::string at = vars[i].origin + ": " + Label(v) + ": ";
    const UINT32 a = v.attributes;
    if (a & ~kValidAttributes)
      throw ImportError(at + "attribute word " + Hex32(a) + " has bits no stored variable carries");
    if (!(a & EFI_VARIABLE_BOOTSERVICE_ACCESS))
      throw ImportError(at + "attribute word " + Hex32(a) + " lacks BOOTSERVICE_ACCESS");
    if (!(a & EFI_VARIABLE_NON_VOLATILE) && KeptInFlash(v))
      throw ImportError(at + "attribute word " + Hex32(a) + " lacks NON_VOLATILE, which the boot manager's " +
                        Utf8Name(v.name) + " always has");
    // Looks only at earlier entries, so the error is raised at the second of the pair and names
    // the origin of the first.
    for (size_t k = 0; k < i; ++k)
      if (vars[k].var.name == v.name && std::memcmp(&vars[k].var.guid, &v.guid, sizeof v.guid) == 0)
        throw ImportError(at + "a duplicate of " + vars[k].origin);
    // The name counts two bytes per character plus its terminator: BootOrder with 4 bytes of data
    // costs 20 + 4 plus the header.
    const size_t cost = testbed::VariableLimits::kHeaderBytes + (v.name.size() + 1) * 2 + v.data.size();
    // Volatile variables are exempt from the limit, since the second pass never writes them.
    if ((a & EFI_VARIABLE_NON_VOLATILE) && cost > max_bytes)
      throw ImportError(at + std::to_string(v.data.size()) + " bytes of data (" + std::to_string(cost) +
                        " with its name and header) exceed the store's maximum of " + std::to_string(max_bytes) +
                        " bytes per variable");
  }
  for (const ForeignVariable &f : vars) {
    const testbed::Variable &v = f.var;
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE)) {
      out.skipped.push_back({v, "volatile (attributes " + Hex32(v.attributes) + "): gone before the next boot"});
      continue;
    }
    // Through the store's own write, so that what it refuses is refused here too.
    std::optional<testbed::Variable> described;
    // A copy, not the pointer, because the entry it points to is removed on the next line.
    if (const testbed::Variable *old = store.Find(v.name, v.guid)) described = *old;
    // With the described variable gone, the write below creates a new one. By the UEFI standard, a
    // write over an existing variable with other attributes is refused.
    store.Remove(v.name, v.guid);
    EFI_STATUS s = store.SetVariable(reinterpret_cast<const CHAR16 *>(v.name.c_str()), &v.guid, v.attributes,
                                     v.data.size(), v.data.data());
    if (s == EFI_SUCCESS) {
      out.loaded.push_back(v);
      continue;
    }
    // A refused import must not cost the machine the variable its description gave it.
    if (described) store.Put(described->name, described->guid, described->attributes, described->data);
    // Worked out after the described variable is back, so the used bytes reported below include
    // it.
    std::string why;
    if (s == EFI_UNSUPPORTED)
      why = "attributes " + Hex32(v.attributes) +
            ": authenticated and hardware error record variables are not modelled by the testbed's store";
    else if (s == EFI_OUT_OF_RESOURCES)
      why = "no room left in the store (" + std::to_string(store.UsedBytes(true)) + " of " +
            std::to_string(store.Limits().non_volatile_bytes) + " non-volatile bytes used)";
    else
      why = "refused by the testbed's store (status " + Hex32(UINT32(s)) + ")";
    out.skipped.push_back({v, why});
  }
  return out;
}

StoreImport ImportEfivarfs(const std::string &dir, testbed::VariableStore &store) {
  // The reader runs to its end before LoadInto starts, so an error it throws leaves the store
  // untouched.
  return LoadInto(store, "efivarfs", dir, ReadEfivarfs(dir));
}

StoreImport ImportDmpstore(const std::string &file, testbed::VariableStore &store) {
  return LoadInto(store, "dmpstore", file, ReadDmpstore(file));
}

std::string ImportText(const StoreImport &im) {
  std::string out = "imported (" + im.format + "): " + im.source + ": " + std::to_string(im.loaded.size()) +
                    " non-volatile variables loaded, " + std::to_string(im.skipped.size()) + " skipped\n";
  for (const auto &v : im.loaded)
    out += "  loaded  " + Label(v) + " (" + std::to_string(v.data.size()) + " bytes, attributes " + Hex32(v.attributes) + ")\n";
  for (const auto &s : im.skipped) out += "  skipped " + Label(s.var) + ": " + s.why + "\n";
  return out;
}

// Attributes go out as plain numbers here, not as the hex text of ImportText, and variable
// contents are left out of both.
nlohmann::json ImportJson(const StoreImport &im) {
  nlohmann::json loaded = nlohmann::json::array(), skipped = nlohmann::json::array();
  for (const auto &v : im.loaded)
    loaded.push_back({{"name", Utf8Name(v.name)}, {"guid", GuidText(v.guid)}, {"attributes", v.attributes},
                      {"size", v.data.size()}});
  for (const auto &s : im.skipped)
    skipped.push_back({{"name", Utf8Name(s.var.name)}, {"guid", GuidText(s.var.guid)},
                       {"attributes", s.var.attributes}, {"why", s.why}});
  return {{"format", im.format}, {"source", im.source}, {"loaded", loaded}, {"skipped", skipped}};
}

}  // namespace bootsim
