// A machine description: the JSON file a user writes, read into the testbed's settings and
// builder calls. Every error names the file, the JSON path and what was expected.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testbed/companions/boot_device_database.h"
#include "testbed/csm/legacy_bios.h"
#include "testbed/devices/devices.h"
#include "testbed/smbios/flash_info_block.h"
#include "testbed/variable_store.h"
#include "tools/boot-sim/scenario.h"

namespace bootsim {

class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(const std::string &file, const std::string &path, const std::string &expected)
      : std::runtime_error(file + ": " + (path.empty() ? "/" : path) + ": expected " + expected),
        file(file), path(path), expected(expected) {}
  std::string file, path, expected;
};

struct CompanionSettings {
  bool boot_device_database = true;
  bool start_gate = true;
  bool setup_question_registry = true;
  bool string_registry = true;
  bool legacy_boot_support = false;
  // The setup browser's parts a setup session needs; without either the pages are not built.
  bool form_browser = true;
  bool setup_boot_form = true;
  std::optional<bool> feature_query{};     // set: installed, answering this
  std::optional<uint32_t> boot_mode{};     // set: the boot-mode query is installed
  // SMM communication (protocol, region table, the disk map handler); when refusing, every
  // message is answered with this status and reaches no handler.
  bool smm_communication = true;
  std::optional<EFI_STATUS> smm_refuse{};
  std::vector<testbed::BootDevice> uefi_devices{};
  std::vector<testbed::BootDevice> legacy_devices{};
};

struct SmbiosSources {
  bool smbios = true;
  bool hii = true;
  bool pcd = true;
  bool platform_services = true;
  std::array<uint8_t, 16> platform_uuid{};
  std::optional<uint8_t> language_index = 0;
  std::map<uint64_t, uint64_t> pcd_values{};
  std::optional<testbed::FlashInfoBlock> flash{};
  // Structures the platform puts in the table before any driver runs, each whole (formatted
  // area and string set), in table order.
  std::vector<std::vector<uint8_t>> platform_records{};
};

// One BBS table entry as described; its strings' addresses are already in `entry`.
struct BbsEntryDescription {
  uint16_t index = 0;
  testbed::csm::BbsEntrySettings entry{};
  std::string device_name;  // the described device it points at, if named
  testbed::devices::DeviceId device = testbed::devices::kNoDevice;  // its slot is empty while unplugged
};

// The compatibility support module: present in every boot when installed.
struct LegacyBiosSettings {
  bool installed = false;
  EFI_STATUS bbs_status = EFI_SUCCESS;  // what GetBbsInfo answers
  size_t table_size = 0;  // entries the table holds; indices without a description are empty slots
  std::vector<BbsEntryDescription> entries{};
  // Bytes the legacy BIOS puts below 1 MiB at each boot (the strings the entries point to).
  std::vector<std::pair<testbed::csm::FarPointer, std::vector<uint8_t>>> low_memory{};
};

// A real machine's store the description names: "import": {"efivarfs": DIR} or {"dmpstore": FILE}.
struct StoreImportSource {
  std::string format;  // "efivarfs" or "dmpstore"
  std::string path;    // relative paths already joined to the description's directory
};

struct MachineDescription {
  std::string file;
  std::string name;
  std::string about;
  std::unique_ptr<testbed::devices::DeviceModel> devices = std::make_unique<testbed::devices::DeviceModel>();
  std::map<std::string, testbed::devices::DeviceId> ids;  // names given with "id"
  bool connect_all = false;
  std::optional<uint64_t> hang_limit_ns{};  // simulated time after which a boot counts as hung
  std::optional<uint8_t> cmos_eb{};
  CompanionSettings companions{};
  SmbiosSources smbios{};
  LegacyBiosSettings legacy_bios{};
  std::vector<testbed::Variable> variables{};  // the initial store
  std::optional<StoreImportSource> import{};   // loaded after `variables`, before the first boot
  Scenario scenario{};
};

// Reads a description from its text; `file` names it in errors.
MachineDescription ParseMachine(const std::string &file, const std::string &text);
// Opens and reads the user's file.
MachineDescription LoadMachine(const std::string &path);
// Reads a scenario file (an object with "boots") against a machine's device names.
Scenario LoadScenario(const std::string &path, const MachineDescription &machine);
// The same from its text; `file` names it in errors.
Scenario ParseScenario(const std::string &file, const std::string &text, const MachineDescription &machine);

}  // namespace bootsim
