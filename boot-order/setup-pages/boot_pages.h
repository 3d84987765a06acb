// The boot-order regions of the setup's boot form: each an ordered list of the kind's record
// items (option value Position[i], text composed from the device name, the option's
// description and "  (Disabled)" where it applies), or a line of text when there is no list.
//
// The four callbacks are protocol-notify functions (context unused), registered by start-up
// for gBootPagesBuildSignalGuid and then gBootPagesRefreshSignalGuid: the UEFI pair after the
// UEFI synchronisation, the legacy pair after the legacy synchronisation.
// The texts come from the driver's own strings (gStartUp.SetupStringPackage) and are created
// in the setup's package list, in all its languages.
#pragma once

#include "boot-order/setup-pages/hii_forms.h"
#include "platform/companions.h"
#include "platform/uefi_types.h"

// The watches of the two signals with the UEFI callbacks; the same with the legacy ones.
void RegisterUefiBootPageWatches();
void RegisterLegacyBootPageWatches();

// Writes the region into the setup's form. A second build in one boot releases the string
// ids of the first and builds the list again.
void EFIAPI BuildUefiBootPage(EFI_EVENT Event, void *Context);
void EFIAPI BuildLegacyBootPage(EFI_EVENT Event, void *Context);
// Rewrites the entry texts that the build created from the browser's uncommitted copy of the
// record, so a toggle shows at once. Nothing happens when the browser's Count differs from the
// build's. The legacy region that shows its message refreshes only the message.
void EFIAPI RefreshUefiBootPage(EFI_EVENT Event, void *Context);
void EFIAPI RefreshLegacyBootPage(EFI_EVENT Event, void *Context);

// One option per record item that gets a text, and the string-id table of the kind (held
// until the end of boot services). FALSE when none was added (no record, Count 0, a table
// already held, or no item with a text). The legacy one needs the legacy BIOS's BBS table.
BOOLEAN AddUefiPageOptions(const SetupBootFormProtocol *Form, OpcodeBuffer *Options);
BOOLEAN AddLegacyPageOptions(const SetupBootFormProtocol *Form, OpcodeBuffer *Options);

// The entry text of option Number in the setup's package list: TRUE when the item is shown
// (*Id is then the text's id, 0 when the text could not be created). Shown: a device of the
// kind's device array, or an existing option that is not a keyed database option (a legacy
// one also by its base category). At most 79 characters: name, description, suffix.
BOOLEAN ComposeUefiEntryText(const SetupBootFormProtocol *Form, UINT16 Number, BOOLEAN Disabled, EFI_STRING_ID *Id);
BOOLEAN ComposeLegacyEntryText(const SetupBootFormProtocol *Form, UINT16 Number, BOOLEAN Disabled, EFI_STRING_ID *Id);

// Width of a composed entry's buffer, its NUL included, and the longest text it holds.
#define ENTRY_TEXT_CAPACITY 81u
#define ENTRY_TEXT_WIDTH 79u
