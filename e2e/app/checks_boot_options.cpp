// Load options of the boot-order driver's code in real firmware: an option written with
// WriteLoadOption, read back through the firmware's variable services and loaded by its image
// loader from the stored path; and the options the firmware made itself, read with
// ReadBootOption and their paths rendered as the firmware renders them.
#include "e2e/app/e2e.h"

#include "boot-order/options/load_option.h"
#include "platform/companions.h"
#include "platform/protocols/device_path_to_text.h"
#include "platform/protocols/loaded_image.h"
#include "support/device_path.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

// Far above the numbers the firmware gives its own options.
constexpr UINT16 kProbeNumber = 0xE2E0;
constexpr const CHAR16 *kProbeName = u"BootE2E0";
constexpr const CHAR16 *kProbeDescription = u"E2E written option";
constexpr UINT32 kProbeFlags =
    DEVICE_FLAG_DATABASE_OWNED | (DEVICE_CLASS_FIXED << DEVICE_FLAG_CLASS_SHIFT) | (0x1234u << DEVICE_FLAG_KEY_SHIFT);
// The built-in shell's option, which the firmware creates on a fresh variable store.
constexpr const CHAR16 *kShellDescription = u"EFI Internal Shell";

struct OwnedOption {
  LoadOptionRecord R = {};
  ~OwnedOption() { FreeLoadOption(&R); }
};

// Deletes the probe option however the check ends.
struct ProbeCleanup {
  EFI_RUNTIME_SERVICES *Rt;
  ~ProbeCleanup() { Rt->SetVariable(kProbeName, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, 0, nullptr); }
};

// This application's file as a whole path: its device's path, then its file path.
EFI_DEVICE_PATH_PROTOCOL *OwnFilePath(E2eContext &C) {
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    return nullptr;
  }
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EFI_DEVICE_PATH_PROTOCOL *Device = DevicePathOfHandle(Image->DeviceHandle);
  if (Device == nullptr || Image->FilePath == nullptr) return nullptr;
  return DevicePathJoin(Device, Image->FilePath);
}

}  // namespace

