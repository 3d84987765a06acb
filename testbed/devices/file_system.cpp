// Simple file system and file protocol over a volume's file tree, read-only, with FAT's
// habits: names compared without regard to ASCII case, "." and ".." entries in every
// directory but the root, sizes rounded up to the cluster size.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testbed/devices/model_internal.h"

namespace testbed::devices {

// ---- volumes ----

namespace {

// Folds only a to z, by subtracting 32: 'b' (98) becomes 'B' (66). Accented letters and all other
// code units pass unchanged, so they must match exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The length test must come first: this form of std::equal reads as many units from b as a holds
// and would run past a shorter b.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Upper(x) == Upper(y);
         });
}

std::vector<std::u16string> Split(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find(u'\\', at);
    if (next == std::u16string_view::npos) next = path.size();
    if (next > at) parts.emplace_back(path.substr(at, next - at));
    // When no separator was left, next is path.size(), so this lands one past it and ends the
    // loop.
    at = next + 1;
  }
  return parts;
}

// The directory is const but the result is not: BuildVolume needs a node it can still add to,
// while OpenImpl takes the same result as const.
FsNode *Child(const FsNode &dir, std::u16string_view name) {
  for (const auto &c : dir.children)
    if (SameName(c->name, name)) return c.get();
  return nullptr;
}

}  // namespace

// Grows the tree from a flat list of paths, creating missing parents on the way. Order therefore
// matters: listing EFI\a first creates EFI, and a later entry for EFI itself is then refused as a
// duplicate, whereas EFI followed by EFI\a works.
std::unique_ptr<Volume> BuildVolume(const FileSystemSettings &settings, uint64_t start_lba, uint64_t blocks) {
  auto v = std::make_unique<Volume>();
  v->start_lba = start_lba;
  v->blocks = blocks;
  v->label = settings.label;
  v->time = settings.time;
  // FillInfo divides by the cluster size, so a zero from the settings must not get through.
  v->cluster_size = settings.cluster_size ? settings.cluster_size : 4096;
  v->root = std::make_unique<FsNode>();
  v->root->directory = true;
  v->root->attributes = EFI_FILE_DIRECTORY;
  for (const FileSettings &f : settings.files) {
    std::vector<std::u16string> parts = Split(f.path);
    if (parts.empty()) throw std::invalid_argument("file system: a file without a name");
    FsNode *at = v->root.get();
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::u16string &part = parts[i];
      // OpenImpl interprets these two names before it looks at children, so nodes carrying them
      // could not be opened by name.
      if (part == u"." || part == u"..") throw std::invalid_argument("file system: \".\" or \"..\" in a path");
      const bool last = i + 1 == parts.size();
      FsNode *next = Child(*at, part);
      // Child ignores ASCII case, so A.txt and a.TXT in one directory also collide here.
      if (next && last) throw std::invalid_argument("file system: two entries with one name");
      if (next && !next->directory) throw std::invalid_argument("file system: a file used as a directory");
      if (!next) {
        auto n = std::make_unique<FsNode>();
        n->name = part;
        n->parent = at;
        // A part with more path after it must be a directory, whatever the settings say about the
        // last one.
        n->directory = !last || f.directory;
        n->attributes = n->directory ? EFI_FILE_DIRECTORY : 0;
        // Taken before the move below empties n. The node itself stays in place on the heap, so
        // the pointer, and the parent pointers of later children, remain valid as the child list
        // grows.
        next = n.get();
        at->children.push_back(std::move(n));
      }
      if (last) {
        // The directory bit is masked out because it was set above and must agree with the
        // directory flag. Parents created on the way get no other attributes.
        next->attributes |= f.attributes & (EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY);
        if (!next->directory) next->data = f.contents;
      }
      at = next;
    }
  }
  return v;
}

// Matches the first block exactly; a block inside a volume does not find it. The device keeps
// ownership of the result.
const Volume *FindVolume(const DeviceModel::Device &d, uint64_t start_lba) {
  for (const auto &v : d.volumes)
    if (v->start_lba == start_lba) return v.get();
  return nullptr;
}

// ---- file protocol ----

