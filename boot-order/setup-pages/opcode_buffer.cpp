/*
 * Builds runs of IFR opcodes in a pool buffer that grows on demand. An encoder fills a zeroed
 * template on the stack and passes it to AppendOpcode, which writes the two header bytes and
 * copies the template into space from ReserveOpcodeSpace, the one place where Used advances.
 * Growth can move the bytes, so an address from an earlier append may be stale after a later one.
 * A failed allocation travels back to the encoder's caller as null.
 */
#include "boot-order/setup-pages/hii_forms.h"
#include "support/memory.h"
#include "support/pool.h"

// The zeroed struct starts with Used at 0. If the byte allocation fails, the struct is freed
// again, so the caller gets a complete buffer or null.
OpcodeBuffer *NewOpcodeBuffer() {
  auto *Buffer = static_cast<OpcodeBuffer *>(PoolAllocZero(sizeof(OpcodeBuffer)));
  if (!Buffer) return nullptr;
  Buffer->Bytes = static_cast<UINT8 *>(PoolAllocZero(OPCODE_BUFFER_INITIAL_CAPACITY));
  if (!Buffer->Bytes) {
    PoolFree(Buffer);
    return nullptr;
  }
  Buffer->Capacity = OPCODE_BUFFER_INITIAL_CAPACITY;
  return Buffer;
}

void FreeOpcodeBuffer(OpcodeBuffer **Buffer) {
  if (!Buffer || !*Buffer) return;
  // The bytes go first, because their address is kept in the struct that is freed next.
  PoolFreeAndClear(&(*Buffer)->Bytes);
  PoolFreeAndClear(Buffer);
}

UINT8 *ReserveOpcodeSpace(OpcodeBuffer *Buffer, UINTN Size) {
  if (!Buffer) return nullptr;
  // With Capacity 512 and Used 510, a request for 7 bytes needs 517, so the capacity becomes 512 +
  // 7 + 512 = 1031 and the space starts at offset 510.
  if (Buffer->Used + Size > Buffer->Capacity) {
    // Growth by the request plus a fixed step; PoolRealloc zeroes the new bytes.
    const UINTN Grown = Buffer->Capacity + Size + OPCODE_BUFFER_GROWTH;
    auto *Bytes = static_cast<UINT8 *>(PoolRealloc(Buffer->Capacity, Grown, Buffer->Bytes));
    if (!Bytes) return nullptr;
    Buffer->Bytes = Bytes;
    Buffer->Capacity = Grown;
  }
  UINT8 *Space = Buffer->Bytes + Buffer->Used;
  Buffer->Used += Size;
  return Space;
}

UINT8 *AppendOpcode(OpcodeBuffer *Buffer, UINT8 *Template, UINT8 OpCode, UINTN BytesToCopy, UINTN ExtraBytes,
                    BOOLEAN Scope) {
  const UINTN Length = BytesToCopy + ExtraBytes;
  Template[0] = OpCode;
  // The length fills the low seven bits and includes ExtraBytes, so a reader steps over the tail
  // too. A total of 130 would be stored as 2, so opcodes must stay below 128 bytes.
  Template[1] = (UINT8)((Length % 128) | (Scope ? EFI_IFR_SCOPE_FLAG : 0));
  UINT8 *Opcode = ReserveOpcodeSpace(Buffer, Length);
  if (!Opcode) return nullptr;
  MemCopy(Opcode, Template, BytesToCopy);
  return Opcode;
}

UINT8 *AppendOpcodeBuffer(OpcodeBuffer *Buffer, const OpcodeBuffer *Other) {
  if (!Other) return nullptr;
  // Measured before reserving: Other may be Buffer itself.
  const UINTN Size = Other->Used;
  UINT8 *Copy = ReserveOpcodeSpace(Buffer, Size);
  if (!Copy) return nullptr;
  // Other->Bytes is read after the reservation, so appending a buffer to itself copies from the
  // block it may have moved to.
  MemCopy(Copy, Other->Bytes, Size);
  return Copy;
}

UINT8 *AddEndOpcode(OpcodeBuffer *Buffer) {
  EFI_IFR_END End = {};
  return AppendOpcode(Buffer, reinterpret_cast<UINT8 *>(&End), EFI_IFR_END_OP, sizeof End, 0, FALSE);
}

EFI_IFR_GUID_LABEL *AddLabel(OpcodeBuffer *Buffer) {
  EFI_IFR_GUID_LABEL Label = {};
  Label.Guid = gIfrLabelExtensionGuid;
  // Header and GUID make 18 bytes; the 3 after them stay zero for the caller, and the stored
  // length is 21.
  constexpr UINTN Copied = offsetof(EFI_IFR_GUID_LABEL, ExtendOpCode);
  return reinterpret_cast<EFI_IFR_GUID_LABEL *>(
      AppendOpcode(Buffer, reinterpret_cast<UINT8 *>(&Label), EFI_IFR_GUID_OP, Copied, sizeof Label - Copied, FALSE));
}

UINT8 *AddOneOfOption(OpcodeBuffer *Buffer, EFI_STRING_ID Option, UINT8 Value) {
  EFI_IFR_ONE_OF_OPTION Opcode = {};
  Opcode.Option = Option;
  Opcode.Flags = ONE_OF_OPTION_FLAGS;
  Opcode.Type = EFI_IFR_TYPE_NUM_SIZE_8;
  Opcode.Value.u8 = Value;
  // The header, the fields up to the value, and the one value byte.
  constexpr UINTN Size = offsetof(EFI_IFR_ONE_OF_OPTION, Value) + sizeof(UINT8);
  return AppendOpcode(Buffer, reinterpret_cast<UINT8 *>(&Opcode), EFI_IFR_ONE_OF_OPTION_OP, Size, 0, FALSE);
}

UINT8 *AddText(OpcodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo) {
  EFI_IFR_TEXT Opcode = {};
  Opcode.Statement.Prompt = Prompt;
  Opcode.Statement.Help = Help;
  Opcode.TextTwo = TextTwo;
  return AppendOpcode(Buffer, reinterpret_cast<UINT8 *>(&Opcode), EFI_IFR_TEXT_OP, sizeof Opcode, 0, FALSE);
}

UINT8 *AddOrderedList(OpcodeBuffer *Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      EFI_STRING_ID Prompt, EFI_STRING_ID Help, const OpcodeBuffer *Options) {
  EFI_IFR_ORDERED_LIST Opcode = {};
  Opcode.Question.Header.Prompt = Prompt;
  Opcode.Question.Header.Help = Help;
  Opcode.Question.QuestionId = QuestionId;
  Opcode.Question.VarStoreId = VarStoreId;
  Opcode.Question.VarStoreInfo = ORDERED_LIST_VARSTORE_OFFSET;
  Opcode.MaxContainers = ORDERED_LIST_MAX_CONTAINERS;
  // The TRUE opens the scope that AddEndOpcode closes below. A null Buffer also returns here,
  // before Buffer->Used is read.
  if (!AppendOpcode(Buffer, reinterpret_cast<UINT8 *>(&Opcode), EFI_IFR_ORDERED_LIST_OP, sizeof Opcode, 0, TRUE)) {
    return nullptr;
  }
  // The list's place, not its address: the options may move the buffer.
  const UINTN At = Buffer->Used - sizeof Opcode;
  if (Options && !AppendOpcodeBuffer(Buffer, Options)) return nullptr;
  if (!AddEndOpcode(Buffer)) return nullptr;
  return Buffer->Bytes + At;
}
