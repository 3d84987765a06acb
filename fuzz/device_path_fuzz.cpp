// Device paths from anywhere (options, HDDP, handles): the check on an exactly sized buffer,
// then what the driver does only with a path that passed it: size, copy, text, instances.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "support/device_path.h"
#include "support/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  Bed.Begin();
  {
    fuzz::Bytes Exact(Data, Data + Size);
    const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Exact.data());
    if (Size && DevicePathCheck(Path, Size)) {
      const UINTN Bytes = DevicePathBytes(Path);
      if (Bytes < 4 || Bytes > Size) fuzz::Fail("a checked path's size", std::to_string(Bytes));
      EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathCopy(Path);
      if (!Copy || std::memcmp(Copy, Path, Bytes) != 0) fuzz::Fail("a copy differs from its path");
      if (CHAR16 *Text = DevicePathText(Path)) {
        PoolFree(Text);
      } else {
        fuzz::Fail("no text for a checked path");
      }
      // The instances, taken one by one, are sound paths holding the path's nodes (each ends in
      // a 4-byte end node, where the path's end-instance node may be longer).
      EFI_DEVICE_PATH_PROTOCOL *Cursor = Copy;
      UINTN Total = 0, Instances = 0;
      while (Cursor) {
        UINTN InstanceSize = 0;
        EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&Cursor, &InstanceSize);
        if (!Instance) fuzz::Fail("an instance of a checked path could not be taken");
        if (DevicePathBytes(Instance) != InstanceSize || !DevicePathCheck(Instance, InstanceSize))
          fuzz::Fail("an instance's size");
        Total += InstanceSize;
        ++Instances;
        PoolFree(Instance);
      }
      if (Total > Bytes || Instances == 0) fuzz::Fail("the instances hold", std::to_string(Total) + " of " + std::to_string(Bytes) + " bytes");
      EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathJoin(Copy, Copy);
      if (!Joined) fuzz::Fail("a checked path could not be joined to itself");
      PoolFree(Joined);
      PoolFree(Copy);
    }
  }
  Bed.End();
  return 0;
}
