// The images of this run as the firmware sees them: the shell loaded both drivers before
// starting the application, and a boot service driver whose entry failed would have been
// unloaded again, so finding its loaded image proves that it started with EFI_SUCCESS.
// The loaded image protocol's layout is checked on the way.
#include "e2e/app/e2e.h"

#include "platform/device_path.h"
#include "platform/protocols/loaded_image.h"
#include "support/memory.h"

namespace {

constexpr UINTN kPathCapacity = 128;

CHAR16 Lower(CHAR16 Ch) { return Ch >= u'A' && Ch <= u'Z' ? (CHAR16)(Ch - u'A' + u'a') : Ch; }

// The file path nodes of a device path joined into one path; empty when there are none.
void FilePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 (&Out)[kPathCapacity]) {
  UINTN Length = 0;
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  for (UINTN Nodes = 0; Node && Nodes < 64; ++Nodes) {
    UINT16 NodeLength = ReadUnaligned16(Node + 2);
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Node[0] == END_DEVICE_PATH_TYPE) break;
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
      UINTN Chars = (NodeLength - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      for (UINTN Index = 0; Index < Chars && Length + 2 < kPathCapacity; ++Index) {
        CHAR16 Ch = (CHAR16)ReadUnaligned16(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2 * Index);
        if (Ch == 0) break;
        if (Index == 0 && Length > 0 && Ch != u'\\' && Out[Length - 1] != u'\\') Out[Length++] = u'\\';
        Out[Length++] = Ch;
      }
    }
    Node += NodeLength;
  }
  Out[Length] = 0;
}

BOOLEAN EndsWithIgnoringCase(const CHAR16 *Text, const CHAR16 *Suffix) {
  UINTN TextLength = 0, SuffixLength = 0;
  while (Text[TextLength]) ++TextLength;
  while (Suffix[SuffixLength]) ++SuffixLength;
  if (SuffixLength > TextLength) return FALSE;
  for (UINTN Index = 0; Index < SuffixLength; ++Index) {
    if (Lower(Text[TextLength - SuffixLength + Index]) != Lower(Suffix[Index])) return FALSE;
  }
  return TRUE;
}

EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(E2eContext &C, EFI_HANDLE Handle) {
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface))) return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// Counts the loaded images whose file path ends in FileName and returns the first.
EFI_LOADED_IMAGE_PROTOCOL *FindLoadedImage(E2eContext &C, const CHAR16 *FileName, UINTN *Matches) {
  *Matches = 0;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count,
                                                   &Handles))) {
    return nullptr;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = LoadedImageOf(C, Handles[Index]);
    if (!Image || !Image->FilePath) continue;
    CHAR16 Path[kPathCapacity];
    FilePathText(Image->FilePath, Path);
    if (EndsWithIgnoringCase(Path, FileName)) {
      if (!Found) Found = Image;
      ++*Matches;
    }
  }
  C.BootServices->FreePool(Handles);
  return Found;
}

void CheckDriverImage(E2eContext &C, const CHAR16 *FileName) {
  UINTN Matches = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Driver = FindLoadedImage(C, FileName, &Matches);
  if (!Driver) {
    E2eFail(C, "no loaded image for ");
    E2eReason(C, FileName);
    E2eReason(C, u" (not loaded, or its entry point failed and it was unloaded)");
    return;
  }
  E2E_ASSERT_EQ(C, Matches, 1);
  E2E_ASSERT_EQ(C, Driver->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  E2E_ASSERT_TRUE(C, Driver->SystemTable == C.SystemTable);
  // Subsystem 11 images run from boot services memory.
  E2E_ASSERT_EQ(C, Driver->ImageCodeType, EfiBootServicesCode);
  E2E_ASSERT_EQ(C, Driver->ImageDataType, EfiBootServicesData);
  E2E_ASSERT_TRUE(C, Driver->ImageBase != nullptr);
  E2E_ASSERT_EQ(C, (UINTN)Driver->ImageBase % 4096, 0);
  E2E_ASSERT_GE(C, Driver->ImageSize, 4096);
  // Loaded from the same drive as this application.
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(C, C.ImageHandle);
  E2E_ASSERT_TRUE(C, Self != nullptr);
  E2E_ASSERT_TRUE(C, Driver->DeviceHandle == Self->DeviceHandle);
}

}  // namespace

void CheckOwnLoadedImage(E2eContext &C) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(C, C.ImageHandle);
  E2E_ASSERT_TRUE(C, Self != nullptr);
  E2E_ASSERT_EQ(C, Self->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  E2E_ASSERT_TRUE(C, Self->SystemTable == C.SystemTable);
  E2E_ASSERT_TRUE(C, Self->ParentHandle != nullptr);
  E2E_ASSERT_TRUE(C, Self->DeviceHandle != nullptr);
  // Subsystem 10 images run from loader memory.
  E2E_ASSERT_EQ(C, Self->ImageCodeType, EfiLoaderCode);
  E2E_ASSERT_EQ(C, Self->ImageDataType, EfiLoaderData);
  const UINT8 *Base = static_cast<const UINT8 *>(Self->ImageBase);
  const UINT8 *Entry = reinterpret_cast<const UINT8 *>(&E2eAppEntry);
  E2E_ASSERT_TRUE(C, Base != nullptr && Entry >= Base && Entry < Base + Self->ImageSize);
  // The shell passes the command line as load options.
  E2E_ASSERT_GE(C, Self->LoadOptionsSize, sizeof(CHAR16));
  E2E_ASSERT_TRUE(C, Self->LoadOptions != nullptr);
  CHAR16 Path[kPathCapacity];
  FilePathText(Self->FilePath, Path);
  if (!EndsWithIgnoringCase(Path, u"\\e2e\\E2eTestApp.efi")) {
    E2eFail(C, "own file path is not \\e2e\\E2eTestApp.efi: ");
    E2eReason(C, Path);
    return;
  }
  // The drive's own device path is there too, as the drivers find devices.
  void *DevicePath = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(Self->DeviceHandle, &gEfiDevicePathProtocolGuid, &DevicePath));
}

void CheckBootOrderDriverLoaded(E2eContext &C) { CheckDriverImage(C, u"\\BootOrderDxe.efi"); }

void CheckSmbiosOemDriverLoaded(E2eContext &C) { CheckDriverImage(C, u"\\SmbiosOemDxe.efi"); }
