// The platform configuration database values this driver reads and publishes. The
// protocol is located on first use and kept; without it reads give 0 and writes are
// skipped. Write results are ignored.
#pragma once

#include "platform/uefi_types.h"

inline constexpr UINTN kPcdBaseboardProduct = 409;  // read, 16-bit; 0 means none
inline constexpr UINTN kPcdBuildNumberText = 478;   // UCS-2 "%04d", 10 bytes
inline constexpr UINTN kPcdMakerName = 479;         // UCS-2, terminator included
inline constexpr UINTN kPcdLeadingVersion = 498;    // 16-bit
inline constexpr UINTN kPcdMajorVersion = 499;      // 16-bit
inline constexpr UINTN kPcdFirmwareVersion = 740;   // 32-bit, leading.major.minor packed

UINT16 PcdRead16(UINTN Token);
void PcdWrite16(UINTN Token, UINT16 Value);
void PcdWrite32(UINTN Token, UINT32 Value);
void PcdWriteBuffer(UINTN Token, UINTN Size, void *Buffer);
