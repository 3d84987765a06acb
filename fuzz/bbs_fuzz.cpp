// A BBS table entry and the real-mode strings it points to, as a legacy option ROM leaves
// them: the description and the legacy boot option built from it. Strings are read only from
// mapped low memory, never past its end; the description always fits its buffer.
#include <cstring>

#include "boot-order/core/start_up.h"
#include "boot-order/legacy/legacy_options.h"
#include "boot-order/options/load_option.h"
#include "fuzz/fuzz_support.h"
#include "support/device_path.h"

namespace {

// A window of low memory holding the fuzzed string bytes: its end is mapped memory's end.
constexpr EFI_PHYSICAL_ADDRESS kStringsBase = 0xE0000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin();
  {
    fuzz::Input In(Data, Size);
    BBS_TABLE Entry;
    const fuzz::Bytes Raw = In.Take(sizeof Entry);
    std::memset(&Entry, 0, sizeof Entry);
    if (!Raw.empty()) std::memcpy(&Entry, Raw.data(), Raw.size());
    const UINT16 Index = In.Byte();
    const fuzz::Bytes Strings = In.Rest();
    testbed::HardwareModel &Hw = Bed.Fw().Hardware();
    if (!Strings.empty()) {
      std::span<uint8_t> Window = Hw.MapMemory(kStringsBase, Strings.size());
      std::memcpy(Window.data(), Strings.data(), Strings.size());
    }
    CHAR16 Buffer[80];
    for (CHAR16 &C : Buffer) C = 0xFFFF;
    DescribeBbsEntry(&Entry, sizeof Buffer, Buffer);
    size_t Length = 0;
    while (Length < 80 && Buffer[Length]) ++Length;
    if (Length == 80) fuzz::Fail("a BBS description without its terminator");

    LoadOptionRecord R{};
    if (!EFI_ERROR(BuildLegacyBootOption(&R, &Entry, Index))) {
      if (!R.Description || !DevicePathCheck(R.FilePathList, 0)) fuzz::Fail("a legacy option without its parts");
      FreeLoadOption(&R);
    }
    if (!Strings.empty()) Hw.UnmapMemory(kStringsBase);
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
