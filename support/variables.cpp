#include "support/variables.h"

#include "support/pool.h"
#include "support/services.h"

namespace {

// The first read offers this much room on the stack: BootOrder of a few hundred entries, a
// boot option, a record or a setting fit, and then one GetVariable call is the whole read.
constexpr UINTN kFirstGuessBytes = 512;

}  // namespace

EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size) *Size = 0;
  UINT8 First[kFirstGuessBytes];
  UINTN DataSize = sizeof First;
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, First);
  // Only a value or a too-small answer reports a size.
  if (Status != EFI_SUCCESS && Status != EFI_BUFFER_TOO_SMALL) DataSize = 0;
  if (Size) *Size = DataSize;
  if (Status == EFI_SUCCESS) {
    // A variable of no bytes cannot exist; such an answer gives no buffer.
    if (DataSize == 0 || DataSize > sizeof First) return EFI_SUCCESS;
    void *Data = PoolAllocCopy(DataSize, First);
    if (!Data) return EFI_OUT_OF_RESOURCES;
    *Buffer = Data;
    return EFI_SUCCESS;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  void *Data = PoolAlloc(DataSize);
  if (!Data) return EFI_OUT_OF_RESOURCES;
  Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, Data);
  if (Size) *Size = DataSize;
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  *Buffer = Data;
  return Status;
}

EFI_STATUS ProbeVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size) {
  // Some firmware refuses a null buffer even with no room, so one byte is offered.
  UINT8 Probe = 0;
  UINTN StoredSize = 0;
  const EFI_STATUS Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &StoredSize, &Probe);
  if (Size != nullptr) *Size = StoredSize;
  // A variable of no bytes cannot exist; an answer of success with no room is read as one.
  return Status == EFI_SUCCESS ? EFI_BUFFER_TOO_SMALL : Status;
}

namespace {

// TRUE when the variable holds exactly Size bytes equal to Data, with Attributes: one read
// with room for Size bytes, as a larger value does not fit and a smaller one tells its size.
BOOLEAN StoredValueEquals(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN Size,
                          const void *Data) {
  PoolPtr<UINT8> Stored(static_cast<UINT8 *>(PoolAlloc(Size)));
  if (!Stored) return FALSE;
  UINTN StoredSize = Size;
  UINT32 StoredAttributes = 0;
  if (gServices.RuntimeServices->GetVariable(Name, VendorGuid, &StoredAttributes, &StoredSize, Stored.Get()) !=
          EFI_SUCCESS ||
      StoredSize != Size || StoredAttributes != Attributes) {
    return FALSE;
  }
  return MemCompare(Stored.Get(), Data, Size) == 0 ? TRUE : FALSE;
}

}  // namespace

EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN Size,
                         const void *Data) {
  if (Size == 0) {
    if (ProbeVariable(Name, VendorGuid) == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  } else if (Data != nullptr && StoredValueEquals(Name, VendorGuid, Attributes, Size, Data)) {
    return EFI_SUCCESS;
  }
  return gServices.RuntimeServices->SetVariable(Name, VendorGuid, Attributes, Size, Data);
}
