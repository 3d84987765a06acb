// The benchmark: generated machines of many options and devices, booted first, steady, with a
// device unplugged and plugged back, through the boot simulator. Per boot it prints the
// variable reads against their floor, the writes and bytes written against the minimum, the
// pool allocations and (under callgrind) the instructions of the drivers' own code.
//
// Not a test: nothing here fails on a number. See the README's "Benchmark" section.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include "platform/system_table.h"
#include "tools/boot-sim/description.h"
#include "tools/boot-sim/simulator.h"

// posix_spawnp takes the environment as an argument and POSIX leaves this declaration to the
// program. Spawn passes it on unchanged, so a child sees the variables of the shell that started
// the benchmark, PATH among them.
extern char **environ;

namespace {

using Json = nlohmann::ordered_json;

// One machine of the table. When options exceeds devices, GenerateMachine fills the gap with
// loader options: 64 options on 25 devices means 39 loaders.
struct Shape {
  unsigned options;  // Boot#### listed at the steady state
  unsigned devices;  // bootable devices (each gives one option)
  bool legacy;       // a legacy BIOS listing the SCSI disks
};

// Indexed by boot number, so the order must follow the four boots of the scenario that
// GenerateMachine writes.
const char *const kBootNames[] = {"first", "steady", "unplug", "plug"};

// ---- the generated machine ----

Json Media(const std::string &scheme, bool removable) {
  Json part = {{"start", 2048}, {"blocks", 204800}, {"volume", {{"files", {"\\EFI\\BOOT\\BOOTX64.EFI"}}}}};
  if (scheme == "gpt")
    part["type"] = "esp";
  else
    part["mbr_type"] = "0x0C";
  Json m = {{"blocks", "0x10000000"}, {"scheme", scheme}, {"partitions", Json::array({part})}};
  if (removable) m["removable"] = true;
  return m;
}

// A quarter of the devices NVMe namespaces, a quarter USB sticks, the rest SCSI disks; the
// options beyond one per device are loader files on the disks' system partitions.
Json GenerateMachine(const Shape &s, std::string *unplugged) {
  // With 25 devices this gives 6 namespaces, 6 sticks and 13 SCSI disks; with 1 device, a single
  // SCSI disk. For one device or more at least one SCSI disk remains, so the list of disks is
  // never empty when a loader or the unplugged device is picked from it.
  const unsigned nvme = s.devices >= 4 ? s.devices / 4 : 0;
  const unsigned usb = s.devices >= 2 ? std::max(1u, s.devices / 4) : 0;
  const unsigned scsi = s.devices - nvme - usb;
  Json devices = Json::array();
  std::vector<std::string> disks;  // those with a GPT system partition
  // One running PCI device number serves all three groups of controllers, so that no two share a
  // slot. With 100 devices the HBAs take 0x02 to 0x05, the NVMe controller 0x06 and the USB
  // controllers 0x07 to 0x0A.
  unsigned pci = 2;
  // An HBA carries at most 16 drives, and pun restarts at 0 on each: 50 disks become HBAs of 16,
  // 16, 16 and 2.
  for (unsigned d = 0; d < scsi; d += 16, ++pci) {
    Json drives = Json::array();
    for (unsigned k = d; k < std::min(scsi, d + 16); ++k) {
      char id[16], product[32];
      std::snprintf(id, sizeof id, "disk%u", k);
      std::snprintf(product, sizeof product, "SAS DISK %03u", k);
      drives.push_back({{"id", id}, {"pun", k - d}, {"lun", 0}, {"vendor", "GENERIC"}, {"product", product},
                        {"media", Media("gpt", false)}});
      // The SCSI disks go in before the NVMe namespaces. The legacy entries below depend on that:
      // they take disks[k] for k below scsi and must meet SCSI disks only.
      disks.push_back(id);
    }
    char dev[8];
    std::snprintf(dev, sizeof dev, "0x%02X", pci);
    devices.push_back({{"id", "hba" + std::to_string(pci)}, {"device", dev}, {"kind", "scsi"}, {"drives", drives}});
  }
  if (nvme != 0) {
    Json ns = Json::array();
    for (unsigned k = 0; k < nvme; ++k) {
      char id[16], eui[20];
      std::snprintf(id, sizeof id, "ns%u", k);
      // A fixed prefix and the namespace's index in hex make 16 digits, the 8 bytes of an EUI-64,
      // different for each namespace. The nsid starts at 1 because NVMe has no namespace 0.
      std::snprintf(eui, sizeof eui, "00112233%08X", k);
      ns.push_back({{"id", id}, {"nsid", k + 1}, {"eui64", eui}, {"media", Media("gpt", false)}});
      disks.push_back(id);
    }
    char dev[8];
    std::snprintf(dev, sizeof dev, "0x%02X", pci++);
    devices.push_back({{"id", "nvme"}, {"device", dev}, {"kind", "nvme"}, {"model", "Generic NVMe SSD"},
                       {"serial", "NV0001"}, {"namespaces", ns}});
  }
  // Eight sticks to a controller, on ports counted from 1: 25 sticks need four controllers, the
  // last with a single stick.
  for (unsigned d = 0; d < usb; d += 8, ++pci) {
    Json sticks = Json::array();
    for (unsigned k = d; k < std::min(usb, d + 8); ++k) {
      char id[16], serial[16];
      std::snprintf(id, sizeof id, "stick%u", k);
      std::snprintf(serial, sizeof serial, "USB%06u", k);
      sticks.push_back({{"id", id}, {"port", k - d + 1}, {"manufacturer", "Generic"}, {"product", "USB Flash Disk"},
                        {"serial", serial}, {"media", Media("mbr", true)}});
    }
    char dev[8];
    std::snprintf(dev, sizeof dev, "0x%02X", pci);
    devices.push_back({{"id", "xhci" + std::to_string(pci)}, {"device", dev}, {"kind", "usb"}, {"usb", sticks}});
  }
  *unplugged = usb != 0 ? "stick0" : disks.back();

  // The JSON library reads a brace list made up of string-keyed pairs as an object. Json::array
  // keeps the lists of one element arrays, here and in the scenario below.
  Json m = {{"name", "bench"}, {"root_bridges", Json::array({{{"uid", 0}, {"pcie", true}, {"devices", devices}}})}};
  // Loader options on the system partitions, listed before anything the drivers add.
  Json options = Json::array(), order = Json::array();
  // With as many devices as options there are no loaders, and boot_options and boot_order are then
  // left out of the description altogether.
  const unsigned loaders = s.options > s.devices ? s.options - s.devices : 0;
  for (unsigned k = 0; k < loaders; ++k) {
    char file[48], description[32];
    std::snprintf(file, sizeof file, "\\EFI\\os%u\\loader.efi", k);
    std::snprintf(description, sizeof description, "Operating system %u", k);
    // The modulo deals the loaders round the disks: 39 loaders on 19 disks put two on each and a
    // third on the first. The file name carries k, so loaders sharing a partition still have
    // different paths.
    options.push_back({{"number", 0x100 + k}, {"description", description}, {"device", disks[k % disks.size()]},
                       {"partition", 1}, {"file", file}});
    order.push_back(0x100 + k);
  }
  if (!options.empty()) {
    m["boot_options"] = options;
    m["boot_order"] = order;
  }
  if (s.legacy) {
    Json entries = Json::array();
    for (unsigned k = 0; k < scsi; ++k) {
      char description[32];
      // The same text as the product name of SCSI disk k above, so the legacy entry and the drive
      // can be matched by name as well as by device.
      std::snprintf(description, sizeof description, "SAS DISK %03u", k);
      entries.push_back({{"index", k + 1}, {"type", "harddisk"}, {"priority", k}, {"device", disks[k]},
                         {"manufacturer", "SCSI"}, {"description", description}});
    }
    m["legacy_bios"] = {{"entries", entries}};
    m["companions"] = {{"legacy_boot_support", true}};
  }
  m["variables"] = Json::array({{{"name", "PlatformLang"}, {"ascii", "en-US"}, {"attributes", 7}}});
  // Four boots in the order of kBootNames. The last two name the same device, so the plug boot
  // brings back exactly what the unplug boot took away.
  m["scenario"] = {{"boots",
                    Json::array({{{"events", Json::array()}},
                                 {{"events", Json::array()}},
                                 {{"events", Json::array({{{"event", "unplug"}, {"device", *unplugged}}})}},
                                 {{"events", Json::array({{{"event", "plug"}, {"device", *unplugged}}})}}})}};
  return m;
}

// ---- one machine's boots (the child process) ----

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// True for "Boot" and four uppercase hex digits. The digit test matters: BootNext also has eight
// characters and starts with "Boot", but its N fails, so Floor counts it as an ordinary variable.
bool IsOptionName(const std::u16string &n) {
  if (n.size() != 8 || n.compare(0, 4, u"Boot") != 0) return false;
  for (size_t i = 4; i < 8; ++i)
    if (!((n[i] >= u'0' && n[i] <= u'9') || (n[i] >= u'A' && n[i] <= u'F'))) return false;
  return true;
}

// Tests only the length and the prefix; the eight characters after "Boot" may be anything. Floor
// asks this only for names outside the global GUID.
bool IsBackupName(const std::u16string &n) { return n.size() == 12 && n.compare(0, 4, u"Boot") == 0; }

// The figures of one boot. The child fills all but the instructions and prints them; the parent
// reads them back and adds the instructions from the callgrind dump.
struct BootFigures {
  size_t reads = 0, floor = 0, writes = 0, unchanged = 0, bytes = 0, minimum = 0, pool = 0;
  unsigned long long instructions = 0;
  bool clean = true;  // no fault, nothing left allocated
};

// The floor: BootOrder, each Boot#### it names as the boot starts or as it ends (an option the
// boot adds is looked at once too), the two records, and every other variable the drivers
// read (BootNext, the settings, the language...), once each.
size_t Floor(const std::vector<testbed::Variable> &before, const std::vector<testbed::Variable> &after,
             const testbed::VariableStore &store) {
  // A set, because an option present both before and after the boot needs only one read.
  std::set<uint16_t> named;
  for (const auto *list : {&before, &after})
    for (const auto &v : *list) {
      if (v.name != u"BootOrder" || !SameGuid(v.guid, gEfiGlobalVariableGuid)) continue;
      // BootOrder is a list of 16-bit numbers, low byte first: 01 00 gives 0x0001. The bound i + 1
      // drops an odd last byte instead of reading past the end.
      for (size_t i = 0; i + 1 < v.data.size(); i += 2) named.insert(uint16_t(v.data[i] | v.data[i + 1] << 8));
    }
  // With 0001 and 0002 in the order before the boot and 0002 and 0003 after it, three options are
  // named and the floor starts at 1 + 3 + 2 = 6.
  size_t floor = 1 + named.size() + 2;
  for (const auto &[key, c] : store.CountersByVariable()) {
    // A variable that was only written adds nothing to a floor of reads.
    if (c.reads == 0) continue;
    const bool global = SameGuid(key.guid, gEfiGlobalVariableGuid);
    if (global && (key.name == u"BootOrder" || IsOptionName(key.name))) continue;
    // The backups are left out of the floor, so reading them counts against the drivers. The two
    // records are already in the starting value and must not be counted twice.
    if (!global && (IsBackupName(key.name) || key.name == u"QX_UefiBootOrder" || key.name == u"QX_LegacyBootOrder"))
      continue;
    ++floor;
  }
  return floor;
}

// BENCH_DETAIL set: each variable's reads and writes of the boot, on stderr.
void Detail(size_t boot, const testbed::VariableStore &store) {
  for (const auto &[key, c] : store.CountersByVariable()) {
    std::string name;
    for (char16_t ch : key.name) name += char(ch);
    std::fprintf(stderr, "boot %zu %-24s reads %3zu writes %3zu bytes %6zu\n", boot, name.c_str(), c.reads, c.writes,
                 c.bytes_written);
  }
}

// Plays all boots on one simulator and prints a line of figures for each. The exit status is 0
// even after a fault, which travels in the last figure of the line instead, so that the parent
// still gets the whole table.
int RunChild(const std::string &file) {
  bootsim::MachineDescription desc = bootsim::LoadMachine(file);
  bootsim::Simulator sim(desc, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  for (size_t b = 0; b < desc.scenario.boots.size(); ++b) {
    // The store as the boot starts: the events of the bench change devices only.
    std::vector<testbed::Variable> before = sim.Machine().Variables().All();
    bootsim::BootRecord rec = sim.Boot(desc.scenario.boots[b]);
    // Writes the counts so far to a dump file of its own and sets them back to zero, so each dump
    // holds one boot. It must run exactly once per boot, since the parent finds the file by boot
    // number. Outside valgrind it does nothing.
    CALLGRIND_DUMP_STATS;
    const testbed::VariableCounters &c = rec.report.variables;
    BootFigures f;
    f.reads = c.reads;
    f.floor = Floor(before, rec.store, sim.Machine().Variables());
    // Spawn sends a child's stderr to /dev/null, so this listing shows only when the program is
    // started by hand with --child and a machine file.
    if (std::getenv("BENCH_DETAIL") != nullptr) Detail(b, sim.Machine().Variables());
    f.writes = c.writes;
    f.unchanged = c.unchanged_writes;
    f.bytes = c.bytes_written;
    // The least that had to be written: the final size of each changed variable, once. A variable
    // that is gone after the boot adds no bytes.
    for (const auto &change : rec.changes)
      if (change.has_after) f.minimum += change.after.size();
    f.pool = rec.report.pool.total_allocations;
    f.clean = rec.faults.empty() && rec.report.pool.live_allocations == 0;
    // RunMachine reads these fields back by position, so both sides must change together. The flag
    // goes out as 1 or 0.
    std::printf("boot %zu %zu %zu %zu %zu %zu %zu %zu %d\n", b, f.reads, f.floor, f.writes, f.unchanged, f.bytes,
                f.minimum, f.pool, f.clean ? 1 : 0);
  }
  return 0;
}

// ---- the parent: machines, child runs, tables ----

struct Options {
  bool callgrind = true;
  bool quick = false;  // the smallest machine only (the smoke run)
  std::string self;
  std::string dir;
};

// The shell gives a non-zero status when the command is not found, so a missing valgrind and a
// failing one look the same here.
bool HaveValgrind() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

// Runs argv with stdout into `out`; the exit status.
int Spawn(const std::vector<std::string> &args, const std::string &out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Valgrind's own messages go to stderr and would otherwise mix with the table on the terminal.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  // The pointers borrow the strings in args, which outlive the spawn. The cast is there only
  // because the interface wants char *.
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The p variant searches PATH for a name without a slash, which is how "valgrind" is found.
  // Errors come back as the return value, not in errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit status and is reported as -1, so a crash counts as a
  // failed run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The instruction total of a callgrind dump ("totals:" or "summary:" line).
unsigned long long CallgrindTotal(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  unsigned long long total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10);
    if (line.rfind("summary:", 0) == 0) total = std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  return total;
}

bool RunMachine(const Options &o, const Shape &s, std::vector<BootFigures> *boots) {
  std::string unplugged;
  const Json m = GenerateMachine(s, &unplugged);
  char stem[64];
  std::snprintf(stem, sizeof stem, "%s/m%u-%u-%s", o.dir.c_str(), s.options, s.devices, s.legacy ? "leg" : "uefi");
  const std::string file = std::string(stem) + ".json", out = std::string(stem) + ".out",
                    cg = std::string(stem) + ".cg";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // child opens the file.
  std::ofstream(file) << m.dump(1);
  std::vector<std::string> args;
  // Counting starts switched off and is toggled on entering and leaving testbed_driver_code, so
  // the simulator's own work stays out of the figures.
  if (o.callgrind)
    args = {"valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=testbed_driver_code",
            "--callgrind-out-file=" + cg};
  args.push_back(o.self);
  args.push_back("--child");
  args.push_back(file);
  if (Spawn(args, out) != 0) {
    std::fprintf(stderr, "boot-bench: the run of %s failed (see %s)\n", file.c_str(), out.c_str());
    return false;
  }
  std::ifstream in(out);
  std::string word;
  size_t index = 0;
  int clean = 0;
  while (in >> word) {
    // Other words in the child's output are skipped, up to the next line of figures.
    if (word != "boot") continue;
    BootFigures f;
    in >> index >> f.reads >> f.floor >> f.writes >> f.unchanged >> f.bytes >> f.minimum >> f.pool >> clean;
    f.clean = clean != 0;
    // One dump per boot, numbered from 1.
    if (o.callgrind) f.instructions = CallgrindTotal(cg + "." + std::to_string(index + 1));
    boots->push_back(f);
  }
  // Exactly four boots or the machine counts as failed. main relies on this when it indexes
  // kBootNames and takes boots[1] as the steady boot.
  return boots->size() == 4;
}

// Nothing spent against a minimum of nothing is a perfect 1.00; something against nothing has no
// ratio and shows "-". 9 against 6 shows 1.50.
std::string Ratio(size_t a, size_t b) {
  if (b == 0) return a == 0 ? "1.00" : "-";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", double(a) / double(b));
  return buf;
}

std::string Instructions(const Options &o, unsigned long long n) {
  if (!o.callgrind) return "-";
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", n);
  return buf;
}

void Usage() {
  std::fprintf(stderr,
               "usage: boot-bench [--no-callgrind] [--quick] [--dir DIR]\n"
               "  Boots generated machines (6 to 100 options, 1 to 100 devices, legacy BIOS on and off)\n"
               "  first, steady, with a USB stick unplugged and plugged back, and prints per boot the\n"
               "  variable reads and their floor, writes, identical writes, bytes written and the minimum,\n"
               "  pool allocations and the instructions of the drivers' code (callgrind; --no-callgrind\n"
               "  or no valgrind on PATH: none). --quick: the smallest machine only. --dir: where the\n"
               "  machines and callgrind files go (default: a new directory under /tmp).\n");
}

}  // namespace

int main(int argc, char **argv) {
  // Child mode comes before the option loop, which would answer --child with the usage text.
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2]);
  Options o;
  o.self = argv[0];
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-callgrind") == 0) {
      o.callgrind = false;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      o.dir = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (o.callgrind && !HaveValgrind()) {
    std::fprintf(stderr, "boot-bench: no valgrind on PATH; instructions are not counted\n");
    o.callgrind = false;
  }
  if (o.dir.empty()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/boot-bench.XXXXXX";
    if (mkdtemp(templ) == nullptr) {
      std::perror("boot-bench: mkdtemp");
      return 1;
    }
    o.dir = templ;
  } else {
    // The answer is ignored, so a directory that exists already is simply used.
    mkdir(o.dir.c_str(), 0755);
  }
  // A name without a slash was found through PATH, while realpath would look for it in the current
  // directory. The link in /proc leads to the running binary either way.
  if (o.self.find('/') == std::string::npos) o.self = "/proc/self/exe";
  char resolved[4096];
  if (realpath(o.self.c_str(), resolved) != nullptr) o.self = resolved;

  std::vector<Shape> shapes;
  const unsigned sizes[][2] = {{6, 1}, {6, 6}, {25, 25}, {64, 25}, {64, 64}, {100, 25}, {100, 100}};
  for (const auto &size : sizes)
    for (bool legacy : {false, true}) shapes.push_back({size[0], size[1], legacy});
  // Keeps the first shape alone: 6 options, 1 device, no legacy BIOS.
  if (o.quick) shapes.resize(1);

  std::printf("%-16s %-6s %6s %6s %5s %6s %5s %7s %7s %5s %6s %12s\n", "machine", "boot", "reads", "floor", "x",
              "writes", "ident", "bytes", "minimum", "x", "pool", "instructions");
  std::map<std::pair<unsigned, unsigned>, unsigned long long> steady;  // legacy off
  bool all_ok = true;
  double worst_reads = 0, worst_bytes = 0;
  for (const Shape &s : shapes) {
    std::vector<BootFigures> boots;
    char name[32];
    std::snprintf(name, sizeof name, "%uo/%ud/%s", s.options, s.devices, s.legacy ? "legacy" : "uefi");
    if (!RunMachine(o, s, &boots)) {
      all_ok = false;
      // A failed machine gets no rows, but the others still run and the exit status becomes 1.
      continue;
    }
    for (size_t b = 0; b < boots.size(); ++b) {
      const BootFigures &f = boots[b];
      std::printf("%-16s %-6s %6zu %6zu %5s %6zu %5zu %7zu %7zu %5s %6zu %12s%s\n", name, kBootNames[b], f.reads,
                  f.floor, Ratio(f.reads, f.floor).c_str(), f.writes, f.unchanged, f.bytes, f.minimum,
                  Ratio(f.bytes, f.minimum).c_str(), f.pool, Instructions(o, f.instructions).c_str(),
                  f.clean ? "" : "  (fault or leak)");
      worst_reads = std::max(worst_reads, f.floor ? double(f.reads) / double(f.floor) : 0.0);
      // Boots that had nothing to write are left out, as they have no ratio to compare.
      if (f.minimum != 0) worst_bytes = std::max(worst_bytes, double(f.bytes) / double(f.minimum));
      all_ok = all_ok && f.clean;
    }
    if (!s.legacy) steady[{s.options, s.devices}] = boots[1].instructions;
  }

  // The last table: the goals.
  std::printf("\n%-28s %14s %10s\n", "goal", "measured", "target");
  std::printf("%-28s %14.2f %10s\n", "reads / floor (worst boot)", worst_reads, "<= 2");
  std::printf("%-28s %14.2f %10s\n", "bytes / minimum (worst)", worst_bytes, "<= 1.1");
  // Looked up with count first, since operator[] would insert a zero for a machine that failed or,
  // with --quick, was not run.
  if (o.callgrind && steady.count({64, 25}) && steady.count({25, 25}) && steady.count({100, 100})) {
    std::printf("%-28s %14llu %10s\n", "steady 64o/25d instructions", steady[{64, 25}], "< 3000000");
    // The lower bound of 1 keeps the division defined when no count was found for the smaller
    // machine.
    const double growth = double(steady[{100, 100}]) / double(std::max(1ull, steady[{25, 25}]));
    // What n log n growth predicts from 25 to 100: 460.5 / 80.5, about 5.72.
    const double nlogn = (100 * std::log(100.0)) / (25 * std::log(25.0));
    std::printf("%-28s %14.2f %10.2f\n", "steady growth 25 -> 100", growth, nlogn);
  }
  std::printf("machines and callgrind files: %s\n", o.dir.c_str());
  // Missed goals do not change the status; only failed runs and boots with a fault or leak do.
  return all_ok ? 0 : 1;
}
