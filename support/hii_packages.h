// HII package registration and the choice of a language among supported ones.
#pragma once

#include "platform/uefi_types.h"

// Builds a package list from package arrays (each a 32-bit total length, itself included,
// followed by packages), closed by a null pointer, and registers it with the HII database.
// Returns the new HII handle, or null when there is nothing to register or on any failure.
EFI_HII_HANDLE RegisterHiiPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DriverHandle, ...);

// Matching modes of PickBestLanguage (a full-width integer, as the last named argument
// before the candidates).
#define LANGUAGE_RFC4646 ((UINTN)0)
#define LANGUAGE_ISO639_2 ((UINTN)1)

// Supported is a ";"-separated ASCII list (RFC 4646 tags, or in ISO 639-2 mode a run of
// 3-letter codes). Candidates (ASCII, each may itself be a ";" list of which only the first
// tag counts) follow, closed by a null pointer. In RFC 4646 mode a candidate matches a tag
// that begins with it and ends there or goes on with "-"; a candidate without a match is
// retried without its last subtag before the next one is taken. Returns a new
// zero-terminated pool copy of the first supported tag that matches, or null.
CHAR8 *PickBestLanguage(const CHAR8 *Supported, UINTN Mode, ...);
