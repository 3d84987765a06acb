/*
 * Turns the item numbers of a boot order record into one text of device paths, saves it as a
 * variable and passes it to SMM. BuildDiskMap does this for both kinds, with a DiskMapKind
 * choosing the variable, the message kind and whether short paths are expanded. Fresh and resent
 * maps alike go through SendDiskMap, which works on buffers claimed from the SMM region.
 */
#include "boot-order/core/disk_maps.h"

#include "boot-order/core/categories.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/short_form_expansion.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/smm_region.h"
#include "support/text_builder.h"
#include "support/variables.h"

namespace {

struct DiskMapKind {
  UINT32 Kind;
  const CHAR16 *VariableName;
  BOOLEAN ExpandShortForm;
};

void BuildDiskMap(const DiskMapKind &Kind, const BootOrderRecord *Record) {
  if (Record == nullptr) return;
  OwnedTextBuilder Map;
  // Count is capped because a larger value in the record would carry the loop past the end of
  // Item.
  const UINTN Count = Record->Count < BOOT_ORDER_RECORD_CAPACITY ? Record->Count : BOOT_ORDER_RECORD_CAPACITY;
  for (UINTN Place = 0; Place < Count; ++Place) {
    OwnedLoadOption Option;
    if (EFI_ERROR(ReadBootOption(Record->Item[Place], Option.Get()))) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(Kind.ExpandShortForm ? ExpandIfShortForm(Option->FilePathList)
                                                                    : nullptr);
    // A failed expansion leaves Expanded empty, so the option's own path is shown instead of the
    // item being lost.
    PoolPtr<CHAR16> Text(DevicePathText(Expanded ? Expanded.Get() : Option->FilePathList));
    if (!Text) continue;
    // The separator depends on text already present, not on Place, so a skipped first item leaves
    // no leading separator.
    CHAR16 *Grown = Map.Text() == nullptr ? TextBuilderAppend(Map.Builder(), u"%s", Text.Get())
                                          : TextBuilderAppend(Map.Builder(), u"%s%s", gDiskMapSeparator, Text.Get());
    // A map with an item missing would tell SMM a wrong boot order: nothing is handed on.
    if (Grown == nullptr) return;
  }
  if (Map.Text() == nullptr) return;
  WriteVariable(Kind.VariableName, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Map.Size(), Map.Text());
  SendDiskMap(Map.Text(), Map.Size(), Kind.Kind);
}

void ResendSaved(const CHAR16 *Name, UINT32 Kind) {
  PoolPtr<CHAR16> Text;
  UINTN Size = 0;
  if (EFI_ERROR(ReadSavedText(Name, Text.Out(), &Size))) return;
  SendDiskMap(Text.Get(), Size, Kind);
}

}  // namespace

void BuildUefiDiskMap(const BootOrderRecord *Record) {
  BuildDiskMap({DISK_MAP_KIND_UEFI, gUefiDiskMapName, TRUE}, Record);
}

void BuildLegacyDiskMap(const BootOrderRecord *Record) {
  BuildDiskMap({DISK_MAP_KIND_LEGACY, gLegacyDiskMapName, FALSE}, Record);
}

EFI_STATUS SendDiskMap(const CHAR16 *Text, UINTN Size, UINT32 Kind) {
  EFI_STATUS Result = EFI_INVALID_PARAMETER;
  void *Copy = nullptr;
  void *Buffer = nullptr;
  if (Text != nullptr && !EFI_ERROR(Result = SmmRegionAllocCopy(Text, Size, &Copy)) &&
      !EFI_ERROR(Result = SmmRegionAlloc(sizeof(DiskMapSmmMessage), &Buffer))) {
    auto *Message = static_cast<DiskMapSmmMessage *>(Buffer);
    MemCopy(Message, &gDiskMapSmmMessageGuid, sizeof(EFI_GUID));
    Message->MessageLength = DISK_MAP_MESSAGE_LENGTH;
    Message->Kind = Kind;
    Message->Reserved = 0;
    Message->Status = EFI_ACCESS_DENIED;
    Message->TextSize = Size;
    // The message carries the address of the copy in the region, not of the caller's Text.
    Message->TextAddress = (UINT64)(UINTN)Copy;
    UINTN MessageSize = sizeof(DiskMapSmmMessage);
    Result = EFI_ERROR(SmmCommunicate(Message, &MessageSize)) ? EFI_NOT_FOUND : (EFI_STATUS)Message->Status;
  }
  // Runs on failure too, so a copy claimed before the message buffer could not be had is given
  // back.
  SmmRegionRelease();
  return Result;
}

void ResendSavedDiskMaps() {
  ResendSaved(gLegacyDiskMapName, DISK_MAP_KIND_LEGACY);
  ResendSaved(gUefiDiskMapName, DISK_MAP_KIND_UEFI);
}
