// One load option: its stored form, checked, parsed and built, and the record in memory.
#include "boot-order/options/load_option.h"

#include "platform/system_table.h"
#include "support/device_path.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

// Bytes of the description from offset 6, its NUL included; 0 when no NUL lies within Size.
// A final odd byte is no character.
UINTN DescriptionBytes(const UINT8 *Bytes, UINTN Size) {
  for (UINTN Offset = LOAD_OPTION_HEADER_SIZE; Offset + sizeof(CHAR16) <= Size; Offset += sizeof(CHAR16)) {
    if (ReadUnaligned16(Bytes + Offset) == 0) return Offset + sizeof(CHAR16) - LOAD_OPTION_HEADER_SIZE;
  }
  return 0;
}

BOOLEAN OptionalDataAgrees(const void *Data, UINT32 Size) { return (Data == nullptr) == (Size == 0); }

// What an option without a description stores: a lone NUL.
constexpr CHAR16 kEmptyDescription[1] = {0};

}  // namespace

BOOLEAN ValidateLoadOptionData(const UINT8 *Bytes, UINTN Size) {
  if (Bytes == nullptr || Size <= LOAD_OPTION_HEADER_SIZE) return FALSE;
  const UINTN Description = DescriptionBytes(Bytes, Size);
  if (Description == 0) return FALSE;
  const UINTN PathLength = ReadUnaligned16(Bytes + 4);
  if (PathLength == 0 || LOAD_OPTION_HEADER_SIZE + Description + PathLength > Size) return FALSE;
  // The walk reads a node's header only when it lies inside FilePathListLength; nodes shorter
  // than their own header and End nodes of another length are refused, as every path routine
  // refuses them later.
  return DevicePathCheck((const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + LOAD_OPTION_HEADER_SIZE + Description),
                         PathLength);
}

UINT8 HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') return (UINT8)(Character - u'0');
  if (Character >= u'A' && Character <= u'F') return (UINT8)(Character - u'A' + 10);
  return 0;
}

