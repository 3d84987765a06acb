/*
 * Runs one boot of a simulated machine and gathers what it did into a BootRecord. The variable
 * store and the hardware belong to the Simulator and carry over from boot to boot, while the
 * companions in BootWorld are built anew. Boot applies the step's events, takes a snapshot of the
 * store and hands the machine a plan: install the services and hook SetVariable, run the two
 * drivers, open the gate, play the setup events, inspect the result. Afterwards the store is
 * compared with the snapshot, and whatever went wrong is listed as a fault.
 */
#include "tools/boot-sim/simulator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "platform/companions.h"
#include "testbed/companions/companions.h"
#include "testbed/companions/language_index.h"
#include "testbed/companions/platform_services.h"
#include "testbed/csm/legacy_bios.h"
#include "testbed/form_browser.h"
#include "testbed/hii_config_routing.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "testbed/smbios/pcd_database.h"
#include "testbed/smbios/smbios_table.h"
#include "testbed/smm_communication.h"
#include "testbed/testbed.h"
#include "tools/boot-sim/guids.h"
#include "tools/boot-sim/setup_session.h"

namespace bootsim {
namespace {

// The firmware's own services and the companions of one boot; made fresh each boot so that
// what a boot records is its own.
struct BootWorld {
  testbed::SetupQuestionRegistry questions;
  testbed::BootDeviceDatabase database;
  testbed::StringRegistryById registry;
  std::unique_ptr<testbed::FeatureQuery> feature;
  testbed::BootModeQuery boot_mode;
  testbed::PresenceMarker gate = testbed::StartGate();
  testbed::PresenceMarker legacy_support = testbed::LegacyBootSupport();
  testbed::PcdDatabase pcd;
  testbed::PlatformServices services;
  testbed::LanguageIndex language;
  // The strings and the setup form are built on this database. Members are destroyed in reverse
  // order, so it has to be declared before them to outlive them.
  std::unique_ptr<testbed::HiiDatabase> hii;
  std::unique_ptr<testbed::HiiString> hii_strings;
  std::unique_ptr<testbed::HiiConfigRouting> config_routing;
  std::unique_ptr<testbed::FormBrowser> browser;
  std::unique_ptr<testbed::SetupBootForm> setup_form;
  std::unique_ptr<testbed::SmbiosTable> smbios;
  std::unique_ptr<testbed::csm::LegacyBios> csm;
  std::vector<BBS_TABLE> bbs_built;  // the table as the legacy BIOS made it
  std::unique_ptr<testbed::SmmCommunication> smm;
  testbed::DiskMapSmmHandler smm_handler;
};

// Entry 0 (never used), then two buffers of 16 pages: room for the map text of 25 long paths
// and for the message.
void InstallSmm(BootWorld &w, testbed::Firmware &fw, const CompanionSettings &c) {
  w.smm = std::make_unique<testbed::SmmCommunication>(fw);
  for (int i = 0; i < 3; ++i) w.smm->AddRegion(EfiConventionalMemory, 16);
  w.smm->InstallTable();
  w.smm->InstallProtocol();
  w.smm_handler.Attach(*w.smm);
  w.smm->refuse = c.smm_refuse;
}

// The messages in arrival order; the handler's readings belong to the messages it took.
SmmSeen CollectSmm(const BootWorld &w, const CompanionSettings &c) {
  // Pairs messages with the handler's readings by counting: the k-th message that passes the test
  // below gets Maps()[k]. With a foreign message first and two disk maps after it, the foreign one
  // stays unhandled and the others take readings 0 and 1.
  SmmSeen out;
  out.installed = w.smm != nullptr;
  out.refuse = c.smm_refuse;
  if (!w.smm) return out;
  size_t read = 0;
  for (const testbed::SmmMessageRecord &m : w.smm->Messages()) {
    SmmMessageSeen seen{m.bytes, m.status};
    // The size is tested first, so the comparison of the leading GUID never reads past a short
    // message.
    const bool ours = m.bytes.size() >= sizeof(DiskMapSmmMessage) &&
                      std::memcmp(m.bytes.data(), &gDiskMapSmmMessageGuid, sizeof(EFI_GUID)) == 0;
    if (!c.smm_refuse && m.in_region && ours && read < w.smm_handler.Maps().size()) {
      seen.handled = true;
      seen.text = w.smm_handler.Maps()[read].text;
      seen.text_in_region = w.smm_handler.Maps()[read].text_in_region;
      ++read;
    }
    out.messages.push_back(std::move(seen));
  }
  return out;
}

// The legacy BIOS of one boot: low memory cleared and its strings put there, and the table
// built with empty slots (priority "ignore") where nothing is described or the device is
// unplugged.
void BuildLegacyBios(BootWorld &w, const LegacyBiosSettings &lb, testbed::HardwareModel &hardware,
                     const testbed::devices::DeviceModel &devices) {
  w.csm = std::make_unique<testbed::csm::LegacyBios>(hardware);
  std::span<uint8_t> low = w.csm->LowMemory();
  // Clearing comes before PutBytes, or it would wipe the strings just placed.
  std::fill(low.begin(), low.end(), uint8_t{0});
  for (const auto &[at, bytes] : lb.low_memory) w.csm->PutBytes(at, bytes);
  const BBS_TABLE empty = testbed::csm::BbsEntry({.boot_priority = BBS_IGNORE_ENTRY, .device_type = 0, .status_flags = 0});
  w.csm->table.assign(lb.table_size, empty);
  // An entry tied to no device is always filled in; one tied to a device only while that device is
  // plugged. Its slot keeps its index either way, so the other entries do not shift.
  for (const BbsEntryDescription &e : lb.entries)
    if (e.device == testbed::devices::kNoDevice || devices.Plugged(e.device)) w.csm->table[e.index] = testbed::csm::BbsEntry(e.entry);
  w.csm->bbs_status = lb.bbs_status;
  // Kept as a copy, because the inspection compares the table after the boot with it to mark the
  // slots that were changed.
  w.bbs_built = w.csm->table;
}

// Turns a real-mode segment and offset into a linear address: 1234:0010 hex is 12350 hex. Address
// 0 counts as no string, and one past low memory is not read. Reading stops at a zero byte, at the
// end of memory or after kBbsStringShown bytes; `terminated` is set only when the zero byte itself
// was met, so a string of just that length is reported as unterminated.
BbsStringSeen ReadBbsString(std::span<const uint8_t> low, uint16_t segment, uint16_t offset) {
  BbsStringSeen out;
  const uint32_t at = uint32_t(segment) * 16u + offset;
  if (at == 0 || at >= low.size()) return out;
  out.in_memory = true;
  for (uint32_t i = at; i < low.size() && out.bytes.size() < kBbsStringShown; ++i) {
    if (low[i] == 0) {
      out.terminated = true;
      break;
    }
    out.bytes.push_back(low[i]);
  }
  return out;
}

// A device path's bytes, end node included, walked node by node within a bound.
std::vector<uint8_t> PathBytes(const void *path) {
  std::vector<uint8_t> out;
  const auto *p = static_cast<const uint8_t *>(path);
  for (size_t at = 0; p && at < 4096;) {
    // The node's length is in its bytes 2 and 3, low byte first, and covers the 4-byte header. A
    // smaller length is malformed, and a length of 0 would keep the walk on the same node, so the
    // whole path is given up.
    const size_t length = p[at + 2] | (p[at + 3] << 8);
    if (length < 4) return {};
    out.insert(out.end(), p + at, p + at + length);
    // Only the end of the entire path (7F FF) stops the walk. An end-of-instance node (7F 01) is
    // copied like the rest, so a path of several instances is kept whole.
    if (p[at] == 0x7F && p[at + 1] == 0xFF) return out;
    at += length;
  }
  return {};
}

// A variable is known by name and GUID together; the same name under another GUID is another
// variable.
bool SameKey(const testbed::Variable &a, const testbed::Variable &b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0;
}

// Lists created and changed variables in the order of `after`, then the deleted ones in the order
// of `before`. The two flags say whether the variable existed before and after: false, true is a
// creation and true, false a deletion.
std::vector<VariableChange> Diff(const std::vector<testbed::Variable> &before, const std::vector<testbed::Variable> &after) {
  std::vector<VariableChange> out;
  for (const auto &a : after) {
    const testbed::Variable *b = nullptr;
    for (const auto &x : before)
      if (SameKey(x, a)) b = &x;
    // A change of attributes alone counts as a change. A variable rewritten with the same data and
    // attributes does not appear here.
    if (b && b->data == a.data && b->attributes == a.attributes) continue;
    VariableChange c{a.name, a.guid, b != nullptr, true, b ? b->attributes : 0, a.attributes, b ? b->data : std::vector<uint8_t>{}, a.data};
    out.push_back(std::move(c));
  }
  for (const auto &b : before) {
    bool kept = false;
    for (const auto &a : after) kept = kept || SameKey(a, b);
    if (!kept) out.push_back({b.name, b.guid, true, false, b.attributes, 0, b.data, {}});
  }
  return out;
}

std::vector<testbed::Variable> NonVolatile(testbed::VariableStore &store) {
  std::vector<testbed::Variable> out;
  for (auto &v : store.All())
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE) out.push_back(v);
  return out;
}

// SetVariable as the drivers see it: the firmware's, with the calling driver code noted first.
// One boot runs at a time, so the boot being recorded is a plain pointer.
struct WriteRecorder {
  // All three are set for each boot just before the hook goes in, and cleared after it, since they
  // point into that boot's firmware and record.
  testbed::Firmware *fw = nullptr;
  std::vector<WriteCall> *calls = nullptr;
  EFI_STATUS(EFIAPI *inner)(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const void *) = nullptr;
};
WriteRecorder gRecorder;

EFI_STATUS EFIAPI RecordedSetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
                                      const void *data) {
  // The call is noted before it is made, so a write that never comes back stays in the list with
  // `returned` false. The entry is found again by index, which holds good even if the vector has
  // grown and moved meanwhile.
  size_t index = 0;
  {
    WriteCall call;
    // A null name or GUID leaves the field empty in the record; the arguments go to the firmware
    // as they came, so the driver gets the firmware's own answer.
    if (name) call.name = std::u16string(name);
    if (guid) call.guid = *guid;
    call.attributes = attributes, call.size = size, call.returned = false;
    call.chain = DriverCallChain(*gRecorder.fw);
    index = gRecorder.calls->size();
    gRecorder.calls->push_back(std::move(call));
  }
  // The firmware's SetVariable may leave to the end of the boot (a power cut); nothing with a
  // destructor is alive here.
  const EFI_STATUS status = gRecorder.inner(name, guid, attributes, size, data);
  (*gRecorder.calls)[index].status = status;
  (*gRecorder.calls)[index].returned = true;
  return status;
}

}  // namespace

