// The boot simulator: boots both host driver images on a described machine, boot after
// boot, and prints what each boot did.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"
#include "tools/boot-sim/store_import.h"

namespace {

// Filled by the argument loop in main. An empty string means that the option was not given; the
// description may later fill in the import pair.
struct Options {
  std::string machine = DEFAULT_MACHINE;
  std::string scenario;
  unsigned boots = 0;  // 0: as many as the scenario has, at least 1
  std::string store;
  std::string import_format, import_source;  // --import-efivarfs DIR or --import-dmpstore FILE
  std::string export_efivarfs;
  bool json = false;
  bootsim::TextMode mode = bootsim::TextMode::Full;
  bool call_chains = true;
  std::string smbios_dump;
  bool dmidecode = false;
  std::string boot_order_image = BOOT_ORDER_DXE_IMAGE;
  std::string smbios_image = SMBIOS_OEM_DXE_IMAGE;
};

// Goes to stdout when asked for with --help and to stderr after an unknown argument. The exit
// statuses it lists must stay in step with the returns in main and with OnCrash.
void Usage(FILE *out) {
  std::fprintf(out,
               "usage: boot-sim [MACHINE.json] [--scenario FILE] [--boots N] [--store FILE] [--json]\n"
               "                [--changes | --quiet] [--no-call-chains] [--smbios-dump FILE] [--dmidecode]\n"
               "                [--boot-order-image SO] [--smbios-image SO]\n"
               "                [--import-efivarfs DIR | --import-dmpstore FILE] [--export-efivarfs DIR]\n"
               "  Boots BootOrderDxe and SmbiosOemDxe on the machine (default: machines/default.json),\n"
               "  once per boot of the scenario (the machine's own, or FILE's); --boots N runs N boots,\n"
               "  those past the scenario's end plain (no events). Per boot it prints the boot manager\n"
               "  view, the maker's boot-order records, the variables written or deleted, what the drivers\n"
               "  published, the texts handed to companions, the saved string marshals and disk maps, the\n"
               "  messages SMM received, the legacy BIOS's BBS table and the SMBIOS records.\n"
               "  --store FILE  load the non-volatile variables from FILE when it exists, save them after\n"
               "  --import-efivarfs DIR  before the first boot, load the non-volatile variables of a copied\n"
               "                efivarfs tree (cp -a /sys/firmware/efi/efivars DIR); volatile ones and those the\n"
               "                store refuses are listed as skipped\n"
               "  --import-dmpstore FILE  the same from a UEFI shell `dmpstore -s FILE` file; either replaces\n"
               "                the store the description's \"import\" names\n"
               "  --export-efivarfs DIR  after the last boot, write the store as an efivarfs tree into DIR\n"
               "                (made when missing; it must be empty)\n"
               "  --json        one JSON document instead of text\n"
               "  --changes     per boot only what differs from the boot before, and its summary\n"
               "  --quiet       only the summary of each boot and of the run\n"
               "  --no-call-chains  leave out the driver code behind each SetVariable (its names depend on\n"
               "                how the drivers were compiled: for reports compared across builds)\n"
               "  --smbios-dump FILE  the last boot's SMBIOS table, as `dmidecode --from-dump FILE` reads it\n"
               "  --dmidecode   run dmidecode (when on PATH) on the last boot's SMBIOS table; its text follows\n"
               "                the reports (with --json: the document's \"dmidecode\" member)\n"
               "  Exit status: 0; 1 when a boot hung, an image did not load, or BootOrder names a missing\n"
               "  Boot####; 2 for a wrong command line, description or store file (nothing was booted);\n"
               "  3 when a boot crashed; 4 when the boots ran but the store or the SMBIOS dump could not\n"
               "  be written (the export included), or dmidecode failed on the table.\n");
}

// A fault in driver code ends only its boot (the testbed catches it and the next boot goes
// on). A fault anywhere else takes the simulator with it; say so, with the boot, and fail.
// Under AddressSanitizer its own report is worth more, so its handler stays.
volatile sig_atomic_t gBootNumber = 0;

// Ends with _exit, so buffered output is not flushed and no destructor runs on a damaged state.
// That is why main flushes stdout before each boot. Status 3 is the same as for a crash the
// testbed caught.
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

// Writes the whole file; false with the system's reason when it cannot.
bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
  // O_TRUNC empties an existing file first, so shorter contents leave no old tail behind.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  for (size_t at = 0; at < bytes.size();) {
    // One call may take only part of the data. If 4096 of 10000 bytes are written, the next round
    // starts at 4096 with 5904 left. An interrupted call is simply repeated.
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too; treating it as progress would loop for ever.
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing was written";
      // The reason was taken from errno before this call, which could change it.
      close(fd);
      return false;
    }
    at += size_t(n);
  }
  // Some file systems report a failed write only on closing, so this result decides success as
  // well.
  if (close(fd) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Follows symbolic links, and is false as well when the path is missing or cannot be examined.
bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct DmidecodeRun {
  // Stays false when the program could not be started. Main then prints a note and leaves the exit
  // status alone, unlike a run that fails.
  bool found = false;
  int status = -1;  // its exit status; -1 when it did not exit normally
  std::string output;
};

// The table goes to a private temporary file; dmidecode is found on PATH and given only that
// file. Its standard output is kept, so that a JSON document can hold it; its errors go to ours.
std::optional<DmidecodeRun> RunDmidecode(const std::vector<uint8_t> &dump, std::string *why) {
  // Must be a writable array: mkstemp replaces the X characters in place, and the resulting name
  // is then used for writing, for the argument and for unlink.
  char path[] = "/tmp/boot-sim-smbios-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    *why = std::string("cannot make a temporary file for it: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Only the name is needed from here on, as WriteBytes opens the file again itself. Every later
  // way out of the function unlinks it.
  close(fd);
  if (!WriteBytes(path, dump, why)) {
    *why = std::string("cannot write ") + path + ": " + *why;
    unlink(path);
    return std::nullopt;
  }
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that the dup2 action
  // below makes as its standard output, which does not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    unlink(path);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char arg0[] = "dmidecode", arg1[] = "--from-dump";
  char *args[] = {arg0, arg1, path, nullptr};
  DmidecodeRun run;
  pid_t pid;
  // Searches PATH and returns the error number directly instead of setting errno; 0 means started.
  int spawned = posix_spawnp(&pid, "dmidecode", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading. While it is open, the read loop would never
  // see the end of the output.
  close(out[1]);
  if (spawned == 0) {
    run.found = true;
    char buf[4096];
    // Reads to the end before waiting for the child. In the other order a table with more text
    // than the pipe holds would block the child on its write while this process waits for it to
    // exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.output.append(buf, size_t(n));
    }
    int status = 0;
    // Repeated when a signal interrupts it, so that the child is reaped and status is really set.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  unlink(path);
  return run;
}

}  // namespace

// Runs in a fixed order: arguments, checks, machine, store, import, boots, then the saving and
// reporting. Whatever can be refused beforehand returns 2 before the first boot.
int main(int argc, char **argv) {
  Options opt;
  bool machine_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i, so the loop does not see the value as an argument of its own. It takes the next
    // word whatever it looks like, and exits with 2 when there is none.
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
      // *end catches trailing text such as "12x". The upper limit also catches overflow and "-1",
      // which strtoul turns into very large numbers.
      if (v.empty() || *end || n == 0 || n > 10000) {
        std::fprintf(stderr, "boot-sim: --boots expects a number from 1 to 10000\n");
        return 2;
      }
      opt.boots = static_cast<unsigned>(n);
    } else if (a == "--store") {
      opt.store = value();
    } else if (a == "--import-efivarfs" || a == "--import-dmpstore") {
      // Tested before the value is taken, and also refuses the same kind of import given twice.
      if (!opt.import_format.empty()) {
        std::fprintf(stderr, "boot-sim: one store import at a time (--import-efivarfs or --import-dmpstore)\n");
        return 2;
      }
      opt.import_format = a == "--import-efivarfs" ? "efivarfs" : "dmpstore";
      opt.import_source = value();
    } else if (a == "--export-efivarfs") {
      opt.export_efivarfs = value();
    } else if (a == "--scenario") {
      opt.scenario = value();
    } else if (a == "--json") {
      opt.json = true;
    } else if (a == "--no-call-chains") {
      opt.call_chains = false;
    } else if (a == "--changes" || a == "--quiet") {
      // Any mode other than Full shows that one of the two came earlier, so repeating the same one
      // is refused too.
      if (opt.mode != bootsim::TextMode::Full) {
        std::fprintf(stderr, "boot-sim: --changes and --quiet exclude each other\n");
        return 2;
      }
      opt.mode = a == "--changes" ? bootsim::TextMode::Changes : bootsim::TextMode::Quiet;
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
      // The first word without a dash is the machine; a second one falls through to the unknown
      // argument error.
      opt.machine = a;
      machine_given = true;
    } else {
      std::fprintf(stderr, "boot-sim: unknown argument %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }

  // Checked before booting because the store is written only after the last boot, when refusing it
  // would cost the whole run. A path that does not exist is fine.
  if (!opt.store.empty() && IsDirectory(opt.store)) {
    std::fprintf(stderr, "boot-sim: --store %s: a directory, expected a store file (one that does not exist yet is made)\n",
                 opt.store.c_str());
    std::fprintf(stderr, "boot-sim: nothing was booted\n");
    return 2;
  }

  if (std::string why; !opt.export_efivarfs.empty() && !bootsim::ExportTargetUsable(opt.export_efivarfs, &why)) {
    std::fprintf(stderr, "boot-sim: --export-efivarfs %s\n", why.c_str());
    std::fprintf(stderr, "boot-sim: nothing was booted\n");
    return 2;
  }

  bootsim::MachineDescription machine;
  try {
    machine = bootsim::LoadMachine(opt.machine);
    // The scenario is read against the loaded machine, so this order matters, and it replaces the
    // machine's own.
    if (!opt.scenario.empty()) machine.scenario = bootsim::LoadScenario(opt.scenario, machine);
  } catch (const bootsim::DescriptionError &e) {
    std::fprintf(stderr, "boot-sim: %s\n", e.what());
    std::fprintf(stderr, "boot-sim: nothing was booted\n");
    return 2;
  }

  bootsim::Simulator sim(machine, opt.boot_order_image, opt.smbios_image);
  // A store from another run (or machine) replaces the described one: say so, so that it is seen.
  std::optional<size_t> loaded;
  // A missing file is no error: the described store is used, and the file is made after the last
  // boot.
  if (!opt.store.empty() && Exists(opt.store)) {
    std::string error;
    if (!sim.Machine().Variables().LoadFile(opt.store, &error)) {
      std::fprintf(stderr, "boot-sim: cannot read the store %s: %s\n", opt.store.c_str(), error.c_str());
      std::fprintf(stderr, "boot-sim: nothing was booted\n");
      return 2;
    }
    // Counted before any import, so the report gives what came from the file.
    loaded = sim.Machine().Variables().All().size();
  }

  // The command line's import takes the place of the description's.
  std::string import_named_by = opt.import_format.empty() ? "" : "--import-" + opt.import_format;
  // From here on both sources of an import share the same two options. Only import_named_by
  // remembers the origin, so that an error points at the flag or at the place in the description.
  if (opt.import_format.empty() && machine.import) {
    opt.import_format = machine.import->format;
    opt.import_source = machine.import->path;
    import_named_by = opt.machine + ": /import/" + opt.import_format;
  }
  std::optional<bootsim::StoreImport> imported;
  if (!opt.import_format.empty()) {
    try {
      // Works on the simulator's own variables after the store file has been loaded, so the first
      // boot sees the result of both.
      imported = opt.import_format == "efivarfs" ? bootsim::ImportEfivarfs(opt.import_source, sim.Machine().Variables())
                                                 : bootsim::ImportDmpstore(opt.import_source, sim.Machine().Variables());
    } catch (const bootsim::ImportError &e) {
      std::fprintf(stderr, "boot-sim: %s: %s\n", import_named_by.c_str(), e.what());
      std::fprintf(stderr, "boot-sim: nothing was booted\n");
      return 2;
    }
  }

  const auto &steps = machine.scenario.boots;
  // With three boots in the scenario, --boots 5 gives the fourth and fifth an empty step, --boots
  // 2 leaves out the third, and no option runs three. An empty scenario still boots once.
  unsigned boots = opt.boots ? opt.boots : std::max<unsigned>(1, steps.size());
  bool ok = true;
  bool crashed = false;
  nlohmann::json all = nlohmann::json::array();
  // With --json nothing is printed until the end, so that stdout holds a single document.
  if (!opt.json) {
    std::printf("machine: %s (%s)\n", machine.name.c_str(), opt.machine.c_str());
    if (!machine.about.empty()) std::printf("  %s\n", machine.about.c_str());
    if (loaded) std::printf("store: loaded from %s (%zu variables)\n", opt.store.c_str(), *loaded);
    else if (!opt.store.empty()) std::printf("store: %s does not exist yet; the machine's own store is used\n", opt.store.c_str());
    if (imported) std::fputs(bootsim::ImportText(*imported).c_str(), stdout);
    std::printf("\n");
  }
  std::vector<uint8_t> last_dump;
  std::optional<bootsim::BootModel> previous;
  std::vector<bootsim::BootSummary> summaries;
  CatchCrashes();
  for (unsigned b = 0; b < boots; ++b) {
    // Counted from 1, as the crash message shows it to the user.
    gBootNumber = sig_atomic_t(b + 1);
    // If the coming boot takes the process down, OnCrash leaves without flushing; the reports so
    // far must already be out.
    std::fflush(stdout);
    // Boots past the scenario's end are plain: its last events are not done again.
    bootsim::BootStep step;
    if (b < steps.size()) step = steps[b];
    bootsim::BootRecord rec = sim.Boot(step);
    // One boot with faults keeps ok false for the whole run; crashed sticks in the same way.
    ok = ok && rec.faults.empty();
    crashed = crashed || rec.report.end.kind == testbed::BootEndKind::Crash;
    // Overwritten each time, so the dump file and dmidecode get the last boot's table.
    last_dump = rec.smbios_dump;
    bootsim::BootModel model = bootsim::MakeBootModel(rec);
    // Cleared before either form of the report is made, so text and JSON both leave the call
    // chains out.
    if (!opt.call_chains) model.writers.clear();
    summaries.push_back(model.summary);
    if (opt.json) all.push_back(bootsim::BootJson(model));
    else std::fputs(bootsim::BootText(model, opt.mode, previous ? &*previous : nullptr).c_str(), stdout);
    // Moved only after the report has been made, since the model is used there. It becomes the
    // base the next boot is compared with; the first boot has none.
    previous = std::move(model);
  }
  if (!opt.json) std::fputs(bootsim::RunSummaryText(summaries).c_str(), stdout);

  // The store first: what the boots left is kept whatever fails after it.
  bool written = true;
  std::string why;
  // A failure here only clears written and the rest still runs, so an unwritable store does not
  // also cost the export or the SMBIOS dump.
  if (!opt.store.empty() && !WriteBytes(opt.store, sim.Machine().Variables().Serialize(), &why)) {
    std::fprintf(stderr, "boot-sim: cannot write the store %s: %s\n", opt.store.c_str(), why.c_str());
    written = false;
  }
  if (!opt.export_efivarfs.empty() && !bootsim::ExportEfivarfs(sim.Machine().Variables(), opt.export_efivarfs, &why)) {
    std::fprintf(stderr, "boot-sim: cannot export the store as an efivarfs tree: %s\n", why.c_str());
    written = false;
  }
  if (!opt.smbios_dump.empty() && !WriteBytes(opt.smbios_dump, last_dump, &why)) {
    std::fprintf(stderr, "boot-sim: cannot write the SMBIOS table to %s: %s\n", opt.smbios_dump.c_str(), why.c_str());
    written = false;
  }
  nlohmann::json dmidecode;  // null: not asked for, or not installed
  if (opt.dmidecode) {
    std::optional<DmidecodeRun> run = RunDmidecode(last_dump, &why);
    if (!run) {
      std::fprintf(stderr, "boot-sim: cannot run dmidecode: %s\n", why.c_str());
      written = false;
    } else if (!run->found) {
      std::fprintf(stderr, "boot-sim: note: dmidecode is not on PATH (Debian package dmidecode, in /usr/sbin); "
                           "the SMBIOS table was not decoded by it\n");
    } else {
      if (run->status != 0) {
        std::fprintf(stderr, "boot-sim: dmidecode --from-dump failed on the last boot's SMBIOS table (status %d)\n",
                     run->status);
        written = false;
      }
      // Kept for a failed run too, so that the output can be read next to its status.
      dmidecode = {{"status", run->status}, {"output", run->output}};
      if (!opt.json) std::fputs(run->output.c_str(), stdout);
    }
  }
  if (opt.json) {
    nlohmann::json doc = {{"machine", machine.name}, {"file", opt.machine}, {"boots", all}, {"ok", ok}};
    if (loaded) doc["store_loaded"] = {{"file", opt.store}, {"variables", *loaded}};
    // The member appears whenever dmidecode was asked for, and is null if it gave no result.
    if (opt.dmidecode) doc["dmidecode"] = dmidecode;
    if (imported) doc["import"] = bootsim::ImportJson(*imported);
    // A path or a loader's message need not be UTF-8; the document must stay valid JSON.
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  std::fflush(stdout);
  // A failure to save outranks the boots: a run that crashed and could not write its store returns
  // 4. A crash in turn outranks other faults, so 1 means faults without a crash.
  if (!written) return 4;
  return crashed ? 3 : ok ? 0 : 1;
}
