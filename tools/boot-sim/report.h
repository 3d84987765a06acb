// What a boot did, as text for people and JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tools/boot-sim/report_model.h"
#include "tools/boot-sim/simulator.h"

namespace bootsim {

// The two printers of a boot's model.
std::string BootText(const BootModel &boot);
nlohmann::json BootJson(const BootModel &boot);
// The same of a boot's record (its model made first).
std::string BootText(const BootRecord &boot);
nlohmann::json BootJson(const BootRecord &boot);

}  // namespace bootsim
