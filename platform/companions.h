// Interfaces of the maker's companion firmware modules and the GUIDs this system
// consumes, publishes, signals or uses as variable namespaces. No standard defines
// them: a companion interface is a table of pointer-sized slots, and only the slots
// the drivers use are named; the others keep their positions as untyped pointers.
#pragma once

#include "platform/device_path.h"
#include "platform/list_entry.h"
#include "platform/protocols/smm_communication.h"
#include "platform/uefi_types.h"

// ---- Boot device database ----

// One boot device of the database lists, and (copied whole) of the driver's entry
// lists. The reserved bytes belong to the database; they are named so that a struct
// copy carries them too.
struct BootEntryNode {
  ListEntry Link;
  UINT64 Key;  // low 16 bits become an option's DatabaseKey
  UINT16 Number;  // Boot#### bound to the node (entry lists only)
  UINT8 DatabaseReserved26[6];
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_HII_HANDLE StringPackage;  // package holding the description
  EFI_STRING_ID StringId;
  UINT8 DatabaseReserved50[6];
  UINT64 SortKey;
  UINT8 DeviceClass;
  UINT8 Enabled;
  UINT8 Present;
  UINT8 DatabaseReserved67[5];
  CHAR16 *CategoryText;  // such as "HDD:SATA"
  UINT16 Instance;  // 1-based within the category
  UINT8 DatabaseReserved82[6];
};
static_assert(sizeof(BootEntryNode) == 88);
static_assert(offsetof(BootEntryNode, Key) == 16);
static_assert(offsetof(BootEntryNode, Number) == 24);
static_assert(offsetof(BootEntryNode, DevicePath) == 32);
static_assert(offsetof(BootEntryNode, StringPackage) == 40);
static_assert(offsetof(BootEntryNode, StringId) == 48);
static_assert(offsetof(BootEntryNode, SortKey) == 56);
static_assert(offsetof(BootEntryNode, DeviceClass) == 64);
static_assert(offsetof(BootEntryNode, Enabled) == 65);
static_assert(offsetof(BootEntryNode, Present) == 66);
static_assert(offsetof(BootEntryNode, CategoryText) == 72);
static_assert(offsetof(BootEntryNode, Instance) == 80);

// Descriptions whose UEFI options the database excludes from binding and refresh.
struct BootDescriptionTable {
  CHAR16 **Descriptions;
  UINTN Count;
};
static_assert(sizeof(BootDescriptionTable) == 16);

struct BootDeviceDatabaseProtocol {
  void *Slot0To39[40];
  // Fills the lists; called once with the interface itself, result ignored.
  EFI_STATUS(EFIAPI *Start)(BootDeviceDatabaseProtocol *This);
  void *Slot41;
  void *Slot42;
  ListEntry *LegacyList;  // head of BootEntryNode links, or null
  ListEntry *UefiList;  // head of BootEntryNode links, or null
  BootDescriptionTable *ExcludedDescriptions;
};
static_assert(sizeof(BootDeviceDatabaseProtocol) == 46 * 8);
static_assert(offsetof(BootDeviceDatabaseProtocol, Start) == 320);
static_assert(offsetof(BootDeviceDatabaseProtocol, LegacyList) == 344);
static_assert(offsetof(BootDeviceDatabaseProtocol, UefiList) == 352);
static_assert(offsetof(BootDeviceDatabaseProtocol, ExcludedDescriptions) == 360);

inline constexpr EFI_GUID gBootDeviceDatabaseProtocolGuid =
    EFI_GUID_INIT(0x1B1872A5, 0x8765, 0x4AFA, 0xAD, 0xCB, 0x8C, 0x9E, 0x64, 0x8A, 0x2A, 0x12);
EFI_BIND_PROTOCOL_GUID(BootDeviceDatabaseProtocol, gBootDeviceDatabaseProtocolGuid);

// ---- Setup question registry ----

