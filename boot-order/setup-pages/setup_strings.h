// The boot-order driver's own strings, registered at start-up under
// gBootOrderHiiPackageListId: one string package per language, in this order: en-US da-DA
// de-DE es-ES fi-FI fr-FR it-IT ja-JA nl-BE no-NO pt-PT sv-SV zh-CN zh-TW ru-RU.
#pragma once

#include "platform/uefi_types.h"

#define SETUP_STRING_LANGUAGE_NAME 1      // the language's own name
#define SETUP_STRING_LEGACY_MESSAGE 2     // legacy region without entries (asks to enable legacy boot)
#define SETUP_STRING_UEFI_FALLBACK 3      // UEFI region without entries
#define SETUP_STRING_EMPTY 4              // empty help, empty text, suffix of an enabled entry
#define SETUP_STRING_PROMPT 5             // prompt of both order lists
#define SETUP_STRING_DISABLED_SUFFIX 6    // suffix of a disabled entry, "  (Disabled)"
#define SETUP_STRING_COUNT 6
#define SETUP_STRING_LANGUAGE_COUNT 15
#define SETUP_STRING_PACKAGES_SIZE 5873

// A package array as RegisterHiiPackages takes it: its 32-bit total length, then the packages.
const UINT8 *SetupStringPackages();
