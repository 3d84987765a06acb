// A machine: what survives its boots (the non-volatile variable store, CMOS, the hardware
// configuration) and the boot runner that starts driver images on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testbed/firmware.h"
#include "testbed/hardware_model.h"
#include "testbed/variable_store.h"

namespace testbed {

struct DriverSpec {
  std::string path;   // host driver image (.so)
  std::string entry;  // exported entry symbol: "BootOrderDriverEntry"
};

struct BootPlan {
  // Platform set-up before any driver starts: companions, configuration tables, hooks.
  std::function<void(Firmware &)> platform;
  std::vector<DriverSpec> drivers;  // loaded and started in order
  // After the drivers: companions that install protocols and so trigger notifications.
  // Each runs only while the boot has not ended.
  std::vector<std::function<void(Firmware &)>> companions;
  // Last look at the boot before its state is released.
  std::function<void(Firmware &, const BootReport &)> inspect;
};

class Machine {
 public:
  Machine() = default;
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  VariableStore &Variables() { return variables_; }
  HardwareModel &Hardware() { return hardware_; }
  unsigned Boots() const { return boots_; }

  // Boot N: fresh boot services state over the persisted store and CMOS.
  BootReport Boot(const BootPlan &plan);

  // Called by Firmware when a boot starts; returns its number (1 for the first).
  unsigned BeginBoot();

 private:
  VariableStore variables_;
  HardwareModel hardware_;
  unsigned boots_ = 0;
};

}  // namespace testbed