// What the setup browser hands to a question handler; only the question id and the
// answer pointer (whose first 16 bits are the selected value) are read.
struct EFI_PACKED SetupQuestionEvent {
  UINT8 BrowserReserved0[16];
  UINT16 QuestionId;
  UINT8 BrowserReserved18;
  void *Value;
};
static_assert(sizeof(SetupQuestionEvent) == 27);
static_assert(offsetof(SetupQuestionEvent, QuestionId) == 16);
static_assert(offsetof(SetupQuestionEvent, Value) == 19);

typedef EFI_STATUS(EFIAPI *SetupQuestionHandler)(SetupQuestionEvent *Event);

struct SetupQuestionCallbackProtocol {
  EFI_STATUS(EFIAPI *RegisterQuestion)(UINT16 QuestionId, SetupQuestionHandler Handler);
};
static_assert(sizeof(SetupQuestionCallbackProtocol) == 8);

inline constexpr EFI_GUID gSetupQuestionCallbackProtocolGuid =
    EFI_GUID_INIT(0xEE63CE96, 0xB809, 0x41D5, 0xAB, 0x97, 0xFC, 0x97, 0x8D, 0xA5, 0x26, 0xF0);
EFI_BIND_PROTOCOL_GUID(SetupQuestionCallbackProtocol, gSetupQuestionCallbackProtocolGuid);

// ---- Setup boot form binding ----

struct SetupBootFormProtocol {
  // The HII handle of the setup package list that holds the given form set.
  EFI_HII_HANDLE(EFIAPI *GetFormSetHandle)(const EFI_GUID *FormSetGuid);
  UINT16 EndLabel;
  UINT16 FormId;
  UINT16 LegacyStartLabel;
  UINT16 LegacyVarStoreId;
  UINT16 UefiStartLabel;
  UINT16 UefiVarStoreId;
};
static_assert(sizeof(SetupBootFormProtocol) == 24);
static_assert(offsetof(SetupBootFormProtocol, EndLabel) == 8);
static_assert(offsetof(SetupBootFormProtocol, FormId) == 10);
static_assert(offsetof(SetupBootFormProtocol, LegacyStartLabel) == 12);
static_assert(offsetof(SetupBootFormProtocol, LegacyVarStoreId) == 14);
static_assert(offsetof(SetupBootFormProtocol, UefiStartLabel) == 16);
static_assert(offsetof(SetupBootFormProtocol, UefiVarStoreId) == 18);

inline constexpr EFI_GUID gSetupBootFormProtocolGuid =
    EFI_GUID_INIT(0x456D3AC5, 0xCAF0, 0x4E4A, 0xA0, 0x6C, 0x9E, 0xBE, 0x60, 0xD3, 0xC5, 0xF1);
EFI_BIND_PROTOCOL_GUID(SetupBootFormProtocol, gSetupBootFormProtocolGuid);

// The setup's boot form set, the one the boot-order regions live in.
inline constexpr EFI_GUID gSetupFormSetId =
    EFI_GUID_INIT(0x61F90F18, 0x922D, 0x4F5A, 0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5);

// ---- Presence-only companions and notification GUIDs ----

inline constexpr EFI_GUID gBootOrderStartGateProtocolGuid =
    EFI_GUID_INIT(0x2C9BCC51, 0x3E9D, 0x4EFE, 0x9B, 0xC3, 0xE5, 0x82, 0x3D, 0xE6, 0xF6, 0xC0);
inline constexpr EFI_GUID gLegacyBootSupportProtocolGuid =
    EFI_GUID_INIT(0xD7F78DFE, 0x17A5, 0x4653, 0xA7, 0x9D, 0x04, 0x98, 0x1F, 0xDA, 0x92, 0x2A);
inline constexpr EFI_GUID gBootPagesBuildSignalGuid =
    EFI_GUID_INIT(0x8199DE6A, 0xAB2B, 0x4F6A, 0xAF, 0xC0, 0xA1, 0x97, 0x4F, 0x8A, 0x51, 0xCB);
