// GUIDs by the names the descriptions and reports use.
#pragma once

#include <string>

#include "platform/uefi_types.h"

namespace bootsim {

std::string GuidText(const EFI_GUID &g);               // 8-4-4-4-12, upper case
bool ParseGuid(const std::string &text, EFI_GUID *g);  // 8-4-4-4-12
bool GuidByName(const std::string &name, EFI_GUID *g); // "global", "platform", ...
std::string GuidNameList();
// A short name for a known GUID (variable namespaces, protocols, signals), else its text.
std::string GuidLabel(const EFI_GUID &g);

}  // namespace bootsim
