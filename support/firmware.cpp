/*
 * Wraps firmware services reached through gServices: it reads variables into pool memory, watches
 * and signals protocol GUIDs, and searches the configuration table. The functions share no state
 * beyond gServices, which must be filled in before the first call.
 */
#include "support/firmware.h"

#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"

EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size) *Size = 0;
  UINTN DataSize = 0;
  // With no buffer and size 0, an existing variable answers EFI_BUFFER_TOO_SMALL and puts its size
  // in DataSize. Any other status, such as EFI_NOT_FOUND, ends the read with *Buffer still null.
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, nullptr);
  if (Size) *Size = DataSize;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  void *Data = PoolAlloc(DataSize);
  if (!Data) return EFI_OUT_OF_RESOURCES;
  // DataSize goes in as the buffer's capacity and comes back as the variable's size. If the
  // variable grew since the first call, this one fails and the buffer is freed.
  Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, Data);
  if (Size) *Size = DataSize;
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  *Buffer = Data;
  return Status;
}

EFI_STATUS ProtocolWatch(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, void *Context, void **Registration) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gServices.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &Event);
  if (EFI_ERROR(Status)) return Status;
  // The firmware requires somewhere to put the registration key.
  void *Unused = nullptr;
  return gServices.BootServices->RegisterProtocolNotify(Guid, Event, Registration ? Registration : &Unused);
}

EFI_STATUS SignalGuid(const EFI_GUID *Guid) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gServices.BootServices->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) return Status;
  return gServices.BootServices->UninstallProtocolInterface(Handle, Guid, nullptr);
}

EFI_STATUS FindConfigTable(const EFI_GUID *Guid, void **Table) {
  *Table = nullptr;
  const EFI_SYSTEM_TABLE *System = gServices.SystemTable;
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (GuidEqual(&System->ConfigurationTable[Index].VendorGuid, Guid)) {
      *Table = System->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
