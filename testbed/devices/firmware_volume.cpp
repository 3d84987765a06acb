// Firmware volume 2 over the files of a volume's settings: ReadFile gives a file's body (its
// sections with their headers, or a raw file's bytes), ReadSection one section's data.
#include <cstring>

#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

constexpr EFI_FV_ATTRIBUTES kReadable = 0x2 | 0x4;  // read enable capability and status

// The first match wins if two files share a GUID. The result points into the device's settings and
// must not outlive them.
const FvFileSettings *FindFile(const FvObject &o, const EFI_GUID &name) {
  for (const FvFileSettings &f : DeviceOf(*o.owner).fv.files)
    if (std::memcmp(&f.name, &name, sizeof name) == 0) return &f;
  return nullptr;
}

// A file's body: each section behind its 4-byte header (24-bit size, type), 4-byte aligned.
std::vector<uint8_t> FileBody(const FvFileSettings &f) {
  // A raw file has no sections, so its bytes are returned without any header.
  if (f.type == EFI_FV_FILETYPE_RAW) return f.raw;
  std::vector<uint8_t> body;
  for (const FvSectionSettings &s : f.sections) {
    while (body.size() % 4) body.push_back(0);
    // The size includes the header but not the padding, and is stored low byte first: 300 data
    // bytes give 304 (0x130), stored as 30 01 00. Padding is added only before a section, so the
    // body may end unaligned: sections of 5 and 3 bytes take 9, then 3 of padding, then 7, in all
    // 19.
    const size_t size = 4 + s.data.size();
    body.push_back(static_cast<uint8_t>(size));
    body.push_back(static_cast<uint8_t>(size >> 8));
    body.push_back(static_cast<uint8_t>(size >> 16));
    body.push_back(s.type);
    body.insert(body.end(), s.data.begin(), s.data.end());
  }
  return body;
}

// Hands out data as firmware volumes do: into a new pool buffer when *buffer is null, else
// into the caller's, truncated with a warning when it is too small.
EFI_STATUS GiveOut(const char *service, const std::vector<uint8_t> &data, void **buffer, UINTN *size) {
  if (!*buffer) {
    void *out = nullptr;
    // Empty data still asks for one byte, so the caller gets a real buffer. If allocation fails,
    // neither *buffer nor *size has been changed.
    if (EFI_ERROR(Firmware::Live().Memory().AllocatePool(EfiBootServicesData, data.size() ? data.size() : 1, &out)))
      return Failed(service, EFI_OUT_OF_RESOURCES);
    std::memcpy(out, data.data(), data.size());
    *buffer = out;
    *size = data.size();
    return EFI_SUCCESS;
  }
  // Saved because *size is overwritten with the full size before the final comparison. With room
  // for 10 and 16 bytes of data, 10 are copied, *size becomes 16 and the warning is returned.
  const UINTN room = *size;
  std::memcpy(*buffer, data.data(), std::min<UINTN>(room, data.size()));
  *size = data.size();
  return room < data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, EFI_FV_ATTRIBUTES *attributes) {
  const char *service = "FirmwareVolume2.GetVolumeAttributes";
  if (!Lookup<FvObject>(self, service)) return Leave(EFI_INVALID_PARAMETER);
  if (!attributes) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  *attributes = kReadable;
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, EFI_FV_ATTRIBUTES *attributes) {
  const char *service = "FirmwareVolume2.SetVolumeAttributes";
  if (!Lookup<FvObject>(self, service)) return Leave(EFI_INVALID_PARAMETER);
  if (!attributes) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  // Asking for the attributes already in force succeeds. Any other request gets the actual value
  // written back along with the error.
  if (*attributes == kReadable) return Leave(EFI_SUCCESS);
  *attributes = kReadable;
  return Leave(Failed(service, EFI_ACCESS_DENIED, "the volume's attributes are fixed"));
}

