/*
 * Simulates one boot from table setup to the final report. Init makes this instance the live one,
 * fills the service tables and installs the core's image handle; LoadDriver maps an image and
 * StartDriver calls its entry through Run. Run stores a jump target in guard_ before it enters
 * driver code. When something ends the boot, EndBoot keeps the reason, and LeaveToDriver or
 * CrashInDriver jumps to the innermost Run, which returns false. Nested Runs are left one after
 * another, as the services between them call LeaveToDriver in turn.
 */
#include "testbed/firmware.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ucontext.h>

#include "testbed/machine.h"
#include "testbed/service_tables.h"

namespace testbed {

namespace {

Firmware *g_live = nullptr;

constexpr CHAR16 kFirmwareVendor[] = u"Host testbed";

// ---- faults inside Run() ----
// The handlers are in place only while the outermost Run() is; they run on a stack of their
// own so that a driver's stack overflow can be caught too.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr size_t kFaultStackSize = 256 * 1024;
alignas(64) unsigned char g_fault_stack[kFaultStackSize];

struct SavedFaultHandlers {
  struct sigaction actions[kFaultSignalCount];
  stack_t stack;
};

// CrashInDriver leaves by longjmp while a Run is active and comes back only when guard_ is null.
// The signal is then raised again with its default action, which ends the process. On other
// processors than x86-64 the instruction address stays 0.
void OnFaultInRun(int signal, siginfo_t *info, void *context) {
  uint64_t instruction = 0;
#if defined(__x86_64__)
  instruction = static_cast<uint64_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
#endif
  if (Firmware::HasLive()) {
    Firmware::Live().CrashInDriver(signal, reinterpret_cast<uint64_t>(info->si_addr), instruction);
  }
  // Not inside a boot after all: the default action.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallFaultHandlers(SavedFaultHandlers &saved) {
  stack_t stack{};
  stack.ss_sp = g_fault_stack;
  stack.ss_size = sizeof g_fault_stack;
  // Comes before the handlers are set, since SA_ONSTACK needs a registered stack: after a stack
  // overflow there is no room left on the ordinary one.
  sigaltstack(&stack, &saved.stack);
  struct sigaction action {};
  action.sa_sigaction = OnFaultInRun;
  // NODEFER: the handler leaves by longjmp, which would otherwise keep the signal blocked.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &saved.actions[i]);
}

void RestoreFaultHandlers(const SavedFaultHandlers &saved) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &saved.actions[i], nullptr);
  sigaltstack(&saved.stack, nullptr);
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

}  // namespace

std::string DescribeCrash(const BootEnd &end) {
  char text[160];
  std::snprintf(text, sizeof text, "%s at 0x%llx (instruction %s)", SignalName(end.signal),
                static_cast<unsigned long long>(end.fault_address),
                end.where.empty() ? "outside the driver images" : end.where.c_str());
  return text;
}

Firmware &Firmware::Live() {
  if (!g_live) {
    std::fprintf(stderr, "testbed: a firmware service was called with no live Firmware\n");
    std::abort();
  }
  return *g_live;
}

bool Firmware::HasLive() { return g_live != nullptr; }

// Members are built in declaration order, so own_machine_ exists by the time machine_ takes its
// pointer.
Firmware::Firmware()
    : own_machine_(std::make_unique<Machine>()),
      machine_(own_machine_.get()),
      pool_(log_),
      events_(*this),
      protocols_(*this),
      config_(*this) {
  Init();
}

Firmware::Firmware(Machine &machine) : machine_(&machine), pool_(log_), events_(*this), protocols_(*this), config_(*this) {
  Init();
}

