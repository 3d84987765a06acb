// BootOrderDxe's start-up inside real firmware: its own protocol, the rescan marker of a first
// boot, the time-stamp frequency table, and a second load of the driver with companions the
// application plays (a feature query answering TRUE, a frequency table already installed).
#include "e2e/app/e2e.h"

#include "platform/companions.h"
#include "platform/protocols/dxe_smm_ready_to_lock.h"
#include "platform/protocols/loaded_image.h"
#include "support/acpi_timer.h"
#include "support/memory.h"
#include "support/strings.h"

namespace {

// The loaded image whose memory holds Address, and its handle.
EFI_LOADED_IMAGE_PROTOCOL *ImageHolding(E2eContext &C, const void *Address, EFI_HANDLE *Handle) {
  *Handle = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count,
                                                   &Handles))) {
    return nullptr;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    void *Interface = nullptr;
    if (EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, &Interface))) continue;
    auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    const UINT8 *Base = static_cast<const UINT8 *>(Image->ImageBase);
    const UINT8 *At = static_cast<const UINT8 *>(Address);
    if (Base && At >= Base && At < Base + Image->ImageSize) {
      Found = Image;
      *Handle = Handles[Index];
    }
  }
  C.BootServices->FreePool(Handles);
  return Found;
}

BootOrderServiceProtocol *LocateService(E2eContext &C) {
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->LocateProtocol(&gBootOrderServiceProtocolGuid, nullptr, &Interface))) return nullptr;
  return static_cast<BootOrderServiceProtocol *>(Interface);
}

BOOLEAN ProtocolPresent(E2eContext &C, const EFI_GUID *Guid) {
  void *Interface = nullptr;
  return EFI_ERROR(C.BootServices->LocateProtocol(Guid, nullptr, &Interface)) ? FALSE : TRUE;
}

// The feature query the application plays for the second load.
constinit UINTN gFeatureQuestions = 0;
constinit UINT32 gFeatureAsked = 0;
BOOLEAN EFIAPI AnswerFeatureQuery(UINT32 FeatureId, void *, void *) {
  ++gFeatureQuestions;
  gFeatureAsked = FeatureId;
  return TRUE;
}
constinit FeatureQueryProtocol gFeatureQuery = {AnswerFeatureQuery};

// A frequency table of the application's own, installed before the second load.
constinit UINT64 gPresetFrequency = 0x0000000123456780ull;

// Frees a received protected-variable list, as its receiver must, and removes the protocol.
void ReleaseProtectedList(E2eContext &C, EFI_HANDLE Handle, ProtectedVariableListProtocol *List) {
  C.BootServices->UninstallProtocolInterface(Handle, &gProtectedVariableListProtocolGuid, List);
  if (!List) return;
  if (List->Entries) {
    for (UINT64 Index = 0; Index < List->Count; ++Index) {
      if (List->Entries[Index].VendorGuid) C.BootServices->FreePool(List->Entries[Index].VendorGuid);
      if (List->Entries[Index].Name) C.BootServices->FreePool(List->Entries[Index].Name);
    }
    C.BootServices->FreePool(List->Entries);
  }
  C.BootServices->FreePool(List);
}

void CheckProtectedList(E2eContext &C, EFI_HANDLE Handle, ProtectedVariableListProtocol *List) {
  (void)Handle;
  E2E_ASSERT_TRUE(C, List != nullptr);
  E2E_ASSERT_EQ(C, List->Count, 2);
  E2E_ASSERT_TRUE(C, List->Entries != nullptr);
  const CHAR16 *Names[] = {u"QX_UefiBootOrder", u"QX_LegacyBootOrder"};
  for (UINTN Index = 0; Index < 2; ++Index) {
    const ProtectedVariableEntry &Entry = List->Entries[Index];
    E2E_ASSERT_TRUE(C, Entry.VendorGuid != nullptr && Entry.Name != nullptr);
    E2E_ASSERT_TRUE(C, GuidEqual(Entry.VendorGuid, &gPlatformVariableGuid));
    if (StrCompare(Entry.Name, Names[Index]) != 0) {
      E2eFail(C, "protected variable name: ");
      E2eReason(C, Entry.Name);
      return;
    }
  }
}

}  // namespace

