#include "boot-order/core/start_up.h"

#include "boot-order/core/categories.h"
#include "boot-order/core/disk_maps.h"
#include "boot-order/core/service_protocol.h"
#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/boot_order_sort.h"
#include "boot-order/options/option_order.h"
#include "boot-order/options/refresh.h"
#include "boot-order/setup-pages/boot_pages.h"
#include "boot-order/setup-pages/question_handlers.h"
#include "boot-order/setup-pages/setup_strings.h"
#include "boot-order/setup-pages/setup_pages_state.h"
#include "boot-order/shared/boot_order_record.h"
#include "boot-order/shared/device_arrays.h"
#include "platform/hardware.h"
#include "platform/protocols/dxe_smm_ready_to_lock.h"
#include "support/acpi_timer.h"
#include "support/config_table.h"
#include "support/events.h"
#include "support/hii_packages.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/smm_region.h"
#include "support/strings.h"
#include "support/variables.h"

constinit BootOrderStartUpState gStartUp = {};

void StartUpReset() { gStartUp = BootOrderStartUpState{}; }

void ResetBootOrderDriverState() {
  ServicesReset();
  StartUpReset();
  ServiceRegistryReset();
  BootOrderSettingsReset();
  UefiRefreshReset();
  BootEntryStateReset();
  CategoryCountersReset();
  SmmRegionStateReset();
  SetupPagesReset();
}

namespace {

// The watch stays registered after it fires (its event is never closed), so a notification
// that finds no usable interface simply waits for the next installation. Registering another
// watch there, as well, would double the watchers at every such notification.
void EFIAPI OnFeatureQueryInstalled(EFI_EVENT, void *) { gStartUp.FeatureQuery = LocateProtocol<FeatureQueryProtocol>(); }

// ---- the consistency check ----

bool RecordListsNumber(const BootOrderRecord *Record, UINT16 Number) {
  for (UINTN Place = 0; Place < Record->Count; ++Place) {
    if (Record->Item[Place] == Number) return true;
  }
  return false;
}

struct ConsistencyInputs {
  PoolPtr<UINT8> SecurityOptions;
  UINTN SecurityOptionsSize = 0;
  PoolPtr<BootOrderRecord> Legacy;
  PoolPtr<BootOrderRecord> Uefi;
  // A BootNext that could not be read may still be there: only EFI_NOT_FOUND means none.
  EFI_STATUS BootNext = EFI_NOT_FOUND;
  PoolPtr<UINT16> BootOrder;
  UINTN BootOrderSize = 0;
};

bool NeedsFullEnumeration(ConsistencyInputs &In) {
  if (!In.Legacy || !In.Uefi || !In.BootOrder) return true;
  if (In.BootNext != EFI_NOT_FOUND) return true;

  // A settings variable too short to hold the byte counts as unreadable.
  bool SecurityReadable = In.SecurityOptions && In.SecurityOptionsSize >= SECURITY_SETTINGS_MIN_SIZE;
  if (In.Legacy->ListFlag != 0 && In.Legacy->Count == 0 &&
      (!SecurityReadable || In.SecurityOptions.Get()[SECURITY_SETTINGS_RESCAN_BYTE] != 0)) {
    return true;
  }
  if (In.Uefi->ListFlag != 0 && In.Uefi->Count == 0) return true;

  // Both are applied: the membership test below reads the permuted items.
  BOOLEAN UefiPending = ApplyPendingPermutation(In.Uefi.Get());
  BOOLEAN LegacyPending = ApplyPendingPermutation(In.Legacy.Get());
  if (UefiPending || LegacyPending) return true;

  UINTN Entries = In.BootOrderSize / sizeof(UINT16);
  for (UINTN Index = 0; Index < Entries; ++Index) {
    UINT16 Number = ReadUnaligned16(In.BootOrder.Get() + Index);
    if (!RecordListsNumber(In.Uefi.Get(), Number) && !RecordListsNumber(In.Legacy.Get(), Number)) return true;
  }
  return false;
}

// ---- the protected-variable list ----

struct ProtectedVariableSource {
  const EFI_GUID *VendorGuid;
  const CHAR16 *Name;
};

struct ProtectedVariableTable {
  UINTN Count;
  ProtectedVariableSource Entries[2];
};

constexpr ProtectedVariableTable kProtectedVariables = {
    2,
    {{&gPlatformVariableGuid, u"QX_UefiBootOrder"}, {&gPlatformVariableGuid, u"QX_LegacyBootOrder"}},
};

void FreeProtectedVariableList(ProtectedVariableListProtocol *List) {
  if (!List) return;
  if (List->Entries) {
    for (UINTN Index = 0; Index < List->Count; ++Index) {
      PoolFree(List->Entries[Index].VendorGuid);
      PoolFree(List->Entries[Index].Name);
    }
    PoolFree(List->Entries);
  }
  PoolFree(List);
}

// Header, then the entry array, then each entry's copies; a part that cannot be allocated is
// left null and the rest is still built.
ProtectedVariableListProtocol *BuildProtectedVariableList() {
  auto *List = static_cast<ProtectedVariableListProtocol *>(PoolAlloc(sizeof(ProtectedVariableListProtocol)));
  if (!List) return nullptr;
  List->Count = kProtectedVariables.Count;
  List->Entries =
      static_cast<ProtectedVariableEntry *>(PoolAllocZero(kProtectedVariables.Count * sizeof(ProtectedVariableEntry)));
  if (!List->Entries) return List;
  for (UINTN Index = 0; Index < kProtectedVariables.Count; ++Index) {
    const ProtectedVariableSource &Source = kProtectedVariables.Entries[Index];
    auto *Guid = static_cast<EFI_GUID *>(PoolAllocCopy(sizeof(EFI_GUID), Source.VendorGuid));
    auto *Name = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Source.Name), Source.Name));
    if (!Guid || !Name) {
      PoolFree(Guid);
      PoolFree(Name);
      continue;
    }
    List->Entries[Index].VendorGuid = Guid;
    List->Entries[Index].Name = Name;
  }
  return List;
}

}  // namespace

void InitializeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);

  gStartUp.HiiString = LocateProtocol<EFI_HII_STRING_PROTOCOL>();
  gStartUp.HiiDatabase = LocateProtocol<EFI_HII_DATABASE_PROTOCOL>();
  gStartUp.HiiConfigRouting = LocateProtocol<EFI_HII_CONFIG_ROUTING_PROTOCOL>();

  gStartUp.FeatureQuery = LocateProtocol<FeatureQueryProtocol>();
  if (!gStartUp.FeatureQuery) {
    ProtocolWatch(&gFeatureQueryProtocolGuid, OnFeatureQueryInstalled, const_cast<char *>(FEATURE_QUERY_WATCH_CONTEXT),
                  nullptr);
  }

  // A stuck or absent timer leaves the frequency at 0 and publishes no table.
  MeasureTscFrequency(&gStartUp.TscFrequency);

  void *DxeServices = nullptr;
  FindConfigTable(&gEfiDxeServicesTableGuid, &DxeServices);
  gStartUp.DxeServices = static_cast<EFI_DXE_SERVICES *>(DxeServices);

  // The legacy option refresh joins here as the enumeration-finished hook; until then the
  // hook stays null and the enumeration has nothing to call.
}

void RegisterOrderQuestions() {
  auto *Registry = LocateProtocol<SetupQuestionCallbackProtocol>();
  if (!Registry) return;
  if (EFI_ERROR(Registry->RegisterQuestion(LEGACY_ORDER_QUESTION_ID, OnLegacyOrderQuestion))) return;
  if (EFI_ERROR(Registry->RegisterQuestion(UEFI_ORDER_QUESTION_ID, OnUefiOrderQuestion))) return;
  auto *Database = LocateProtocol<BootDeviceDatabaseProtocol>();
  if (Database) Database->Start(Database);
}

void CheckBootOrderConsistency() {
  ConsistencyInputs In;
  ReadVariableAlloc(gSecuritySettingsName, &gPlatformVariableGuid, In.SecurityOptions.Out(), &In.SecurityOptionsSize);
  ReadBootOrderRecord(gLegacyBootOrderRecordName, In.Legacy.Out());
  ReadBootOrderRecord(gUefiBootOrderRecordName, In.Uefi.Out());
  UINT16 BootNext = 0;
  In.BootNext = ReadScalarVariable(gBootNextName, &gEfiGlobalVariableGuid, &BootNext);
  ReadVariableAlloc(u"BootOrder", &gEfiGlobalVariableGuid, In.BootOrder.Out(), &In.BootOrderSize);
  if (!NeedsFullEnumeration(In)) return;

  EFI_HANDLE Handle = nullptr;
  gServices.BootServices->InstallMultipleProtocolInterfaces(&Handle, &gBootRefreshRequiredProtocolGuid, nullptr,
                                                            nullptr);
}

