// "HDDP" as the OS can leave it, with a short-form path of an option: the cache is read,
// matched and rewritten; afterwards it is absent or a sound path of at most its instances.
#include "boot-order/core/start_up.h"
#include "boot-order/options/short_form_expansion.h"
#include "fuzz/fuzz_support.h"
#include "platform/companions.h"
#include "support/device_path.h"
#include "support/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin();
  {
    fuzz::Input In(Data, Size);
    const fuzz::Bytes Short = In.Piece(256);
    fuzz::PutVariable(gHddpVariableName, gHddpVariableGuid, In.Rest());
    const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Short.data());
    if (!Short.empty() && DevicePathCheck(Path, Short.size())) {
      if (EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathCopy(Path)) {
        PartitionSignatureMatches(Copy, Copy);
        ExpandFromCache(&Copy);
        if (Copy) PoolFree(Copy);
      }
      if (EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandIfShortForm(Path)) {
        if (!DevicePathCheck(Expanded, 0)) fuzz::Fail("an expansion is malformed");
        PoolFree(Expanded);
      }
      // A full expansion ran when the path begins with a whole Hard Drive node: it deletes a
      // malformed cache, so what is left is a sound path within the variable's bytes.
      const testbed::Variable *Cache = Bed.Store().Find(gHddpVariableName, gHddpVariableGuid);
      if (Path->Type == MEDIA_DEVICE_PATH && Path->SubType == MEDIA_HARDDRIVE_DP &&
          DevicePathNodeLength(Path) == sizeof(HARDDRIVE_DEVICE_PATH) && Cache &&
          !DevicePathCheck(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Cache->data.data()), Cache->data.size()))
        fuzz::Fail("a malformed HDDP was kept");
    }
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