inline constexpr EFI_GUID gBootPagesRefreshSignalGuid =
    EFI_GUID_INIT(0x90A19065, 0x70EF, 0x4521, 0xBE, 0x9A, 0x76, 0xB2, 0x9F, 0x56, 0x9E, 0x89);

// ---- Queries ----

struct FeatureQueryProtocol {
  // Called as (2, null, null): whether the protected-variable list is published.
  BOOLEAN(EFIAPI *IsFeatureEnabled)(UINT32 FeatureId, void *Argument1, void *Argument2);
};
static_assert(sizeof(FeatureQueryProtocol) == 8);

inline constexpr EFI_GUID gFeatureQueryProtocolGuid =
    EFI_GUID_INIT(0x2303A642, 0x7CCC, 0x4AC4, 0xBA, 0x62, 0x85, 0x5F, 0xD4, 0x42, 0xFD, 0x39);
EFI_BIND_PROTOCOL_GUID(FeatureQueryProtocol, gFeatureQueryProtocolGuid);

struct BootModeQueryProtocol {
  // Writes the platform's boot state; 1 is the only affirmative answer.
  EFI_STATUS(EFIAPI *GetBootMode)(UINT32 *State);
};
static_assert(sizeof(BootModeQueryProtocol) == 8);

inline constexpr EFI_GUID gBootModeQueryProtocolGuid =
    EFI_GUID_INIT(0xEAF1359E, 0x6C1E, 0x4D1D, 0xAA, 0x77, 0x79, 0x6D, 0xDC, 0x88, 0x27, 0xD9);
EFI_BIND_PROTOCOL_GUID(BootModeQueryProtocol, gBootModeQueryProtocolGuid);

struct BootOptionFilterProtocol {
  // *Admit is preset to TRUE by the caller; success with FALSE excludes the device.
  EFI_STATUS(EFIAPI *FilterDevice)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN *Admit);
};
static_assert(sizeof(BootOptionFilterProtocol) == 8);

inline constexpr EFI_GUID gBootOptionFilterProtocolGuid =
    EFI_GUID_INIT(0xD37AA5CA, 0x8040, 0x46CC, 0x83, 0xAD, 0x57, 0x98, 0x89, 0x59, 0xCA, 0x6E);
EFI_BIND_PROTOCOL_GUID(BootOptionFilterProtocol, gBootOptionFilterProtocolGuid);

// Per handle: the interface pointer is itself a NUL-terminated UCS-2 description, so the
// type has no members.
struct DeviceDescriptionProtocol;
inline constexpr EFI_GUID gDeviceDescriptionProtocolGuid =
    EFI_GUID_INIT(0xD5937F45, 0x40A6, 0x4A0E, 0x88, 0xE3, 0xF6, 0xF2, 0x43, 0x22, 0x83, 0xE6);
EFI_BIND_PROTOCOL_GUID(DeviceDescriptionProtocol, gDeviceDescriptionProtocolGuid);

struct StringByIdProtocol {
  // Ids: 124 legacy boot-order text, 125 UEFI boot-order text, 127 firmware build number.
  EFI_STATUS(EFIAPI *SetStringById)(UINT32 Id, const CHAR16 *Text);
};
static_assert(sizeof(StringByIdProtocol) == 8);

inline constexpr EFI_GUID gStringByIdProtocolGuid =
    EFI_GUID_INIT(0x4C55150B, 0x5245, 0x4F24, 0xAE, 0x9E, 0x9C, 0xEA, 0x02, 0x55, 0xF9, 0x86);
EFI_BIND_PROTOCOL_GUID(StringByIdProtocol, gStringByIdProtocolGuid);

