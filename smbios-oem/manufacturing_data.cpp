/*
 * Holds the QX_MUD variable in one pool buffer shared through gSmbiosOem and serves texts and the
 * system UUID from it. ReadManufacturingData has to come before the other calls, and
 * FreeManufacturingData after the last of them. Without the buffer, field texts are blank and the
 * UUID is left alone.
 */
#include "smbios-oem/manufacturing_data.h"

#include "platform/companions.h"
#include "platform/system_table.h"
#include "smbios-oem/field_text.h"
#include "smbios-oem/smbios_oem_state.h"
#include "support/variables.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"

namespace {

constexpr UINTN kUuidSize = 16;

bool AllOnes(const UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Bytes[Index] != 0xFF) return false;
  return true;
}

}  // namespace

void ReadManufacturingData() {
  UINT8 *Data = static_cast<UINT8 *>(PoolAllocZero(kManufacturingDataSize));
  if (!Data) return;
  UINTN Size = kManufacturingDataSize;
  // A shorter variable leaves the rest zero; a larger one does not fit and counts as absent.
  if (EFI_ERROR(gServices.RuntimeServices->GetVariable(u"QX_MUD", &gManufacturingVariableGuid, nullptr, &Size,
                                                       Data))) {
    PoolFree(Data);
    return;
  }
  // The pointer is replaced without a free, so a buffer already held must be released first.
  gSmbiosOem.ManufacturingData = Data;
}

void FreeManufacturingData() { PoolFreeAndClear(&gSmbiosOem.ManufacturingData); }

CHAR8 *ManufacturingFieldText(const ManufacturingField &Field) {
  const UINT8 *Data = gSmbiosOem.ManufacturingData;
  CHAR8 *Text = nullptr;
  // Offset counts bytes and is added before the cast, while Length counts characters: the serial
  // number at 262 takes 15 * 2 bytes and ends at 292.
  FieldToAscii(Data ? reinterpret_cast<const CHAR16 *>(Data + Field.Offset) : nullptr, Field.Length, &Text);
  return Text;
}

void ResolveSystemUuid(UINT8 *Uuid) {
  UINT8 *Data = gSmbiosOem.ManufacturingData;
  if (!Data) return;
  UINT8 *Field = Data + kMudSystemUuidOffset;
  // Field points into the shared buffer, so a new UUID lands there and is written back with the
  // whole 390 bytes.
  if (AllOnes(Field, kUuidSize)) {
    PlatformServicesProtocol *Services = gSmbiosOem.PlatformServices;
    if (Services && Services->GetSystemUuid) Services->GetSystemUuid(Field, kUuidSize);
    WriteVariable(u"QX_MUD", &gManufacturingVariableGuid,
                                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                               EFI_VARIABLE_RUNTIME_ACCESS,
                                           kManufacturingDataSize, Data);
  }
  PoolPtr<UINT8> Override;
  UINTN OverrideSize = 0;
  // The override is runtime-writable: one shorter than a UUID is ignored.
  bool UseOverride = !EFI_ERROR(ReadVariableAlloc(u"E83D2AA9", &gManufacturingVariableGuid, Override.Out(),
                                                  &OverrideSize)) &&
                     OverrideSize >= kUuidSize && !AllOnes(Override.Get(), kUuidSize);
  // The size was tested before AllOnes read the override, and only its first 16 bytes are used.
  MemCopy(Uuid, UseOverride ? Override.Get() : Field, kUuidSize);
}