// Seeds the store and the hardware once for the whole scenario. Later boots start from what the
// earlier ones left, not from the description.
Simulator::Simulator(MachineDescription &machine, std::string boot_order_image, std::string smbios_image)
    : desc_(machine), boot_order_image_(std::move(boot_order_image)), smbios_image_(std::move(smbios_image)) {
  for (const auto &v : desc_.variables) machine_.Variables().Put(v.name, v.guid, v.attributes, v.data);
  if (desc_.cmos_eb) machine_.Hardware().SetCmos(1, 0xEB, *desc_.cmos_eb);
  if (desc_.hang_limit_ns) machine_.Hardware().SetHangLimitNs(*desc_.hang_limit_ns);
  if (desc_.smbios.flash) desc_.smbios.flash->MapInto(machine_.Hardware());
}

BootRecord Simulator::Boot(const BootStep &step) {
  BootRecord rec;
  for (const Event &e : step.events) {
    ApplyBefore(e, machine_, *desc_.devices);
    // A setup session's events are drawn with its screens.
    if (!InSetup(e)) rec.events.push_back(e.what);
    // The kind has to be tested as well as the device: Event::device is 0 by default, so a
    // variable event would otherwise match the device numbered 0.
    for (const auto &[id, device] : desc_.ids)
      if (device == e.device && (e.kind == EventKind::Plug || e.kind == EventKind::Unplug))
        (e.kind == EventKind::Plug ? rec.plugged : rec.unplugged).push_back(id);
  }
  // Taken after the events were applied, so what the operating system or a tool wrote before the
  // boot is not reported as the boot's own change.
  std::vector<testbed::Variable> before = NonVolatile(machine_.Variables());

  // The plan's callbacks hold this by reference, so it must live until machine_.Boot has returned.
  BootWorld w;
  const CompanionSettings &c = desc_.companions;
  const SmbiosSources &s = desc_.smbios;
  if (c.feature_query) w.feature = std::make_unique<testbed::FeatureQuery>(*c.feature_query);
  if (c.boot_mode) w.boot_mode.state = *c.boot_mode;
  w.services.uuid = s.platform_uuid;
  if (s.language_index) w.language.index = *s.language_index;
  for (const auto &[token, value] : s.pcd_values) w.pcd.SetValue(token, value);
  for (const auto &d : c.uefi_devices) w.database.AddUefi(d);
  for (const auto &d : c.legacy_devices) w.database.AddLegacy(d);
  if (desc_.legacy_bios.installed) BuildLegacyBios(w, desc_.legacy_bios, machine_.Hardware(), *desc_.devices);

  testbed::BootPlan plan;
  plan.platform = [&](testbed::Firmware &fw) {
    if (s.hii) {
      w.hii = std::make_unique<testbed::HiiDatabase>(fw);
      w.hii_strings = std::make_unique<testbed::HiiString>(fw, *w.hii);
      w.hii->Install();
      w.hii_strings->Install();
      w.config_routing = std::make_unique<testbed::HiiConfigRouting>(fw);
      w.config_routing->Install();
      // The form needs the HII database, so it is installed only along with it; without it the
      // session gets a null form and draws both regions as not shown.
      if (c.setup_boot_form) {
        w.setup_form = std::make_unique<testbed::SetupBootForm>(fw, *w.hii);
        w.setup_form->Install();
      }
    }
    if (c.form_browser) {
      w.browser = std::make_unique<testbed::FormBrowser>(fw);
      w.browser->Install();
    }
    if (s.smbios) {
      w.smbios = std::make_unique<testbed::SmbiosTable>(fw);
      w.smbios->Install();
      for (const auto &record : s.platform_records) w.smbios->AddPlatformStructure(record);
    }
    if (s.pcd) w.pcd.Install(fw);
    if (s.platform_services) w.services.Install(fw);
    if (w.csm) w.csm->Install(fw);
    if (s.language_index) w.language.Install(fw);
    if (c.string_registry) w.registry.Install(fw);
    if (c.setup_question_registry) w.questions.Install(fw);
    if (c.boot_device_database) w.database.Install(fw);
    if (w.feature) w.feature->Install(fw);
    if (c.boot_mode) w.boot_mode.Install(fw);
    if (c.legacy_boot_support) w.legacy_support.Install(fw);
    if (c.smm_communication) InstallSmm(w, fw, c);
    // The firmware's own function is saved before the pointer is replaced; the other way round the
    // hook would call itself. Services that the lines above install are not recorded while they
    // are being set up.
    gRecorder = {&fw, &rec.writes, fw.RuntimeServices()->SetVariable};
    fw.RuntimeServices()->SetVariable = RecordedSetVariable;
    desc_.devices->Attach(fw, {.connect_all = desc_.connect_all});
    // Armed last, so that the services and devices are in place before this boot's faults can
    // strike.
    ArmFaults(step.events, machine_);
  };
  plan.drivers = {{boot_order_image_, "BootOrderDriverEntry"}, {smbios_image_, "SmbiosOemDriverEntry"}};
  // The platform's boot manager connects every controller and then opens the start gate, so
  // the boot-order work sees the devices as it would at that point of a real boot.
  if (c.start_gate)
    plan.companions = {[&](testbed::Firmware &fw) {
      fw.Run(
          [&] {
            // Connecting one controller may remove another handle or end the boot, so both are
            // checked again before each connection.
            for (EFI_HANDLE h : fw.Protocols().Handles())
              if (fw.Protocols().IsHandle(h) && !fw.BootEnded())
                fw.Protocols().ConnectController(h, nullptr, nullptr, TRUE);
          },
          "boot manager");
      if (!fw.BootEnded()) w.gate.Install(fw);
    }};
  // The boot manager enters setup once the boot-order work is done.
  if (std::any_of(step.events.begin(), step.events.end(), InSetup))
    plan.companions.push_back([&](testbed::Firmware &fw) {
      // This companion is added after the gate's, and it works on the same objects as the boot.
      // The session writes its screens straight into rec.setup, so those drawn before a power cut
      // are kept.
      SetupSession session(fw, w.browser.get(), w.setup_form.get(), w.hii_strings.get(), w.questions, rec.setup);
      // Events are played in the step's order. Once one of them ends the boot, the rest are
      // skipped.
      for (const Event &e : step.events)
        if (InSetup(e) && !fw.BootEnded()) TypeOf(e.kind).in_setup(e, session);
    });
  plan.inspect = [&](testbed::Firmware &fw, const testbed::BootReport &) {
    // What the drivers publish for others; the device model's own handles are left out.
    static const std::set<std::string> published = {
        "BootOrderServiceProtocol", "BootRefreshRequiredProtocol", "ProtectedVariableListProtocol",
        "UefiBootOrderReadySignal", "LegacyBootOrderReadySignal",  "SmbiosOemReadyProtocol"};
    // The history is read rather than the handles as they stand, so a protocol installed and later
    // uninstalled gives two rows.
    for (const auto &h : fw.Protocols().History()) {
      if (!published.count(GuidLabel(h.protocol))) continue;
      const char *what = h.kind == testbed::ProtocolChange::Installed     ? "installed"
                         : h.kind == testbed::ProtocolChange::Uninstalled ? "uninstalled"
                                                                          : "reinstalled";
      rec.protocols.push_back({what, GuidLabel(h.protocol), h.caller});
    }
    for (const auto &call : w.registry.Calls()) rec.texts.push_back({call.id, call.text, call.null_text});
    for (const auto &r : w.questions.Registrations()) rec.questions.push_back({r.question_id, r.status});
    rec.database_started = w.database.Started();
    rec.smm = CollectSmm(w, c);
    for (const auto &[id, device] : desc_.ids) {
      std::vector<uint8_t> path = desc_.devices->DevicePath(device);
      // known_paths_ outlives the boot and keeps the last path each device had. If a disk has a
      // path in boot 1 and none in boot 2, the second record holds an empty path beside the known
      // one, so the report can still tell whose path it was.
      if (!path.empty()) known_paths_[id] = path;
      rec.devices.push_back({id, desc_.devices->Plugged(device), path, known_paths_[id]});
    }
    // A handle that is gone or has no device path gives null here, and a malformed path gives no
    // bytes; both are left out.
    for (EFI_HANDLE h : fw.Protocols().Handles())
      if (void *path = fw.Protocols().IsHandle(h) ? fw.Protocols().Interface(h, gEfiDevicePathProtocolGuid) : nullptr)
        if (std::vector<uint8_t> bytes = PathBytes(path); !bytes.empty()) rec.handle_paths.push_back(std::move(bytes));
    if (w.csm) {
      LegacyBiosSeen &lb = rec.legacy_bios;
      lb.installed = true;
      lb.bbs_status = w.csm->bbs_status;
      lb.get_bbs_info_calls = w.csm->GetBbsInfoCalls();
      std::span<const uint8_t> low = w.csm->LowMemory();
      for (size_t i = 0; i < w.csm->table.size(); ++i) {
        BbsSlot slot;
        slot.entry = w.csm->table[i];
        // A slot past the end of the table as built was added during the boot, so it counts as
        // changed without a comparison.
        slot.changed = i >= w.bbs_built.size() || std::memcmp(&slot.entry, &w.bbs_built[i], sizeof(BBS_TABLE)) != 0;
        // The slot of an unplugged device was built empty, so its name comes from the description
        // and not from the table.
        for (const BbsEntryDescription &e : desc_.legacy_bios.entries)
          if (e.index == i && e.device != testbed::devices::kNoDevice) {
            slot.device = e.device_name;
            slot.device_unplugged = !desc_.devices->Plugged(e.device);
          }
        slot.manufacturer = ReadBbsString(low, slot.entry.MfgStringSegment, slot.entry.MfgStringOffset);
        slot.description = ReadBbsString(low, slot.entry.DescStringSegment, slot.entry.DescStringOffset);
        lb.table.push_back(std::move(slot));
      }
      for (const auto &call : w.csm->CheckPciRomCalls()) {
        RomCheck rc;
        // The caller may have passed null or something that is no handle. Then neither path nor
        // device is looked up, and the check is still listed with its arguments and status.
        rc.handle = call.handle && fw.Protocols().IsHandle(call.handle);
        if (rc.handle) {
          if (void *path = fw.Protocols().Interface(call.handle, gEfiDevicePathProtocolGuid)) rc.path = PathBytes(path);
          for (const auto &[id, device] : desc_.ids)
            if (rc.device.empty() && desc_.devices->Handle(device) == call.handle) rc.device = id;
        }
        rc.rom_image = call.rom_image, rc.rom_size = call.rom_size, rc.flags = call.flags;
        rc.status = call.status, rc.flags_written = call.flags_written;
        lb.rom_checks.push_back(std::move(rc));
      }
    }
    if (w.smbios) {
      for (const auto &st : w.smbios->Structures())
        rec.smbios.push_back({st.handle, st.bytes, st.Strings(), st.problems, st.producer == nullptr});
      rec.smbios_dump = w.smbios->ExportDump();
    }
  };
  rec.report = machine_.Boot(plan);
  // Forgets the firmware and the record of the boot that has just ended.
  gRecorder = {};
  // The store lives on into the next boot; without this, a fault armed for this one could strike
  // there.
  machine_.Variables().ClearFaults();
  desc_.devices->Detach();

  rec.store = NonVolatile(machine_.Variables());
  rec.changes = Diff(before, rec.store);
  // Starts from the snapshot so that variables deleted during the boot still have their traffic
  // listed, then adds the ones created.
  std::vector<testbed::Variable> seen = before;
  for (const auto &v : rec.store) {
    bool known = false;
    for (const auto &b : before) known = known || SameKey(b, v);
    if (!known) seen.push_back(v);
  }
  // In store order, then the variables the calls named that exist neither before nor after
  // (a refused creation, a volatile one), so that every call is listed.
  auto add_traffic = [&](const std::u16string &name, const EFI_GUID &guid, const testbed::VariableCounters &c) {
    // Variables that nobody wrote, deleted or failed to write are left out.
    if (c.writes || c.deletes || c.failed_writes)
      rec.traffic.push_back({name, guid, c.writes, c.unchanged_writes, c.deletes, c.failed_writes});
  };
  for (const auto &v : seen) add_traffic(v.name, v.guid, machine_.Variables().CountersFor(v.name, v.guid));
  for (const auto &[key, c] : machine_.Variables().CountersByVariable()) {
    bool listed = false;
    for (const auto &v : seen) listed = listed || (v.name == key.name && std::memcmp(&v.guid, &key.guid, sizeof v.guid) == 0);
    if (!listed) add_traffic(key.name, key.guid, c);
  }

  for (const auto &img : rec.report.images)
    // An image the boot never reached (it was reset, cut or crashed first) is no load failure.
    if (!img.loaded && img.reached) rec.faults.push_back(img.name + " was not loaded: " + img.error);
  if (rec.report.end.kind == testbed::BootEndKind::Hang) rec.faults.push_back("the boot hung (step limit)");
  if (rec.report.end.kind == testbed::BootEndKind::Crash)
    rec.faults.push_back("the boot crashed in " + rec.report.end.caller + ": " + testbed::DescribeCrash(rec.report.end));
  // Every BootOrder number must have its Boot####.
  for (const auto &v : rec.store) {
    // Checked on the store as the boot left it, so a dangling number counts even if it was there
    // before the boot.
    if (v.name != u"BootOrder" || std::memcmp(&v.guid, &gEfiGlobalVariableGuid, 16) != 0) continue;
    // Numbers are two bytes, low byte first: 03 00 0A 00 gives 3 and 10, looked up as Boot0003 and
    // Boot000A. The bound i + 1 passes over a lone last byte.
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      unsigned n = v.data[i] | (v.data[i + 1] << 8);
      char name[16];
      std::snprintf(name, sizeof name, "Boot%04X", n);
      // Two bytes never need more than four hex digits, so the name is exactly 8 characters; name
      // + 4 below is the digits alone.
      std::u16string wide(name, name + 8);
      if (!machine_.Variables().Find(wide, gEfiGlobalVariableGuid))
        rec.faults.push_back(std::string("BootOrder holds ") + (name + 4) + " but there is no " + name);
    }
  }
  return rec;
}

}  // namespace bootsim
