#include "boot-order/setup-pages/hii_forms.h"
#include "boot-order/shared/driver_state.h"
#include "platform/companions.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kOpHeaderSize = sizeof(EFI_IFR_OP_HEADER);
// The fields the walk reads must lie inside their opcode.
constexpr UINTN kFormSetGuidEnd = offsetof(EFI_IFR_FORM_SET, Guid) + sizeof(EFI_GUID);
constexpr UINTN kFormIdEnd = offsetof(EFI_IFR_FORM, FormId) + sizeof(EFI_FORM_ID);

// Length of the opcode at At, which must lie before Limit; 0 when the opcode is shorter
// than its own header or runs past Limit. A length of 0 would never move the walk on.
UINTN OpcodeLength(const UINT8 *At, const UINT8 *Limit) {
  if ((UINTN)(Limit - At) < kOpHeaderSize) return 0;
  const UINTN Length = IfrOpLength(*reinterpret_cast<const EFI_IFR_OP_HEADER *>(At));
  if (Length < kOpHeaderSize || Length > (UINTN)(Limit - At)) return 0;
  return Length;
}

// Length of the first opcode of a buffer the driver built; 0 when it has none.
UINTN FirstOpcodeLength(const OpcodeBuffer *Buffer) {
  if (!Buffer || !Buffer->Bytes) return 0;
  return OpcodeLength(Buffer->Bytes, Buffer->Bytes + Buffer->Used);
}

// Opens a scope for an opcode that has the flag, closes one for an End opcode.
void TrackScope(const UINT8 *At, UINTN *Depth) {
  const auto &Header = *reinterpret_cast<const EFI_IFR_OP_HEADER *>(At);
  if (IfrOpOpensScope(Header))
    ++*Depth;
  else if (Header.OpCode == EFI_IFR_END_OP && *Depth > 0)
    --*Depth;
}

BOOLEAN IsOpcode(const UINT8 *At, UINTN Length, const UINT8 *Model, UINTN ModelLength) {
  return Length == ModelLength && MemCompare(At, Model, Length) == 0 ? TRUE : FALSE;
}

}  // namespace

EFI_STATUS ReplaceLabelRegion(const EFI_HII_PACKAGE_HEADER *Package, EFI_FORM_ID FormId, const OpcodeBuffer *Start,
                              const OpcodeBuffer *End, EFI_HII_PACKAGE_HEADER *Output) {
  const UINTN StartLabelLength = FirstOpcodeLength(Start);
  const UINTN EndLabelLength = FirstOpcodeLength(End);
  if (!Package || !Output || StartLabelLength == 0 || (End && EndLabelLength == 0)) return EFI_INVALID_PARAMETER;
  const UINTN PackageLength = HiiPackageLength(*Package);
  if (PackageLength < kPackageHeaderSize) return EFI_INVALID_PARAMETER;

  const UINT8 *In = reinterpret_cast<const UINT8 *>(Package);
  const UINT8 *Limit = In + PackageLength;
  UINT8 *Out = reinterpret_cast<UINT8 *>(Output);
  MemCopy(Out, In, kPackageHeaderSize);
  UINTN Written = kPackageHeaderSize;

  // Up to and with the start label, copying. Depth counts the open scopes; FormDepth is the
  // depth outside the scope of the last form opened.
  const UINT8 *At = In + kPackageHeaderSize;
  UINTN Length = 0;
  BOOLEAN InFormSet = FALSE;
  BOOLEAN InForm = FALSE;
  UINTN Depth = 0;
  UINTN FormDepth = 0;
  for (;; At += Length) {
    if (At == Limit) return EFI_NOT_FOUND;
    Length = OpcodeLength(At, Limit);
    if (Length == 0) return EFI_INVALID_PARAMETER;
    const UINT8 OpCode = At[0];
    if (OpCode == EFI_IFR_FORM_SET_OP) {
      if (Length < kFormSetGuidEnd) return EFI_INVALID_PARAMETER;
      InFormSet =
          GuidEqual(reinterpret_cast<const EFI_GUID *>(At + offsetof(EFI_IFR_FORM_SET, Guid)), &gSetupFormSetId);
    } else if (OpCode == EFI_IFR_FORM_OP || OpCode == EFI_IFR_FORM_MAP_OP) {
      if (Length < kFormIdEnd) return EFI_INVALID_PARAMETER;
      InForm = ReadUnaligned16(At + offsetof(EFI_IFR_FORM, FormId)) == FormId ? TRUE : FALSE;
      FormDepth = Depth;
    }
    TrackScope(At, &Depth);
    MemCopy(Out + Written, At, Length);
    Written += Length;
    if (InFormSet && InForm && IsOpcode(At, Length, Start->Bytes, StartLabelLength)) break;
  }

  // With an end label: the opcodes up to it are dropped. The end label must lie in the form
  // of the start label; one found past that form's end would take the opcodes of another form
  // with it.
  if (End) {
    do {
      At += Length;
      if (At == Limit) return EFI_NOT_FOUND;
      Length = OpcodeLength(At, Limit);
      if (Length == 0) return EFI_INVALID_PARAMETER;
      // Forms do not nest: a new form or form set ends this form even where a scope is missing.
      const UINT8 OpCode = At[0];
      if (OpCode == EFI_IFR_FORM_SET_OP || OpCode == EFI_IFR_FORM_OP || OpCode == EFI_IFR_FORM_MAP_OP)
        return EFI_NOT_FOUND;
      TrackScope(At, &Depth);
      if (OpCode == EFI_IFR_END_OP && Depth <= FormDepth) return EFI_NOT_FOUND;  // the form's own End
    } while (!IsOpcode(At, Length, End->Bytes, EndLabelLength));
  }

  const UINTN NewOpcodes = Start->Used - StartLabelLength;
  MemCopy(Out + Written, Start->Bytes + StartLabelLength, NewOpcodes);
  Written += NewOpcodes;
  if (End) {
    MemCopy(Out + Written, At, Length);
    Written += Length;
  }
  const UINT8 *Rest = At + Length;
  MemCopy(Out + Written, Rest, (UINTN)(Limit - Rest));
  Written += (UINTN)(Limit - Rest);

  HiiSetPackageLength(*Output, (UINT32)Written);
  return EFI_SUCCESS;
}

