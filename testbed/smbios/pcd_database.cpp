/*
 * Models a PCD protocol whose functions receive no instance pointer, so the static members reach
 * the database through Live(). Number and buffer calls by token are logged in call order and then
 * answered from two maps, one for numbers and one for buffers. A test seeds those maps before the
 * driver runs and reads the log and the maps afterwards. The remaining slots keep no state and
 * only report an unsupported call to the firmware model.
 */
#include "testbed/smbios/pcd_database.h"

#include "testbed/protocol_binding.h"

namespace testbed {

namespace {

// The index is the Name argument of GetNumber and SetNumber, so this order must match the
// constructor: SetNumber<UINT16, 6> logs "Set16".
const char *const kNumberMembers[] = {"Get8", "Get16", "Get32", "Get64", "GetBool",
                                      "Set8", "Set16", "Set32", "Set64", "SetBool"};

// The Ex members: recorded as unexpected for a driver that uses token numbers only.
EFI_STATUS Unexpected(const char *member) {
  // Goes to the firmware model and not to calls_, so these calls do not appear in Calls() or
  // Writes().
  return Firmware::Live().Result(member, EFI_UNSUPPORTED, "token space GUID members are not modelled");
}

// These getters have no status to return. Masking with 0 keeps the reporting call and yields zero
// in the slot's type.
UINT8 EFIAPI Get8Ex(const EFI_GUID *, UINTN) { return UINT8(Unexpected("Pcd.Get8Ex") & 0); }
UINT16 EFIAPI Get16Ex(const EFI_GUID *, UINTN) { return UINT16(Unexpected("Pcd.Get16Ex") & 0); }
UINT32 EFIAPI Get32Ex(const EFI_GUID *, UINTN) { return UINT32(Unexpected("Pcd.Get32Ex") & 0); }
UINT64 EFIAPI Get64Ex(const EFI_GUID *, UINTN) { return UINT64(Unexpected("Pcd.Get64Ex") & 0); }
void *EFIAPI GetPtrEx(const EFI_GUID *, UINTN) {
  Unexpected("Pcd.GetPtrEx");
  return nullptr;
}
BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *, UINTN) { return BOOLEAN(Unexpected("Pcd.GetBoolEx") & 0); }
UINTN EFIAPI GetSizeEx(const EFI_GUID *, UINTN) { return UINTN(Unexpected("Pcd.GetSizeEx") & 0); }
EFI_STATUS EFIAPI Set8Ex(const EFI_GUID *, UINTN, UINT8) { return Unexpected("Pcd.Set8Ex"); }
EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *, UINTN, UINT16) { return Unexpected("Pcd.Set16Ex"); }
EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *, UINTN, UINT32) { return Unexpected("Pcd.Set32Ex"); }
EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *, UINTN, UINT64) { return Unexpected("Pcd.Set64Ex"); }
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *, UINTN, UINTN *, void *) { return Unexpected("Pcd.SetPtrEx"); }
EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID *, UINTN, BOOLEAN) { return Unexpected("Pcd.SetBoolEx"); }
void EFIAPI SetSku(UINTN) { Unexpected("Pcd.SetSku"); }
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) {
  return Unexpected("Pcd.CallbackOnSet");
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) {
  return Unexpected("Pcd.CancelCallback");
}
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *, UINTN *) { return Unexpected("Pcd.GetNextToken"); }
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **) { return Unexpected("Pcd.GetNextTokenSpace"); }

}  // namespace

// Type and index must agree in each pair: the type fixes the width the driver sees, the index only
// the name in the log.
PcdDatabase::PcdDatabase() {
  PCD_PROTOCOL &p = protocol_;
  p.SetSku = SetSku;
  p.Get8 = GetNumber<UINT8, 0>;
  p.Get16 = GetNumber<UINT16, 1>;
  p.Get32 = GetNumber<UINT32, 2>;
  p.Get64 = GetNumber<UINT64, 3>;
  p.GetPtr = GetPtr;
  p.GetBool = GetNumber<BOOLEAN, 4>;
  p.GetSize = GetSize;
  p.Get8Ex = Get8Ex;
  p.Get16Ex = Get16Ex;
  p.Get32Ex = Get32Ex;
  p.Get64Ex = Get64Ex;
  p.GetPtrEx = GetPtrEx;
  p.GetBoolEx = GetBoolEx;
  p.GetSizeEx = GetSizeEx;
  p.Set8 = SetNumber<UINT8, 5>;
  p.Set16 = SetNumber<UINT16, 6>;
  p.Set32 = SetNumber<UINT32, 7>;
  p.Set64 = SetNumber<UINT64, 8>;
  p.SetPtr = SetPtr;
  p.SetBool = SetNumber<BOOLEAN, 9>;
  p.Set8Ex = Set8Ex;
  p.Set16Ex = Set16Ex;
  p.Set32Ex = Set32Ex;
  p.Set64Ex = Set64Ex;
  p.SetPtrEx = SetPtrEx;
  p.SetBoolEx = SetBoolEx;
  p.CallbackOnSet = CallbackOnSet;
  p.CancelCallback = CancelCallback;
  p.GetNextToken = GetNextToken;
  p.GetNextTokenSpace = GetNextTokenSpace;
}