EFI_STATUS FillLoadOption(LoadOptionRecord *Record, UINT64 Number, UINT32 Kind, UINT32 Attributes,
                          const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const void *OptionalData, UINT32 OptionalDataSize, const OptionTrailer *Trailer) {
  if (Record == nullptr || Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if (!OptionalDataAgrees(OptionalData, OptionalDataSize)) return EFI_INVALID_PARAMETER;

  MemZero(Record, sizeof *Record);
  PoolPtr<CHAR16> DescriptionCopy((CHAR16 *)PoolAllocCopy(StrSize(Description), Description));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> PathCopy(DevicePathCopy(FilePath));
  PoolPtr<UINT8> DataCopy;
  if (OptionalDataSize != 0) DataCopy.Reset((UINT8 *)PoolAllocCopy(OptionalDataSize, OptionalData));
  if (!DescriptionCopy || !PathCopy || (OptionalDataSize != 0 && !DataCopy)) return EFI_OUT_OF_RESOURCES;

  Record->Number = Number;
  Record->Kind = Kind;
  Record->Attributes = Attributes;
  Record->Description = DescriptionCopy.Release();
  Record->FilePathList = PathCopy.Release();
  Record->OptionalData = DataCopy.Release();
  Record->OptionalDataSize = OptionalDataSize;
  if (Trailer != nullptr) {
    Record->DeviceFlags = ReadUnaligned32(&Trailer->DeviceFlags);
    Record->Signature = ReadUnaligned32(&Trailer->Signature);
    Record->HasTrailer = TRUE;
  }
  Record->Signature = LOAD_OPTION_SIGNATURE;
  return EFI_SUCCESS;
}

namespace {

// The option in Bytes as a record whose description, path and optional data point into Bytes;
// EFI_INVALID_PARAMETER when the bytes are no load option. *Trailer: the trailer, or null.
EFI_STATUS ParseInPlace(const CHAR16 *VariableName, const UINT8 *Bytes, UINTN Size, LoadOptionRecord *Record,
                        const OptionTrailer **Trailer) {
  if (!ValidateLoadOptionData(Bytes, Size)) return EFI_INVALID_PARAMETER;
  const UINTN DescriptionSize = DescriptionBytes(Bytes, Size);
  const UINTN PathLength = ReadUnaligned16(Bytes + 4);
  const UINTN DataOffset = LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathLength;
  UINTN DataSize = Size - DataOffset;
  *Trailer = nullptr;
  // A trailer counts only when all of its 8 bytes lie after the path: a signature whose bytes
  // belong to the path itself is no trailer.
  if (DataSize >= sizeof(OptionTrailer) && ReadUnaligned32(Bytes + Size - 4) == LOAD_OPTION_SIGNATURE) {
    DataSize -= sizeof(OptionTrailer);
    *Trailer = (const OptionTrailer *)(Bytes + Size - sizeof(OptionTrailer));
  }

  // The four digits follow "Boot" or "Driver"; a name that ends earlier has 0 for the rest.
  const UINTN Length = StrLength(VariableName);
  const UINTN First = VariableName[0] == u'B' ? 4 : 6;
  UINT64 Number = 0;
  for (UINTN Index = First; Index < First + 4; ++Index) {
    Number = (Number << 4) | (Index < Length ? HexDigitValue(VariableName[Index]) : 0);
  }

  MemZero(Record, sizeof *Record);
  Record->Number = Number;
  Record->Kind = VariableName[0] == u'B' ? LOAD_OPTION_KIND_BOOT : LOAD_OPTION_KIND_DRIVER;
  Record->Attributes = ReadUnaligned32(Bytes);
  Record->Description = (CHAR16 *)(Bytes + LOAD_OPTION_HEADER_SIZE);
  Record->FilePathList = (EFI_DEVICE_PATH_PROTOCOL *)(Bytes + LOAD_OPTION_HEADER_SIZE + DescriptionSize);
  Record->OptionalData = DataSize != 0 ? (UINT8 *)(Bytes + DataOffset) : nullptr;
  Record->OptionalDataSize = (UINT32)DataSize;
  if (*Trailer != nullptr) {
    Record->DeviceFlags = ReadUnaligned32(&(*Trailer)->DeviceFlags);
    Record->HasTrailer = TRUE;
  }
  Record->Signature = LOAD_OPTION_SIGNATURE;
  return EFI_SUCCESS;
}

// Reads the variable (shared with the variable view when it holds it) and parses it in place.
EFI_STATUS ReadInPlace(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, PoolPtr<UINT8> &Owned,
                       LoadOptionRecord *Record, const OptionTrailer **Trailer) {
  const UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  Owned.Reset();
  const EFI_STATUS Status = ReadVariableShared(VariableName, VendorGuid, &Bytes, &Size, Owned.Out());
  if (EFI_ERROR(Status) || Bytes == nullptr) {
    // Only a variable that is not there (or holds nothing) counts as missing.
    return Status == EFI_NOT_FOUND || !EFI_ERROR(Status) ? EFI_NOT_FOUND : Status;
  }
  return ParseInPlace(VariableName, Bytes, Size, Record, Trailer);
}

}  // namespace

EFI_STATUS ReadLoadOption(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, LoadOptionRecord *Record) {
  if (VendorGuid == nullptr || VariableName == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT8> Owned;
  LoadOptionRecord InPlace;
  const OptionTrailer *Trailer = nullptr;
  const EFI_STATUS Status = ReadInPlace(VariableName, VendorGuid, Owned, &InPlace, &Trailer);
  if (EFI_ERROR(Status)) return Status;
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  return FillLoadOption(Record, InPlace.Number, InPlace.Kind, InPlace.Attributes, InPlace.Description,
                        InPlace.FilePathList, InPlace.OptionalData, InPlace.OptionalDataSize, Trailer);
}

EFI_STATUS StoredLoadOption::ReadBoot(UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootOptionName(Name, Number);
  const OptionTrailer *Trailer = nullptr;
  const EFI_STATUS Status = ReadInPlace(Name, &gEfiGlobalVariableGuid, Owned_, &Record_, &Trailer);
  if (EFI_ERROR(Status)) MemZero(&Record_, sizeof Record_);
  return Status;
}

void LoadOptionName(CHAR16 (&Name)[LOAD_OPTION_NAME_CHARACTERS], UINT32 Kind, UINT64 Number) {
  FormatUcs2(Name, sizeof Name, Kind == LOAD_OPTION_KIND_BOOT ? u"Boot%04x" : u"Driver%04x",
             (UINT32)(Number & 0xFFFF));
}

void BackupOptionName(CHAR16 (&Name)[BACKUP_OPTION_NAME_CHARACTERS], UINT64 Number) {
  FormatUcs2(Name, sizeof Name, u"Boot%08x", (UINT32)Number);
}

EFI_STATUS ReadBootOption(UINT64 Number, LoadOptionRecord *Record) {
  if (Record != nullptr) MemZero(Record, sizeof *Record);
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootOptionName(Name, Number);
  return ReadLoadOption(Name, &gEfiGlobalVariableGuid, Record);
}

EFI_STATUS WriteLoadOption(LoadOptionRecord *Record) {
  if (Record == nullptr || Record->FilePathList == nullptr || Record->Kind > LOAD_OPTION_KIND_DRIVER) {
    return EFI_INVALID_PARAMETER;
  }
  // A number above 0xFFFF would print as a fifth digit and name another variable.
  if (Record->Number > 0xFFFF) return EFI_INVALID_PARAMETER;
  if (!OptionalDataAgrees(Record->OptionalData, Record->OptionalDataSize)) return EFI_INVALID_PARAMETER;
  const UINTN PathSize = DevicePathBytes(Record->FilePathList);
  if (PathSize == 0 || PathSize > 0xFFFF) return EFI_INVALID_PARAMETER;
  Record->Signature = LOAD_OPTION_SIGNATURE;

  const CHAR16 *Description = Record->Description != nullptr ? Record->Description : kEmptyDescription;
  const UINTN DescriptionSize = StrSize(Description);
  const UINTN Total = LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathSize + Record->OptionalDataSize +
                      sizeof(OptionTrailer);
  PoolPtr<UINT8> Bytes((UINT8 *)PoolAlloc(Total));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;

  UINT8 *At = Bytes.Get();
  WriteUnaligned32(At, Record->Attributes);
  WriteUnaligned16(At + 4, (UINT16)PathSize);
  At += LOAD_OPTION_HEADER_SIZE;
  MemCopy(At, Description, DescriptionSize);
  At += DescriptionSize;
  MemCopy(At, Record->FilePathList, PathSize);
  At += PathSize;
  if (Record->OptionalDataSize != 0) MemCopy(At, Record->OptionalData, Record->OptionalDataSize);
  At += Record->OptionalDataSize;
  WriteUnaligned32(At, Record->DeviceFlags);
  WriteUnaligned32(At + 4, Record->Signature);

  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  LoadOptionName(Name, Record->Kind, Record->Number);
  return WriteVariable(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Total,
                                                Bytes.Get());
}

EFI_STATUS FreeLoadOption(LoadOptionRecord *Record) {
  if (Record == nullptr) return EFI_SUCCESS;
  PoolFreeAndClear(&Record->Description);
  PoolFreeAndClear(&Record->FilePathList);
  PoolFreeAndClear(&Record->OptionalData);
  return EFI_SUCCESS;
}

EFI_STATUS FreeLoadOptionArray(LoadOptionRecord *Array, UINTN Count) {
  if (Array == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; ++Index) FreeLoadOption(&Array[Index]);
  PoolFree(Array);
  return EFI_SUCCESS;
}

EFI_STATUS RemoveLoadOptionAt(LoadOptionRecord *Array, UINTN Count, UINTN Index) {
  if (Array == nullptr || Index >= Count) return EFI_INVALID_PARAMETER;
  FreeLoadOption(&Array[Index]);
  MemCopy(&Array[Index], &Array[Index + 1], (Count - Index - 1) * sizeof(LoadOptionRecord));
  // The last place would otherwise share its buffers with the place before it.
  MemZero(&Array[Count - 1], sizeof(LoadOptionRecord));
  return EFI_SUCCESS;
}

UINTN FindEqualLoadOption(const LoadOptionRecord *Probe, const LoadOptionRecord *Array, UINTN Count,
                          BOOLEAN CompareAttributes) {
  if (Probe == nullptr || Array == nullptr || Probe->FilePathList == nullptr || Probe->Description == nullptr) {
    return LOAD_OPTION_INDEX_NONE;
  }
  const UINTN ProbePathSize = DevicePathBytes(Probe->FilePathList);
  if (ProbePathSize == 0) return LOAD_OPTION_INDEX_NONE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const LoadOptionRecord &Element = Array[Index];
    if (Element.Kind != Probe->Kind) continue;
    if (Element.Description == nullptr || StrCompare(Element.Description, Probe->Description) != 0) continue;
    // Only as many bytes of the element's path as it has.
    if (Element.FilePathList == nullptr || DevicePathBytes(Element.FilePathList) < ProbePathSize) continue;
    if (MemCompare(Element.FilePathList, Probe->FilePathList, ProbePathSize) != 0) continue;
    if (!MemEqualSized(Element.OptionalData, Element.OptionalDataSize, Probe->OptionalData, Probe->OptionalDataSize)) {
      continue;
    }
    if (CompareAttributes && Element.Attributes != Probe->Attributes) continue;
    return Index;
  }
  return LOAD_OPTION_INDEX_NONE;
}
