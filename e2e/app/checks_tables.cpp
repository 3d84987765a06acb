// Our declarations of the system, boot services and runtime services tables against the
// tables the firmware hands over: signatures, revisions, sizes, filled slots and CRCs.
#include "e2e/app/e2e.h"

#include "support/memory.h"

namespace {

// Slots of a service table after its header, as pointers; Skip is an index that may be null.
UINTN NullSlots(const void *Table, UINTN TableSize, UINTN Skip) {
  const void *const *Slots = (const void *const *)((const UINT8 *)Table + sizeof(EFI_TABLE_HEADER));
  UINTN Count = (TableSize - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  UINTN Nulls = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Index != Skip && Slots[Index] == nullptr) ++Nulls;
  }
  return Nulls;
}

// The header CRC covers HeaderSize bytes with the CRC field taken as zero.
EFI_STATUS HeaderCrc(E2eContext &C, const EFI_TABLE_HEADER *Header, UINT32 *Crc) {
  void *Copy = nullptr;
  EFI_STATUS Status = C.BootServices->AllocatePool(EfiBootServicesData, Header->HeaderSize, &Copy);
  if (EFI_ERROR(Status)) return Status;
  MemCopy(Copy, Header, Header->HeaderSize);
  static_cast<EFI_TABLE_HEADER *>(Copy)->CRC32 = 0;
  Status = C.BootServices->CalculateCrc32(Copy, Header->HeaderSize, Crc);
  C.BootServices->FreePool(Copy);
  return Status;
}

constexpr UINT32 kMinimumRevision = (2u << 16) | 0;

}  // namespace

void CheckSystemTableHeader(E2eContext &C) {
  EFI_SYSTEM_TABLE *St = C.SystemTable;
  E2E_ASSERT_EQ(C, St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  E2E_ASSERT_GE(C, St->Hdr.Revision, kMinimumRevision);
  E2E_ASSERT_GE(C, St->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  E2E_ASSERT_TRUE(C, St->FirmwareVendor != nullptr && St->FirmwareVendor[0] != 0);
  E2E_ASSERT_TRUE(C, St->ConOut != nullptr);
  E2E_ASSERT_TRUE(C, St->ConIn != nullptr);
  E2E_ASSERT_TRUE(C, St->BootServices != nullptr);
  E2E_ASSERT_TRUE(C, St->RuntimeServices != nullptr);
  // Real firmware always publishes some configuration tables (ACPI, SMBIOS, memory attributes).
  E2E_ASSERT_GE(C, St->NumberOfTableEntries, 1);
  E2E_ASSERT_TRUE(C, St->ConfigurationTable != nullptr);
  UINTN EmptyEntries = 0;
  for (UINTN Index = 0; Index < St->NumberOfTableEntries; ++Index) {
    if (St->ConfigurationTable[Index].VendorTable == nullptr) ++EmptyEntries;
  }
  E2E_ASSERT_EQ(C, EmptyEntries, 0);
}

void CheckSystemTableCrc(E2eContext &C) {
  UINT32 Crc = 0;
  E2E_ASSERT_SUCCESS(C, HeaderCrc(C, &C.SystemTable->Hdr, &Crc));
  E2E_ASSERT_EQ(C, Crc, C.SystemTable->Hdr.CRC32);
}

void CheckBootServicesHeader(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  E2E_ASSERT_EQ(C, Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  E2E_ASSERT_GE(C, Bs->Hdr.Revision, kMinimumRevision);
  E2E_ASSERT_GE(C, Bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  // Every service up to the last one we declare is present; only the reserved slot may be null.
  const UINTN ReservedSlot = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  E2E_ASSERT_EQ(C, NullSlots(Bs, sizeof(EFI_BOOT_SERVICES), ReservedSlot), 0);
  UINT32 Crc = 0;
  E2E_ASSERT_SUCCESS(C, HeaderCrc(C, &Bs->Hdr, &Crc));
  E2E_ASSERT_EQ(C, Crc, Bs->Hdr.CRC32);
}

void CheckRuntimeServicesHeader(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  E2E_ASSERT_EQ(C, Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  E2E_ASSERT_GE(C, Rt->Hdr.Revision, kMinimumRevision);
  E2E_ASSERT_GE(C, Rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  E2E_ASSERT_EQ(C, NullSlots(Rt, sizeof(EFI_RUNTIME_SERVICES), ~(UINTN)0), 0);
  UINT32 Crc = 0;
  E2E_ASSERT_SUCCESS(C, HeaderCrc(C, &Rt->Hdr, &Crc));
  E2E_ASSERT_EQ(C, Crc, Rt->Hdr.CRC32);
}

// The console the results travel on: OutputString is slot 1 and takes This first.
void CheckConsoleOutput(E2eContext &C) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = C.SystemTable->ConOut;
  E2E_ASSERT_SUCCESS(C, Out->OutputString(Out, u""));
  E2E_ASSERT_TRUE(C, Out->Mode != nullptr);
}