EFI_STATUS UpdateFormLabels(EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, const OpcodeBuffer *Start,
                            const OpcodeBuffer *End) {
  EFI_HII_DATABASE_PROTOCOL *Database = gStartUp.HiiDatabase;
  if (!Database) return EFI_NOT_FOUND;
  if (!Start) return EFI_INVALID_PARAMETER;

  UINTN Size = 0;
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<UINT8> Exported(static_cast<UINT8 *>(PoolAlloc(Size)));
  if (!Exported) return EFI_OUT_OF_RESOURCES;
  Status = Database->ExportPackageLists(Database, Handle, &Size,
                                        reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.Get()));
  if (EFI_ERROR(Status)) return Status;

  // The exported list is read only where its packages tile it.
  if (Size < kListHeaderSize) return EFI_INVALID_PARAMETER;
  const UINTN ListLength = ReadUnaligned32(Exported.Get() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (ListLength < kListHeaderSize || ListLength > Size) return EFI_INVALID_PARAMETER;
  UINTN FormsPackages = 0;
  for (UINTN Offset = kListHeaderSize; Offset < ListLength;) {
    if (ListLength - Offset < kPackageHeaderSize) return EFI_INVALID_PARAMETER;
    const auto *Package = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Exported.Get() + Offset);
    const UINTN PackageLength = HiiPackageLength(*Package);
    if (PackageLength < kPackageHeaderSize || PackageLength > ListLength - Offset) return EFI_INVALID_PARAMETER;
    if (Package->Type == EFI_HII_PACKAGE_FORMS) ++FormsPackages;
    Offset += PackageLength;
  }

  // Every forms package may hold the form set and grow by the new opcodes, so the new list
  // has room for one replacement per forms package, not for one only.
  PoolPtr<UINT8> NewList(static_cast<UINT8 *>(PoolAllocZero(Size + FormsPackages * Start->Used)));
  PoolPtr<UINT8> Scratch(static_cast<UINT8 *>(PoolAllocZero(Size + Start->Used)));
  if (!NewList || !Scratch) return EFI_OUT_OF_RESOURCES;

  MemCopy(NewList.Get(), Exported.Get(), kListHeaderSize);
  UINTN Written = kListHeaderSize;
  BOOLEAN Replaced = FALSE;
  for (UINTN Offset = kListHeaderSize; Offset < ListLength;) {
    const auto *Package = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Exported.Get() + Offset);
    const UINTN PackageLength = HiiPackageLength(*Package);
    const UINT8 *Copy = Exported.Get() + Offset;
    UINTN CopyLength = PackageLength;
    if (Package->Type == EFI_HII_PACKAGE_FORMS) {
      auto *Replacement = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Scratch.Get());
      Status = ReplaceLabelRegion(Package, FormId, Start, End, Replacement);
      if (Status == EFI_SUCCESS) {
        Copy = Scratch.Get();
        CopyLength = HiiPackageLength(*Replacement);
        Replaced = TRUE;
      } else if (Status != EFI_NOT_FOUND) {
        return Status;  // a malformed package: nothing is updated
      }
    }
    MemCopy(NewList.Get() + Written, Copy, CopyLength);
    Written += CopyLength;
    Offset += PackageLength;
  }
  if (!Replaced) return EFI_NOT_FOUND;

  WriteUnaligned32(NewList.Get() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), (UINT32)Written);
  return Database->UpdatePackageList(Database, Handle,
                                     reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(NewList.Get()));
}
