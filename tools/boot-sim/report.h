// What a boot did, as text for people and JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tools/boot-sim/simulator.h"

namespace bootsim {

// Device path text from path bytes; "<malformed path>" when the support library refuses it.
// Needs no live boot (it makes its own firmware for the support library to allocate from).
std::string PathText(const std::vector<uint8_t> &path);

std::string BootText(const BootRecord &boot);
nlohmann::json BootJson(const BootRecord &boot);

}  // namespace bootsim
