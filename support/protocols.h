// Typed protocol lookups and the owner of a handle buffer. The GUID comes from the interface
// type (ProtocolGuidOf), so a lookup cannot ask for one protocol and cast to another.
#pragma once

#include "platform/system_table.h"
#include "support/device_path_table.h"
#include "support/services.h"

// The installed interface, or null when the protocol is absent. A protocol installed with a
// null interface has nothing to call and counts as absent.
template <typename Interface>
Interface *LocateProtocol() {
  void *Found = nullptr;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&ProtocolGuidOf<Interface>::Value, nullptr, &Found))) {
    return nullptr;
  }
  return static_cast<Interface *>(Found);
}

// The interface on Handle, or null (absent, or installed with a null interface).
template <typename Interface>
Interface *HandleProtocol(EFI_HANDLE Handle) {
  void *Found = nullptr;
  if (Handle == nullptr ||
      EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &ProtocolGuidOf<Interface>::Value, &Found))) {
    return nullptr;
  }
  return static_cast<Interface *>(Found);
}

// As above, for callers that pass the firmware's status on: EFI_NOT_FOUND for a null
// interface.
template <typename Interface>
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, Interface **Found) {
  void *Raw = nullptr;
  *Found = nullptr;
  EFI_STATUS Status = gServices.BootServices->HandleProtocol(Handle, &ProtocolGuidOf<Interface>::Value, &Raw);
  if (EFI_ERROR(Status)) return Status;
  if (Raw == nullptr) return EFI_NOT_FOUND;
  *Found = static_cast<Interface *>(Raw);
  return EFI_SUCCESS;
}

// The handle closest to the end of Path that carries the interface, and that interface; null
// when no handle along the path has it. Answered from a running device path table of the
// protocol, if there is one. *Remaining is left on the first node after that
// handle's path (on Path itself when nothing was found).
template <typename Interface>
Interface *LocateDevicePath(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_DEVICE_PATH_PROTOCOL **Remaining,
                            EFI_HANDLE *Handle) {
  *Remaining = Path;
  *Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path;
  EFI_HANDLE Found = nullptr;
  if (Path == nullptr) return nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!DevicePathTableLocate(ProtocolGuidOf<Interface>::Value, &Cursor, &Found, &Status)) {
    Status = gServices.BootServices->LocateDevicePath(&ProtocolGuidOf<Interface>::Value, &Cursor, &Found);
  }
  if (EFI_ERROR(Status)) return nullptr;
  Interface *Result = HandleProtocol<Interface>(Found);
  if (Result == nullptr) return nullptr;
  *Remaining = Cursor;
  *Handle = Found;
  return Result;
}

// The firmware's call with the GUID of the type, for callers that need only the handle and
// pass the status on: *Cursor moves past the handle's path.
template <typename Interface>
EFI_STATUS LocateDevicePath(EFI_DEVICE_PATH_PROTOCOL **Cursor, EFI_HANDLE *Handle) {
  return gServices.BootServices->LocateDevicePath(&ProtocolGuidOf<Interface>::Value, Cursor, Handle);
}

// For markers and signals, which are installed with a null interface: only whether some
// handle carries Guid.
inline BOOLEAN ProtocolPresent(const EFI_GUID &Guid) {
  void *Found = nullptr;
  return EFI_ERROR(gServices.BootServices->LocateProtocol(&Guid, nullptr, &Found)) ? FALSE : TRUE;
}

// Owns the buffer of LocateHandleBuffer and frees it on scope exit.
class HandleBuffer {
 public:
  HandleBuffer() = default;
  HandleBuffer(const HandleBuffer &) = delete;
  HandleBuffer &operator=(const HandleBuffer &) = delete;
  ~HandleBuffer() { Reset(); }

  // Every handle that carries Protocol. Returns the firmware's status; on failure the buffer
  // is empty.
  EFI_STATUS LocateByProtocol(const EFI_GUID &Protocol) { return Locate(ByProtocol, &Protocol); }
  template <typename Interface>
  EFI_STATUS LocateByProtocol() {
    return Locate(ByProtocol, &ProtocolGuidOf<Interface>::Value);
  }
  // Every handle of the database.
  EFI_STATUS LocateAll() { return Locate(AllHandles, nullptr); }

  UINTN Count() const { return Count_; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles_[Index]; }
  EFI_HANDLE *begin() const { return Handles_; }
  EFI_HANDLE *end() const { return Handles_ + Count_; }

 private:
  EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE Search, const EFI_GUID *Protocol) {
    Reset();
    EFI_STATUS Status = gServices.BootServices->LocateHandleBuffer(Search, Protocol, nullptr, &Count_, &Handles_);
    if (EFI_ERROR(Status) || Handles_ == nullptr) {
      // The firmware may leave its outputs as they were on failure.
      Handles_ = nullptr;
      Count_ = 0;
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
    return Status;
  }
  void Reset() {
    if (Handles_ != nullptr) gServices.BootServices->FreePool(Handles_);
    Handles_ = nullptr;
    Count_ = 0;
  }

  EFI_HANDLE *Handles_ = nullptr;
  UINTN Count_ = 0;
};
