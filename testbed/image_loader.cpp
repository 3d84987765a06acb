/*
 * Copies a driver image to a temporary file, opens that copy with the dynamic loader and keeps the
 * loader handle with the address range the image occupies. Load works in a fixed order: copy,
 * dlopen, unlink, then measure. The symbol lookups and the address test use what Load stored. The
 * destructor closes the loader handle, so symbols taken from an image must not be used after it is
 * destroyed.
 */
#include "testbed/image_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace testbed {

std::string ImageName(const std::string &path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  // The first dot counts: "/x/Foo.debug.so" becomes "Foo".
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

namespace {

// Copies the image to a private file: the dynamic loader shares one copy (and so one set
// of globals) per path, and each load must start from fresh state.
bool CopyToTemp(const std::string &path, const std::string &name, std::string *copy, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const char *dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/testbed-" + name + "-XXXXXX.so";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkstemps writes the chosen name over the X's, hence the writable, NUL-terminated buffer; 3 is
  // the length of ".so".
  int fd = mkstemps(buf.data(), 3);
  if (fd < 0) {
    *error = "cannot create a copy of " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round goes on from done.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(buf.data());
      *error = "cannot write the copy of " + path;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  *copy = buf.data();
  return true;
}

struct Extent {
  uintptr_t base;
  uintptr_t end;
};

// Returning 0 lets dl_iterate_phdr go on to the next object, 1 stops it at the match. The end is
// that of the highest PT_LOAD segment: p_vaddr 0x3000 with p_memsz 0x500 gives base + 0x3500.
int FindExtent(dl_phdr_info *info, size_t, void *data) {
  auto *e = static_cast<Extent *>(data);
  if (info->dlpi_addr != e->base) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) e->end = std::max<uintptr_t>(e->end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  return 1;
}

}  // namespace

std::unique_ptr<DriverImage> DriverImage::Load(const std::string &path, std::string *error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::unique_ptr<DriverImage> image(new DriverImage());
  image->path_ = path;
  image->name_ = ImageName(path);
  std::string copy;
  if (!CopyToTemp(path, image->name_, &copy, error)) return nullptr;
  image->dl_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char *why = image->dl_ ? nullptr : dlerror();
  unlink(copy.c_str());  // the mapping stays; nothing is left behind on disk
  if (!image->dl_) {
    *error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  link_map *map = nullptr;
  if (dlinfo(image->dl_, RTLD_DI_LINKMAP, &map) == 0 && map) {
    // The extent starts empty; if no object matches, the size stays 0 and Contains refuses every
    // address.
    Extent e{map->l_addr, map->l_addr};
    dl_iterate_phdr(FindExtent, &e);
    image->base_ = reinterpret_cast<void *>(e.base);
    image->size_ = e.end - e.base;
  }
  return image;
}

DriverImage::~DriverImage() {
  if (dl_) dlclose(dl_);
}

void *DriverImage::Symbol(const char *name) const { return dl_ ? dlsym(dl_, name) : nullptr; }

const HostHardwareOps **DriverImage::HardwareSlot() const {
  return static_cast<const HostHardwareOps **>(Symbol(HOST_HARDWARE_SYMBOL));
}

EFI_IMAGE_ENTRY_POINT DriverImage::Entry(const char *name) const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol(name));
}

bool DriverImage::Contains(const void *address) const {
  auto a = reinterpret_cast<uintptr_t>(address);
  auto b = reinterpret_cast<uintptr_t>(base_);
  // Testing a >= b first keeps the subtraction from wrapping; the end address itself is outside.
  return a >= b && a - b < size_;
}

}  // namespace testbed
