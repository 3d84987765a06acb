// Variables, protocol notifications, signals and the configuration table, as every driver
// step uses them.
#pragma once

#include "platform/system_table.h"

// Reads a whole variable into a new pool buffer (not zeroed) that the caller frees.
// *Buffer and *Size (Size may be null) are set to null and 0 first; *Size then receives the
// size the last GetVariable reported. Returns that call's status, or EFI_OUT_OF_RESOURCES.
EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size);

// Typed form: the buffer comes back as T*.
template <typename T>
inline EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, T **Buffer, UINTN *Size) {
  void *Raw = nullptr;
  EFI_STATUS Status = ReadVariableAlloc(Name, VendorGuid, &Raw, Size);
  *Buffer = static_cast<T *>(Raw);
  return Status;
}

// Calls Notify(Event, Context) at TPL_CALLBACK whenever an interface of Guid is installed.
// The event is never closed. Returns the status of the registration (or of the event's
// creation when that failed).
EFI_STATUS ProtocolWatch(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, void *Context, void **Registration);

// Wakes every watcher of Guid: installs it with a null interface on a new handle and
// uninstalls it at once.
EFI_STATUS SignalGuid(const EFI_GUID *Guid);

// First entry of the system configuration table with this GUID; EFI_NOT_FOUND and null
// when there is none.
EFI_STATUS FindConfigTable(const EFI_GUID *Guid, void **Table);
