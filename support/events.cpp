/*
 * Lets code wait on a protocol GUID and other code announce it: ProtocolWatch ties a notify event
 * to the GUID, and SignalGuid installs that GUID briefly so the firmware signals the event. A
 * watch registered after the signal misses it.
 */
#include "support/events.h"

#include "support/services.h"

EFI_STATUS ProtocolWatch(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, void *Context, void **Registration) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gServices.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &Event);
  if (EFI_ERROR(Status)) return Status;
  // The firmware requires somewhere to put the registration key.
  void *Unused = nullptr;
  return gServices.BootServices->RegisterProtocolNotify(Guid, Event, Registration ? Registration : &Unused);
}

EFI_STATUS SignalGuid(const EFI_GUID *Guid) {
  // A null handle makes the firmware create a new one, which goes away again when its only
  // interface is uninstalled.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gServices.BootServices->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(Status)) return Status;
  return gServices.BootServices->UninstallProtocolInterface(Handle, Guid, nullptr);
}
