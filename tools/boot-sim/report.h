// What a boot did, as text for people and JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tools/boot-sim/report_model.h"
#include "tools/boot-sim/simulator.h"

namespace bootsim {

// Full: every section; Changes: only the sections that differ from the boot before (and the
// variables written); Quiet: the summary alone. The summary line ends every boot's text.
enum class TextMode { Full, Changes, Quiet };

// The two printers of a boot's model.
std::string BootText(const BootModel &boot, TextMode mode = TextMode::Full, const BootModel *previous = nullptr);
nlohmann::json BootJson(const BootModel &boot);
// The same of a boot's record (its model made first).
std::string BootText(const BootRecord &boot);
nlohmann::json BootJson(const BootRecord &boot);

// "4 options, 4 writes (0 unchanged), 0 deletes, 0 refused, 310 bytes written; created Boot0001"
std::string SummaryText(const BootSummary &summary);
// The run in one line: "run: 4 boots, ...".
std::string RunSummaryText(const std::vector<BootSummary> &boots);

}  // namespace bootsim