void CheckWrittenOptionReadByFirmware(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  UINTN Size = 0;
  E2E_ASSERT_STATUS(C, Rt->GetVariable(kProbeName, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(OwnFilePath(C));
  E2E_ASSERT_TRUE(C, Path.Get() != nullptr);
  const UINTN PathSize = DevicePathBytes(Path.Get());
  E2E_ASSERT_GE(C, PathSize, 8);

  ProbeCleanup Cleanup = {Rt};
  {
    OwnedOption Written;
    E2E_ASSERT_SUCCESS(C, FillLoadOption(&Written.R, kProbeNumber, LOAD_OPTION_KIND_BOOT, LOAD_OPTION_ACTIVE,
                                         kProbeDescription, Path.Get(), &gBootOptionOwnerTag, sizeof(EFI_GUID),
                                         nullptr));
    Written.R.DeviceFlags = kProbeFlags;
    E2E_ASSERT_SUCCESS(C, WriteLoadOption(&Written.R));
  }

  // The bytes as the firmware's variable services hold them.
  UINT32 Attributes = 0;
  Size = 0;
  E2E_ASSERT_STATUS(C, Rt->GetVariable(kProbeName, &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(PoolAlloc(Size)));
  E2E_ASSERT_TRUE(C, Bytes.Get() != nullptr);
  E2E_ASSERT_SUCCESS(C, Rt->GetVariable(kProbeName, &gEfiGlobalVariableGuid, &Attributes, &Size, Bytes.Get()));
  E2E_ASSERT_EQ(C, Attributes, EFI_VARIABLE_NV_BS_RT);
  const UINTN DescriptionSize = StrSize(kProbeDescription);
  const UINT8 *At = Bytes.Get();
  E2E_ASSERT_EQ(C, Size, 6 + DescriptionSize + PathSize + sizeof(EFI_GUID) + 8);
  E2E_ASSERT_EQ(C, ReadUnaligned32(At), LOAD_OPTION_ACTIVE);
  E2E_ASSERT_EQ(C, ReadUnaligned16(At + 4), PathSize);
  E2E_ASSERT_EQ(C, MemCompare(At + 6, kProbeDescription, DescriptionSize), 0);
  const UINT8 *StoredPath = At + 6 + DescriptionSize;
  E2E_ASSERT_EQ(C, MemCompare(StoredPath, Path.Get(), PathSize), 0);
  E2E_ASSERT_EQ(C, MemCompare(StoredPath + PathSize, &gBootOptionOwnerTag, sizeof(EFI_GUID)), 0);
  E2E_ASSERT_EQ(C, ReadUnaligned32(At + Size - 8), kProbeFlags);
  E2E_ASSERT_EQ(C, At[Size - 4], 0x49);
  E2E_ASSERT_EQ(C, At[Size - 3], 0x53);
  E2E_ASSERT_EQ(C, At[Size - 2], 0x58);
  E2E_ASSERT_EQ(C, At[Size - 1], 0x51);

  // The firmware's image loader follows the stored path to this application's file.
  EFI_HANDLE Loaded = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LoadImage(FALSE, C.ImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)StoredPath,
                                                  nullptr, 0, &Loaded));
  E2E_ASSERT_SUCCESS(C, C.BootServices->UnloadImage(Loaded));

  // Our reader over the firmware's store gives the record back.
  OwnedOption Read;
  E2E_ASSERT_SUCCESS(C, ReadBootOption(kProbeNumber, &Read.R));
  E2E_ASSERT_EQ(C, Read.R.Number, kProbeNumber);
  E2E_ASSERT_EQ(C, Read.R.Kind, LOAD_OPTION_KIND_BOOT);
  E2E_ASSERT_EQ(C, Read.R.Attributes, LOAD_OPTION_ACTIVE);
  E2E_ASSERT_EQ(C, StrCompare(Read.R.Description, kProbeDescription), 0);
  E2E_ASSERT_EQ(C, DevicePathBytes(Read.R.FilePathList), PathSize);
  E2E_ASSERT_EQ(C, MemCompare(Read.R.FilePathList, Path.Get(), PathSize), 0);
  E2E_ASSERT_EQ(C, Read.R.OptionalDataSize, sizeof(EFI_GUID));
  E2E_ASSERT_EQ(C, MemCompare(Read.R.OptionalData, &gBootOptionOwnerTag, sizeof(EFI_GUID)), 0);
  E2E_ASSERT_EQ(C, Read.R.DeviceFlags, kProbeFlags);
  E2E_ASSERT_EQ(C, Read.R.Signature, LOAD_OPTION_SIGNATURE);
}

// Options without our trailer: everything after the path is optional data and the flags are 0.
void CheckFirmwareOptionsRead(E2eContext &C) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, (void **)&ToText));
  PoolPtr<UINT16> Order;
  UINTN OrderSize = 0;
  E2E_ASSERT_SUCCESS(C, ReadVariableAlloc(u"BootOrder", &gEfiGlobalVariableGuid, Order.Out(), &OrderSize));
  E2E_ASSERT_GE(C, OrderSize / 2, 1);

  UINTN ShellOptions = 0;
  for (UINTN Index = 0; Index < OrderSize / 2; ++Index) {
    const UINT16 Number = Order.Get()[Index];
    OwnedOption Option;
    E2E_ASSERT_SUCCESS(C, ReadBootOption(Number, &Option.R));
    const LoadOptionRecord &R = Option.R;
    E2E_ASSERT_EQ(C, R.Number, Number);
    E2E_ASSERT_EQ(C, R.Kind, LOAD_OPTION_KIND_BOOT);
    E2E_ASSERT_EQ(C, R.DeviceFlags, 0);

    // Against the raw bytes: the same attributes, description and optional data.
    CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
    FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
    PoolPtr<UINT8> Raw;
    UINTN Size = 0;
    E2E_ASSERT_SUCCESS(C, ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, Raw.Out(), &Size));
    const UINTN DescriptionSize = StrSize(R.Description);
    const UINTN PathLength = ReadUnaligned16(Raw.Get() + 4);
    E2E_ASSERT_EQ(C, R.Attributes, ReadUnaligned32(Raw.Get()));
    E2E_ASSERT_EQ(C, MemCompare(Raw.Get() + 6, R.Description, DescriptionSize), 0);
    E2E_ASSERT_TRUE(C, DevicePathBytes(R.FilePathList) <= PathLength);
    E2E_ASSERT_EQ(C, R.OptionalDataSize, Size - 6 - DescriptionSize - PathLength);
    if (R.OptionalDataSize != 0) {
      E2E_ASSERT_EQ(C, MemCompare(R.OptionalData, Raw.Get() + 6 + DescriptionSize + PathLength, R.OptionalDataSize), 0);
    }

    if (StrCompare(R.Description, kShellDescription) != 0) continue;
    ++ShellOptions;
    E2E_ASSERT_TRUE(C, (R.Attributes & LOAD_OPTION_ACTIVE) != 0);
    PoolPtr<CHAR16> Ours(DevicePathText(R.FilePathList));
    PoolPtr<CHAR16> Theirs(ToText->ConvertDevicePathToText(R.FilePathList, FALSE, FALSE));
    E2E_ASSERT_TRUE(C, Ours.Get() != nullptr && Theirs.Get() != nullptr);
    if (StrCompare(Ours.Get(), Theirs.Get()) != 0) {
      E2eFail(C, "the shell option's path text differs: ours ");
      E2eReason(C, Ours.Get());
      E2eReason(C, u", the firmware's ");
      E2eReason(C, Theirs.Get());
      return;
    }
    // A file in a firmware volume: the shell built into the firmware image.
    E2E_ASSERT_TRUE(C, StrFind(Ours.Get(), u"Fv(") == Ours.Get());
    E2E_ASSERT_TRUE(C, StrFind(Ours.Get(), u"/FvFile(") != nullptr);
  }
  E2E_ASSERT_EQ(C, ShellOptions, 1);
}
