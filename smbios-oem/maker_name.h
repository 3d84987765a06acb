// The maker name, string 2 of the driver's own HII string package list, in the language
// that best fits "PlatformLang".
#pragma once

#include "platform/uefi_types.h"

// New pool UCS-2 string, or null on any failure (no HII protocols, no package list, no
// language in common, no memory). Looked up once per load; later calls copy that answer.
CHAR16 *MakerNameLookup();
// Forgets the answer (a new load).
void MakerNameReset();

// The maker name as ASCII (each character cut to its low 8 bits), or null.
CHAR8 *MakerNameAscii();
