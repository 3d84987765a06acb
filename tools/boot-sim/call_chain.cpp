/*
 * Names the driver functions on the current stack. DriverCallChain walks the return addresses,
 * finds the driver image that holds each one and turns the address into an offset from the image's
 * base. FunctionAt looks that offset up in the function symbols read from the image's ELF file,
 * which are sorted by address and kept for the life of the process. ChainText turns the result
 * into one line.
 */
#include "tools/boot-sim/call_chain.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "testbed/firmware.h"

namespace bootsim {
namespace {

// `start` is the address in the ELF file; it can be compared with an offset from the load base
// because a shared object is normally linked at 0.
struct Symbol {
  uint64_t start, size;
  std::string name;
};

// "bootsim::(anonymous namespace)::Foo(int, char)" -> "Foo": the function's own name is what a
// reader looks for; namespaces and parameters only lengthen the line.
std::string ShortName(const char *mangled) {
  // The demangler returns memory from malloc, hence the deleter; a name it rejects, such as a
  // plain C one, is used unchanged.
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && d ? d.get() : mangled;
  // Parentheses inside template arguments must not end the name: "Foo<void (*)(int)>(char)" is cut
  // before "(char)".
  int depth = 0;
  size_t cut = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth == 0 && name.compare(i, 21, "(anonymous namespace)") != 0) {
      cut = i;
      break;
    }
  }
  name.resize(cut);
  for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) name.erase(at, 23);
  if (size_t at = name.rfind("::"); at != std::string::npos) name.erase(0, at + 2);
  return name;
}

// The function symbols of an ELF file, by start address; empty when the file cannot be read.
std::vector<Symbol> ReadSymbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Symbol> out;
  if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  auto section = [&](size_t i, Elf64_Shdr *sh) {
    const uint64_t at = eh.e_shoff + i * uint64_t(eh.e_shentsize);
    if (eh.e_shentsize < sizeof *sh || at + sizeof *sh > f.size()) return false;
    // Copied rather than cast, since an offset from the file need not be aligned.
    std::memcpy(sh, f.data() + at, sizeof *sh);
    return sh->sh_offset + sh->sh_size <= f.size();
  };
  // The full table when the file has one, else the dynamic one.
  for (uint32_t wanted : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh, strings;
      if (!section(i, &sh) || sh.sh_type != wanted || !section(sh.sh_link, &strings)) continue;
      for (uint64_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym s;
        std::memcpy(&s, f.data() + at, sizeof s);
        // A value of 0 marks functions that are only imported.
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= strings.sh_size) continue;
        const char *name = f.data() + strings.sh_offset + s.st_name;
        // ShortName reads a C string, so the name has to end within the string table.
        if (!std::memchr(name, 0, strings.sh_size - s.st_name)) continue;
        out.push_back({s.st_value, s.st_size, ShortName(name)});
      }
    }
    if (!out.empty()) break;
  }
  // FunctionAt's binary search relies on this order.
  std::sort(out.begin(), out.end(), [](const Symbol &a, const Symbol &b) { return a.start < b.start; });
  return out;
}

// The reference stays valid as the cache grows, because map nodes do not move. An unreadable file
// is remembered as an empty table.
const std::vector<Symbol> &SymbolsOf(const std::string &path) {
  static std::map<std::string, std::vector<Symbol>> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, ReadSymbols(path)).first;
  return it->second;
}

}  // namespace

std::string FunctionAt(const std::string &image_path, unsigned long offset) {
  const std::vector<Symbol> &symbols = SymbolsOf(image_path);
  auto it = std::upper_bound(symbols.begin(), symbols.end(), offset,
                             [](uint64_t v, const Symbol &s) { return v < s.start; });
  if (it == symbols.begin()) return "";
  --it;
  // A symbol of size 0 still covers its first byte. With start 0x100 and size 0x20, offset 0x11F
  // is inside and 0x120 is not.
  return offset < it->start + std::max<uint64_t>(it->size, 1) ? it->name : "";
}

CallChain DriverCallChain(testbed::Firmware &fw) {
  void *frames[64];
  const int n = backtrace(frames, 64);
  CallChain chain;
  for (int i = 0; i < n; ++i) {
    // A return address points after its call: the call itself is one byte before.
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    for (const auto &d : fw.Drivers()) {
      if (!d->image || !d->image->Contains(reinterpret_cast<void *>(pc))) continue;
      if (chain.image.empty()) chain.image = d->image->Name();
      // Leaves only the driver loop: later frames of the first image are still added.
      if (d->image->Name() != chain.image) break;
      std::string name = FunctionAt(d->image->Path(), pc - reinterpret_cast<uintptr_t>(d->image->Base()));
      if (name.empty()) name = "?";
      // Neighbouring frames with the same name, as in recursion, appear once.
      if (chain.names.empty() || chain.names.back() != name) chain.names.push_back(name);
    }
  }
  return chain;
}

// With a limit of 2, three names give "Image: a < b < ...".
std::string ChainText(const CallChain &chain, size_t limit) {
  if (chain.image.empty()) return "";
  std::string out = chain.image + ":";
  for (size_t i = 0; i < chain.names.size() && i < limit; ++i) out += (i ? " < " : " ") + chain.names[i];
  if (chain.names.size() > limit) out += " < ...";
  return out;
}

}  // namespace bootsim
