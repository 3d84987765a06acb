/*
 * Runs one boot on a Firmware that lives only for the call: platform hook, drivers in plan order,
 * companions, then the report and the inspect hook, with both loops stopping once the boot has
 * ended.
 */
#include "testbed/machine.h"

namespace testbed {

unsigned Machine::BeginBoot() {
  variables_.BeginBoot();
  hardware_.PowerOn();
  return ++boots_;
}

BootReport Machine::Boot(const BootPlan &plan) {
  Firmware fw(*this);
  if (plan.platform) plan.platform(fw);
  for (const DriverSpec &d : plan.drivers) {
    if (fw.BootEnded()) break;
    fw.RunDriver(d.path, d.entry);
  }
  for (const auto &companion : plan.companions) {
    if (fw.BootEnded()) break;
    companion(fw);
  }
  BootReport report = fw.Report();
  // Images the boot never reached are reported too.
  for (size_t k = report.images.size(); k < plan.drivers.size(); ++k) {
    // With three planned drivers and one image in the report, k takes 1 and 2.
    ImageRun run;
    run.name = ImageName(plan.drivers[k].path);
    run.reached = false;
    run.error = "the boot ended before it was loaded";
    report.images.push_back(run);
  }
  if (plan.inspect) plan.inspect(fw, report);
  return report;
}

}  // namespace testbed