namespace {

// Longest name the model reads; a longer one (or one without terminator) is refused.
constexpr size_t kMaxPathChars = 4096;

// Counts the terminator too: a.efi takes (5 + 1) * 2 = 12 bytes beyond the fixed part.
size_t InfoSize(const std::u16string &name) { return SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16); }

// The entries a directory lists: "." and ".." (not in the root), then its children.
struct Entry {
  // Borrowed from the volume's tree. The name is kept separately because "." and ".." differ from
  // the name stored in the node they point to.
  const FsNode *node;
  std::u16string name;
};

// ReadImpl rebuilds this list on each directory read and uses the file position as an index into
// it, so the order must stay the same between calls. An empty root gives an empty list.
std::vector<Entry> Entries(const FsNode &dir) {
  std::vector<Entry> out;
  if (dir.parent) {
    out.push_back({&dir, u"."});
    out.push_back({dir.parent, u".."});
  }
  for (const auto &c : dir.children) out.push_back({c.get(), c->name});
  return out;
}

// The caller must already have checked that out has room for InfoSize(name) bytes. The name is a
// separate argument so that "." and ".." can show a directory's data under their own names.
void FillInfo(const Volume &v, const FsNode &n, const std::u16string &name, uint8_t *out) {
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(out);
  const uint64_t size = n.directory ? 0 : n.data.size();
  info->Size = InfoSize(name);
  info->FileSize = size;
  // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give 9095 / 4096 = 2, so 8192.
  // An empty file takes 0, a directory one cluster.
  info->PhysicalSize = n.directory ? v.cluster_size : (size + v.cluster_size - 1) / v.cluster_size * v.cluster_size;
  info->CreateTime = info->LastAccessTime = info->ModificationTime = v.time;
  info->Attribute = n.attributes;
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(CHAR16));
  info->FileName[name.size()] = 0;
}

// Declared early to break a cycle: OpenFile calls it, and the table it fills holds FileOpen, which
// leads back to OpenFile.
void FillFile(EFI_FILE_PROTOCOL &p);

// Each call makes a separate object with its own position, so two opens of one node do not disturb
// each other. boot.files owns it; the caller gets a plain pointer. The volume is stored beside fs
// because CloseFilesOf may clear fs later.
FileObject *OpenFile(BootState &boot, SimpleFsObject *fs, const FsNode *node) {
  auto f = std::make_unique<FileObject>();
  f->fs = fs;
  f->volume = fs->volume;
  f->node = node;
  f->boot = &boot;
  FillFile(f->protocol);
  FileObject *raw = f.get();
  boot.files.push_back(std::move(f));
  return raw;
}

// Closing moves the object to closed_files instead of destroying it, so its address still refers
// to an existing object afterwards.
void CloseFile(FileObject *f) {
  BootState &boot = *f->boot;
  f->reg.Release();
  for (auto it = boot.files.begin(); it != boot.files.end(); ++it)
    if (it->get() == f) {
      // The splice relinks the list node without copying. The iterator then belongs to
      // closed_files, so the loop must stop here: stepping on would never reach the end of
      // boot.files.
      boot.closed_files.splice(boot.closed_files.end(), boot.files, it);
      break;
    }
}