void Firmware::Init() {
  if (g_live) {
    std::fprintf(stderr, "testbed: only one Firmware may be live at a time\n");
    std::abort();
  }
  g_live = this;
  boot_number_ = machine_->BeginBoot();
  BuildTables();
  // The hook records the end and then jumps out, so inside a Run nothing returns to the hanging
  // driver. With no Run active, LeaveToDriver simply returns.
  Hardware().on_hang = [this] {
    EndBoot(BootEndKind::Hang);
    LeaveToDriver();
  };

  // The core's own image handle: the agent of HandleProtocol, the parent of driver images.
  core_loaded_image_.Revision = kLoadedImageRevision;
  core_loaded_image_.SystemTable = &system_table_;
  core_loaded_image_.ImageCodeType = EfiBootServicesCode;
  core_loaded_image_.ImageDataType = EfiBootServicesData;
  // core_image_ is still null, which asks for a new handle. LoadDriver uses that handle as
  // ParentHandle, so this has to happen before any driver is loaded.
  protocols_.InstallProtocolInterface(&core_image_, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                      &core_loaded_image_);

  FillDxeServices(dxe_services_);
  config_.Install(&kDxeServicesTableGuid, &dxe_services_);
}

void Firmware::BuildTables() {
  FillBootServices(boot_services_);
  FillRuntimeServices(runtime_services_);
  system_table_ = EFI_SYSTEM_TABLE{};
  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // UEFI keeps the major version in the upper 16 bits and writes a minor version of 7 as 70, so
  // 2.7 becomes 2 << 16 | 70, or 0x00020046.
  system_table_.Hdr.Revision = (2u << 16) | 70u;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  system_table_.FirmwareRevision = 0x00010000;
  system_table_.RuntimeServices = &runtime_services_;
  system_table_.BootServices = &boot_services_;
  UpdateSystemTableCrc();
}

void Firmware::UpdateSystemTableCrc() { SealTableHeader(system_table_.Hdr); }

Firmware::~Firmware() {
  // A machine passed in by the caller outlives this boot, and the hook holds the address of this
  // instance.
  Hardware().on_hang = nullptr;
  drivers_.clear();  // unmaps the images
  pool_.ReleaseAll();
  g_live = nullptr;
}

VariableStore &Firmware::Variables() { return machine_->Variables(); }
HardwareModel &Firmware::Hardware() { return machine_->Hardware(); }

// ---- leaving driver code ----

namespace {
// Driver code that no other driver code encloses runs through this one function, so that a
// profiler can count the drivers' own work alone (`valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect=testbed_driver_code`): it never nests.
int g_driver_depth = 0;
}  // namespace

extern "C" __attribute__((noinline)) void testbed_driver_code(const std::function<void()> *code) { (*code)(); }

bool Firmware::Run(const std::function<void()> &code, const std::string &caller) {
  if (BootEnded()) return false;
  std::jmp_buf here;
  std::jmp_buf *const outer = guard_;
  const std::string outer_caller = log_.Caller();
  const bool outermost = outer == nullptr;
  // Only the outermost Run() installs and restores the handlers.
  static SavedFaultHandlers saved;
  if (outermost) InstallFaultHandlers(saved);
  guard_ = &here;
  log_.SetCaller(caller);
  // Only driver frames (and trampolines holding nothing to destroy) lie between here and
  // the longjmp of an ended boot, so skipping them leaks nothing of the testbed's. A fault
  // may come from a testbed service the driver called; what that service held is lost.
  volatile bool returned = false;
  bool driver = false;
  // Code counts as a driver's when the caller name equals the name of a loaded image. A notify
  // function run from inside a driver finds g_driver_depth at 1 and is called directly, so
  // testbed_driver_code is not entered twice.
  for (const auto &d : drivers_) driver = driver || d->image->Name() == caller;
  const bool outermost_driver = driver && g_driver_depth == 0;
  if (outermost_driver) ++g_driver_depth;
  // setjmp returns 0 on the first pass and 1 when LeaveToDriver or CrashInDriver jumps here. The
  // second pass skips the call, leaves returned false and falls into the same cleanup as a normal
  // return.
  if (setjmp(here) == 0) {
    if (outermost_driver)
      testbed_driver_code(&code);
    else
      code();
    returned = true;
  }
  if (outermost_driver) --g_driver_depth;
  // The enclosing Run becomes the jump target again. If the boot ended in a nested Run, say in a
  // notify function under SignalEvent, the next LeaveToDriver goes on to leave the driver that
  // made the call.
  guard_ = outer;
  log_.SetCaller(outer_caller);
  if (outermost) RestoreFaultHandlers(saved);
  return returned;
}

