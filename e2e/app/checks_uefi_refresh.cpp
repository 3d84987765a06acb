// The UEFI boot option refresh of the resident boot-order driver inside real firmware: once the
// application installs the start gate, every whole block device has exactly one option the
// driver made (its description, the owner tag as optional data, the trailer with the record
// signature), and running the sequence again makes none.
#include "e2e/app/e2e.h"

#include "boot-order/options/load_options.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "support/device_path.h"
#include "support/firmware.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

// The whole variable in a new pool buffer, or null.
template <typename T>
T *ReadWhole(const CHAR16 *Name, UINTN *Size) {
  void *Buffer = nullptr;
  *Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, &Buffer, Size))) {
    PoolFree(Buffer);
    *Size = 0;
    return nullptr;
  }
  return static_cast<T *>(Buffer);
}

struct Owned {
  LoadOptionRecord R = {};
  ~Owned() { FreeLoadOption(&R); }
};

// Options listed in BootOrder that carry the owner tag and whose path is Path; Bad counts those
// whose stored bytes lack the trailer or whose description is empty.
UINTN CountDriverOptions(E2eContext &C, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Bad) {
  UINTN Size = 0;
  PoolPtr<UINT16> Order(ReadWhole<UINT16>(gBootOrderName, &Size));
  UINTN Found = 0;
  const UINTN PathSize = DevicePathBytes(Path);
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    const UINT16 Number = ReadUnaligned16(Order.Get() + Index);
    Owned Option;
    if (EFI_ERROR(ReadBootOption(Number, &Option.R))) continue;
    if (Option.R.OptionalDataSize != sizeof(EFI_GUID) ||
        MemCompare(Option.R.OptionalData, &gBootOptionOwnerTag, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    if (DevicePathBytes(Option.R.FilePathList) != PathSize || MemCompare(Option.R.FilePathList, Path, PathSize) != 0) {
      continue;
    }
    ++Found;
    CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
    FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
    UINTN BytesSize = 0;
    PoolPtr<UINT8> Bytes(ReadWhole<UINT8>(Name, &BytesSize));
    const UINT8 Signature[4] = {0x49, 0x53, 0x58, 0x51};
    if (!Bytes || BytesSize < 4 || MemCompare(Bytes.Get() + BytesSize - 4, Signature, 4) != 0 ||
        Option.R.Description == nullptr || Option.R.Description[0] == 0) {
      ++*Bad;
    }
    (void)C;
  }
  return Found;
}

}  // namespace

void CheckUefiRefreshCreatesOptions(E2eContext &C) {
  EFI_HANDLE Gate = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->InstallProtocolInterface(&Gate, &gBootOrderStartGateProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, nullptr));
  UINTN OrderSize = 0;
  PoolPtr<UINT8> OrderAfterFirst(ReadWhole<UINT8>(gBootOrderName, &OrderSize));
  E2E_ASSERT_TRUE(C, OrderAfterFirst.Get() != nullptr);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count,
                                                           &Handles));
  UINTN Devices = 0, Bad = 0, Wrong = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Interface = nullptr;
    if (EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &Interface))) continue;
    const EFI_BLOCK_IO_MEDIA *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media;
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    if (Media == nullptr || Media->LogicalPartition || Path == nullptr) continue;
    ++Devices;
    if (CountDriverOptions(C, Path, &Bad) != 1) ++Wrong;
  }
  C.BootServices->FreePool(Handles);
  E2ePrint(u"uefi-refresh: whole block devices ");
  E2ePrintDecimal(Devices);
  E2ePrint(u"\r\n");
  E2E_ASSERT_GE(C, Devices, 1);
  E2E_ASSERT_EQ(C, Wrong, 0);
  E2E_ASSERT_EQ(C, Bad, 0);

  // The sequence runs again at a second installation; the refresh does not.
  E2E_ASSERT_SUCCESS(C, C.BootServices->UninstallProtocolInterface(Gate, &gBootOrderStartGateProtocolGuid, nullptr));
  Gate = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->InstallProtocolInterface(&Gate, &gBootOrderStartGateProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, nullptr));
  UINTN SecondSize = 0;
  PoolPtr<UINT8> OrderAfterSecond(ReadWhole<UINT8>(gBootOrderName, &SecondSize));
  E2E_ASSERT_EQ(C, SecondSize, OrderSize);
  E2E_ASSERT_TRUE(C, OrderAfterSecond.Get() != nullptr &&
                         MemCompare(OrderAfterSecond.Get(), OrderAfterFirst.Get(), OrderSize) == 0);
  C.BootServices->UninstallProtocolInterface(Gate, &gBootOrderStartGateProtocolGuid, nullptr);
}
