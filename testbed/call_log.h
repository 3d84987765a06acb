// What the firmware saw go wrong during a boot: calls that failed, services it does not
// provide, and misuse it detected (double free, bad TPL). A user of the testbed reads this
// to learn what a driver asked for and did not get.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace testbed {

enum class CallKind {
  Failed,       // a provided service returned an error status
  Unsupported,  // a service the testbed does not provide (EFI_UNSUPPORTED)
  Misuse,       // a detected programming error: double free, foreign pointer, TPL rules
};

struct CallRecord {
  CallKind kind;
  std::string service;  // "AllocatePool", "GetVariable", "FreePool" ...
  EFI_STATUS status;
  std::string detail;   // human readable: variable name, GUID, pointer ...
  std::string caller;   // the image (or "host") whose code was running
};

class CallLog {
 public:
  static constexpr size_t kMaxRecords = 100000;

  void Record(CallKind kind, const char *service, EFI_STATUS status, std::string detail = {});
  const std::vector<CallRecord> &Records() const { return records_; }
  size_t Count(CallKind kind) const;
  size_t Count(CallKind kind, const std::string &service) const;
  size_t Dropped() const { return dropped_; }
  void Clear();

  // Who is running now; set by the firmware when it calls into an image.
  void SetCaller(std::string caller) { caller_ = std::move(caller); }
  const std::string &Caller() const { return caller_; }

 private:
  std::vector<CallRecord> records_;
  size_t dropped_ = 0;
  std::string caller_ = "host";
};

std::string StatusName(EFI_STATUS status);
std::string GuidText(const EFI_GUID &guid);

}  // namespace testbed
