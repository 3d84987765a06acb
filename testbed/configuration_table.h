// The system configuration table: entries added, replaced and removed by GUID, with the
// system table's NumberOfTableEntries, ConfigurationTable and CRC32 kept current.
#pragma once

#include <vector>

#include "platform/system_table.h"

namespace testbed {

class Firmware;

class ConfigurationTables {
 public:
  explicit ConfigurationTables(Firmware &fw) : fw_(fw) {}
  ConfigurationTables(const ConfigurationTables &) = delete;
  ConfigurationTables &operator=(const ConfigurationTables &) = delete;

  // InstallConfigurationTable: a null table deletes the entry (EFI_NOT_FOUND when absent).
  // A change signals the event group of the GUID, as UEFI requires.
  EFI_STATUS Install(const EFI_GUID *guid, void *table);
  // The table of a GUID, or null.
  void *Find(const EFI_GUID &guid) const;
  size_t Count() const { return entries_.size(); }

 private:
  void Publish();

  Firmware &fw_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace testbed
