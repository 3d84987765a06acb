/*
 * Copies the packed firmware block out of mapped flash into a FirmwareInfo, then turns that copy
 * into texts and PCD values. ReadFirmwareInfo has to succeed first, because the other functions
 * work from its result alone and do not go back to the flash. The two text functions hand their
 * pool buffer to the caller; the publishing ones leave nothing to free.
 */
#include "smbios-oem/firmware_info.h"

#include "platform/companions.h"
#include "platform/hardware.h"
#include "smbios-oem/pcd_access.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

constexpr UINT32 kBuildNumberStringId = 127;
// Counted in bytes: (4 digits + 1 terminator) * 2 = 10. The allocation, the format limit and the
// PCD size share it.
constexpr UINTN kBuildNumberTextSize = 10;  // four digits at most
// Room beyond the name: " Ver. ", three 16-bit numbers of up to five digits, two dots and the
// terminator need at most 24.
constexpr UINTN kVersionTextExtra = 201;
constexpr UINTN kDateTextSize = 200;

}  // namespace

BOOLEAN ReadFirmwareInfo(FirmwareInfo *Info) {
  const auto *Block = static_cast<const FirmwareInfoBlock *>(
      HwPhysicalToPointer(kFirmwareInfoBlockAddress, sizeof(FirmwareInfoBlock)));
  if (!Block) return FALSE;
  // Zeroing supplies the name's terminator, since at most 16 bytes are copied into an array of 17.
  MemZero(Info, sizeof(*Info));
  // Other platforms hold anything here: the name is never read past its field.
  const UINTN NameLength = AsciiStrBoundedLength(Block->FirmwareName, sizeof(Block->FirmwareName));
  MemCopy(Info->FirmwareName, Block->FirmwareName, NameLength);
  Info->ReleaseYear = ReadUnaligned32(&Block->ReleaseYear);
  Info->ReleaseMonth = ReadUnaligned16(&Block->ReleaseMonth);
  Info->ReleaseDay = ReadUnaligned16(&Block->ReleaseDay);
  Info->MajorVersion = ReadUnaligned16(&Block->MajorVersion);
  Info->MinorVersion = ReadUnaligned16(&Block->MinorVersion);
  Info->BuildNumber = ReadUnaligned16(&Block->BuildNumber);
  Info->LeadingVersion = ReadUnaligned16(&Block->LeadingVersion);
  return TRUE;
}

CHAR8 *FirmwareVersionText(const FirmwareInfo &Info) {
  const UINTN Size = AsciiStrLength(Info.FirmwareName) + kVersionTextExtra;
  CHAR8 *Text = static_cast<CHAR8 *>(PoolAllocZero(Size));
  if (Text)
    FormatAscii(Text, Size, "%a Ver. %02d.%02d.%02d", Info.FirmwareName, (int)Info.LeadingVersion,
                (int)Info.MajorVersion, (int)Info.MinorVersion);
  return Text;
}

CHAR8 *FirmwareReleaseDateText(const FirmwareInfo &Info) {
  CHAR8 *Text = static_cast<CHAR8 *>(PoolAllocZero(kDateTextSize));
  if (Text)
    FormatAscii(Text, kDateTextSize, "%02d/%02d/%04d", (int)Info.ReleaseMonth, (int)Info.ReleaseDay,
                (int)Info.ReleaseYear);
  return Text;
}

void PublishFirmwareVersion(const FirmwareInfo &Info) {
  PcdWrite16(kPcdLeadingVersion, Info.LeadingVersion);
  PcdWrite16(kPcdMajorVersion, Info.MajorVersion);
  // Packed from the 16-bit values as they are, without cutting them to bytes.
  const UINT32 Packed = ((((UINT32)Info.LeadingVersion << 8) | Info.MajorVersion) << 8) | Info.MinorVersion;
  // Leading 1, major 2 and minor 3 give 0x010203; each value up to 0xFF keeps a byte of its own.
  PcdWrite32(kPcdFirmwareVersion, Packed);
}

void PublishBuildNumber(const FirmwareInfo &Info) {
  StringByIdProtocol *Registry = LocateProtocol<StringByIdProtocol>();
  if (!Registry) return;
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(PoolAllocZero(kBuildNumberTextSize)));
  if (!Text) return;
  FormatUcs2(Text.Get(), kBuildNumberTextSize, u"%04d", (int)Info.BuildNumber);
  Registry->SetStringById(kBuildNumberStringId, Text.Get());
  PcdWriteBuffer(kPcdBuildNumberText, kBuildNumberTextSize, Text.Get());
}
