// The setup browser's uncommitted copy of a variable under gPlatformVariableGuid, read and
// written through the form browser's BrowserCallback and the configuration routing's block
// conversions. The browser's data carries no header; the routing needs one, so a dummy header
// (never interpreted) goes in front.
#pragma once

#include "platform/uefi_types.h"

inline constexpr const CHAR16 *gDummyConfigHeader = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// Results null: the browser's data of the variable as a configuration body, a pool string the
// caller frees (an empty one when the browser has nothing), or null. Results given: hands
// that body to the browser; Results back when it took it, else null. The form browser is
// located on the first call and kept.
CHAR16 *BrowserResults(const CHAR16 *Name, CHAR16 *Results);

// The browser's data of the variable into Block (Size bytes). FALSE when the browser or the
// routing has none or the data does not fit.
BOOLEAN BrowserReadBlock(const CHAR16 *Name, UINTN Size, void *Block);

// The 104 bytes of Block as the browser's new data of the variable; FALSE when not taken.
BOOLEAN BrowserWriteBlock(const CHAR16 *Name, const void *Block);

#define BROWSER_WRITE_BLOCK_SIZE 104u
