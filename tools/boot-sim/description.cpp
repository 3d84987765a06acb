// Machine descriptions: JSON objects walked with their paths, so that every error names the
// place and what belongs there. Unknown keys are errors too (a misspelt key would otherwise
// be silently ignored and the machine booted without it). This file reads the top level and
// keeps what the sections share; each section is read in the file named after it.
#include "tools/boot-sim/description.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testbed/firmware.h"
#include "tools/boot-sim/description_reader.h"

namespace bootsim {
namespace reading {

using namespace testbed::devices;

void Reader::Name(const Node &n, DeviceId id) {
  if (!n.Has("id")) return;
  std::string name = n.Child("id").String();
  if (name.empty() || m_.ids.count(name)) n.Child("id").Fail("a device name not used before");
  m_.ids[name] = id;
}

void Reader::Finish(const Node &n, DeviceId id) {
  Name(n, id);
  if (n.Has("description")) m_.devices->SetDescription(id, n.Child("description").Text());
  if (n.Has("plugged") && !n.Child("plugged").Bool()) m_.devices->Unplug(id);
}

// Paths exist only while the model is attached to a boot: attach it once to a scratch
// firmware with everything plugged and connected, and keep every device's path.
Bytes Reader::PathOf(DeviceId id) {
  if (paths_.empty()) {
    std::vector<bool> plugged;
    for (DeviceId d = 0; d < m_.devices->DeviceCount(); ++d) {
      plugged.push_back(m_.devices->Plugged(d));
      m_.devices->Plug(d);
    }
    {
      testbed::Firmware fw;
      m_.devices->Attach(fw, {.connect_all = true});
      // Deferred drivers and devices have their paths too, as after the dispatcher ran.
      if (fw.dispatch && fw.dispatch() == EFI_SUCCESS)
        for (EFI_HANDLE h : fw.Protocols().Handles())
          if (fw.Protocols().IsHandle(h)) fw.Protocols().ConnectController(h, nullptr, nullptr, TRUE);
      for (DeviceId d = 0; d < m_.devices->DeviceCount(); ++d) paths_[d] = m_.devices->DevicePath(d);
      m_.devices->Detach();
    }
    for (DeviceId d = 0; d < plugged.size(); ++d)
      if (!plugged[d]) m_.devices->Unplug(d);
  }
  return paths_[id];
}

DeviceId Reader::DeviceRef(const Node &n) {
  std::string name = n.String();
  auto it = m_.ids.find(name);
  if (it == m_.ids.end()) n.Fail("the \"id\" of a device of the machine");
  return it->second;
}

void Reader::Root(const Node &n) {
  n.Object({"name", "about", "root_bridges", "firmware_volumes", "ram_disks", "drivers", "legacy_bios", "connect_all",
            "cmos_eb", "companions", "smbios", "boot_options", "boot_order", "variables", "hang_limit_us", "scenario",
            "import"});
  m_.name = n.Has("name") ? n.Child("name").String() : std::string();
  n.OptString("about", m_.about);
  n.OptBool("connect_all", m_.connect_all);
  if (n.Has("hang_limit_us")) m_.hang_limit_ns = n.Child("hang_limit_us").Unsigned(3600000000ull) * 1000;
  if (n.Has("cmos_eb")) m_.cmos_eb = static_cast<uint8_t>(n.Child("cmos_eb").Unsigned(0xFF));
  if (n.Has("root_bridges")) RootBridges(n.Child("root_bridges"));
  if (n.Has("firmware_volumes"))
    for (const Node &fv : n.Child("firmware_volumes").Items()) FirmwareVolume(fv);
  if (n.Has("ram_disks"))
    for (const Node &rd : n.Child("ram_disks").Items()) RamDisk(rd);
  if (n.Has("drivers")) Drivers(n.Child("drivers"));
  if (n.Has("legacy_bios")) LegacyBios(n.Child("legacy_bios"));
  if (n.Has("companions")) Companions(n.Child("companions"));
  if (n.Has("smbios")) Smbios(n.Child("smbios"));
  if (n.Has("boot_options")) BootOptions(n.Child("boot_options"));
  if (n.Has("boot_order")) BootOrder(n.Child("boot_order"));
  if (n.Has("variables")) Variables(n.Child("variables"));
  if (n.Has("import")) Import(n.Child("import"));
  if (n.Has("scenario")) m_.scenario = ReadScenario(n.Child("scenario"));
}

namespace {

json ParseJson(const std::string &file, const std::string &text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error &e) {
    throw DescriptionError(file, "", std::string("JSON text (") + e.what() + ")");
  }
}

std::string ReadFile(const std::string &path) {
  // A directory opens and reads as empty; name it for what it is.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw DescriptionError(path, "", "a file, not a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DescriptionError(path, "", "a file that can be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace
}  // namespace reading

MachineDescription ParseMachine(const std::string &file, const std::string &text) {
  MachineDescription m;
  m.file = file;
  reading::json j = reading::ParseJson(file, text);
  reading::Reader(m).Root(reading::Node(m.file, j, ""));
  return m;
}

MachineDescription LoadMachine(const std::string &path) { return ParseMachine(path, reading::ReadFile(path)); }

Scenario LoadScenario(const std::string &path, const MachineDescription &machine) {
  return ParseScenario(path, reading::ReadFile(path), machine);
}

Scenario ParseScenario(const std::string &path, const std::string &text, const MachineDescription &machine) {
  reading::json j = reading::ParseJson(path, text);
  // The reader needs the machine's device names; it adds nothing to the machine.
  MachineDescription &m = const_cast<MachineDescription &>(machine);
  std::string saved = m.file;
  m.file = path;
  try {
    Scenario s = reading::Reader(m).ReadScenario(reading::Node(m.file, j, ""));
    m.file = saved;
    return s;
  } catch (...) {
    m.file = saved;
    throw;
  }
}

}  // namespace bootsim
