// What the setup pages write into forms that other modules own: growable buffers of IFR
// opcodes with encoders for the opcodes the pages use, the replacement of the opcodes
// between two labels of a form inside a registered package list, and strings created or
// changed in every language of a package list or read in the language that best fits.
//
// The HII protocols are those start-up located (gStartUp); when one is absent the routines
// that need it fail (EFI_NOT_FOUND, null or string id 0).
#pragma once

#include "platform/protocols/hii.h"
#include "platform/uefi_types.h"

// ---- opcode buffers ----

#define OPCODE_BUFFER_INITIAL_CAPACITY 512u
// A buffer that runs out grows by the missing request plus this much.
#define OPCODE_BUFFER_GROWTH 512u

struct OpcodeBuffer {
  UINT8 *Bytes;
  UINTN Capacity;  // bytes allocated
  UINTN Used;      // bytes of opcodes written
};

// An empty buffer of the initial capacity, or null.
OpcodeBuffer *NewOpcodeBuffer();
// Frees the bytes and the buffer and sets *Buffer to null; a null Buffer or *Buffer is allowed.
void FreeOpcodeBuffer(OpcodeBuffer **Buffer);

// Address of Size new (zero) bytes at the end of the buffer, or null when it cannot grow.
UINT8 *ReserveOpcodeSpace(OpcodeBuffer *Buffer, UINTN Size);
// Writes OpCode into Template[0] and the length (BytesToCopy + ExtraBytes, modulo 128) with
// the scope flag into Template[1], then appends BytesToCopy bytes of Template and leaves
// ExtraBytes zero bytes after them for the caller. Address of the opcode, or null.
UINT8 *AppendOpcode(OpcodeBuffer *Buffer, UINT8 *Template, UINT8 OpCode, UINTN BytesToCopy, UINTN ExtraBytes,
                    BOOLEAN Scope);
// Appends the used bytes of Other; address of the copy, or null.
UINT8 *AppendOpcodeBuffer(OpcodeBuffer *Buffer, const OpcodeBuffer *Other);

// The encoders; each returns the address of what it appended (good until the buffer next
// grows), or null.
UINT8 *AddEndOpcode(OpcodeBuffer *Buffer);
// A label whose bytes 18 (0, the label extension) to 20 (its number) the caller fills.
EFI_IFR_GUID_LABEL *AddLabel(OpcodeBuffer *Buffer);
UINT8 *AddOneOfOption(OpcodeBuffer *Buffer, EFI_STRING_ID Option, UINT8 Value);
UINT8 *AddText(OpcodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);
// The ordered list (varstore offset 2, at most 25 one-byte containers), the options, an End.
UINT8 *AddOrderedList(OpcodeBuffer *Buffer, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                      EFI_STRING_ID Prompt, EFI_STRING_ID Help, const OpcodeBuffer *Options);

#define ORDERED_LIST_VARSTORE_OFFSET 2u
#define ORDERED_LIST_MAX_CONTAINERS 25u
#define ONE_OF_OPTION_FLAGS 0x04u

// ---- form update ----

// Replaces, in the package list of Handle, the opcodes between the start label (the first
// opcode of Start) and the end label (the first opcode of End) of form FormId of the boot
// form set with the rest of Start; without End the rest of Start goes in after the start
// label and nothing is removed. Every forms package of the list is edited, and the list is
// replaced in one UpdatePackageList call or left as it was. EFI_NOT_FOUND when no forms
// package holds the labels; EFI_INVALID_PARAMETER when an opcode or package of the exported
// list is malformed (a length below its header, or running past its package or list).
EFI_STATUS UpdateFormLabels(EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, const OpcodeBuffer *Start,
                            const OpcodeBuffer *End);

// The same edit of one forms package into Output, which must have room for the package's
// length plus Start's used bytes. The end label is looked for only in the form that holds the
// start label, up to that form's End. EFI_NOT_FOUND (no start label, or no end label after it
// in its form) or EFI_INVALID_PARAMETER (malformed opcode) leave Output's content undefined.
EFI_STATUS ReplaceLabelRegion(const EFI_HII_PACKAGE_HEADER *Package, EFI_FORM_ID FormId, const OpcodeBuffer *Start,
                              const OpcodeBuffer *End, EFI_HII_PACKAGE_HEADER *Output);

// ---- strings ----

// Sets Text as string Id (0: a new string, its id given by the first NewString) in every
// language of the list except "x-UEFI..." ones. The id, or 0 when a call failed or no
// language was set.
EFI_STRING_ID SetStringInAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text);
// The list's ";"-separated ASCII languages (a pool copy the caller frees), or null.
CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE Handle);
// String Id in the supported language that best fits Language (may be null), then the
// PlatformLang variable, then the first supported language. A pool copy, or null.
CHAR16 *GetStringBestLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language);
// GetStringBestLanguage without a language, and when that fails with "en-US".
CHAR16 *GetStringOrEnglish(EFI_HII_HANDLE Handle, EFI_STRING_ID Id);
