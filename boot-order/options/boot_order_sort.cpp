// BootOrder re-sorted by the maker's two records: UEFI items in record order, then legacy
// items, then the rest.
#include "boot-order/options/boot_order_sort.h"

#include "boot-order/options/boot_order_options.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_order.h"
#include "boot-order/shared/boot_order_record.h"

#include "support/memory.h"
#include "support/pool.h"

namespace {

#define SORT_KEY_LEGACY_UNLISTED 99u
#define SORT_KEY_UEFI_UNLISTED 100u

BOOLEAN StartsWithBbsNode(const LoadOptionRecord *Record) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Record->FilePathList;
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP;
}

// Place of Number among the record's items; FALSE when it is not listed.
BOOLEAN PlaceIn(const BootOrderRecord *Record, UINT64 Number, UINTN *Place) {
  if (Record == nullptr) return FALSE;
  for (UINTN Index = 0; Index < Record->Count; ++Index) {
    if (Record->Item[Index] == Number) {
      *Place = Index;
      return TRUE;
    }
  }
  return FALSE;
}

// The key against records already read (null: could not be read).
UINTN SortKeyFrom(const LoadOptionRecord *Record, const BootOrderRecord *Uefi, const BootOrderRecord *Legacy) {
  UINTN Place = 0;
  if (StartsWithBbsNode(Record)) {
    if (Record->OptionalDataSize == 0 || !PlaceIn(Legacy, Record->Number, &Place)) return SORT_KEY_LEGACY_UNLISTED;
    return Place + (Uefi != nullptr ? Uefi->Count : 0);
  }
  if (!PlaceIn(Uefi, Record->Number, &Place)) return SORT_KEY_UEFI_UNLISTED;
  return Place;
}

// Stored records that cannot be read (or are unusable) count as absent.
BootOrderRecord *ReadRecordOrNull(const CHAR16 *Name) {
  BootOrderRecord *Record = nullptr;
  if (EFI_ERROR(ReadBootOrderRecord(Name, &Record))) return nullptr;
  return Record;
}

}  // namespace

UINTN BootOrderSortKey(const LoadOptionRecord *Record) {
  if (Record == nullptr) return SORT_KEY_UEFI_UNLISTED;
  PoolPtr<BootOrderRecord> Uefi(ReadRecordOrNull(gUefiBootOrderRecordName));
  PoolPtr<BootOrderRecord> Legacy;
  if (StartsWithBbsNode(Record)) Legacy.Reset(ReadRecordOrNull(gLegacyBootOrderRecordName));
  return SortKeyFrom(Record, Uefi.Get(), Legacy.Get());
}

EFI_STATUS SortBootOrder() {
  UINTN Count = 0;
  EFI_STATUS Loaded = EFI_SUCCESS;
  LoadOptionRecord *Records = LoadBootOrderOptions(&Count, &Loaded);
  // BootOrder is written from the records only when they stand for every entry it keeps.
  if (EFI_ERROR(Loaded) && Loaded != EFI_NOT_FOUND) {
    FreeLoadOptionArray(Records, Count);
    return Loaded;
  }

  if (Count == 0) {
    WriteOrderList(gBootOrderName, nullptr, 0);
    return FreeLoadOptionArray(Records, Count);
  }

  // Keys lie in 0..100 (two records of at most 25 items, or 99, or 100): a stable counting
  // sort gives the order of a stable insertion sort in one pass. The records are read once;
  // nothing writes them in between.
  PoolPtr<UINT16> Sorted((UINT16 *)PoolAlloc(Count * sizeof(UINT16)));
  PoolPtr<UINT8> Keys((UINT8 *)PoolAlloc(Count));
  if (!Sorted || !Keys) {
    FreeLoadOptionArray(Records, Count);
    return EFI_OUT_OF_RESOURCES;
  }
  {
    PoolPtr<BootOrderRecord> Uefi(ReadRecordOrNull(gUefiBootOrderRecordName));
    PoolPtr<BootOrderRecord> Legacy(ReadRecordOrNull(gLegacyBootOrderRecordName));
    for (UINTN Index = 0; Index < Count; ++Index) {
      const UINTN Key = SortKeyFrom(&Records[Index], Uefi.Get(), Legacy.Get());
      Keys.Get()[Index] = (UINT8)(Key < SORT_KEY_UEFI_UNLISTED ? Key : SORT_KEY_UEFI_UNLISTED);
    }
  }
  UINTN Start[SORT_KEY_UEFI_UNLISTED + 2] = {};
  for (UINTN Index = 0; Index < Count; ++Index) ++Start[Keys.Get()[Index] + 1];
  for (UINTN Key = 1; Key < SORT_KEY_UEFI_UNLISTED + 2; ++Key) Start[Key] += Start[Key - 1];
  for (UINTN Index = 0; Index < Count; ++Index) {
    Sorted.Get()[Start[Keys.Get()[Index]]++] = (UINT16)Records[Index].Number;
  }

  WriteOrderList(gBootOrderName, Sorted.Get(), Count);
  return FreeLoadOptionArray(Records, Count);
}