// A first boot has no maker records, so the driver asked for a full enumeration.
void CheckBootOrderRescanMarker(E2eContext &C) {
  UINTN Size = 0;
  E2E_ASSERT_STATUS(C, C.RuntimeServices->GetVariable(u"QX_UefiBootOrder", &gPlatformVariableGuid, nullptr, &Size,
                                                      nullptr),
                    EFI_NOT_FOUND);
  E2E_ASSERT_TRUE(C, ProtocolPresent(C, &gBootRefreshRequiredProtocolGuid));
}

void CheckBootOrderServiceProtocol(E2eContext &C) {
  BootOrderServiceProtocol *Service = LocateService(C);
  E2E_ASSERT_TRUE(C, Service != nullptr);
  EFI_HANDLE ImageHandle = nullptr;
  E2E_ASSERT_TRUE(C, ImageHolding(C, Service, &ImageHandle) != nullptr);
  E2E_ASSERT_TRUE(C, ImageHandle != C.ImageHandle);  // the driver's, not ours

  E2E_ASSERT_STATUS(C, Service->RegisterString(nullptr, 4), EFI_INVALID_PARAMETER);
  E2E_ASSERT_STATUS(C, Service->RegisterString(u"e2e-abc", 0), EFI_INVALID_PARAMETER);
  E2E_ASSERT_STATUS(C, Service->RegisterString(u"e2e-abc", 7), EFI_BUFFER_TOO_SMALL);
  E2E_ASSERT_STATUS(C, Service->RegisterString(u"e2e-abc", 1000001), EFI_INVALID_PARAMETER);
  E2E_ASSERT_TRUE(C, !Service->IsStringRegistered(u"e2e-abc"));
  E2E_ASSERT_SUCCESS(C, Service->RegisterString(u"e2e-abc", 8));
  E2E_ASSERT_TRUE(C, Service->IsStringRegistered(u"e2e-abc"));
  E2E_ASSERT_TRUE(C, !Service->IsStringRegistered(u"E2E-ABC"));
  E2E_ASSERT_TRUE(C, !Service->IsStringRegistered(nullptr));
}

// The measurement against the ACPI PM timer at the port the build chose. On this q35 machine
// the timer is at 0x608 and 0x408 floats: with the default port the wait must end on its own,
// publish nothing and leave the driver loaded.
void CheckBootOrderTscFrequency(E2eContext &C) {
  void *Table = nullptr;
  for (UINTN Index = 0; Index < C.SystemTable->NumberOfTableEntries; ++Index) {
    if (GuidEqual(&C.SystemTable->ConfigurationTable[Index].VendorGuid, &gTscFrequencyTableGuid))
      Table = C.SystemTable->ConfigurationTable[Index].VendorTable;
  }
  E2E_ASSERT_TRUE(C, LocateService(C) != nullptr);  // start-up went on past the measurement
  if (ACPI_PM_TIMER_PORT != 0x608) {
    E2ePrint(u"boot-order: the timer port of this build floats here: no frequency table expected\r\n");
    E2E_ASSERT_TRUE(C, Table == nullptr);
    return;
  }
  E2E_ASSERT_TRUE(C, Table != nullptr);
  EFI_HANDLE Holder = nullptr;
  E2E_ASSERT_TRUE(C, ImageHolding(C, Table, &Holder) != nullptr);  // the driver's own value
  UINT64 Frequency = ReadUnaligned64(Table);
  E2ePrint(u"boot-order: measured time-stamp frequency ");
  E2ePrintDecimal(Frequency);
  E2ePrint(u" Hz\r\n");
  E2E_ASSERT_EQ(C, Frequency % TSC_MEASURE_SCALE, 0);
  E2E_ASSERT_GE(C, Frequency, 100000000ull);
  E2E_ASSERT_TRUE(C, Frequency < 100000000000ull);
}

