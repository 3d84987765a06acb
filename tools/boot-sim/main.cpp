// The boot simulator: boots both host driver images on a described machine, boot after
// boot, and prints what each boot did.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

struct Options {
  std::string machine = DEFAULT_MACHINE;
  std::string scenario;
  unsigned boots = 0;  // 0: as many as the scenario has, at least 1
  std::string store;
  bool json = false;
  std::string smbios_dump;
  bool dmidecode = false;
  std::string boot_order_image = BOOT_ORDER_DXE_IMAGE;
  std::string smbios_image = SMBIOS_OEM_DXE_IMAGE;
};

void Usage(FILE *out) {
  std::fprintf(out,
               "usage: boot-sim [MACHINE.json] [--scenario FILE] [--boots N] [--store FILE] [--json]\n"
               "                [--smbios-dump FILE] [--dmidecode] [--boot-order-image SO] [--smbios-image SO]\n"
               "  Boots BootOrderDxe and SmbiosOemDxe on the machine (default: machines/default.json),\n"
               "  once per boot of the scenario (the machine's own, or FILE's); --boots N runs N boots,\n"
               "  repeating the scenario's last. Per boot it prints the boot manager view, the maker's\n"
               "  boot-order records, the variables written or deleted, what the drivers published,\n"
               "  the texts handed to companions, the legacy BIOS's BBS table and the SMBIOS records.\n"
               "  --store FILE  load the non-volatile variables from FILE when it exists, save them after\n"
               "  --json        one JSON document instead of text\n"
               "  --smbios-dump FILE  the last boot's SMBIOS table, as `dmidecode --from-dump FILE` reads it\n"
               "  --dmidecode   run dmidecode (when installed) on the last boot's SMBIOS table\n"
               "  Exit status: 0; 1 when a boot hung, an image did not load, or BootOrder names a missing\n"
               "  Boot####; 2 for a wrong command line, description or store file; 3 when a boot crashed.\n");
}

// A fault in driver code ends only its boot (the testbed catches it and the next boot goes
// on). A fault anywhere else takes the simulator with it; say so, with the boot, and fail.
// Under AddressSanitizer its own report is worth more, so its handler stays.
volatile sig_atomic_t gBootNumber = 0;

void OnCrash(int signal) {
  char msg[96];
  int n = std::snprintf(msg, sizeof msg, "boot-sim: boot %d crashed (signal %d)\n", int(gBootNumber), signal);
  if (n > 0) (void)!write(2, msg, size_t(n));
  _exit(3);
}

void CatchCrashes() {
#if !defined(__SANITIZE_ADDRESS__)
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(s, OnCrash);
#endif
}

// The table goes to a private temporary file; dmidecode is found on PATH and given only
// that file.
bool RunDmidecode(const std::vector<uint8_t> &dump) {
  char path[] = "/tmp/boot-sim-smbios-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    std::fprintf(stderr, "boot-sim: cannot make a temporary file for dmidecode\n");
    return false;
  }
  bool written = write(fd, dump.data(), dump.size()) == static_cast<ssize_t>(dump.size());
  close(fd);
  int status = -1;
  if (written) {
    std::fflush(stdout);
    char arg0[] = "dmidecode", arg1[] = "--from-dump";
    char *args[] = {arg0, arg1, path, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "dmidecode", nullptr, nullptr, args, environ) == 0) {
      waitpid(pid, &status, 0);
    } else {
      std::fprintf(stderr, "boot-sim: dmidecode is not installed (Debian package dmidecode)\n");
    }
  }
  unlink(path);
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  bool machine_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "boot-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--boots") {
      std::string v = value();
      char *end = nullptr;
      unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end || n == 0 || n > 10000) {
        std::fprintf(stderr, "boot-sim: --boots expects a number from 1 to 10000\n");
        return 2;
      }
      opt.boots = static_cast<unsigned>(n);
    } else if (a == "--store") {
      opt.store = value();
    } else if (a == "--scenario") {
      opt.scenario = value();
    } else if (a == "--json") {
      opt.json = true;
    } else if (a == "--smbios-dump") {
      opt.smbios_dump = value();
    } else if (a == "--dmidecode") {
      opt.dmidecode = true;
    } else if (a == "--boot-order-image") {
      opt.boot_order_image = value();
    } else if (a == "--smbios-image") {
      opt.smbios_image = value();
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-' && !machine_given) {
      opt.machine = a;
      machine_given = true;
    } else {
      std::fprintf(stderr, "boot-sim: unknown argument %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }

  bootsim::MachineDescription machine;
  try {
    machine = bootsim::LoadMachine(opt.machine);
    if (!opt.scenario.empty()) machine.scenario = bootsim::LoadScenario(opt.scenario, machine);
  } catch (const bootsim::DescriptionError &e) {
    std::fprintf(stderr, "boot-sim: %s\n", e.what());
    std::fprintf(stderr, "boot-sim: nothing was booted\n");
    return 2;
  }

  bootsim::Simulator sim(machine, opt.boot_order_image, opt.smbios_image);
  if (!opt.store.empty() && std::ifstream(opt.store).good()) {
    std::string error;
    if (!sim.Machine().Variables().LoadFile(opt.store, &error)) {
      std::fprintf(stderr, "boot-sim: cannot read the store %s: %s\n", opt.store.c_str(), error.c_str());
      return 2;
    }
  }

  const auto &steps = machine.scenario.boots;
  unsigned boots = opt.boots ? opt.boots : std::max<unsigned>(1, steps.size());
  bool ok = true;
  bool crashed = false;
  nlohmann::json all = nlohmann::json::array();
  if (!opt.json) {
    std::printf("machine: %s (%s)\n", machine.name.c_str(), opt.machine.c_str());
    if (!machine.about.empty()) std::printf("  %s\n", machine.about.c_str());
    std::printf("\n");
  }
  std::vector<uint8_t> last_dump;
  CatchCrashes();
  for (unsigned b = 0; b < boots; ++b) {
    gBootNumber = sig_atomic_t(b + 1);
    std::fflush(stdout);
    bootsim::BootStep step;
    if (!steps.empty()) step = steps[std::min<size_t>(b, steps.size() - 1)];
    bootsim::BootRecord rec = sim.Boot(step);
    ok = ok && rec.faults.empty();
    crashed = crashed || rec.report.end.kind == testbed::BootEndKind::Crash;
    last_dump = rec.smbios_dump;
    if (opt.json) all.push_back(bootsim::BootJson(rec));
    else std::fputs(bootsim::BootText(rec).c_str(), stdout);
  }
  if (opt.json) {
    nlohmann::json doc = {{"machine", machine.name}, {"file", opt.machine}, {"boots", all}, {"ok", ok}};
    std::printf("%s\n", doc.dump(2).c_str());
  }

  if (!opt.smbios_dump.empty()) {
    std::ofstream out(opt.smbios_dump, std::ios::binary);
    out.write(reinterpret_cast<const char *>(last_dump.data()), static_cast<std::streamsize>(last_dump.size()));
    if (!out) {
      std::fprintf(stderr, "boot-sim: cannot write %s\n", opt.smbios_dump.c_str());
      return 2;
    }
  }
  if (opt.dmidecode && !RunDmidecode(last_dump)) return 2;
  if (!opt.store.empty()) {
    std::string error;
    if (!sim.Machine().Variables().SaveFile(opt.store, &error)) {
      std::fprintf(stderr, "boot-sim: cannot write the store %s: %s\n", opt.store.c_str(), error.c_str());
      return 2;
    }
  }
  return crashed ? 3 : ok ? 0 : 1;
}