bool Firmware::RunNotify(EFI_EVENT_NOTIFY notify, EFI_EVENT event, void *context) {
  // The function's address decides whose code it is; one outside the loaded images is charged to
  // "host".
  std::string caller = "host";
  for (const auto &d : drivers_)
    if (d->image->Contains(reinterpret_cast<const void *>(notify))) caller = d->image->Name();
  return Run([&] { notify(event, context); }, caller);
}

void Firmware::EndBoot(BootEndKind kind, EFI_RESET_TYPE type, EFI_STATUS status, const void *reset_data,
                       size_t reset_data_size) {
  if (BootEnded()) return;
  end_.kind = kind;
  end_.reset_type = type;
  end_.reset_status = status;
  if (reset_data && reset_data_size) {
    const auto *bytes = static_cast<const uint8_t *>(reset_data);
    end_.reset_data.assign(bytes, bytes + reset_data_size);
  }
  end_.caller = log_.Caller();
}

void Firmware::LeaveToDriver() {
  if (BootEnded() && guard_) std::longjmp(*guard_, 1);
}

void Firmware::CrashInDriver(int signal, uint64_t fault_address, uint64_t instruction) {
  if (!guard_) return;
  // A fault that comes after the boot has ended, but before the driver was left, keeps the first
  // reason and still jumps out.
  if (!BootEnded()) {
    EndBoot(BootEndKind::Crash);
    end_.signal = signal;
    end_.fault_address = fault_address;
    end_.instruction = instruction;
    // The offset counts from the image's base: base 0x7f0000 and instruction 0x7f1a2b give
    // "+0x1a2b" after the image name.
    for (const auto &d : drivers_) {
      if (!d->image->Contains(reinterpret_cast<const void *>(instruction))) continue;
      char where[64];
      std::snprintf(where, sizeof where, "+0x%llx",
                    static_cast<unsigned long long>(instruction - reinterpret_cast<uint64_t>(d->image->Base())));
      end_.where = d->image->Name() + where;
    }
  }
  std::longjmp(*guard_, 1);
}

// ---- images ----

LoadedDriver *Firmware::LoadDriver(const std::string &path, const std::string &entry, std::string *error) {
  std::string why;
  auto image = DriverImage::Load(path, &why);
  ImageRun run;
  run.name = ImageName(path);
  if (image && !image->Entry(entry.c_str())) why = "no entry point " + entry + " in " + path;
  if (!image || !why.empty()) {
    run.error = why;
    runs_.push_back(run);
    log_.Record(CallKind::Failed, "LoadImage", EFI_LOAD_ERROR, why);
    if (error) *error = why;
    return nullptr;
  }
  // An image without the slot is noted in the log but still loads.
  if (const HostHardwareOps **slot = image->HardwareSlot())
    *slot = Hardware().Ops();
  else
    log_.Record(CallKind::Failed, "LoadImage", EFI_SUCCESS, run.name + " has no " HOST_HARDWARE_SYMBOL);

  // Allocated on its own, so that the address of loaded_image given to the protocol database, and
  // the pointer returned, stay valid while drivers_ grows.
  auto driver = std::make_unique<LoadedDriver>();
  driver->entry_name = entry;
  driver->loaded_image.Revision = kLoadedImageRevision;
  driver->loaded_image.ParentHandle = core_image_;
  driver->loaded_image.SystemTable = &system_table_;
  driver->loaded_image.ImageBase = image->Base();
  driver->loaded_image.ImageSize = image->Size();
  driver->loaded_image.ImageCodeType = EfiBootServicesCode;
  driver->loaded_image.ImageDataType = EfiBootServicesData;
  driver->image = std::move(image);
  protocols_.InstallProtocolInterface(&driver->handle, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                      &driver->loaded_image);
  run.loaded = true;
  runs_.push_back(run);
  // Failed loads take an entry in runs_ but none in drivers_, so positions drift apart: after one
  // failure, the first loaded driver is drivers_[0], its report is runs_[1], and run_index_[0] is
  // 1.
  run_index_.push_back(runs_.size() - 1);
  drivers_.push_back(std::move(driver));
  return drivers_.back().get();
}

