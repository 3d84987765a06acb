// The description of a BBS table entry, built from the real-mode strings it points to.

#include "boot-order/legacy/legacy_options.h"
#include "platform/hardware.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

// The manufacturer part and the description part each hold at most 59 characters (a 120-byte
// print); the manufacturer part may then gain ": ", so its buffer holds 63 characters and the
// terminator.
constexpr UINTN kPartBytes = 120;
constexpr UINTN kMakerPartCharacters = 64;
constexpr UINTN kScratchBytes = 63;

const CHAR16 *BbsTypeName(UINT16 DeviceType) {
  switch (DeviceType) {
    case BBS_FLOPPY: return u"Floppy";
    case BBS_HARDDISK: return u"Harddisk";
    case BBS_CDROM: return u"CDROM";
    case BBS_PCMCIA: return u"PCMCIAe";
    case BBS_USB: return u"USB";
    case BBS_EMBED_NETWORK: return u"Network";
    case BBS_BEV_DEVICE: return u"BEVe";
    default: return u"Unknown";
  }
}

// Segment * 16 + offset; an address at or past 1 MiB is no string, like address 0.
UINT32 RealModeAddress(UINT16 Segment, UINT16 Offset) {
  const UINT32 Address = (UINT32)Segment * 16u + Offset;
  return Address < REAL_MODE_MEMORY_LIMIT ? Address : 0;
}

// Up to 60 bytes of the string at Address into Scratch (zeroed first, so always terminated).
// Byte by byte, because the string's owner promises nothing about the memory after its NUL:
// the read stops at the NUL, at 1 MiB and at the first byte the platform does not map.
void ReadRealModeString(UINT32 Address, CHAR8 (&Scratch)[kScratchBytes]) {
  MemZero(Scratch, sizeof Scratch);
  for (UINTN Index = 0; Index < BBS_STRING_BYTES; ++Index) {
    const UINT32 At = Address + (UINT32)Index;
    if (At >= REAL_MODE_MEMORY_LIMIT) return;
    const CHAR8 *Byte = (const CHAR8 *)HwPhysicalToPointer(At, 1);
    if (!Byte || *Byte == 0) return;
    Scratch[Index] = *Byte;
  }
}

// The string at Address, one UCS-2 character per byte, printed into Part (kPartBytes at most).
void MakePart(UINT32 Address, CHAR16 *Part) {
  CHAR8 Scratch[kScratchBytes];
  ReadRealModeString(Address, Scratch);
  CHAR16 Wide[kScratchBytes];
  for (UINTN Index = 0; Index < kScratchBytes; ++Index) Wide[Index] = (CHAR16)(UINT8)Scratch[Index];
  FormatUcs2(Part, kPartBytes, u"%s", Wide);
}

}  // namespace

void DescribeBbsEntry(const BBS_TABLE *Entry, UINTN BufferSize, CHAR16 *Buffer) {
  if (!Entry || !Buffer) return;
  FormatUcs2(Buffer, BufferSize, u"%s", BbsTypeName(Entry->DeviceType));

  const UINT32 Manufacturer = RealModeAddress(Entry->MfgStringSegment, Entry->MfgStringOffset);
  const UINT32 Description = RealModeAddress(Entry->DescStringSegment, Entry->DescStringOffset);
  if (Manufacturer == 0 && Description == 0) return;

  CHAR16 MakerPart[kMakerPartCharacters];
  CHAR16 DescriptionPart[kPartBytes / sizeof(CHAR16)];
  MakerPart[0] = 0;
  DescriptionPart[0] = 0;
  if (Manufacturer != 0) MakePart(Manufacturer, MakerPart);
  if (Description != 0 && Description != Manufacturer) {
    StrCatSafe(MakerPart, kMakerPartCharacters, u": ");
    MakePart(Description, DescriptionPart);
  }

  const UINTN MakerLength = StrLength(MakerPart);
  const UINTN DescriptionLength = StrLength(DescriptionPart);
  PoolPtr<CHAR16> Joined((CHAR16 *)PoolAlloc((MakerLength + DescriptionLength + 3) * sizeof(CHAR16)));
  if (!Joined) return;  // the type name stays
  MemCopy(Joined.Get(), MakerPart, MakerLength * sizeof(CHAR16));
  MemCopy(Joined.Get() + MakerLength, DescriptionPart, DescriptionLength * sizeof(CHAR16));
  Joined.Get()[MakerLength + DescriptionLength] = 0;
  FormatUcs2(Buffer, BufferSize, u"%s", Joined.Get());
}
