// Boot####: any bytes the OS can store under a boot option's name, read the three ways the
// driver reads options. A readable option survives a write and a second read unchanged.
#include <cstring>

#include "boot-order/core/start_up.h"
#include "boot-order/options/load_option.h"
#include "fuzz/fuzz_support.h"
#include "support/device_path.h"

namespace {

bool SameRecord(const LoadOptionRecord &A, const LoadOptionRecord &B) {
  size_t PathA = DevicePathBytes(A.FilePathList), PathB = DevicePathBytes(B.FilePathList);
  size_t DescA = 0, DescB = 0;
  while (A.Description[DescA]) ++DescA;
  while (B.Description[DescB]) ++DescB;
  return A.Attributes == B.Attributes && PathA == PathB && std::memcmp(A.FilePathList, B.FilePathList, PathA) == 0 &&
         DescA == DescB && std::memcmp(A.Description, B.Description, DescA * 2) == 0 &&
         A.OptionalDataSize == B.OptionalDataSize &&
         (!A.OptionalDataSize || std::memcmp(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0) &&
         A.DeviceFlags == B.DeviceFlags && A.HasTrailer == B.HasTrailer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin();
  {
    // The validator on a buffer of exactly the input's size: ASan sees any read past it.
    fuzz::Bytes Exact(Data, Data + Size);
    const BOOLEAN Valid = ValidateLoadOptionData(Exact.data(), Exact.size());
    fuzz::PutVariable(u"Boot0001", gEfiGlobalVariableGuid, Exact);

    LoadOptionRecord R{};
    const EFI_STATUS S = ReadBootOption(1, &R);
    if (!EFI_ERROR(S) && (!Valid || Size == 0)) fuzz::Fail("an option the validator refuses was read");
    if (!EFI_ERROR(S)) {
      if (!DevicePathCheck(R.FilePathList, Size)) fuzz::Fail("a read option's path is malformed");
      // Write it back (with the driver's trailer) and read it again: nothing of it changes but
      // that it now carries a trailer.
      R.HasTrailer = TRUE;
      if (!EFI_ERROR(WriteLoadOption(&R))) {
        LoadOptionRecord Again{};
        if (EFI_ERROR(ReadBootOption(1, &Again))) fuzz::Fail("an option the driver wrote cannot be read");
        if (!SameRecord(R, Again)) fuzz::Fail("an option changed in a write and a read");
        FreeLoadOption(&Again);
      }
      FreeLoadOption(&R);
    }
    fuzz::PutVariable(u"Boot0001", gEfiGlobalVariableGuid, Exact);
    {
      StoredLoadOption Stored;
      const EFI_STATUS SS = Stored.ReadBoot(1);
      if (EFI_ERROR(SS) != EFI_ERROR(S)) fuzz::Fail("the two readers disagree on an option");
    }
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
