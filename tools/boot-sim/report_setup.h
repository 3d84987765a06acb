// A boot's setup session, drawn screen by screen: both boot-order regions as the browser shows
// them after each step (entry texts with their suffixes, in order, and which are disabled in
// the browser's copy of the record). Nothing when the boot had no setup session.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/boot-sim/simulator.h"

namespace bootsim {

std::string SetupText(const SetupSessionSeen &session);
nlohmann::json SetupJson(const SetupSessionSeen &session);

}  // namespace bootsim
