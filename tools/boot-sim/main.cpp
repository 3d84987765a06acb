// The boot simulator: boots both host driver images on a machine, boot after boot, and
// prints what each boot did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testbed/testbed.h"

namespace {

struct Options {
  unsigned boots = 1;
  std::string store;  // persisted variable store, loaded before and saved after
  std::string boot_order_image = BOOT_ORDER_DXE_IMAGE;
  std::string smbios_image = SMBIOS_OEM_DXE_IMAGE;
};

void Usage(FILE *out) {
  std::fprintf(out,
               "usage: boot-sim [--boots N] [--store FILE] [--boot-order-image SO] [--smbios-image SO]\n"
               "  Boots BootOrderDxe and SmbiosOemDxe on the default machine N times (default 1)\n"
               "  and prints, per boot, the images started, how the boot ended, the pool left\n"
               "  allocated, variable traffic and the variables in the store.\n");
}

bool ParseUnsigned(const char *text, unsigned *value) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || v == 0 || v > 10000) return false;
  *value = static_cast<unsigned>(v);
  return true;
}

std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string GuidText(const EFI_GUID &g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

const char *EndText(const testbed::BootEnd &end) {
  switch (end.kind) {
    case testbed::BootEndKind::None: return "reached the end of the driver phase";
    case testbed::BootEndKind::Reset: return "reset";
    case testbed::BootEndKind::PowerCut: return "power cut";
    case testbed::BootEndKind::Hang: return "hung (step limit)";
  }
  return "?";
}

void PrintVariables(testbed::VariableStore &store) {
  std::printf("  variables in the store:\n");
  auto all = store.All();
  if (all.empty()) std::printf("    (none)\n");
  for (const auto &v : all) {
    std::printf("    %-32s %s attr %u, %zu bytes:", Narrow(v.name).c_str(), GuidText(v.guid).c_str(), v.attributes,
                v.data.size());
    size_t shown = v.data.size() < 24 ? v.data.size() : 24;
    for (size_t i = 0; i < shown; ++i) std::printf(" %02X", v.data[i]);
    std::printf("%s\n", shown < v.data.size() ? " ..." : "");
  }
}

// Returns false when the boot shows a fault the user must see in the exit status.
bool PrintBoot(testbed::Machine &machine, const testbed::BootReport &r) {
  bool ok = true;
  std::printf("== boot %u ==\n", r.boot_number);
  for (const auto &img : r.images) {
    std::printf("  %-16s %s", img.name.c_str(), img.loaded ? "loaded" : "not loaded");
    if (img.started) {
      if (img.returned)
        std::printf(", entry returned 0x%llX", static_cast<unsigned long long>(img.status));
      else
        std::printf(", entry did not return (boot ended inside)");
    }
    if (!img.error.empty()) std::printf(" (%s)", img.error.c_str());
    std::printf("\n");
    if (!img.loaded) ok = false;
  }
  std::printf("  end: %s", EndText(r.end));
  if (r.end.kind == testbed::BootEndKind::Reset && !r.end.caller.empty()) std::printf(" by %s", r.end.caller.c_str());
  std::printf("\n");
  if (r.end.kind == testbed::BootEndKind::Hang) ok = false;
  std::printf("  pool: %zu allocations made, %zu left allocated (%zu bytes)", r.pool.total_allocations,
              r.pool.live_allocations, r.pool.live_bytes);
  if (r.pool.double_frees || r.pool.foreign_frees)
    std::printf(", %zu double frees, %zu foreign frees", r.pool.double_frees, r.pool.foreign_frees);
  std::printf("\n");
  std::printf("  variables: %zu reads, %zu writes (%zu unchanged), %zu deletes, %zu refused\n", r.variables.reads,
              r.variables.writes, r.variables.unchanged_writes, r.variables.deletes, r.variables.failed_writes);
  std::printf("  firmware calls: %zu failed, %zu unsupported, %zu misuse\n", r.failed_calls, r.unsupported_calls,
              r.misuse);
  PrintVariables(machine.Variables());
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "boot-sim: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--boots") {
      if (!ParseUnsigned(value("--boots"), &opt.boots)) {
        std::fprintf(stderr, "boot-sim: --boots expects a number from 1 to 10000\n");
        return 2;
      }
    } else if (a == "--store") {
      opt.store = value("--store");
    } else if (a == "--boot-order-image") {
      opt.boot_order_image = value("--boot-order-image");
    } else if (a == "--smbios-image") {
      opt.smbios_image = value("--smbios-image");
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "boot-sim: unknown argument %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }

  testbed::Machine machine;
  if (!opt.store.empty()) {
    FILE *probe = std::fopen(opt.store.c_str(), "rb");
    if (probe) {
      std::fclose(probe);
      std::string error;
      if (!machine.Variables().LoadFile(opt.store, &error)) {
        std::fprintf(stderr, "boot-sim: cannot read the store %s: %s\n", opt.store.c_str(), error.c_str());
        return 2;
      }
    }
  }

  testbed::BootPlan plan;
  plan.drivers = {{opt.boot_order_image, "BootOrderDriverEntry"}, {opt.smbios_image, "SmbiosOemDriverEntry"}};

  bool ok = true;
  for (unsigned boot = 0; boot < opt.boots; ++boot) {
    testbed::BootReport report = machine.Boot(plan);
    ok = PrintBoot(machine, report) && ok;
  }

  if (!opt.store.empty()) {
    std::string error;
    if (!machine.Variables().SaveFile(opt.store, &error)) {
      std::fprintf(stderr, "boot-sim: cannot write the store %s: %s\n", opt.store.c_str(), error.c_str());
      return 2;
    }
  }
  return ok ? 0 : 1;
}
