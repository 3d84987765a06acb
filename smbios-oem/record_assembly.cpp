#include "smbios-oem/record_assembly.h"

#include "platform/protocols/smbios.h"
#include "smbios-oem/smbios_oem_state.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

constexpr CHAR8 kPlaceholder[] = " ";

const CHAR8 *TextOrPlaceholder(const CHAR8 *Text) { return Text && Text[0] != 0 ? Text : kPlaceholder; }

void RemoveStructuresOfType(EFI_SMBIOS_PROTOCOL *Smbios, EFI_SMBIOS_TYPE Type) {
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  while (Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr) == EFI_SUCCESS &&
         Handle != SMBIOS_HANDLE_PI_RESERVED) {
    // A removed handle no longer leads anywhere in the table: the walk starts again.
    if (!EFI_ERROR(Smbios->Remove(Smbios, Handle))) {
      Handle = SMBIOS_HANDLE_PI_RESERVED;
      continue;
    }
    // Remove refused: that structure stays and the walk goes on past it. The driver's own is
    // still added after it; two structures of the type is all this failure costs.
  }
}

}  // namespace

UINT8 *AssembleSmbiosRecord(const void *Formatted, const CHAR8 *const *Texts, UINTN Count, UINTN *Size) {
  const UINTN Length = static_cast<const EFI_SMBIOS_TABLE_HEADER *>(Formatted)->Length;
  UINTN Total = Length + 2;
  if (Count > 0) {
    Total = Length + 1;
    for (UINTN Index = 0; Index < Count; ++Index) Total += AsciiStrLength(TextOrPlaceholder(Texts[Index])) + 1;
  }
  UINT8 *Record = static_cast<UINT8 *>(PoolAllocZero(Total));
  if (!Record) return nullptr;
  MemCopy(Record, Formatted, Length);
  UINT8 *Cursor = Record + Length;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const CHAR8 *Text = TextOrPlaceholder(Texts[Index]);
    const UINTN TextSize = AsciiStrLength(Text) + 1;
    MemCopy(Cursor, Text, TextSize);
    Cursor += TextSize;
  }
  *Size = Total;
  return Record;
}

void AddSmbiosRecord(const void *Formatted, const CHAR8 *const *Texts, UINTN Count, BOOLEAN Sole) {
  EFI_SMBIOS_PROTOCOL *Smbios = gSmbiosOem.Smbios;
  if (!Smbios) return;
  UINTN Size = 0;
  PoolPtr<UINT8> Record(AssembleSmbiosRecord(Formatted, Texts, Count, &Size));
  if (!Record) return;
  if (Sole) RemoveStructuresOfType(Smbios, Record.Get()[0]);
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  Smbios->Add(Smbios, gServices.ImageHandle, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Record.Get()));
}
