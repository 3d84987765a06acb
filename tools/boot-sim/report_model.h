// What a boot did, gathered into one structure: the text report and the JSON document are two
// printers of it (report.cpp). A new field of the report is a member here, filled in
// MakeBootModel (report_model.cpp), and one line in each printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/firmware.h"
#include "testbed/variable_store.h"
#include "tools/boot-sim/explain.h"
#include "tools/boot-sim/report_handover.h"
#include "tools/boot-sim/simulator.h"

namespace bootsim {

struct DeviceView {
  std::string id;  // the description's name
  bool plugged = false;
  std::optional<std::string> path;  // its path text; none when it has no handle in this boot
};

struct LoadOptionView {
  uint16_t number = 0;
  bool valid = false;  // false: malformed, nothing else is set
  uint32_t attributes = 0;
  std::string description;
  std::string path;  // text
  std::vector<uint8_t> optional;  // all bytes after the path, the trailer included
  // Decoded from `optional`: the owner tag the drivers put first in options they made, and
  // the maker's trailer (its flags) at the end.
  bool owner_tag = false, trailer = false;
  uint32_t flags = 0;
  std::vector<uint8_t> other;  // what neither of the two is
  // false: the path starts at the hardware but names no device of the machine in this boot
  // (what the drivers see with the device unplugged); none: a short-form path, not judged.
  std::optional<bool> device_on_machine;
};

// The boot manager's variables after the boot.
struct BootManagerView {
  std::optional<uint16_t> boot_next;
  std::optional<uint16_t> boot_current;  // what the boot manager would start: BootNext, else the first active of BootOrder
  std::optional<uint16_t> timeout;       // seconds
  std::optional<std::vector<uint16_t>> boot_order;
  std::vector<LoadOptionView> options;  // every Boot####, by number
};

// A maker's boot-order record (QX_UefiBootOrder, QX_LegacyBootOrder) decoded.
struct RecordView {
  std::string name;
  bool present = false, valid = false;  // valid: 104 bytes
  size_t size = 0;
  unsigned count = 0, list_flag = 0, user_ordered = 0;
  std::vector<uint16_t> items;  // the first min(Count, 25)
  std::vector<unsigned> positions, enabled;
};

struct CompanionsView {
  bool database_started = false;
  std::vector<std::pair<uint16_t, EFI_STATUS>> questions;  // handler registrations, with the answer
};

// A BBS table entry's fields, read out of the packed table by value.
struct BbsEntryView {
  uint16_t boot_priority = 0, device_type = 0, status_flags = 0;
  uint32_t bus = 0, device = 0, function = 0;
  uint8_t class_code = 0, sub_class = 0;
  uint16_t mfg_segment = 0, mfg_offset = 0, desc_segment = 0, desc_offset = 0;
  uint32_t ibv1 = 0, ibv2 = 0;
};

struct BbsSlotView {
  BbsEntryView entry;
  bool empty = false;  // an unused slot: priority "ignore" and nothing else
  bool changed = false;
  std::string device;
  bool device_unplugged = false;
  BbsStringSeen manufacturer, description;
};

struct RomCheckView {
  RomCheck check;
  std::optional<std::string> path;  // the handle's path text; none when it had no path
};

struct LegacyBiosView {
  bool installed = false;
  EFI_STATUS bbs_status = EFI_SUCCESS;
  size_t get_bbs_info_calls = 0;
  std::vector<BbsSlotView> table;
  std::vector<RomCheckView> rom_checks;
};

struct SmbiosView {
  uint16_t handle = 0;
  uint8_t type = 0, length = 0;  // 0 when the record has no such byte
  std::string type_name;         // dmidecode's, for the types decoded; else empty
  // As dmidecode names them; a list is a field with an empty value followed by its items,
  // pairs with an empty name.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> strings;
  std::vector<std::string> problems;
  bool platform = false;  // the platform's own, in the table before the drivers ran
};

// The driver code that made the SetVariable calls of one variable, by distinct call chain.
struct WriterView {
  std::u16string name;
  EFI_GUID guid{};
  std::vector<std::pair<std::string, size_t>> chains;  // ChainText, calls
};

// A boot in one line.
struct BootSummary {
  size_t options = 0;  // Boot#### after the boot
  size_t writes = 0, unchanged = 0, deletes = 0, refused = 0, bytes = 0;
  std::vector<std::string> created, changed, deleted;  // variable names
};

struct BootModel {
  unsigned boot = 0;
  std::vector<std::string> events;  // what happened before the boot
  std::vector<testbed::ImageRun> images;
  testbed::BootEnd end;
  std::string end_text;  // how it ended, in words
  testbed::PoolStats pool;
  testbed::VariableCounters variable_counters;
  std::vector<DeviceView> devices;
  BootManagerView boot_manager;
  std::vector<RecordView> records;  // QX_UefiBootOrder, QX_LegacyBootOrder
  std::vector<VariableChange> changes;
  std::vector<VariableTraffic> traffic;
  std::vector<ProtocolEvent> published;  // protocols and signals, by the drivers
  std::vector<HandedText> texts;         // handed to the string registry
  CompanionsView companions;
  HandoverView handover;  // stored marshals and disk maps, SMM messages
  LegacyBiosView legacy_bios;
  std::vector<SmbiosView> smbios;
  std::string smbios_version;  // of the table's entry point; empty without a table
  SetupSessionSeen setup;  // the boot-order pages as the browser showed them, step by step
  std::vector<std::string> faults;  // why the exit status is not zero
  std::vector<Why> why;              // a line per reason, for the changes that have one
  std::vector<WriterView> writers;   // per variable the drivers called SetVariable on
  BootSummary summary;
};

BootModel MakeBootModel(const BootRecord &boot);

// A Boot#### value decoded; a malformed one has `valid` false and nothing else set.
LoadOptionView DecodeLoadOption(uint16_t number, const std::vector<uint8_t> &data);

// Device path text from path bytes; "<malformed path>" when the support library refuses it.
// Needs no live boot (it makes its own firmware for the support library to allocate from).
std::string PathText(const std::vector<uint8_t> &path);
// Printable ASCII of a text, '?' for the rest.
std::string PrintableText(const std::u16string &s);

}  // namespace bootsim