struct PlatformServicesProtocol {
  void *Slot0To49[50];
  // Fills the system UUID field (Size 16); may be null.
  EFI_STATUS(EFIAPI *GetSystemUuid)(void *Field, UINTN Size);
};
static_assert(sizeof(PlatformServicesProtocol) == 51 * 8);
static_assert(offsetof(PlatformServicesProtocol, GetSystemUuid) == 400);

inline constexpr EFI_GUID gPlatformServicesProtocolGuid =
    EFI_GUID_INIT(0xEBE5F44E, 0xBE74, 0x4A52, 0x96, 0xBE, 0xA0, 0xB9, 0xDF, 0x0A, 0xD0, 0x50);
EFI_BIND_PROTOCOL_GUID(PlatformServicesProtocol, gPlatformServicesProtocolGuid);

struct LanguageIndexProtocol {
  // The 0-based index of the current setup language.
  EFI_STATUS(EFIAPI *GetLanguageIndex)(UINT8 *Index);
};
static_assert(sizeof(LanguageIndexProtocol) == 8);

inline constexpr EFI_GUID gLanguageIndexProtocolGuid =
    EFI_GUID_INIT(0x009CEE77, 0x47F5, 0x17E7, 0x56, 0x7D, 0x5D, 0xB9, 0xAB, 0x02, 0xF7, 0x1C);
EFI_BIND_PROTOCOL_GUID(LanguageIndexProtocol, gLanguageIndexProtocolGuid);

// Header GUID of the SMM message that carries the first-disk maps.
inline constexpr EFI_GUID gDiskMapSmmMessageGuid =
    EFI_GUID_INIT(0xCA9F989D, 0xEF13, 0x41D6, 0xA5, 0xC4, 0x0F, 0x38, 0x0C, 0x35, 0xDA, 0xE0);

// The message that hands a boot order's disk map to the SMM side: an SMM communicate header
// whose data tells the handler where the map text lies and lets it answer with a status.
#define DISK_MAP_KIND_UEFI 0u
#define DISK_MAP_KIND_LEGACY 1u

