// "import": a real machine's store, loaded before the first boot (store_import.h reads it).
#include "tools/boot-sim/description_reader.h"

namespace bootsim::reading {

// The path is relative to the description's own directory, as a user keeps the two together.
void Reader::Import(const Node &n) {
  n.Object({"efivarfs", "dmpstore"});
  if (n.Has("efivarfs") == n.Has("dmpstore"))
    n.Fail("exactly one of \"efivarfs\" (a copied efivarfs directory) or \"dmpstore\" (a dmpstore -s file)");
  StoreImportSource src;
  src.format = n.Has("efivarfs") ? "efivarfs" : "dmpstore";
  const std::string path = n.Child(src.format).String();
  if (path.empty()) n.Child(src.format).Fail("a path");
  const size_t slash = m_.file.find_last_of('/');
  src.path = path[0] == '/' || slash == std::string::npos ? path : m_.file.substr(0, slash + 1) + path;
  m_.import = src;
}

}  // namespace bootsim::reading
