// One simulated boot of a machine: the EFI system table, boot services and runtime
// services, filled with EFIAPI trampolines into the one live Firmware. Every service the
// testbed does not provide returns EFI_UNSUPPORTED and is recorded in the call log.
//
//   testbed::Firmware fw;                      // a boot of a private machine
//   EFI_SYSTEM_TABLE *st = fw.SystemTable();   // hand to driver code
//   fw.Run([&] { DriverCode(image, st); });    // false when the boot ended inside
//
// Driver code that may call ResetSystem (or hit a power cut or a hang) must be called
// through Run(): the boot then ends by leaving the driver code at once, as a real reset
// does, and Run() returns false. Nothing is thrown through driver code. A fault inside Run()
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, a stack overflow included) ends the boot the same way, as
// a crash, so that the machine can boot again; a fault outside Run() is the testbed's own and
// kills the process as usual.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_table.h"
#include "testbed/call_log.h"
#include "testbed/configuration_table.h"
#include "testbed/events.h"
#include "testbed/firmware_tables.h"
#include "testbed/hardware_model.h"
#include "testbed/image_loader.h"
#include "testbed/pool.h"
#include "testbed/protocol_database.h"
#include "testbed/variable_store.h"

namespace testbed {

class Machine;

enum class BootEndKind { None, Reset, PowerCut, Hang, Crash };

struct BootEnd {
  BootEndKind kind = BootEndKind::None;
  EFI_RESET_TYPE reset_type = EfiResetCold;  // for Reset
  EFI_STATUS reset_status = EFI_SUCCESS;
  std::vector<uint8_t> reset_data;
  std::string caller;  // whose code ended the boot
  // For Crash: the signal, the address it concerns (si_addr), the instruction that faulted and
  // where that lies: "<image>+0x<offset>" inside a loaded driver image, empty elsewhere.
  int signal = 0;
  uint64_t fault_address = 0;
  uint64_t instruction = 0;
  std::string where;
};
// "SIGSEGV at 0x0 (instruction BootOrderDxe+0x1a2b)": the crash in one line.
std::string DescribeCrash(const BootEnd &end);

// A driver image loaded into this boot.
struct LoadedDriver {
  std::unique_ptr<DriverImage> image;
  std::string entry_name;
  EFI_HANDLE handle = nullptr;  // image handle, with EFI_LOADED_IMAGE_PROTOCOL
  LoadedImageProtocol loaded_image{};
  bool started = false;
  bool returned = false;  // the entry returned (false when the boot ended inside it)
  EFI_STATUS status = EFI_NOT_STARTED;
};

struct ImageRun {
  std::string name;
  bool reached = true;  // false: the boot ended before this image's turn
  bool loaded = false;
  bool started = false;
  bool returned = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  std::string error;
};

struct BootReport {
  unsigned boot_number = 0;
  std::vector<ImageRun> images;
  BootEnd end;
  PoolStats pool;  // live_* is what was left allocated
  VariableCounters variables;
  std::vector<CallRecord> calls;
  size_t unsupported_calls = 0;
  size_t failed_calls = 0;
  size_t misuse = 0;
};

class Firmware {
 public:
  Firmware();  // a boot of a private, fresh machine
  explicit Firmware(Machine &machine);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The live instance that the trampolines reach; aborts when there is none.
  static Firmware &Live();
  static bool HasLive();

  EFI_SYSTEM_TABLE *SystemTable() { return &system_table_; }
  EFI_BOOT_SERVICES *BootServices() { return &boot_services_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &runtime_services_; }
  // The firmware core's own image handle (the agent of HandleProtocol).
  EFI_HANDLE CoreImageHandle() const { return core_image_; }

  Machine &GetMachine() { return *machine_; }
  Pool &Memory() { return pool_; }
  ProtocolDatabase &Protocols() { return protocols_; }
  EventSystem &Events() { return events_; }
  ConfigurationTables &Config() { return config_; }
  VariableStore &Variables();
  HardwareModel &Hardware();
  CallLog &Log() { return log_; }

  // The DXE services table's Dispatch. Default: nothing to dispatch (EFI_NOT_FOUND).
  std::function<EFI_STATUS()> dispatch;

  // Runs driver code (or code standing for it). Returns false when the boot ended inside.
  bool Run(const std::function<void()> &code, const std::string &caller = "host");
  // Calls a notify function as driver code, at the current TPL.
  bool RunNotify(EFI_EVENT_NOTIFY notify, EFI_EVENT event, void *context);
  bool BootEnded() const { return end_.kind != BootEndKind::None; }
  const BootEnd &End() const { return end_; }
  // Marks the boot ended (the first end counts). The driver code is left by the next
  // LeaveToDriver(), which every service calls before it returns.
  void EndBoot(BootEndKind kind, EFI_RESET_TYPE type = EfiResetCold, EFI_STATUS status = EFI_SUCCESS,
               const void *reset_data = nullptr, size_t reset_data_size = 0);
  // When the boot has ended inside Run(): leaves the driver code at once, back to the
  // innermost Run(), which returns false. Otherwise returns. EFIAPI functions of machine
  // models that drivers call must call it last, before returning into driver code, and
  // must hold no objects with destructors at that point.
  void LeaveToDriver();
  // Ends the boot as a crash (the fault handler of Run() calls it) and leaves the driver code.
  void CrashInDriver(int signal, uint64_t fault_address, uint64_t instruction);

  // Loads a private copy of a host driver image, attaches the hardware model and gives
  // it an image handle. Null (and a record) on failure.
  LoadedDriver *LoadDriver(const std::string &path, const std::string &entry, std::string *error = nullptr);
  // Calls the image's entry point; returns its status (EFI_ABORTED if the boot ended inside).
  EFI_STATUS StartDriver(LoadedDriver &driver);
  // Load and start; the status of the entry, or EFI_LOAD_ERROR.
  EFI_STATUS RunDriver(const std::string &path, const std::string &entry);
  const std::vector<std::unique_ptr<LoadedDriver>> &Drivers() const { return drivers_; }

  // Checks a service's TPL restriction; a violation is recorded as misuse.
  void CheckTpl(const char *service, EFI_TPL max_tpl);
  // Records a service result: errors go to the call log. Returns `status`.
  EFI_STATUS Result(const char *service, EFI_STATUS status, const std::string &detail = {});

  BootReport Report() const;

  uint64_t NextMonotonicCount() { return ++monotonic_count_; }
  // Recomputes the system table's CRC32 after a change of its fields.
  void UpdateSystemTableCrc();

 private:
  void Init();
  void BuildTables();

  std::unique_ptr<Machine> own_machine_;
  Machine *machine_;
  unsigned boot_number_ = 0;
  CallLog log_;
  Pool pool_;
  EventSystem events_;
  ProtocolDatabase protocols_;
  ConfigurationTables config_;
  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  DxeServicesTable dxe_services_{};
  LoadedImageProtocol core_loaded_image_{};
  EFI_HANDLE core_image_ = nullptr;
  std::vector<std::unique_ptr<LoadedDriver>> drivers_;
  std::vector<ImageRun> runs_;
  std::vector<size_t> run_index_;  // drivers_[k] reports in runs_[run_index_[k]]
  BootEnd end_;
  std::jmp_buf *guard_ = nullptr;  // innermost Run()
  uint64_t monotonic_count_ = 0;
};

}  // namespace testbed