struct EFI_PACKED DiskMapSmmMessage {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;  // bytes after the header's first 24
  UINT32 Kind;           // DISK_MAP_KIND_...
  UINT32 Reserved;
  UINT64 Status;         // EFI_ACCESS_DENIED from the sender; the handler writes its result
  UINT64 TextSize;       // bytes of the map text, its NUL included
  UINT64 TextAddress;    // physical address of the text's copy in the communication region
};
static_assert(sizeof(DiskMapSmmMessage) == 56);
static_assert(offsetof(DiskMapSmmMessage, MessageLength) == 16);
static_assert(offsetof(DiskMapSmmMessage, MessageLength) == offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
static_assert(offsetof(DiskMapSmmMessage, Kind) == SMM_COMMUNICATE_HEADER_SIZE);
static_assert(offsetof(DiskMapSmmMessage, Reserved) == 28);
static_assert(offsetof(DiskMapSmmMessage, Status) == 32);
static_assert(offsetof(DiskMapSmmMessage, TextSize) == 40);
static_assert(offsetof(DiskMapSmmMessage, TextAddress) == 48);

#define DISK_MAP_MESSAGE_LENGTH (sizeof(DiskMapSmmMessage) - SMM_COMMUNICATE_HEADER_SIZE)
static_assert(DISK_MAP_MESSAGE_LENGTH == 32);

// ---- Published by this system ----

// The boot-order driver's string registry; neither member takes an interface pointer.
struct BootOrderServiceProtocol {
  // Capacity: characters, terminator included, that the stored copy may hold.
  EFI_STATUS(EFIAPI *RegisterString)(const CHAR16 *Text, UINTN Capacity);
  BOOLEAN(EFIAPI *IsStringRegistered)(const CHAR16 *Text);
};
static_assert(sizeof(BootOrderServiceProtocol) == 16);
static_assert(offsetof(BootOrderServiceProtocol, IsStringRegistered) == 8);

inline constexpr EFI_GUID gBootOrderServiceProtocolGuid =
    EFI_GUID_INIT(0x7D3EDD82, 0x80E4, 0x49B8, 0xB5, 0x6C, 0xA5, 0x81, 0x3F, 0xE4, 0xE3, 0x24);
EFI_BIND_PROTOCOL_GUID(BootOrderServiceProtocol, gBootOrderServiceProtocolGuid);

// One protected variable; both pointers are pool copies owned by the consumer.
struct ProtectedVariableEntry {
  EFI_GUID *VendorGuid;
  CHAR16 *Name;
};
static_assert(sizeof(ProtectedVariableEntry) == 16);

// The published interface block: two 64-bit words.
struct ProtectedVariableListProtocol {
  UINT64 Count;
  ProtectedVariableEntry *Entries;
};
static_assert(sizeof(ProtectedVariableListProtocol) == 16);
static_assert(offsetof(ProtectedVariableListProtocol, Entries) == 8);

inline constexpr EFI_GUID gProtectedVariableListProtocolGuid =
    EFI_GUID_INIT(0x686AC17A, 0x0D8E, 0x41B1, 0x81, 0x39, 0x66, 0xBF, 0xE7, 0x8A, 0x80, 0x32);
EFI_BIND_PROTOCOL_GUID(ProtectedVariableListProtocol, gProtectedVariableListProtocolGuid);

// Markers (null interface) and signals (install then uninstall at once).
inline constexpr EFI_GUID gBootRefreshRequiredProtocolGuid =
    EFI_GUID_INIT(0x43B3C11F, 0x2B67, 0x4261, 0xAE, 0x45, 0x7B, 0x81, 0xD2, 0x31, 0x00, 0x67);
inline constexpr EFI_GUID gUefiBootOrderReadySignalGuid =
    EFI_GUID_INIT(0x55E74ABC, 0xB433, 0x4BD1, 0x8B, 0x98, 0xEF, 0xBD, 0xCB, 0xD9, 0xE8, 0x5A);
inline constexpr EFI_GUID gLegacyBootOrderReadySignalGuid =
    EFI_GUID_INIT(0x680FD8D3, 0xF70B, 0x44A3, 0x99, 0x4A, 0x89, 0x2D, 0x2A, 0x24, 0x29, 0x06);
inline constexpr EFI_GUID gSmbiosOemReadyProtocolGuid =
    EFI_GUID_INIT(0x9C4CDEAB, 0xED68, 0x4716, 0x93, 0x56, 0x1E, 0x95, 0x7C, 0x7F, 0xFC, 0x1B);

// The 16-byte optional data of the boot options this system creates.
inline constexpr EFI_GUID gBootOptionOwnerTag =
    EFI_GUID_INIT(0x8108AC4E, 0x9F11, 0x4D59, 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2);

// HII package list identifiers of the two drivers' string packages.
inline constexpr EFI_GUID gBootOrderHiiPackageListId =
    EFI_GUID_INIT(0x982ECA04, 0x0492, 0x4AF0, 0x9C, 0x6E, 0x35, 0x4A, 0x3B, 0xEA, 0xC9, 0xFF);
inline constexpr EFI_GUID gSmbiosStringsPackageListId =
    EFI_GUID_INIT(0x67FA951E, 0x4FA2, 0x9F4E, 0xA6, 0x58, 0x4D, 0xBD, 0x95, 0x4A, 0xC2, 0x2E);

// ---- Variable namespaces ----

inline constexpr EFI_GUID gPlatformVariableGuid =
    EFI_GUID_INIT(0xFB3B9ECE, 0x4ABA, 0x4933, 0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51);
inline constexpr EFI_GUID gManufacturingVariableGuid =
    EFI_GUID_INIT(0x20AB3EB1, 0x3C8F, 0x4A4C, 0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97);
inline constexpr EFI_GUID gHddpVariableGuid =
    EFI_GUID_INIT(0xFAB7E9E1, 0x39DD, 0x4F2B, 0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE);
