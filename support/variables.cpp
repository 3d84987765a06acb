#include "support/variables.h"

#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

// ---- the view ----

// One variable as the view knows it: present with its bytes and attributes, or absent.
struct ViewEntry {
  ViewEntry *Next;
  EFI_GUID Guid;
  UINT32 Attributes;
  BOOLEAN Present;
  UINTN Size;
  UINT8 *Data;     // in the same allocation, after the name
  CHAR16 Name[1];  // allocated to its length
};

constexpr UINTN kViewBuckets = 64;

struct VariableView {
  VariableViewFilter Keeps;  // null: no view
  ViewEntry *Buckets[kViewBuckets];
};
constinit VariableView gView = {};

UINTN BucketOf(const CHAR16 *Name) {
  UINTN Hash = 0;
  for (; *Name != 0; ++Name) Hash = Hash * 31 + *Name;
  return Hash % kViewBuckets;
}

BOOLEAN Viewed(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  return gView.Keeps != nullptr && Name != nullptr && VendorGuid != nullptr && gView.Keeps(Name, VendorGuid) ? TRUE
                                                                                                               : FALSE;
}

ViewEntry *ViewFind(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  if (!Viewed(Name, VendorGuid)) return nullptr;
  for (ViewEntry *Entry = gView.Buckets[BucketOf(Name)]; Entry != nullptr; Entry = Entry->Next) {
    if (GuidEqual(&Entry->Guid, VendorGuid) && StrCompare(Entry->Name, Name) == 0) return Entry;
  }
  return nullptr;
}

void ViewDrop(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  if (!Viewed(Name, VendorGuid)) return;
  for (ViewEntry **Link = &gView.Buckets[BucketOf(Name)]; *Link != nullptr; Link = &(*Link)->Next) {
    ViewEntry *Entry = *Link;
    if (!GuidEqual(&Entry->Guid, VendorGuid) || StrCompare(Entry->Name, Name) != 0) continue;
    *Link = Entry->Next;
    PoolFree(Entry);
    return;
  }
}

// What the store now holds for the variable: Data of Size bytes (Present), or nothing.
// Without memory the variable is simply not in the view, and the next access reads it.
void ViewRecord(const CHAR16 *Name, const EFI_GUID *VendorGuid, BOOLEAN Present, UINT32 Attributes, UINTN Size,
                const void *Data) {
  if (!Viewed(Name, VendorGuid)) return;
  ViewDrop(Name, VendorGuid);
  const UINTN NameSize = StrSize(Name);
  const UINTN DataSize = Present ? Size : 0;
  // One allocation holds the entry, its name and its bytes.
  auto *Entry = static_cast<ViewEntry *>(PoolAlloc(sizeof(ViewEntry) + NameSize + DataSize));
  if (Entry == nullptr) return;
  Entry->Data = DataSize != 0 ? reinterpret_cast<UINT8 *>(Entry->Name) + NameSize : nullptr;
  if (DataSize != 0) MemCopy(Entry->Data, Data, DataSize);
  Entry->Guid = *VendorGuid;
  Entry->Attributes = Attributes;
  Entry->Present = Present && Size != 0 ? TRUE : FALSE;
  Entry->Size = Entry->Present ? Size : 0;
  MemCopy(Entry->Name, Name, NameSize);
  const UINTN Bucket = BucketOf(Name);
  Entry->Next = gView.Buckets[Bucket];
  gView.Buckets[Bucket] = Entry;
}

// The first read offers this much room on the stack: BootOrder of a few hundred entries, a
// boot option, a record or a setting fit, and then one GetVariable call is the whole read.
constexpr UINTN kFirstGuessBytes = 512;

}  // namespace

EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size) *Size = 0;
  if (const ViewEntry *Known = ViewFind(Name, VendorGuid)) {
    if (!Known->Present) return EFI_NOT_FOUND;
    if (Size) *Size = Known->Size;
    *Buffer = PoolAllocCopy(Known->Size, Known->Data);
    return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  UINT8 First[kFirstGuessBytes];
  UINTN DataSize = sizeof First;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, &Attributes, &DataSize, First);
  if ((Status == EFI_SUCCESS && DataSize != 0 && DataSize <= sizeof First) || Status == EFI_NOT_FOUND) {
    ViewRecord(Name, VendorGuid, Status == EFI_SUCCESS ? TRUE : FALSE, Attributes, DataSize, First);
  }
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
  Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, &Attributes, &DataSize, Data);
  if (Size) *Size = DataSize;
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  ViewRecord(Name, VendorGuid, TRUE, Attributes, DataSize, Data);
  *Buffer = Data;
  return Status;
}

EFI_STATUS ReadVariableShared(const CHAR16 *Name, const EFI_GUID *VendorGuid, const UINT8 **Data, UINTN *Size,
                              UINT8 **Owned) {
  *Data = nullptr;
  *Owned = nullptr;
  if (const ViewEntry *Known = ViewFind(Name, VendorGuid)) {
    if (Size) *Size = Known->Size;
    if (!Known->Present) return EFI_NOT_FOUND;
    *Data = Known->Data;
    return EFI_SUCCESS;
  }
  void *Buffer = nullptr;
  const EFI_STATUS Status = ReadVariableAlloc(Name, VendorGuid, &Buffer, Size);
  *Owned = static_cast<UINT8 *>(Buffer);
  *Data = *Owned;
  return Status;
}

EFI_STATUS ProbeVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size) {
  if (const ViewEntry *Known = ViewFind(Name, VendorGuid)) {
    if (Size != nullptr) *Size = Known->Size;
    return Known->Present ? EFI_BUFFER_TOO_SMALL : EFI_NOT_FOUND;
  }
  if (Viewed(Name, VendorGuid)) {
    // Read whole, so that the view learns the value as well as its existence.
    void *Data = nullptr;
    UINTN DataSize = 0;
    const EFI_STATUS Status = ReadVariableAlloc(Name, VendorGuid, &Data, &DataSize);
    PoolFree(Data);
    if (Size != nullptr) *Size = DataSize;
    if (Status == EFI_SUCCESS || (Status == EFI_OUT_OF_RESOURCES && DataSize != 0)) return EFI_BUFFER_TOO_SMALL;
    return Status;
  }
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
  if (const ViewEntry *Known = ViewFind(Name, VendorGuid)) {
    if (Size == 0 && !Known->Present) return EFI_NOT_FOUND;
    if (Size != 0 && Data != nullptr && Known->Present && Known->Size == Size && Known->Attributes == Attributes &&
        MemCompare(Known->Data, Data, Size) == 0) {
      return EFI_SUCCESS;
    }
  } else if (Size == 0) {
    if (ProbeVariable(Name, VendorGuid) == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  } else if (Data != nullptr && StoredValueEquals(Name, VendorGuid, Attributes, Size, Data)) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = gServices.RuntimeServices->SetVariable(Name, VendorGuid, Attributes, Size, Data);
  // A refused write may have changed anything: the next access asks the store again.
  if (EFI_ERROR(Status) || (Size != 0 && Data == nullptr)) {
    ViewDrop(Name, VendorGuid);
  } else {
    ViewRecord(Name, VendorGuid, Size != 0 ? TRUE : FALSE, Attributes, Size, Data);
  }
  return Status;
}

void VariableViewBegin(VariableViewFilter Keeps) {
  VariableViewEnd();
  gView.Keeps = Keeps;
}

void VariableViewEnd() {
  for (ViewEntry *&Head : gView.Buckets) {
    while (Head != nullptr) {
      ViewEntry *Entry = Head;
      Head = Entry->Next;
      PoolFree(Entry);
    }
  }
  gView.Keeps = nullptr;
}