EFI_STATUS Firmware::StartDriver(LoadedDriver &driver) {
  size_t index = 0;
  while (index < drivers_.size() && drivers_[index].get() != &driver) ++index;
  // Refuses a driver that this instance did not load, and a second start of the same one.
  if (index == drivers_.size() || driver.started) return EFI_INVALID_PARAMETER;
  ImageRun &run = runs_[run_index_[index]];
  if (BootEnded()) {
    run.error = "the boot ended before it started";
    return EFI_NOT_STARTED;
  }
  EFI_IMAGE_ENTRY_POINT entry = driver.image->Entry(driver.entry_name.c_str());
  // Set before the call, because an entry that never returns must still count as started.
  driver.started = run.started = true;
  EFI_HANDLE handle = driver.handle;
  LoadedDriver *target = &driver;
  bool returned = Run([&] { target->status = entry(handle, &system_table_); }, driver.image->Name());
  driver.returned = run.returned = returned;
  if (!returned) {
    // The jump skipped the assignment inside the lambda, so the status is supplied here.
    driver.status = EFI_ABORTED;
    run.error = "the boot ended inside its entry point";
  } else if (EFI_ERROR(driver.status)) {
    // A driver whose entry fails is unloaded; its code stays mapped so that a stray
    // callback cannot crash the host, but its image handle goes.
    log_.Record(CallKind::Failed, "StartImage", driver.status, driver.image->Name() + " entry failed; unloaded");
    protocols_.UninstallProtocolInterface(driver.handle, &kLoadedImageProtocolGuid, &driver.loaded_image);
  }
  run.status = driver.status;
  return driver.status;
}

EFI_STATUS Firmware::RunDriver(const std::string &path, const std::string &entry) {
  LoadedDriver *driver = LoadDriver(path, entry);
  return driver ? StartDriver(*driver) : EFI_LOAD_ERROR;
}

// ---- bookkeeping ----

void Firmware::CheckTpl(const char *service, EFI_TPL max_tpl) {
  EFI_TPL tpl = events_.CurrentTpl();
  // The violation is only recorded, and the service carries on. TPL 16 passes a limit of 16 but is
  // recorded against a limit of 8.
  if (tpl > max_tpl)
    log_.Record(CallKind::Misuse, service, EFI_SUCCESS,
                "called at TPL " + std::to_string(tpl) + ", above its limit " + std::to_string(max_tpl));
}

EFI_STATUS Firmware::Result(const char *service, EFI_STATUS status, const std::string &detail) {
  if (EFI_ERROR(status)) log_.Record(CallKind::Failed, service, status, detail);
  return status;
}

BootReport Firmware::Report() const {
  // Holds copies, so the report can outlive this instance. It has to be taken before the
  // destructor runs, which releases the pool and with it the evidence of what was left allocated.
  BootReport r;
  r.boot_number = boot_number_;
  r.images = runs_;
  r.end = end_;
  r.pool = pool_.Stats();
  r.variables = machine_->Variables().Counters();
  r.calls = log_.Records();
  r.unsupported_calls = log_.Count(CallKind::Unsupported);
  r.failed_calls = log_.Count(CallKind::Failed);
  r.misuse = log_.Count(CallKind::Misuse);
  return r;
}

}  // namespace testbed
