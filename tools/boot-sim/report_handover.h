// What a boot handed to other modules beyond its variables' raw bytes: the string marshals and
// disk maps as texts, and every message the SMM side received, decoded.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/boot-sim/simulator.h"

namespace bootsim {

struct HandoverView {
  // The four stored texts by label, each up to its first NUL; none when the variable is missing.
  std::vector<std::pair<std::string, std::optional<std::u16string>>> saved;
  SmmSeen smm;
};

HandoverView MakeHandoverView(const BootRecord &boot);
std::string HandoverText(const HandoverView &view);
nlohmann::json HandoverJson(const HandoverView &view);

}  // namespace bootsim
