// Protocol notifications and signals, as every driver step uses them.
#pragma once

#include "platform/system_table.h"

// Calls Notify(Event, Context) at TPL_CALLBACK whenever an interface of Guid is installed.
// The event is never closed. Returns the status of the registration (or of the event's
// creation when that failed).
EFI_STATUS ProtocolWatch(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, void *Context, void **Registration);

// Wakes every watcher of Guid: installs it with a null interface on a new handle and
// uninstalls it at once.
EFI_STATUS SignalGuid(const EFI_GUID *Guid);
