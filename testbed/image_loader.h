// Host driver images: each load maps a private copy of the shared object, so every load
// starts from fresh, zero-initialised state even when the same file was loaded before.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/hardware.h"
#include "platform/system_table.h"

namespace testbed {

// The name an image at `path` goes by: the file name without folder and suffix.
std::string ImageName(const std::string &path);

class DriverImage {
 public:
  // Loads a private copy of the image at `path`; null with `error` set on failure.
  static std::unique_ptr<DriverImage> Load(const std::string &path, std::string *error);
  ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  void *Symbol(const char *name) const;
  // The image's gHostHardware slot, or null when the image has none.
  const HostHardwareOps **HardwareSlot() const;
  EFI_IMAGE_ENTRY_POINT Entry(const char *name) const;
  const std::string &Path() const { return path_; }
  // ImageName(path): "BootOrderDxe".
  const std::string &Name() const { return name_; }
  void *Base() const { return base_; }
  size_t Size() const { return size_; }
  // Whether a code address lies in this image.
  bool Contains(const void *address) const;

 private:
  DriverImage() = default;
  void *dl_ = nullptr;
  std::string path_;
  std::string name_;
  void *base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace testbed
