// Boots the two driver images on a described machine and keeps what each boot did.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/protocols/legacy_bios.h"
#include "testbed/machine.h"
#include "tools/boot-sim/call_chain.h"
#include "tools/boot-sim/description.h"

namespace bootsim {

struct VariableChange {
  std::u16string name;
  EFI_GUID guid{};
  bool had_before = false, has_after = false;
  uint32_t attributes_before = 0, attributes_after = 0;
  std::vector<uint8_t> before, after;
};

// SetVariable traffic of one variable in one boot (rewrites of the same value included).
struct VariableTraffic {
  std::u16string name;
  EFI_GUID guid{};
  size_t writes = 0, unchanged = 0, deletes = 0, refused = 0;
};

// One SetVariable call of the drivers, in the order of the boot, with the driver code that made it.
struct WriteCall {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  size_t size = 0;  // 0: a delete
  EFI_STATUS status = EFI_SUCCESS;
  bool returned = true;  // false: the boot ended inside it (a power cut)
  CallChain chain;
};

struct ProtocolEvent {
  std::string what;  // "installed", "uninstalled", "reinstalled"
  std::string protocol;
  std::string caller;
};

struct HandedText {
  uint32_t id;
  std::u16string text;
  bool null_text;
};

struct SmbiosRecord {
  uint16_t handle;
  std::vector<uint8_t> bytes;
  std::vector<std::string> strings;
  std::vector<std::string> problems;
  bool platform = false;  // the platform's own, in the table before the drivers ran
};

struct DeviceSeen {
  std::string id;  // the description's name
  bool plugged = false;
  std::vector<uint8_t> path;  // empty when it has no handle in this boot
  std::vector<uint8_t> known_path;  // its path in this boot or the last one that had it
};

// A string a BBS entry points to, as low memory holds it after the boot.
struct BbsStringSeen {
  bool in_memory = false;  // the address is below 1 MiB and not 0000:0000
  std::vector<uint8_t> bytes;  // up to its NUL, at most kBbsStringShown
  bool terminated = false;     // the NUL came within kBbsStringShown bytes
};
inline constexpr size_t kBbsStringShown = 80;

struct BbsSlot {
  BBS_TABLE entry{};           // as the legacy BIOS holds it after the boot
  bool changed = false;        // different from what the legacy BIOS put there
  std::string device;          // the described device it points at
  bool device_unplugged = false;  // so the slot was empty in this boot
  BbsStringSeen manufacturer, description;
};

struct RomCheck {
  std::string device;          // the described device whose handle was given, if any
  std::vector<uint8_t> path;   // the handle's device path (empty: none)
  bool handle = false;         // the handle was a live handle
  bool rom_image = false, rom_size = false, flags = false;  // out-pointers given
  EFI_STATUS status = EFI_SUCCESS;
  UINTN flags_written = 0;
};

struct LegacyBiosSeen {
  bool installed = false;
  EFI_STATUS bbs_status = EFI_SUCCESS;
  size_t get_bbs_info_calls = 0;
  std::vector<BbsSlot> table;
  std::vector<RomCheck> rom_checks;
};

// One message the SMM side received, as its bytes arrived, and what the disk map handler read.
struct SmmMessageSeen {
  std::vector<uint8_t> bytes;  // the buffer as it arrived
  EFI_STATUS answer = EFI_SUCCESS;  // what the communicate call returned
  bool handled = false;        // the disk map handler took it
  std::u16string text;         // the map text it read from the region
  bool text_in_region = false;
};

struct SmmSeen {
  bool installed = false;
  std::optional<EFI_STATUS> refuse;
  std::vector<SmmMessageSeen> messages;
};

// The boot page of a setup session as the browser shows it at one moment.
struct SetupEntrySeen {
  std::u16string text;
  uint8_t value = 0;      // the option's value: item value - 1 of the record
  bool disabled = false;  // its Enabled byte in the browser's copy is 0
};

struct SetupRegionSeen {
  bool shown = false;  // the region holds something
  bool list = false;   // an ordered list; else a line of text
  std::u16string text;
  std::vector<SetupEntrySeen> entries;  // in the order shown
};

struct SetupScreenSeen {
  std::string after;  // the event that led to it
  SetupRegionSeen uefi, legacy;
};

struct SetupSessionSeen {
  bool happened = false;
  std::vector<SetupScreenSeen> screens;
};

struct BootRecord {
  testbed::BootReport report;
  std::vector<std::string> events;  // what happened before the boot
  std::vector<DeviceSeen> devices;  // the named devices, as the boot ended
  std::vector<testbed::Variable> store;  // after the boot
  std::vector<WriteCall> writes;         // the drivers' SetVariable calls
  std::vector<std::vector<uint8_t>> handle_paths;  // every device path of a handle, as the boot ended
  std::vector<std::string> plugged, unplugged;     // device ids the events plugged and unplugged
  std::vector<VariableChange> changes;
  std::vector<VariableTraffic> traffic;
  std::vector<ProtocolEvent> protocols;  // by the drivers, signals included
  std::vector<HandedText> texts;
  std::vector<std::pair<uint16_t, EFI_STATUS>> questions;  // handler registrations, with the answer
  bool database_started = false;
  LegacyBiosSeen legacy_bios;
  SmmSeen smm;
  std::vector<SmbiosRecord> smbios;
  std::vector<uint8_t> smbios_dump;
  SetupSessionSeen setup;
  std::vector<std::string> faults;  // why the exit status is not zero
};

class Simulator {
 public:
  Simulator(MachineDescription &machine, std::string boot_order_image, std::string smbios_image);
  testbed::Machine &Machine() { return machine_; }
  // One boot after the given events.
  BootRecord Boot(const BootStep &step);

 private:
  MachineDescription &desc_;
  testbed::Machine machine_;
  std::string boot_order_image_, smbios_image_;
  std::map<std::string, std::vector<uint8_t>> known_paths_;  // a device's path when last seen
};

}  // namespace bootsim