// Type, attributes and authentication status are filled in as soon as the file is found, so they
// are set even when the data is truncated or the allocation fails.
EFI_STATUS ReadFileImpl(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name, void **buffer, UINTN *size,
                        EFI_FV_FILETYPE *type, EFI_FV_FILE_ATTRIBUTES *attributes, UINT32 *authentication) {
  const char *service = "FirmwareVolume2.ReadFile";
  auto *o = Lookup<FvObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  if (!name || !size || !type || !attributes || !authentication)
    return Failed(service, EFI_INVALID_PARAMETER, "null argument");
  const FvFileSettings *f = FindFile(*o, *name);
  if (!f) return Failed(service, EFI_NOT_FOUND, GuidText(*name));
  std::vector<uint8_t> body = FileBody(*f);
  *type = f->type;
  *attributes = f->attributes;
  *authentication = f->authentication_status;
  // A null buffer asks only for the size. This differs from a non-null buffer that points to null,
  // which makes GiveOut allocate.
  if (!buffer) {
    *size = body.size();
    return EFI_SUCCESS;
  }
  return GiveOut(service, body, buffer, size);
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name, void **buffer,
                           UINTN *size, EFI_FV_FILETYPE *type, EFI_FV_FILE_ATTRIBUTES *attributes,
                           UINT32 *authentication) {
  return Leave(ReadFileImpl(self, name, buffer, size, type, attributes, authentication));
}

// Searches only the file's own list of sections; it does not look inside a section's data for
// nested ones. The authentication status is set even if no section matches.
EFI_STATUS ReadSectionImpl(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name, EFI_SECTION_TYPE type,
                           UINTN instance, void **buffer, UINTN *size, UINT32 *authentication) {
  const char *service = "FirmwareVolume2.ReadSection";
  auto *o = Lookup<FvObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  if (!name || !buffer || !size || !authentication) return Failed(service, EFI_INVALID_PARAMETER, "null argument");
  const FvFileSettings *f = FindFile(*o, *name);
  if (!f) return Failed(service, EFI_NOT_FOUND, GuidText(*name));
  *authentication = f->authentication_status;
  // Returns the whole body, headers included, and ignores the instance number.
  if (type == EFI_SECTION_ALL) return GiveOut(service, FileBody(*f), buffer, size);
  if (f->type != EFI_FV_FILETYPE_RAW) {
    // Counts only sections of the requested type, because the && skips the increment for others.
    // With types A, B, A, instance 1 of A is the third section.
    UINTN seen = 0;
    for (const FvSectionSettings &s : f->sections)
      if (s.type == type && seen++ == instance) return GiveOut(service, s.data, buffer, size);
  }
  return Failed(service, EFI_NOT_FOUND, "no section of type " + std::to_string(type) + " instance " +
                                            std::to_string(instance) + " in " + GuidText(*name));
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name, EFI_SECTION_TYPE type,
                              UINTN instance, void **buffer, UINTN *size, UINT32 *authentication) {
  return Leave(ReadSectionImpl(self, name, type, instance, buffer, size, authentication));
}

// Returned as void * so that one function can stand in for several members in the chained
// assignment in FillFv.
void *Unsupported() { return reinterpret_cast<void *>(&UnsupportedMember); }

}  // namespace

void FillFv(EFI_FIRMWARE_VOLUME2_PROTOCOL &p) {
  p.GetVolumeAttributes = GetVolumeAttributes;
  p.SetVolumeAttributes = SetVolumeAttributes;
  p.ReadFile = ReadFile;
  p.ReadSection = ReadSection;
  p.WriteFile = p.GetNextFile = p.GetInfo = p.SetInfo = Unsupported();
  p.KeySize = 16;
}

// The installed entry points into the object held by h.fv, and that object points back to h. So h
// must stay at the same address, and h.fv must not be replaced while the entry is in the list.
void BootState::AddFv(LiveHandle &h) {
  h.fv = std::make_unique<FvObject>();
  h.fv->owner = &h;
  FillFv(h.fv->protocol);
  h.installed.push_back({&gEfiFirmwareVolume2ProtocolGuid, &h.fv->protocol, std::nullopt});
}

}  // namespace testbed::devices
