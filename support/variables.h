// Reading variables: whole into pool memory, or a small fixed-size value in place.
#pragma once

#include "platform/system_table.h"
#include "support/memory.h"
#include "support/pool.h"

// Reads a whole variable into a new pool buffer of its size that the caller frees: one
// GetVariable call when the value fits a first guess of a few hundred bytes, else a second
// into a buffer of the size reported. *Buffer and *Size (Size may be null) are set to null and
// 0 first; *Size then receives the size the last GetVariable reported. Returns that call's
// status, or EFI_OUT_OF_RESOURCES.
EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size);

// Typed form: the buffer comes back as T*.
template <typename T>
inline EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, T **Buffer, UINTN *Size) {
  void *Raw = nullptr;
  EFI_STATUS Status = ReadVariableAlloc(Name, VendorGuid, &Raw, Size);
  *Buffer = static_cast<T *>(Raw);
  return Status;
}

// As ReadVariableAlloc, without a copy when a running view holds the variable: *Data then
// points at the view's bytes, valid until the variable is next written or the view ends, and
// *Owned stays null. Otherwise *Owned is the new buffer (the caller frees it) and *Data is it.
EFI_STATUS ReadVariableShared(const CHAR16 *Name, const EFI_GUID *VendorGuid, const UINT8 **Data, UINTN *Size,
                              UINT8 **Owned);

// A small fixed-size value such as BootNext: its first sizeof(T) bytes in *Value.
//  EFI_SUCCESS           the variable holds at least sizeof(T) bytes;
//  EFI_NOT_FOUND         it does not exist;
//  EFI_BAD_BUFFER_SIZE   it exists but is too short to hold a value (*Value untouched);
//  any other error       it could not be read (no memory, a device error): whether it holds a
//                        value is unknown, and the caller must not act as if it were absent.
template <typename T>
EFI_STATUS ReadScalarVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, T *Value) {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(Name, VendorGuid, Bytes.Out(), &Size);
  if (EFI_ERROR(Status)) return Status;
  if (!Bytes) return EFI_NOT_FOUND;
  if (Size < sizeof(T)) return EFI_BAD_BUFFER_SIZE;
  MemCopy(Value, Bytes.Get(), sizeof(T));
  return EFI_SUCCESS;
}

// GetVariable with no room: EFI_BUFFER_TOO_SMALL (with *Size, when Size is non-null) when the
// variable exists, EFI_NOT_FOUND when it does not, another error when that cannot be told.
EFI_STATUS ProbeVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size = nullptr);

// SetVariable, unless it would change nothing: a write whose bytes and attributes equal what
// is stored, or a delete (Size 0) of a variable that does not exist, is not issued (EFI_SUCCESS,
// respectively EFI_NOT_FOUND as the firmware would answer). Flash is written only for a
// change. When the stored value cannot be read for the comparison (no memory, a device error)
// the write is issued.
EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN Size,
                         const void *Data);

// WriteVariable of nothing: deletes the variable when it exists.
inline EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  return WriteVariable(Name, VendorGuid, 0, 0, nullptr);
}

// A view of chosen variables for one stretch of work in which nobody else writes them (a pass
// of the boot-order refresh): each is read from the store once, and every write through
// WriteVariable updates it, so later reads, probes and comparisons need no GetVariable call.
// Keeps chooses the variables; the others are read as always. A write the firmware refuses
// leaves the variable out of the view until it is read again. Reads that fail other than
// with EFI_NOT_FOUND are not kept.
typedef BOOLEAN (*VariableViewFilter)(const CHAR16 *Name, const EFI_GUID *VendorGuid);
// Starts a view (ending one that runs).
void VariableViewBegin(VariableViewFilter Keeps);
// Forgets what the view holds and frees it; reads go to the store again.
void VariableViewEnd();