// The open file, or null with the status to return: not a live file, or a volume gone.
FileObject *LiveFile(EFI_FILE_PROTOCOL *self, const char *service, EFI_STATUS *status) {
  FileObject *f = Lookup<FileObject>(self, service);
  if (!f) {
    *status = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  // CloseFilesOf clears fs when the file system goes away, so this test has to come before fs is
  // used below.
  if (!f->fs) {
    *status = Failed(service, EFI_NO_MEDIA, "the volume is gone");
    return nullptr;
  }
  // A file system without a block device has no medium to lose and skips this check.
  if (f->fs->block_io && !f->fs->block_io->media.MediaPresent) {
    *status = Failed(service, EFI_NO_MEDIA);
    return nullptr;
  }
  return f;
}

// Walks the path one part at a time from the open node, or from the root. The handle is written
// only on success. Write access is refused only after the walk, so path errors such as climbing
// above the root are reported first.
EFI_STATUS OpenImpl(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64 mode,
                    UINT64 attributes) {
  const char *service = "File.Open";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return status;
  if (!out || !name) return Failed(service, EFI_INVALID_PARAMETER, "NewHandle or FileName is null");
  const UINT64 rw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Write without read, or create without both, is refused.
  if (mode != EFI_FILE_MODE_READ && mode != rw && mode != (rw | EFI_FILE_MODE_CREATE))
    return Failed(service, EFI_INVALID_PARAMETER, "open mode");
  // Attributes matter only when creating; for other modes they are ignored.
  if ((mode & EFI_FILE_MODE_CREATE) && (attributes & ~EFI_FILE_VALID_ATTR))
    return Failed(service, EFI_INVALID_PARAMETER, "attributes");
  // The scan is bounded, so at most 4096 units are read. The longest accepted name has 4095
  // characters, since its terminator must fall within that range.
  size_t length = 0;
  while (length < kMaxPathChars && name[length]) ++length;
  if (length == kMaxPathChars) return Failed(service, EFI_INVALID_PARAMETER, "file name without end");
  std::u16string_view path(name, length);
  const FsNode *at = f->node;
  if (!path.empty() && path[0] == u'\\') at = f->volume->root.get();
  for (const std::u16string &part : Split(path)) {
    // Checked before "." and ".." as well, so a handle to a file cannot be used to reach its
    // parent. An empty name has no parts and simply reopens the same node.
    if (!at->directory) return Failed(service, EFI_NOT_FOUND, "a file is not a directory");
    if (part == u".") continue;
    if (part == u"..") {
      if (!at->parent) return Failed(service, EFI_NOT_FOUND, "above the root");
      at = at->parent;
      continue;
    }
    const FsNode *next = Child(*at, part);
    if (!next) {
      // Create always comes with write, so an attempt to create a new file ends here rather than
      // as not found.
      if (mode & EFI_FILE_MODE_WRITE) return Failed(service, EFI_WRITE_PROTECTED, "read-only volume");
      return Failed(service, EFI_NOT_FOUND);
    }
    at = next;
  }
  if (mode & EFI_FILE_MODE_WRITE) return Failed(service, EFI_WRITE_PROTECTED, "read-only volume");
  *out = &OpenFile(*f->boot, f->fs, at)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64 mode,
                           UINT64 attributes) {
  return Leave(OpenImpl(self, out, name, mode, attributes));
}

// Uses Lookup rather than LiveFile, so a handle can still be closed after its medium or volume has
// gone.
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *self) {
  FileObject *f = Lookup<FileObject>(self, "File.Close");
  if (!f) return Leave(EFI_INVALID_PARAMETER);
  CloseFile(f);
  return Leave(EFI_SUCCESS);
}

// The handle is closed even though the file stays; the warning tells the caller that nothing was
// deleted. The handle must not be used afterwards.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *self) {
  FileObject *f = Lookup<FileObject>(self, "File.Delete");
  if (!f) return Leave(EFI_INVALID_PARAMETER);
  CloseFile(f);
  return Leave(EFI_WARN_DELETE_FAILURE);
}

