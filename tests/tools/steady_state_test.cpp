// Scenarios over many boots of the simulator: one option per device through unplugging and
// plugging back, a BootOrder the operating system lost or garbled, and a machine whose own
// boot manager made options of its own beside the driver's, settling into boots that write
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/companions.h"
#include "platform/system_table.h"
#include "tools/boot-sim/description.h"
#include "tools/boot-sim/simulator.h"

namespace {

const std::string kSource = BOOT_SIM_SOURCE_DIR;
const EFI_GUID kGlobal = gEfiGlobalVariableGuid;
const std::vector<uint8_t> kNetworkBootOn = {1, 0, 0, 0, 0, 0};

bool IsBootOptionName(const std::u16string &Name) {
  if (Name.size() != 8 || Name.compare(0, 4, u"Boot") != 0) return false;
  for (size_t I = 4; I < 8; ++I) {
    const char16_t C = Name[I];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) return false;
  }
  return true;
}

class SteadyState : public ::testing::Test {
 protected:
  void Load(const std::string &machine) {
    m = bootsim::LoadMachine(kSource + machine);
    sim = std::make_unique<bootsim::Simulator>(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  }

  bootsim::BootRecord Boot(std::vector<bootsim::Event> events = {}) {
    bootsim::BootStep step;
    step.events = std::move(events);
    bootsim::BootRecord record = sim->Boot(step);
    EXPECT_TRUE(record.faults.empty()) << record.faults.front();
    return record;
  }

  bootsim::Event Device(bootsim::EventKind kind, const std::string &id) {
    bootsim::Event e;
    e.kind = kind;
    e.what = id;
    e.device = m.ids.at(id);
    return e;
  }
  static bootsim::Event SetVariable(const std::u16string &name, const EFI_GUID &guid, std::vector<uint8_t> data) {
    bootsim::Event e;
    e.kind = bootsim::EventKind::SetVariable;
    e.what = "set";
    e.name = name;
    e.guid = guid;
    e.data = std::move(data);
    return e;
  }
  static bootsim::Event DeleteBootOrder() {
    bootsim::Event e;
    e.kind = bootsim::EventKind::DeleteVariable;
    e.what = "delete BootOrder";
    e.name = u"BootOrder";
    e.guid = kGlobal;
    return e;
  }

  static std::set<std::u16string> OptionNames(const bootsim::BootRecord &r) {
    std::set<std::u16string> names;
    for (const auto &v : r.store) {
      if (IsBootOptionName(v.name) && memcmp(&v.guid, &kGlobal, sizeof kGlobal) == 0) names.insert(v.name);
    }
    return names;
  }
  static std::vector<uint16_t> BootOrder(const bootsim::BootRecord &r) {
    for (const auto &v : r.store) {
      if (v.name != u"BootOrder" || memcmp(&v.guid, &kGlobal, sizeof kGlobal) != 0) continue;
      std::vector<uint16_t> numbers;
      for (size_t I = 0; I + 1 < v.data.size(); I += 2) numbers.push_back((uint16_t)(v.data[I] | v.data[I + 1] << 8));
      return numbers;
    }
    return {};
  }
  static size_t SetVariableCalls(const bootsim::BootRecord &r) {
    return r.report.variables.writes + r.report.variables.deletes + r.report.variables.failed_writes;
  }
  static size_t WritesOf(const bootsim::BootRecord &r, const std::u16string &name) {
    for (const auto &t : r.traffic) {
      if (t.name == name) return t.writes + t.deletes + t.refused;
    }
    return 0;
  }

  bootsim::MachineDescription m;
  std::unique_ptr<bootsim::Simulator> sim;
};

// Unplugged, a device's option leaves BootOrder and keeps its variable; plugged back, it is
// listed again under the same number: the store never grows, whatever the number of cycles.
TEST_F(SteadyState, UnplugAndPlugBackReusesTheDevicesOption) {
  struct Case {
    const char *device;
    bool network_boot;
    size_t options;  // the device's options: the stick one, the NIC one for IPv4 and one for IPv6
  } cases[] = {{"stick", false, 1}, {"nic", true, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    Load("/machines/default.json");
    std::vector<bootsim::Event> first;
    if (c.network_boot) first.push_back(SetVariable(u"QX_BootOptions", gPlatformVariableGuid, kNetworkBootOn));
    const bootsim::BootRecord start = Boot(first);
    const std::set<std::u16string> options = OptionNames(start);
    ASSERT_GE(options.size(), 4u);

    std::vector<uint16_t> after_plug;
    for (int cycle = 0; cycle < 100; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      const bootsim::BootRecord away = Boot({Device(bootsim::EventKind::Unplug, c.device)});
      EXPECT_EQ(OptionNames(away), options);
      EXPECT_EQ(BootOrder(away).size() + c.options, BootOrder(start).size());
      const bootsim::BootRecord back = Boot({Device(bootsim::EventKind::Plug, c.device)});
      ASSERT_EQ(OptionNames(back), options);
      EXPECT_EQ(BootOrder(back).size(), BootOrder(start).size());
      if (cycle == 0) after_plug = BootOrder(back);
      ASSERT_EQ(BootOrder(back), after_plug);
      // The device's options are listed again with one BootOrder write, not written again.
      EXPECT_EQ(SetVariableCalls(back), 1u);
      EXPECT_EQ(WritesOf(back, u"BootOrder"), 1u);
    }
    EXPECT_EQ(SetVariableCalls(Boot()), 0u);
  }
}

// The operating system loses BootOrder (deleted, or garbage written over it): its loader,
// Boot0000, stays first, the devices keep their numbers, and the repair is one write.
TEST_F(SteadyState, LostOrGarbledBootOrderKeepsEveryOption) {
  std::vector<uint8_t> garbage;
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    garbage.push_back((uint8_t)(seed >> 16));
  }
  struct Case {
    const char *name;
    std::vector<bootsim::Event> events;
  } cases[] = {
      {"deleted", {DeleteBootOrder()}},
      {"garbage", {SetVariable(u"BootOrder", kGlobal, garbage)}},
      {"garbage, then deleted", {SetVariable(u"BootOrder", kGlobal, garbage), DeleteBootOrder()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load("/machines/default.json");
    const bootsim::BootRecord start = Boot();
    const std::vector<uint16_t> order = BootOrder(start);
    ASSERT_EQ(order.front(), 0u);
    const bootsim::BootRecord lost = Boot(c.events);
    EXPECT_EQ(OptionNames(lost), OptionNames(start)) << "no new numbers";
    EXPECT_EQ(BootOrder(lost), order);
    EXPECT_EQ(WritesOf(lost, u"BootOrder"), 1u);
    EXPECT_EQ(SetVariableCalls(lost), 1u);
    const bootsim::BootRecord next = Boot();
    EXPECT_EQ(BootOrder(next), order);
    EXPECT_EQ(SetVariableCalls(next), 0u);
  }
}

// The platform's boot manager made options for the disk and for IPv4 network boot with the
// owner tag but without the driver's trailer: the driver leaves them as they are, makes no
// second option for their devices, binds no HTTP or IPv6 option over the IPv4 one, and from
// the second boot on writes nothing.
TEST_F(SteadyState, BesideAnotherBootManager) {
  Load("/machines/platform-boot-manager.json");
  std::vector<testbed::Variable> platform_options;
  const bootsim::BootRecord first = Boot();
  for (const auto &v : first.store) {
    if (v.name == u"Boot0000" || v.name == u"Boot0001") platform_options.push_back(v);
  }
  ASSERT_EQ(platform_options.size(), 2u);
  EXPECT_EQ(BootOrder(first), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(OptionNames(first), (std::set<std::u16string>{u"Boot0000", u"Boot0001", u"Boot0002", u"Boot0003",
                                                          u"Boot0004"}));
  EXPECT_EQ(WritesOf(first, u"Boot0000") + WritesOf(first, u"Boot0001"), 0u);
  for (int boot = 2; boot <= 6; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    const bootsim::BootRecord r = Boot();
    EXPECT_EQ(SetVariableCalls(r), 0u);
    EXPECT_EQ(BootOrder(r), BootOrder(first));
    EXPECT_EQ(OptionNames(r), OptionNames(first));
    for (const auto &v : r.store) {
      for (const auto &p : platform_options) {
        if (v.name == p.name) EXPECT_EQ(v.data, p.data);
      }
    }
  }
}

}  // namespace
