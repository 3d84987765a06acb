// BootOrder, BootNext and the two order records as the OS can leave them: read, and the
// record operations of the start-up applied to what was read.
#include "boot-order/core/start_up.h"
#include "boot-order/options/option_order.h"
#include "boot-order/shared/boot_order_record.h"
#include "fuzz/fuzz_support.h"
#include "platform/companions.h"
#include "support/pool.h"

namespace {

// Position is usable, Count in range: what every reader promises of a record it hands out.
void CheckRecord(const BootOrderRecord *R) {
  if (R->Count > BOOT_ORDER_RECORD_CAPACITY) fuzz::Fail("a record read with Count", std::to_string(R->Count));
  if (!BootOrderPositionsValid(R)) fuzz::Fail("a record read with unusable positions");
}

void Record(const CHAR16 *Name, fuzz::Input &In) {
  fuzz::PutVariable(Name, gPlatformVariableGuid, In.Piece(2 * sizeof(BootOrderRecord)));
  BootOrderRecord *R = nullptr;
  if (EFI_ERROR(ReadBootOrderRecord(Name, &R))) {
    if (R) fuzz::Fail("a failed record read left a buffer");
    return;
  }
  CheckRecord(R);
  const UINT16 Count = R->Count;
  ApplyPendingPermutation(R);
  CheckRecord(R);
  if (R->Count != Count) fuzz::Fail("a permutation changed the count");
  const UINT8 Place = In.Byte();
  if (RemoveBootOrderRecordItem(R, Place) != (Place < Count)) fuzz::Fail("removal of item", std::to_string(Place));
  CheckRecord(R);
  AppendBootOrderRecordItem(R, In.U16());
  CheckRecord(R);
  if (EFI_ERROR(WriteBootOrderRecord(Name, R))) fuzz::Fail("a record write failed");
  PoolFree(R);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin();
  fuzz::Input In(Data, Size);
  Record(gUefiBootOrderRecordName, In);
  Record(gLegacyBootOrderRecordName, In);
  for (const CHAR16 *Name : {gBootOrderName, gBootNextName}) {
    fuzz::Bytes Value = In.Piece(512);
    fuzz::PutVariable(Name, gEfiGlobalVariableGuid, Value);
    UINT16 *Numbers = nullptr;
    UINTN Count = 0;
    if (!EFI_ERROR(ReadOrderList(Name, &Numbers, &Count))) {
      if (Count != Value.size() / 2) fuzz::Fail("an order list of", std::to_string(Value.size()) + " bytes read as " + std::to_string(Count) + " numbers");
      if (Count && !Numbers) fuzz::Fail("an order list without its buffer");
      if (Numbers) PoolFree(Numbers);
    }
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
