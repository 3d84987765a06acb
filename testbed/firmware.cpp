#include "testbed/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testbed/machine.h"
#include "testbed/service_tables.h"

namespace testbed {

namespace {

Firmware *g_live = nullptr;

constexpr CHAR16 kFirmwareVendor[] = u"Host testbed";

}  // namespace

Firmware &Firmware::Live() {
  if (!g_live) {
    std::fprintf(stderr, "testbed: a firmware service was called with no live Firmware\n");
    std::abort();
  }
  return *g_live;
}

bool Firmware::HasLive() { return g_live != nullptr; }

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
  Hardware().on_hang = [this] {
    EndBoot(BootEndKind::Hang);
    LeaveToDriver();
  };

  // The core's own image handle: the agent of HandleProtocol, the parent of driver images.
  core_loaded_image_.Revision = kLoadedImageRevision;
  core_loaded_image_.SystemTable = &system_table_;
  core_loaded_image_.ImageCodeType = EfiBootServicesCode;
  core_loaded_image_.ImageDataType = EfiBootServicesData;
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
  Hardware().on_hang = nullptr;
  drivers_.clear();  // unmaps the images
  pool_.ReleaseAll();
  g_live = nullptr;
}

VariableStore &Firmware::Variables() { return machine_->Variables(); }
HardwareModel &Firmware::Hardware() { return machine_->Hardware(); }

// ---- leaving driver code ----

bool Firmware::Run(const std::function<void()> &code, const std::string &caller) {
  if (BootEnded()) return false;
  std::jmp_buf here;
  std::jmp_buf *const outer = guard_;
  const std::string outer_caller = log_.Caller();
  guard_ = &here;
  log_.SetCaller(caller);
  // Only driver frames (and trampolines holding nothing to destroy) lie between here and
  // the longjmp of an ended boot, so skipping them leaks nothing of the testbed's.
  if (setjmp(here) == 0) {
    code();
    guard_ = outer;
    log_.SetCaller(outer_caller);
    return true;
  }
  guard_ = outer;
  log_.SetCaller(outer_caller);
  return false;
}

bool Firmware::RunNotify(EFI_EVENT_NOTIFY notify, EFI_EVENT event, void *context) {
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

// ---- images ----

LoadedDriver *Firmware::LoadDriver(const std::string &path, const std::string &entry, std::string *error) {
  std::string why;
  auto image = DriverImage::Load(path, &why);
  ImageRun run;
  run.name = image ? image->Name() : path.substr(path.find_last_of('/') + 1);
  if (image && !image->Entry(entry.c_str())) why = "no entry point " + entry + " in " + path;
  if (!image || !why.empty()) {
    run.error = why;
    runs_.push_back(run);
    log_.Record(CallKind::Failed, "LoadImage", EFI_LOAD_ERROR, why);
    if (error) *error = why;
    return nullptr;
  }
  if (const HostHardwareOps **slot = image->HardwareSlot())
    *slot = Hardware().Ops();
  else
    log_.Record(CallKind::Failed, "LoadImage", EFI_SUCCESS, run.name + " has no " HOST_HARDWARE_SYMBOL);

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
  run_index_.push_back(runs_.size() - 1);
  drivers_.push_back(std::move(driver));
  return drivers_.back().get();
}

EFI_STATUS Firmware::StartDriver(LoadedDriver &driver) {
  size_t index = 0;
  while (index < drivers_.size() && drivers_[index].get() != &driver) ++index;
  if (index == drivers_.size() || driver.started) return EFI_INVALID_PARAMETER;
  ImageRun &run = runs_[run_index_[index]];
  if (BootEnded()) {
    run.error = "the boot ended before it started";
    return EFI_NOT_STARTED;
  }
  EFI_IMAGE_ENTRY_POINT entry = driver.image->Entry(driver.entry_name.c_str());
  driver.started = run.started = true;
  EFI_HANDLE handle = driver.handle;
  LoadedDriver *target = &driver;
  bool returned = Run([&] { target->status = entry(handle, &system_table_); }, driver.image->Name());
  driver.returned = run.returned = returned;
  if (!returned) {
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
  if (tpl > max_tpl)
    log_.Record(CallKind::Misuse, service, EFI_SUCCESS,
                "called at TPL " + std::to_string(tpl) + ", above its limit " + std::to_string(max_tpl));
}

EFI_STATUS Firmware::Result(const char *service, EFI_STATUS status, const std::string &detail) {
  if (EFI_ERROR(status)) log_.Record(CallKind::Failed, service, status, detail);
  return status;
}

BootReport Firmware::Report() const {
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