EFI_STATUS PcdDatabase::Install(Firmware &fw) { return InstallOnNewHandle(fw, &protocol_); }

// Zero also stands for a token never set; HasValue tells the two apart.
uint64_t PcdDatabase::Value(UINTN token) const {
  auto it = values_.find(token);
  return it == values_.end() ? 0 : it->second;
}

// Looks only at buffers, so a token holding just a number gives null. The pointer refers to the
// stored vector, and a later SetBuffer or SetPtr on the token changes what it shows.
const std::vector<uint8_t> *PcdDatabase::Buffer(UINTN token) const {
  auto it = buffers_.find(token);
  return it == buffers_.end() ? nullptr : &it->second;
}

std::vector<PcdDatabase::Call> PcdDatabase::Writes() const {
  std::vector<Call> writes;
  // The prefix is tested at position 0 only. Writes refused through set_status are included, since
  // they are logged before that status is applied.
  for (const Call &c : calls_)
    if (c.member.rfind("Set", 0) == 0) writes.push_back(c);
  return writes;
}

void PcdDatabase::Record(Call call) { calls_.push_back(std::move(call)); }

template <typename T, int Name>
T EFIAPI PcdDatabase::GetNumber(UINTN token) {
  PcdDatabase &self = Live();
  // Narrowed to the slot's width before logging: a stored 0x1234 read through Get8 is returned and
  // recorded as 0x34.
  const T value = T(self.Value(token));
  self.Record({kNumberMembers[Name], token, value, {}});
  return value;
}

template <typename T, int Name>
EFI_STATUS EFIAPI PcdDatabase::SetNumber(UINTN token, T value) {
  PcdDatabase &self = Live();
  // Logged first, so a test sees the attempt even when set_status makes the write fail and the old
  // value stays.
  self.Record({kNumberMembers[Name], token, value, {}});
  if (self.set_status == EFI_SUCCESS) self.values_[token] = value;
  Firmware::Live().LeaveToDriver();
  return self.set_status;
}

void *EFIAPI PcdDatabase::GetPtr(UINTN token) {
  PcdDatabase &self = Live();
  self.Record({"GetPtr", token, 0, {}});
  // The driver gets the stored bytes themselves, not a copy, so what it writes through the pointer
  // changes the buffer. A successful SetPtr on the same token replaces the storage and leaves
  // earlier pointers stale.
  auto it = self.buffers_.find(token);
  return it == self.buffers_.end() ? nullptr : it->second.data();
}

UINTN EFIAPI PcdDatabase::GetSize(UINTN token) {
  PcdDatabase &self = Live();
  self.Record({"GetSize", token, 0, {}});
  // An unknown token and an empty buffer both give 0.
  const std::vector<uint8_t> *buffer = self.Buffer(token);
  return buffer ? buffer->size() : 0;
}

EFI_STATUS EFIAPI PcdDatabase::SetPtr(UINTN token, UINTN *size, void *buffer) {
  PcdDatabase &self = Live();
  // A null buffer is accepted with size 0 and stores an empty buffer. The rejected case is still
  // logged, with value 0 and no bytes.
  if (!size || (!buffer && *size != 0)) {
    self.Record({"SetPtr", token, 0, {}});
    return Firmware::Live().Result("Pcd.SetPtr", EFI_INVALID_PARAMETER, "null size or buffer");
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
  // Copied before logging, so the log and the map each own their bytes and the driver may reuse
  // its buffer afterwards.
  std::vector<uint8_t> copy(bytes, bytes + *size);
  self.Record({"SetPtr", token, *size, copy});
  if (self.set_status == EFI_SUCCESS) self.buffers_[token] = std::move(copy);
  Firmware::Live().LeaveToDriver();
  return self.set_status;
}

}  // namespace testbed
