// The Linux efivarfs layout: one file per variable, named Name-GUID, holding the attribute word
// (4 bytes, little-endian) and then the data.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/boot-sim/guids.h"
#include "tools/boot-sim/store_import.h"

namespace bootsim {
namespace {

// Moves variables between a directory in the efivarfs layout and memory, in both directions.
// ReadEfivarfs splits each file name into name and GUID and each file into attributes and data;
// ExportEfivarfs writes the same form from a store, after ExportTargetUsable has accepted the
// directory. Reading reports trouble by throwing ImportError, while exporting returns false and
// puts the reason in *why.
constexpr size_t kGuidChars = 36;
// No real variable comes near this; a larger file is not a variable.
constexpr off_t kLargestFile = 16 << 20;

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImportError(path + ": cannot read: " + std::strerror(errno));
  struct stat st;
  // Checked on the open descriptor, so the answer is about the very file that is read. A directory
  // can be opened for reading as well and is turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw ImportError(path + ": not a regular file");
  }
  if (st.st_size > kLargestFile) {
    close(fd);
    throw ImportError(path + ": " + std::to_string(st.st_size) + " bytes, too large for a variable");
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[8192];
  // Reads until end of file and does not rely on st_size, as one read may return less than asked.
  // An interrupted read is simply tried again.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is taken before close, which may change errno.
      std::string why = std::strerror(errno);
      close(fd);
      throw ImportError(path + ": cannot read: " + why);
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  return bytes;
}

std::string LowerGuid(const EFI_GUID &g) {
  std::string t = GuidText(g);
  for (char &c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// O_EXCL refuses a file that already exists, so two variables that come to the same file name make
// the export fail instead of one replacing the other.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, since trying again could loop forever.
    if (n <= 0) {
      *why = path + ": " + (n < 0 ? std::strerror(errno) : "nothing was written");
      close(fd);
      return false;
    }
    at += size_t(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (close(fd) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string EfivarfsFileName(const testbed::Variable &v) { return Utf8Name(v.name) + "-" + LowerGuid(v.guid); }

std::vector<ForeignVariable> ReadEfivarfs(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) throw ImportError(dir + ": cannot open the directory: " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // Closed before any name is examined, so the exceptions thrown below cannot leak the directory
  // handle.
  closedir(d);
  // The directory's order is the file system's; sorted, the import is the same every run.
  std::sort(names.begin(), names.end());
  std::vector<ForeignVariable> out;
  for (const std::string &n : names) {
    const std::string path = dir + "/" + n;
    EFI_GUID guid;
    // Split from the end, because a variable's name may itself contain dashes. The shortest name
    // is one character, a dash and 36 for the GUID; in Boot0001-GUID, 45 characters long, the dash
    // is at index 45 - 36 - 1 = 8.
    if (n.size() < kGuidChars + 2 || n[n.size() - kGuidChars - 1] != '-' ||
        !ParseGuid(n.substr(n.size() - kGuidChars), &guid))
      throw ImportError(path + ": not a variable's file name (Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    std::u16string name;
    if (!NameFromUtf8(n.substr(0, n.size() - kGuidChars - 1), &name))
      throw ImportError(path + ": the name is not UCS-2 text written as UTF-8");
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (bytes.size() < 4)
      throw ImportError(path + ": truncated: " + std::to_string(bytes.size()) +
                        " bytes, less than the 4-byte attribute word");
    if (bytes.size() == 4) throw ImportError(path + ": no data after the attribute word (a variable holds at least one byte)");
    UINT32 attributes = UINT32(bytes[0]) | UINT32(bytes[1]) << 8 | UINT32(bytes[2]) << 16 | UINT32(bytes[3]) << 24;
    out.push_back({{name, guid, attributes, std::vector<uint8_t>(bytes.begin() + 4, bytes.end())}, path});
  }
  return out;
}

// Accepts an empty directory, or a path that does not exist yet but whose parent does. It creates
// nothing, and sets *why only when it returns false.
bool ExportTargetUsable(const std::string &dir, std::string *why) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = dir + ": " + std::strerror(errno);
      return false;
    }
    // "out/vars" has the parent "out", "vars" has ".", and "/vars" leaves an empty string, which
    // stands for the root.
    std::string parent = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.find_last_of('/'));
    if (parent.empty()) parent = "/";
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = dir + ": its parent directory " + parent + " does not exist";
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = dir + ": not a directory";
    return false;
  }
  DIR *d = opendir(dir.c_str());
  if (!d) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  bool empty = true;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  if (!empty) *why = dir + ": not empty (the export writes a tree of the store's variables alone)";
  return empty;
}

bool ExportEfivarfs(const testbed::VariableStore &store, const std::string &dir, std::string *why) {
  if (!ExportTargetUsable(dir, why)) return false;
  // An existing directory is fine here, as it was just found empty. mkdir creates only the last
  // component, hence the earlier check of the parent.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  for (const testbed::Variable &v : store.All()) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v.attributes >> (8 * i)));
    bytes.insert(bytes.end(), v.data.begin(), v.data.end());
    // The first failure ends the export, and files already written stay in the directory.
    if (!WriteFile(dir + "/" + EfivarfsFileName(v), bytes, why)) return false;
  }
  return true;
}

}  // namespace bootsim
