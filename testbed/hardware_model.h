// The machine's hardware as the drivers see it through HostHardwareOps: a simulated clock,
// the ACPI PM timer, the TSC, the interrupt flag, CMOS, other I/O ports and the physical
// memory the machine maps. Reading a device costs simulated time, so spin loops end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "platform/hardware.h"

namespace testbed {

struct PortDevice {
  std::function<UINT32(UINT16 port, unsigned width_bytes)> read;  // null: reads all ones
  std::function<void(UINT16 port, UINT8 value)> write;            // null: writes ignored
};

class HardwareModel {
 public:
  static constexpr uint64_t kPmTimerHz = 3579545;
  static constexpr UINT16 kDefaultPmTimerPort = 0x408;

  HardwareModel();
  HardwareModel(const HardwareModel &) = delete;
  HardwareModel &operator=(const HardwareModel &) = delete;

  // The table to place in a loaded image's gHostHardware (Context is this model).
  const HostHardwareOps *Ops() const { return &ops_; }

  // Power-on of a new boot: clock, TSC and PM timer restart at 0, interrupts enabled.
  // CMOS, memory regions and configuration are kept.
  void PowerOn();

  // Simulated time since power-on.
  uint64_t NowNs() const { return now_ns_; }
  // Time passing outside the drivers (no hang check).
  void AdvanceNs(uint64_t ns);
  // Time a driver spends (Stall): counts towards the hang limit.
  void Wait(uint64_t ns) { Tick(ns); }
  // Simulated time a port access (and a TSC read, and a spin hint) takes.
  void SetIoLatencyNs(uint64_t ns) { io_latency_ns_ = ns; }
  void SetTscReadNs(uint64_t ns) { tsc_read_ns_ = ns; }
  void SetSpinHintNs(uint64_t ns) { spin_hint_ns_ = ns; }
  // When the clock passes this limit during a boot the machine is deemed hung (0: never).
  void SetHangLimitNs(uint64_t ns) { hang_limit_ns_ = ns; }
  uint64_t HangLimitNs() const { return hang_limit_ns_; }
  // Called once when the hang limit is passed (the firmware ends the boot).
  std::function<void()> on_hang;

  // ACPI PM timer: 24 bits at 3,579,545 Hz, read as 32 bits at its port.
  void SetPmTimerPort(UINT16 port) { pm_port_ = port; }
  UINT16 PmTimerPort() const { return pm_port_; }
  // A stuck timer keeps returning the value it had when it stuck.
  void SetPmTimerStuck(bool stuck);
  UINT32 PmTimerValue() const;

  void SetTscFrequency(uint64_t hz) { tsc_hz_ = hz; }
  uint64_t TscFrequency() const { return tsc_hz_; }
  uint64_t Tsc() const;

  bool InterruptsEnabled() const { return interrupts_enabled_; }
  void SetInterruptsEnabled(bool on);
  // How often the interrupt flag went from enabled to disabled this boot.
  size_t InterruptDisables() const { return interrupt_disables_; }

  // CMOS: bank 0 behind ports 0x70/0x71, bank 1 (extended) behind 0x72/0x73; 256 bytes
  // each, the index port latching all 8 bits. Kept across boots like battery-backed CMOS.
  std::array<uint8_t, 256> &CmosBank(int bank) { return cmos_[bank & 1]; }
  uint8_t Cmos(int bank, uint8_t index) const { return cmos_[bank & 1][index]; }
  void SetCmos(int bank, uint8_t index, uint8_t value) { cmos_[bank & 1][index] = value; }

  // Other devices on ports; a mapped port overrides the built-in ones.
  void MapPort(UINT16 port, PortDevice device) { ports_[port] = std::move(device); }
  void UnmapPort(UINT16 port) { ports_.erase(port); }

  // Port access as a driver does it (advances the clock by the I/O latency).
  UINT8 IoRead8(UINT16 port);
  void IoWrite8(UINT16 port, UINT8 value);
  UINT32 IoRead32(UINT16 port);
  UINT64 ReadTsc();
  void SpinHint();
  size_t UnmappedPortAccesses() const { return unmapped_accesses_; }

  // Physical memory the machine maps, zero-filled; returns the region's bytes to fill.
  std::span<uint8_t> MapMemory(EFI_PHYSICAL_ADDRESS base, size_t length);
  void UnmapMemory(EFI_PHYSICAL_ADDRESS base) { memory_.erase(base); }
  // Pointer to [address, address + length) when one region holds it all, else null.
  const void *PhysicalToPointer(EFI_PHYSICAL_ADDRESS address, UINTN length) const;

 private:
  UINT32 ReadPort(UINT16 port, unsigned width);
  void Tick(uint64_t ns);

  HostHardwareOps ops_;
  uint64_t now_ns_ = 0;
  uint64_t io_latency_ns_ = 1000;
  uint64_t tsc_read_ns_ = 20;
  uint64_t spin_hint_ns_ = 100;
  uint64_t hang_limit_ns_ = 10ULL * 1000 * 1000 * 1000;
  bool hang_reported_ = false;
  UINT16 pm_port_ = kDefaultPmTimerPort;
  bool pm_stuck_ = false;
  UINT32 pm_stuck_value_ = 0;
  uint64_t tsc_hz_ = 2'400'000'000ULL;
  bool interrupts_enabled_ = true;
  size_t interrupt_disables_ = 0;
  std::array<std::array<uint8_t, 256>, 2> cmos_{};
  std::array<uint8_t, 2> cmos_index_{};
  std::map<UINT16, PortDevice> ports_;
  size_t unmapped_accesses_ = 0;
  std::map<EFI_PHYSICAL_ADDRESS, std::vector<uint8_t>> memory_;
};

}  // namespace testbed
