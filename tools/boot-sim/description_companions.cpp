// The companion protocols the drivers meet, and the boot device database's devices.
#include "tools/boot-sim/description_reader.h"

namespace bootsim::reading {

using namespace testbed::devices;

// Fills m_.companions from the description. A key that is absent leaves its setting at the default
// it started with, and a misspelled key is refused by Object before anything is read.
void Reader::Companions(const Node &n) {
  n.Object({"boot_device_database", "start_gate", "setup_question_registry", "string_registry",
            "legacy_boot_support", "feature_query", "boot_mode", "smm_communication", "form_browser",
            "setup_boot_form"});
  CompanionSettings &c = m_.companions;
  n.OptBool("start_gate", c.start_gate);
  n.OptBool("setup_question_registry", c.setup_question_registry);
  n.OptBool("string_registry", c.string_registry);
  n.OptBool("legacy_boot_support", c.legacy_boot_support);
  n.OptBool("form_browser", c.form_browser);
  n.OptBool("setup_boot_form", c.setup_boot_form);
  if (n.Has("feature_query")) c.feature_query = n.Child("feature_query").Bool();
  if (n.Has("boot_mode")) c.boot_mode = static_cast<uint32_t>(n.Child("boot_mode").Unsigned(0xFFFFFFFF));
  if (n.Has("smm_communication")) {
    Node smm = n.Child("smm_communication");
    // Two forms are accepted. A plain boolean switches the protocol, while an object leaves that
    // switch at its default and can give the status to refuse with.
    if (smm.J().is_boolean()) {
      c.smm_communication = smm.Bool();
    } else {
      smm.Object({"refuse"});
      if (smm.Has("refuse")) c.smm_refuse = ReadStatus(smm.Child("refuse"));
    }
  }
  if (n.Has("boot_device_database")) {
    Node db = n.Child("boot_device_database");
    // The boolean form sets just the switch. The object form leaves the switch alone and appends
    // devices to the two lists in the order they are written.
    if (db.J().is_boolean()) {
      c.boot_device_database = db.Bool();
    } else {
      db.Object({"uefi", "legacy"});
      if (db.Has("uefi"))
        for (const Node &d : db.Child("uefi").Items()) c.uefi_devices.push_back(DatabaseDevice(d));
      if (db.Has("legacy"))
        for (const Node &d : db.Child("legacy").Items()) c.legacy_devices.push_back(DatabaseDevice(d));
    }
  }
}

// Reads one device for either list; fields not given keep the defaults of BootDevice.
testbed::BootDevice Reader::DatabaseDevice(const Node &n) {
  n.Object({"key", "number", "device", "path_hex", "class", "enabled", "present", "category", "instance", "sort_key"});
  testbed::BootDevice d;
  n.Opt("key", d.key, ~0ull);
  n.Opt("number", d.number, 0xFFFF);
  n.Opt("class", d.device_class, 0xFF);
  // This and "present" are numbers 0 or 1, not JSON booleans, because Opt goes through Unsigned,
  // which refuses true and false.
  n.Opt("enabled", d.enabled, 1);
  n.Opt("present", d.present, 1);
  n.Opt("instance", d.instance, 0xFFFF);
  n.Opt("sort_key", d.sort_key, ~0ull);
  n.OptText("category", d.category_text);
  if (n.Has("path_hex")) d.device_path = ReadHex(n.Child("path_hex"));
  // Read after "path_hex", so when both are given the path of the referenced device replaces the
  // hexadecimal one.
  if (n.Has("device")) d.device_path = PathOf(DeviceRef(n.Child("device")));
  return d;
}

}  // namespace bootsim::reading
