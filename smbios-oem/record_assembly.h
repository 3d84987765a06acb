// One SMBIOS structure as the SMBIOS protocol takes it: the formatted area, then the
// string set, which always ends with two zero bytes.
#pragma once

#include "platform/uefi_types.h"

// New pool buffer holding the formatted area (as long as its header says) and Count
// strings, each with its terminator, then one more zero; without strings the set is two
// zero bytes. A missing or empty text is written as " ": a set must never end early, so
// that every later string keeps its number. Null when out of memory.
UINT8 *AssembleSmbiosRecord(const void *Formatted, const CHAR8 *const *Texts, UINTN Count, UINTN *Size);

// Assembles the structure and adds it with the image as producer, the protocol assigning
// its handle. Without the SMBIOS protocol, or on any failure, this structure is lost.
// Sole: the table may hold one structure of this type only (readers take the first), so
// every one already there, whoever added it, is removed first; that happens only once the
// structure is assembled, so that running out of memory leaves the table as it was.
void AddSmbiosRecord(const void *Formatted, const CHAR8 *const *Texts, UINTN Count, BOOLEAN Sole);
