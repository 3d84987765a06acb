// The platform configuration database protocol by token number. Its members take no
// interface pointer; the order of the slots is what callers depend on (Get16 is slot 2,
// Set16 slot 16, Set32 slot 17, SetPtr slot 19).
#pragma once

#include "platform/uefi_types.h"

// Defines the function table for reading and writing platform settings by token number, along with
// the callback type used to watch them. The getters return the value itself, whereas the setters
// return a status. Each typed getter and setter also has an Ex form that takes a GUID naming the
// token space, since the same number can occur in several spaces. The callback type comes first
// because the registration entries near the end of the table use it.
typedef void(EFIAPI *PCD_PROTOCOL_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, void *TokenData,
                                            UINTN TokenDataSize);

struct PCD_PROTOCOL {
  void(EFIAPI *SetSku)(UINTN SkuId);

  // A getter has no way to report failure, so the token number and its width must be right
  // beforehand.
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  // Only the address comes back; GetSize with the same token gives the length in bytes.
  void *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);

  // The Ex getters repeat the order of the plain ones seven slots further on: Get8 is slot 1 and
  // Get8Ex slot 8.
  UINT8(EFIAPI *Get8Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  void *(EFIAPI *GetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(const EFI_GUID *Guid, UINTN TokenNumber);

  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  // SizeOfBuffer is in bytes; on EFI_INVALID_PARAMETER it reports the maximum size.
  EFI_STATUS(EFIAPI *SetPtr)(UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI *Set8Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI *CallbackOnSet)(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)(const EFI_GUID *Guid, UINTN TokenNumber,
                                     PCD_PROTOCOL_CALLBACK CallBackFunction);
  // TokenNumber is both input and output: each call replaces the current token with the next one,
  // starting from 0.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
// One SetSku, 14 getters, 12 setters and 4 entries for callbacks and enumeration make 31.
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);
static_assert(offsetof(PCD_PROTOCOL, Get16) == 2 * 8);
static_assert(offsetof(PCD_PROTOCOL, Get8Ex) == 8 * 8);
static_assert(offsetof(PCD_PROTOCOL, Set8) == 15 * 8);
static_assert(offsetof(PCD_PROTOCOL, Set16) == 16 * 8);
static_assert(offsetof(PCD_PROTOCOL, Set32) == 17 * 8);
static_assert(offsetof(PCD_PROTOCOL, SetPtr) == 19 * 8);
static_assert(offsetof(PCD_PROTOCOL, Set8Ex) == 21 * 8);
static_assert(offsetof(PCD_PROTOCOL, CallbackOnSet) == 27 * 8);

inline constexpr EFI_GUID gPcdProtocolGuid =
    EFI_GUID_INIT(0x11B34006, 0xD85B, 0x4D0A, 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7);
EFI_BIND_PROTOCOL_GUID(PCD_PROTOCOL, gPcdProtocolGuid);