// A file yields bytes from the current position; a directory yields one entry per call, with
// position counting entries instead of bytes.
EFI_STATUS ReadImpl(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  const char *service = "File.Read";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return status;
  if (!size) return Failed(service, EFI_INVALID_PARAMETER, "BufferSize is null");
  if (*size && !buffer) return Failed(service, EFI_INVALID_PARAMETER, "Buffer is null");
  if (!f->node->directory) {
    const uint64_t end = f->node->data.size();
    // A position exactly at the end is allowed and reads 0 bytes. This check also keeps the
    // subtraction below from wrapping.
    if (f->position > end) return Failed(service, EFI_DEVICE_ERROR, "position beyond the end of the file");
    // With a 10-byte file at position 8 and a request for 100, n is min(100, 2) = 2 and the
    // position becomes 10; the next read returns 0 bytes with success.
    const UINTN n = std::min<uint64_t>(*size, end - f->position);
    if (n) std::memcpy(buffer, f->node->data.data() + f->position, n);  // an empty file has no data pointer
    f->position += n;
    *size = n;
    return EFI_SUCCESS;
  }
  std::vector<Entry> entries = Entries(*f->node);
  // The end of the listing is success with size 0, and stays so until the position is set back to
  // 0.
  if (f->position >= entries.size()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  const Entry &e = entries[f->position];
  const size_t need = InfoSize(e.name);
  // The position is not advanced, so a retry with a buffer of the reported size gets this same
  // entry. A zero size with a null buffer can be used to ask for it.
  if (*size < need) {
    *size = need;
    return Failed(service, EFI_BUFFER_TOO_SMALL, "the entry needs " + std::to_string(need) + " bytes");
  }
  FillInfo(*f->volume, *e.node, e.name, static_cast<uint8_t *>(buffer));
  *size = need;
  ++f->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  return Leave(ReadImpl(self, size, buffer));
}

// OpenImpl never hands out a writable handle, so no call succeeds; the checks only decide which
// error is returned.
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  const char *service = "File.Write";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return Leave(status);
  if (!size || (*size && !buffer)) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  if (f->node->directory) return Leave(Failed(service, EFI_UNSUPPORTED, "a directory"));
  return Leave(Failed(service, EFI_ACCESS_DENIED, "opened read-only"));
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *self, UINT64 *position) {
  const char *service = "File.GetPosition";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return Leave(status);
  if (!position) return Leave(Failed(service, EFI_INVALID_PARAMETER, "Position is null"));
  // For a directory the position is an index into its entries, not a byte offset, and is not given
  // out.
  if (f->node->directory) return Leave(Failed(service, EFI_UNSUPPORTED, "a directory"));
  *position = f->position;
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *self, UINT64 position) {
  const char *service = "File.SetPosition";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return Leave(status);
  if (f->node->directory) {
    if (position != 0) return Leave(Failed(service, EFI_UNSUPPORTED, "directories only rewind to 0"));
    // Starts the directory listing again from its first entry.
    f->position = 0;
    return Leave(EFI_SUCCESS);
  }
  // All ones means the end of the file. Other values are stored without a range check; one past
  // the end makes the next ReadImpl call fail.
  f->position = position == ~0ULL ? f->node->data.size() : position;
  return Leave(EFI_SUCCESS);
}

// Works out the size for the requested type first, then checks the buffer, and only then fills it,
// so a failed call leaves the buffer untouched.
EFI_STATUS GetInfoImpl(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer) {
  const char *service = "File.GetInfo";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return status;
  if (!type || !size) return Failed(service, EFI_INVALID_PARAMETER, "null argument");
  const Volume &v = *f->volume;
  size_t need;
  std::u16string name;
  if (std::memcmp(type, &gEfiFileInfoGuid, sizeof *type) == 0) {
    // The root reports an empty name. Others report their own name even if they were opened
    // through "." or "..".
    name = f->node->parent ? f->node->name : u"";
    need = InfoSize(name);
  } else if (std::memcmp(type, &gEfiFileSystemInfoGuid, sizeof *type) == 0) {
    need = SIZE_OF_EFI_FILE_SYSTEM_INFO + (v.label.size() + 1) * sizeof(CHAR16);
  } else if (std::memcmp(type, &gEfiFileSystemVolumeLabelGuid, sizeof *type) == 0) {
    need = (v.label.size() + 1) * sizeof(CHAR16);
  } else {
    return Failed(service, EFI_UNSUPPORTED, "information type " + GuidText(*type));
  }
  // Comes before the null check on purpose: a zero size with a null buffer is how callers ask for
  // the needed size.
  if (*size < need) {
    *size = need;
    return Failed(service, EFI_BUFFER_TOO_SMALL, "needs " + std::to_string(need) + " bytes");
  }
  if (!buffer) return Failed(service, EFI_INVALID_PARAMETER, "Buffer is null");
  auto *out = static_cast<uint8_t *>(buffer);
  if (std::memcmp(type, &gEfiFileInfoGuid, sizeof *type) == 0) {
    FillInfo(v, *f->node, name, out);
  } else if (std::memcmp(type, &gEfiFileSystemInfoGuid, sizeof *type) == 0) {
    auto *info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(out);
    const uint32_t block = f->fs->block_io ? f->fs->block_io->media.BlockSize : 512;
    info->Size = need;
    info->ReadOnly = TRUE;
    // Counts device blocks, not clusters: 2048 blocks of 512 bytes give 1048576. Without a block
    // device 512 is assumed.
    info->VolumeSize = v.blocks * block;
    info->FreeSpace = 0;
    info->BlockSize = v.cluster_size;
    std::memcpy(info->VolumeLabel, v.label.data(), v.label.size() * sizeof(CHAR16));
    info->VolumeLabel[v.label.size()] = 0;
  } else {
    auto *label = reinterpret_cast<CHAR16 *>(out);
    std::memcpy(label, v.label.data(), v.label.size() * sizeof(CHAR16));
    label[v.label.size()] = 0;
  }
  *size = need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer) {
  return Leave(GetInfoImpl(self, type, size, buffer));
}

