// Why each variable of a boot changed: general rules over what the simulator knows — the store
// before and after the boot, the devices and the events that plugged or unplugged them, the BBS
// table, and the driver code that made each SetVariable call. Nothing here knows the drivers'
// code; a change no rule explains says so.
#pragma once

#include <string>
#include <vector>

#include "tools/boot-sim/simulator.h"

namespace bootsim {

struct Why {
  std::u16string name;
  EFI_GUID guid{};
  std::vector<std::string> lines;  // one per reason ("Boot0003 is new: ...")
};

// One entry per changed option (Boot####, its backup), BootOrder and maker's record of the boot.
std::vector<Why> Explain(const BootRecord &boot);

}  // namespace bootsim
