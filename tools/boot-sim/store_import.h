// A real machine's variables for the simulator: read from a copied efivarfs tree or a UEFI
// shell `dmpstore -s` file, checked, and put into the testbed's store before the first boot;
// and the store written back as an efivarfs tree after the last one.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "testbed/variable_store.h"

namespace bootsim {

// Bad input: the message names the file and the offset or the variable.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One variable as the machine held it, and where it was read (for messages).
struct ForeignVariable {
  testbed::Variable var;
  std::string origin;  // "DIR/Name-guid" or "FILE: record at offset N"
};

struct SkippedVariable {
  testbed::Variable var;
  std::string why;
};

struct StoreImport {
  std::string format;  // "efivarfs" or "dmpstore"
  std::string source;  // the directory or file
  std::vector<testbed::Variable> loaded;
  std::vector<SkippedVariable> skipped;
};

// The readers; they check the layout of what they read (efivarfs.cpp, dmpstore.cpp).
std::vector<ForeignVariable> ReadEfivarfs(const std::string &dir);
std::vector<ForeignVariable> ReadDmpstore(const std::string &file);

// Checks every variable first (attribute word, duplicates, size); on a fault nothing is put
// into the store. Then the non-volatile ones are put in, in the order read; volatile ones and
// those the store refuses are listed as skipped with why. An imported variable replaces a
// described one of the same name and GUID.
StoreImport LoadInto(testbed::VariableStore &store, const std::string &format, const std::string &source,
                     const std::vector<ForeignVariable> &vars);
StoreImport ImportEfivarfs(const std::string &dir, testbed::VariableStore &store);
StoreImport ImportDmpstore(const std::string &file, testbed::VariableStore &store);

// efivarfs file name of a variable: Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (lower case, as
// the kernel names them).
std::string EfivarfsFileName(const testbed::Variable &v);
// Writes every variable of the store into DIR (made when missing; it must hold no files, so
// that the tree is only what the store holds). False with why when it cannot.
bool ExportEfivarfs(const testbed::VariableStore &store, const std::string &dir, std::string *why);
// Whether DIR can take an export: absent (its parent existing) or an empty directory.
bool ExportTargetUsable(const std::string &dir, std::string *why);

// A variable's name as UTF-8 (as efivarfs names it), and the reverse; false on bad UTF-8 or a
// character outside UCS-2.
std::string Utf8Name(const std::u16string &name);
bool NameFromUtf8(const std::string &text, std::u16string *name);

std::string ImportText(const StoreImport &import);
nlohmann::json ImportJson(const StoreImport &import);

}  // namespace bootsim