// The size is ignored and the type is checked only for null, since each request on a live file
// ends in an error anyway.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN, void *buffer) {
  const char *service = "File.SetInfo";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return Leave(status);
  if (!type || !buffer) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  return Leave(Failed(service, EFI_WRITE_PROTECTED, "read-only volume"));
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *self) {
  const char *service = "File.Flush";
  EFI_STATUS status = EFI_SUCCESS;
  FileObject *f = LiveFile(self, service, &status);
  if (!f) return Leave(status);
  return Leave(Failed(service, EFI_ACCESS_DENIED, "opened read-only"));
}

EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64,
                             EFI_FILE_IO_TOKEN *) {
  if (!Lookup<FileObject>(self, "File.OpenEx")) return Leave(EFI_INVALID_PARAMETER);
  return Leave(Failed("File.OpenEx", EFI_UNSUPPORTED, "revision 1 file protocol"));
}

// One function serves ReadEx, WriteEx and FlushEx, which share a signature; that is why the
// service name lists all three.
EFI_STATUS EFIAPI FileTokenMember(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *) {
  if (!Lookup<FileObject>(self, "File.ReadEx/WriteEx/FlushEx")) return Leave(EFI_INVALID_PARAMETER);
  return Leave(Failed("File.ReadEx/WriteEx/FlushEx", EFI_UNSUPPORTED, "revision 1 file protocol"));
}

void FillFile(EFI_FILE_PROTOCOL &p) {
  p.Revision = EFI_FILE_PROTOCOL_REVISION;
  p.Open = FileOpen;
  p.Close = FileClose;
  p.Delete = FileDelete;
  p.Read = FileRead;
  p.Write = FileWrite;
  p.GetPosition = FileGetPosition;
  p.SetPosition = FileSetPosition;
  p.GetInfo = FileGetInfo;
  p.SetInfo = FileSetInfo;
  p.Flush = FileFlush;
  p.OpenEx = FileOpenEx;
  p.ReadEx = p.WriteEx = p.FlushEx = FileTokenMember;
}

// ---- simple file system ----

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
  const char *service = "SimpleFileSystem.OpenVolume";
  auto *fs = Lookup<SimpleFsObject>(self, service);
  if (!fs) return Leave(EFI_INVALID_PARAMETER);
  if (!root) return Leave(Failed(service, EFI_INVALID_PARAMETER, "Root is null"));
  if (fs->block_io && !fs->block_io->media.MediaPresent) return Leave(Failed(service, EFI_NO_MEDIA));
  // Each call opens a new handle on the root, which the caller closes separately.
  FileObject *f = OpenFile(*fs->owner->boot, fs, fs->volume->root.get());
  *root = &f->protocol;
  return Leave(EFI_SUCCESS);
}

}  // namespace

void FillSimpleFs(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL &p) {
  p.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  p.OpenVolume = OpenVolume;
}

// The caller owns the result, but it keeps plain pointers to the handle, volume and block device,
// so these must outlive it. block_io may be null, which turns off the media checks.
std::unique_ptr<SimpleFsObject> BootState::NewSimpleFs(LiveHandle &h, const Volume *volume, BlockIoObject *block_io) {
  auto fs = std::make_unique<SimpleFsObject>();
  fs->owner = &h;
  fs->volume = volume;
  fs->block_io = block_io;
  FillSimpleFs(fs->protocol);
  return fs;
}

// Detaches the files without closing them: they stay in the list, LiveFile answers no media for
// them, and FileClose still works. It must run before fs is destroyed, or the files would keep a
// dangling pointer.
void BootState::CloseFilesOf(SimpleFsObject *fs) {
  for (auto &f : files)
    if (f->fs == fs) f->fs = nullptr;
}

}  // namespace testbed::devices
