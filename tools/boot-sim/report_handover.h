// What a boot handed to other modules beyond its variables' raw bytes: the string marshals and
// disk maps as texts, and every message the SMM side received, decoded.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/boot-sim/simulator.h"

namespace bootsim {

std::string HandoverText(const BootRecord &boot);
nlohmann::json HandoverJson(const BootRecord &boot);

}  // namespace bootsim
