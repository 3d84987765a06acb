/*
 * Keeps a bounded list of what went wrong during a boot and turns status codes and GUIDs into
 * text. Record stamps each entry with the caller set at that moment, so SetCaller has to come
 * before the code it names runs. The counts are computed by scanning the stored records.
 */
#include "testbed/call_log.h"

#include <cstdio>

namespace testbed {

void CallLog::Record(CallKind kind, const char *service, EFI_STATUS status, std::string detail) {
  // When full, the earliest records are kept and later ones only counted, so Count leaves out
  // whatever Dropped reports.
  if (records_.size() >= kMaxRecords) {
    ++dropped_;
    return;
  }
  records_.push_back(CallRecord{kind, service, status, std::move(detail), caller_});
}

size_t CallLog::Count(CallKind kind) const {
  size_t n = 0;
  for (const auto &r : records_) n += r.kind == kind;
  return n;
}

size_t CallLog::Count(CallKind kind, const std::string &service) const {
  size_t n = 0;
  for (const auto &r : records_) n += r.kind == kind && r.service == service;
  return n;
}

// The current caller is kept: clearing the log does not change who is running.
void CallLog::Clear() {
  records_.clear();
  dropped_ = 0;
}

std::string StatusName(EFI_STATUS status) {
  static const char *const kErrors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",       "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",    "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",       "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",          "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",     "29",                   "30",                    "EFI_END_OF_FILE",
      "EFI_INVALID_LANGUAGE", "EFI_COMPROMISED_DATA"};
  static const char *const kWarnings[] = {"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                          "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL",
                                          "EFI_WARN_STALE_DATA"};
  // Without the top bit the code is an index: 0x800000000000000E gives 14, EFI_NOT_FOUND. The
  // entries "29" and "30" hold places so that later names keep their index. Codes beyond a table,
  // and the error bit alone, print as hex.
  UINTN code = status & ~EFI_MAX_BIT;
  if (EFI_ERROR(status) && code < sizeof(kErrors) / sizeof(kErrors[0]) && code != 0) return kErrors[code];
  if (!EFI_ERROR(status) && code < sizeof(kWarnings) / sizeof(kWarnings[0])) return kWarnings[code];
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(status));
  return buf;
}

std::string GuidText(const EFI_GUID &g) {
  // The text is 36 characters and a null, which fits.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace testbed
