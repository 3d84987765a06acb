#include "tools/boot-sim/simulator.h"

#include <cstring>
#include <memory>
#include <set>

#include "platform/companions.h"
#include "testbed/companions/companions.h"
#include "testbed/companions/language_index.h"
#include "testbed/companions/platform_services.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "testbed/smbios/pcd_database.h"
#include "testbed/smbios/smbios_table.h"
#include "testbed/testbed.h"
#include "tools/boot-sim/guids.h"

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
  std::unique_ptr<testbed::HiiDatabase> hii;
  std::unique_ptr<testbed::HiiString> hii_strings;
  std::unique_ptr<testbed::SmbiosTable> smbios;
};

bool SameKey(const testbed::Variable &a, const testbed::Variable &b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0;
}

std::vector<VariableChange> Diff(const std::vector<testbed::Variable> &before, const std::vector<testbed::Variable> &after) {
  std::vector<VariableChange> out;
  for (const auto &a : after) {
    const testbed::Variable *b = nullptr;
    for (const auto &x : before)
      if (SameKey(x, a)) b = &x;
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

}  // namespace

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
    rec.events.push_back(e.what);
  }
  std::vector<testbed::Variable> before = NonVolatile(machine_.Variables());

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

  testbed::BootPlan plan;
  plan.platform = [&](testbed::Firmware &fw) {
    if (s.hii) {
      w.hii = std::make_unique<testbed::HiiDatabase>(fw);
      w.hii_strings = std::make_unique<testbed::HiiString>(fw, *w.hii);
      w.hii->Install();
      w.hii_strings->Install();
    }
    if (s.smbios) {
      w.smbios = std::make_unique<testbed::SmbiosTable>(fw);
      w.smbios->Install();
    }
    if (s.pcd) w.pcd.Install(fw);
    if (s.platform_services) w.services.Install(fw);
    if (s.language_index) w.language.Install(fw);
    if (c.string_registry) w.registry.Install(fw);
    if (c.setup_question_registry) w.questions.Install(fw);
    if (c.boot_device_database) w.database.Install(fw);
    if (w.feature) w.feature->Install(fw);
    if (c.boot_mode) w.boot_mode.Install(fw);
    if (c.legacy_boot_support) w.legacy_support.Install(fw);
    desc_.devices->Attach(fw, {.connect_all = desc_.connect_all});
    ArmFaults(step.events, machine_);
  };
  plan.drivers = {{boot_order_image_, "BootOrderDriverEntry"}, {smbios_image_, "SmbiosOemDriverEntry"}};
  // The platform's boot manager connects every controller and then opens the start gate, so
  // the boot-order work sees the devices as it would at that point of a real boot.
  if (c.start_gate)
    plan.companions = {[&](testbed::Firmware &fw) {
      fw.Run(
          [&] {
            for (EFI_HANDLE h : fw.Protocols().Handles())
              if (fw.Protocols().IsHandle(h) && !fw.BootEnded())
                fw.Protocols().ConnectController(h, nullptr, nullptr, TRUE);
          },
          "boot manager");
      if (!fw.BootEnded()) w.gate.Install(fw);
    }};
  plan.inspect = [&](testbed::Firmware &fw, const testbed::BootReport &) {
    // What the drivers publish for others; the device model's own handles are left out.
    static const std::set<std::string> published = {
        "BootOrderServiceProtocol", "BootRefreshRequiredProtocol", "ProtectedVariableListProtocol",
        "UefiBootOrderReadySignal", "LegacyBootOrderReadySignal",  "SmbiosOemReadyProtocol"};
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
    for (const auto &[id, device] : desc_.ids)
      rec.devices.push_back({id, desc_.devices->Plugged(device), desc_.devices->DevicePath(device)});
    if (w.smbios) {
      for (const auto &st : w.smbios->Structures()) rec.smbios.push_back({st.handle, st.bytes, st.Strings(), st.problems});
      rec.smbios_dump = w.smbios->ExportDump();
    }
  };
  rec.report = machine_.Boot(plan);
  machine_.Variables().ClearFaults();
  desc_.devices->Detach();

  rec.store = NonVolatile(machine_.Variables());
  rec.changes = Diff(before, rec.store);
  std::vector<testbed::Variable> seen = before;
  for (const auto &v : rec.store) {
    bool known = false;
    for (const auto &b : before) known = known || SameKey(b, v);
    if (!known) seen.push_back(v);
  }
  for (const auto &v : seen) {
    testbed::VariableCounters c = machine_.Variables().CountersFor(v.name, v.guid);
    if (c.writes || c.deletes || c.failed_writes)
      rec.traffic.push_back({v.name, v.guid, c.writes, c.unchanged_writes, c.deletes, c.failed_writes});
  }

  for (const auto &img : rec.report.images)
    if (!img.loaded) rec.faults.push_back(img.name + " was not loaded: " + img.error);
  if (rec.report.end.kind == testbed::BootEndKind::Hang) rec.faults.push_back("the boot hung (step limit)");
  // Every BootOrder number must have its Boot####.
  for (const auto &v : rec.store) {
    if (v.name != u"BootOrder" || std::memcmp(&v.guid, &gEfiGlobalVariableGuid, 16) != 0) continue;
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      unsigned n = v.data[i] | (v.data[i + 1] << 8);
      char name[16];
      std::snprintf(name, sizeof name, "Boot%04X", n);
      std::u16string wide(name, name + 8);
      if (!machine_.Variables().Find(wide, gEfiGlobalVariableGuid))
        rec.faults.push_back(std::string("BootOrder holds ") + (name + 4) + " but there is no " + name);
    }
  }
  return rec;
}

}  // namespace bootsim
