// The platform configuration database protocol by token number: values kept per token,
// every call recorded with the member it came through, so a test sees exactly which slots
// a driver used and what it wrote. Members with a token space GUID (the Ex forms) are
// recorded too but keep no values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/protocols/pcd.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class PcdDatabase : public LiveModel<PcdDatabase> {
 public:
  struct Call {
    std::string member;  // "Get16", "Set32", "SetPtr" ...
    UINTN token = 0;
    uint64_t value = 0;           // a value written, or the value a get returned
    std::vector<uint8_t> buffer;  // what SetPtr was given (its size as passed)
  };

  PcdDatabase();

  EFI_STATUS Install(Firmware &fw);
  PCD_PROTOCOL *Interface() { return &protocol_; }

  // Values by token: numbers of any width and buffers share one space.
  void SetValue(UINTN token, uint64_t value) { values_[token] = value; }
  void SetBuffer(UINTN token, std::vector<uint8_t> bytes) { buffers_[token] = std::move(bytes); }
  uint64_t Value(UINTN token) const;
  bool HasValue(UINTN token) const { return values_.count(token) != 0; }
  const std::vector<uint8_t> *Buffer(UINTN token) const;

  const std::vector<Call> &Calls() const { return calls_; }
  // The writes only (members starting with "Set"), in call order.
  std::vector<Call> Writes() const;

  // Returned by every set member (the value is kept only on success).
  EFI_STATUS set_status = EFI_SUCCESS;

 private:
  // Member names by index: Get8 Get16 Get32 Get64 GetBool, then the Set forms.
  template <typename T, int Name>
  static T EFIAPI GetNumber(UINTN token);
  template <typename T, int Name>
  static EFI_STATUS EFIAPI SetNumber(UINTN token, T value);
  static void *EFIAPI GetPtr(UINTN token);
  static UINTN EFIAPI GetSize(UINTN token);
  static EFI_STATUS EFIAPI SetPtr(UINTN token, UINTN *size, void *buffer);

  void Record(Call call);

  PCD_PROTOCOL protocol_{};
  std::map<UINTN, uint64_t> values_;
  std::map<UINTN, std::vector<uint8_t>> buffers_;
  std::vector<Call> calls_;
};

}  // namespace testbed
