// HII database protocol: package list registration, export and update.
#pragma once

#include "platform/protocols/hii.h"
#include "platform/uefi_types.h"

// Lays out the table through which package lists are registered, replaced, enumerated and
// exported, and binds it to its GUID. NewPackageList hands back the handle that the remove,
// update, export and driver lookup calls then take. The two calls that fill a caller's buffer
// share one pattern: ask for the size, allocate, then call again.
struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI *NewPackageList)(const EFI_HII_DATABASE_PROTOCOL *This,
                                     const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                     EFI_HII_HANDLE *Handle);
  // The handle must not be used again after a successful removal.
  EFI_STATUS(EFIAPI *RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI *UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength is in bytes; too small a buffer gives EFI_BUFFER_TOO_SMALL and the size.
  EFI_STATUS(EFIAPI *ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                       const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                       EFI_HII_HANDLE *Handle);
  // A null Handle exports every list; BufferSize works as for ListPackageLists.
  EFI_STATUS(EFIAPI *ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  // These five entries are untyped and only hold their places, slots 5 to 9, so that
  // GetPackageListHandle lands on slot 10. Give one its full signature, EFIAPI included, before
  // calling it.
  void *RegisterPackageNotify;
  void *UnregisterPackageNotify;
  void *FindKeyboardLayouts;
  void *GetKeyboardLayout;
  void *SetKeyboardLayout;
  EFI_STATUS(EFIAPI *GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE *DriverHandle);
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * 8);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, UpdatePackageList) == 16);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ListPackageLists) == 24);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32);
// Ten pointers of 8 bytes precede this entry, so dropping any placeholder breaks the build here.
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80);

inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid =
    EFI_GUID_INIT(0xEF9FC172, 0xA1B2, 0x4693, 0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42);
EFI_BIND_PROTOCOL_GUID(EFI_HII_DATABASE_PROTOCOL, gEfiHiiDatabaseProtocolGuid);
