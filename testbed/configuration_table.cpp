/*
 * Keeps the table entries in a vector keyed by GUID; Install changes it, then Publish points the
 * system table at the vector's storage before the GUID's event group is signalled, so a notified
 * driver already sees the change.
 */
#include "testbed/configuration_table.h"

#include <cstring>

#include "testbed/firmware.h"

namespace testbed {

EFI_STATUS ConfigurationTables::Install(const EFI_GUID *guid, void *table) {
  const char *service = "InstallConfigurationTable";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!guid) return fw_.Result(service, EFI_INVALID_PARAMETER, "Guid is null");
  auto it = entries_.begin();
  while (it != entries_.end() && std::memcmp(&it->VendorGuid, guid, sizeof *guid) != 0) ++it;
  if (!table) {
    if (it == entries_.end()) return fw_.Result(service, EFI_NOT_FOUND, "delete of absent " + GuidText(*guid));
    entries_.erase(it);
  } else if (it != entries_.end()) {
    it->VendorTable = table;
  } else {
    entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  // Needed after each change: push_back may move the vector's storage, which would leave
  // ConfigurationTable pointing at freed memory, and the CRC covers both fields.
  Publish();
  fw_.Events().SignalGroup(*guid);
  fw_.Events().DispatchPending();
  return EFI_SUCCESS;
}

void *ConfigurationTables::Find(const EFI_GUID &guid) const {
  for (const auto &e : entries_)
    if (std::memcmp(&e.VendorGuid, &guid, sizeof guid) == 0) return e.VendorTable;
  return nullptr;
}

void ConfigurationTables::Publish() {
  EFI_SYSTEM_TABLE *st = fw_.SystemTable();
  st->NumberOfTableEntries = entries_.size();
  st->ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
  fw_.UpdateSystemTableCrc();
}

}  // namespace testbed