BOOLEAN IsQuickPathBoot() {
  if (ProtocolPresent(gBootRefreshRequiredProtocolGuid)) return FALSE;

  HwIoWrite8(QUICK_PATH_CMOS_INDEX_PORT, QUICK_PATH_CMOS_BYTE);
  if ((HwIoRead8(QUICK_PATH_CMOS_DATA_PORT) & QUICK_PATH_CMOS_BIT) == 0) return FALSE;

  auto *BootMode = LocateProtocol<BootModeQueryProtocol>();
  if (!BootMode) return TRUE;
  UINT32 State = BOOT_MODE_QUERY_PRESET;
  if (EFI_ERROR(BootMode->GetBootMode(&State))) return TRUE;
  return State == BOOT_MODE_QUICK ? TRUE : FALSE;
}

BOOLEAN ApplyPendingUefiReorder() {
  PoolPtr<BootOrderRecord> Record;
  if (EFI_ERROR(ReadBootOrderRecord(gUefiBootOrderRecordName, Record.Out())) || Record->Count == 0) return FALSE;
  if (!ApplyPendingPermutation(Record.Get())) return FALSE;
  if (!EFI_ERROR(WriteBootOrderRecord(gUefiBootOrderRecordName, Record.Get()))) SortBootOrder();
  return TRUE;
}

void EFIAPI RunBootOrderSequence(EFI_EVENT, void *) {
  if (!IsQuickPathBoot()) {
    // The driver's own strings, read by the setup pages; a failure leaves the handle null. The
    // sequence runs at each opening of the gate, and the database refuses a second list of the
    // same GUID: the handle of the first stays.
    if (!gStartUp.SetupStringPackage) {
      gStartUp.SetupStringPackage =
          RegisterHiiPackages(&gBootOrderHiiPackageListId, nullptr, SetupStringPackages(), nullptr);
    }
    // Joins here as it lands: the UEFI boot-order synchronisation (it signals
    // UefiBootOrderReadySignal), whose first step, the one-time refresh of the UEFI boot
    // options, is here already.
    RefreshUefiBootOptionsOnce();
    RegisterUefiBootPageWatches();
    // Joins here as it lands: the legacy boot-order synchronisation (it signals
    // LegacyBootOrderReadySignal).
    RegisterLegacyBootPageWatches();
    return;
  }

  // Nothing is enumerated: the texts and maps saved by the last normal boot are handed over
  // again as they are.
  RepublishSavedMarshals();
  ResendSavedDiskMaps();
  SignalGuid(&gUefiBootOrderReadySignalGuid);
  SignalGuid(&gLegacyBootOrderReadySignalGuid);
}

void StartBootOrderSequence() {
  if (ProtocolPresent(gBootOrderStartGateProtocolGuid)) {
    RunBootOrderSequence(nullptr, nullptr);
    return;
  }
  ProtocolWatch(&gBootOrderStartGateProtocolGuid, RunBootOrderSequence, nullptr, nullptr);
}

EFI_STATUS PublishBootOrderVariableList() {
  if (!gStartUp.FeatureQuery) return EFI_SUCCESS;
  if (!gStartUp.FeatureQuery->IsFeatureEnabled(PROTECTED_VARIABLE_FEATURE_ID, nullptr, nullptr)) return EFI_SUCCESS;
  if (ProtocolPresent(gEfiDxeSmmReadyToLockProtocolGuid)) return EFI_ACCESS_DENIED;

  ProtectedVariableListProtocol *List = BuildProtectedVariableList();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gServices.BootServices->InstallMultipleProtocolInterfaces(
      &Handle, &gProtectedVariableListProtocolGuid, List, nullptr);
  // Only an installed block has a receiver to free it.
  if (EFI_ERROR(Status)) FreeProtectedVariableList(List);
  return Status;
}

EFI_STATUS InstallBootOrderService() {
  EFI_HANDLE Handle = nullptr;
  return gServices.BootServices->InstallProtocolInterface(&Handle, &gBootOrderServiceProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, &gBootOrderService);
}