// A second instance of the driver, loaded by the application after it installed a feature
// query answering TRUE and a frequency table of its own. The frequency table is taken as it
// is. The feature query is asked (2, null, null); the list is then published unless the DXE
// SMM ready-to-lock point has passed, as it has when the platform's boot manager installed
// that marker before starting the shell.
void CheckBootOrderSecondLoad(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  BootOrderServiceProtocol *Service = LocateService(C);
  E2E_ASSERT_TRUE(C, Service != nullptr);
  EFI_HANDLE FirstImage = nullptr;
  E2E_ASSERT_TRUE(C, ImageHolding(C, Service, &FirstImage) != nullptr);
  void *FilePath = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->HandleProtocol(FirstImage, &gEfiLoadedImageDevicePathProtocolGuid, &FilePath));
  // The first instance found no feature query at its start.
  E2E_ASSERT_TRUE(C, !ProtocolPresent(C, &gProtectedVariableListProtocolGuid));
  BOOLEAN ReadyToLockPassed = ProtocolPresent(C, &gEfiDxeSmmReadyToLockProtocolGuid);

  void *OriginalTable = nullptr;
  for (UINTN Index = 0; Index < C.SystemTable->NumberOfTableEntries; ++Index) {
    if (GuidEqual(&C.SystemTable->ConfigurationTable[Index].VendorGuid, &gTscFrequencyTableGuid))
      OriginalTable = C.SystemTable->ConfigurationTable[Index].VendorTable;
  }
  EFI_HANDLE FeatureHandle = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->InstallProtocolInterface(&FeatureHandle, &gFeatureQueryProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &gFeatureQuery));
  EFI_STATUS TableStatus = Bs->InstallConfigurationTable(&gTscFrequencyTableGuid, &gPresetFrequency);

  EFI_HANDLE Second = nullptr;
  EFI_STATUS LoadStatus = Bs->LoadImage(FALSE, C.ImageHandle, static_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath),
                                        nullptr, 0, &Second);
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  if (!EFI_ERROR(LoadStatus)) StartStatus = Bs->StartImage(Second, nullptr, nullptr);

  // What the second start left, before the application's companions go again.
  void *TableAfter = nullptr;
  for (UINTN Index = 0; Index < C.SystemTable->NumberOfTableEntries; ++Index) {
    if (GuidEqual(&C.SystemTable->ConfigurationTable[Index].VendorGuid, &gTscFrequencyTableGuid))
      TableAfter = C.SystemTable->ConfigurationTable[Index].VendorTable;
  }
  UINTN ListHandles = 0;
  EFI_HANDLE *Handles = nullptr;
  ProtectedVariableListProtocol *List = nullptr;
  EFI_HANDLE ListHandle = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gProtectedVariableListProtocolGuid, nullptr, &ListHandles,
                                        &Handles))) {
    ListHandle = Handles[0];
    void *Interface = nullptr;
    Bs->HandleProtocol(ListHandle, &gProtectedVariableListProtocolGuid, &Interface);
    List = static_cast<ProtectedVariableListProtocol *>(Interface);
    Bs->FreePool(Handles);
  }

  // Nothing of the application's may stay behind once it exits.
  Bs->UninstallProtocolInterface(FeatureHandle, &gFeatureQueryProtocolGuid, &gFeatureQuery);
  if (OriginalTable) {
    Bs->InstallConfigurationTable(&gTscFrequencyTableGuid, OriginalTable);
  } else {
    Bs->InstallConfigurationTable(&gTscFrequencyTableGuid, nullptr);
  }

  E2E_ASSERT_SUCCESS(C, TableStatus);
  E2E_ASSERT_SUCCESS(C, LoadStatus);
  E2E_ASSERT_SUCCESS(C, StartStatus);
  E2E_ASSERT_EQ(C, gFeatureQuestions, 1);
  E2E_ASSERT_EQ(C, gFeatureAsked, 2);
  E2E_ASSERT_TRUE(C, TableAfter == &gPresetFrequency);
  E2E_ASSERT_EQ(C, gPresetFrequency, 0x0000000123456780ull);
  E2ePrint(ReadyToLockPassed ? u"boot-order: DXE SMM ready-to-lock had passed: no protected-variable list expected\r\n"
                              : u"boot-order: before DXE SMM ready-to-lock: the protected-variable list expected\r\n");
  if (ReadyToLockPassed) {
    E2E_ASSERT_EQ(C, ListHandles, 0);
    return;
  }
  E2E_ASSERT_EQ(C, ListHandles, 1);
  CheckProtectedList(C, ListHandle, List);
  ReleaseProtectedList(C, ListHandle, List);
}
