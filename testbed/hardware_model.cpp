/*
 * Models the machine on one nanosecond clock, now_ns_, from which the PM timer and TSC values are
 * computed on demand instead of being counted. Driver calls enter through the Op functions in
 * ops_, which cast the context pointer back to the model. A port or TSC access does its work first
 * and then charges its cost through Tick, which also checks the hang limit. Ports resolve to a
 * mapped device first and then to the built-in timer and CMOS.
 */
#include "testbed/hardware_model.h"

namespace testbed {

namespace {

constexpr UINT16 kCmosIndex0 = 0x70, kCmosData0 = 0x71, kCmosIndex1 = 0x72, kCmosData1 = 0x73;

HardwareModel &Model(void *context) { return *static_cast<HardwareModel *>(context); }

// The host back end calls these with the host ABI.
UINT8 OpIoRead8(void *c, UINT16 port) { return Model(c).IoRead8(port); }
void OpIoWrite8(void *c, UINT16 port, UINT8 value) { Model(c).IoWrite8(port, value); }
UINT32 OpIoRead32(void *c, UINT16 port) { return Model(c).IoRead32(port); }
UINT64 OpReadTsc(void *c) { return Model(c).ReadTsc(); }
BOOLEAN OpGetInterrupts(void *c) { return Model(c).InterruptsEnabled() ? TRUE : FALSE; }
void OpSetInterrupts(void *c, BOOLEAN on) { Model(c).SetInterruptsEnabled(on != 0); }
void OpSpinHint(void *c) { Model(c).SpinHint(); }
const void *OpPhysicalToPointer(void *c, EFI_PHYSICAL_ADDRESS address, UINTN length) {
  return Model(c).PhysicalToPointer(address, length);
}

// ticks = floor(ns * hz / 1e9) without overflowing for long boots.
uint64_t Scale(uint64_t ns, uint64_t hz) {
  // At 2.4 GHz a 64-bit product would wrap after about 7.7 s of simulated time, hence the 128-bit
  // step.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * hz) / 1'000'000'000u);
}

}  // namespace

// The table holds this model's address, so a copied model would carry a table still pointing at
// the first one.
HardwareModel::HardwareModel() {
  ops_ = HostHardwareOps{this,       OpIoRead8,       OpIoWrite8, OpIoRead32,         OpReadTsc,
                         OpGetInterrupts, OpSetInterrupts, OpSpinHint, OpPhysicalToPointer};
}

// pm_stuck_ survives, so a timer stuck before power-on stays stuck in the new boot and reads 0.
void HardwareModel::PowerOn() {
  now_ns_ = 0;
  hang_reported_ = false;
  pm_stuck_value_ = 0;
  interrupts_enabled_ = true;
  interrupt_disables_ = 0;
  cmos_index_ = {};
  unmapped_accesses_ = 0;
}

void HardwareModel::AdvanceNs(uint64_t ns) { now_ns_ += ns; }

void HardwareModel::Tick(uint64_t ns) {
  now_ns_ += ns;
  if (hang_limit_ns_ && now_ns_ > hang_limit_ns_ && !hang_reported_) {
    // Set before the callback, which may not return or may itself spend time here; either way it
    // runs once per boot.
    hang_reported_ = true;
    if (on_hang) on_hang();  // may leave the driver code for good
  }
}

void HardwareModel::SetPmTimerStuck(bool stuck) {
  // Sampled while pm_stuck_ is still false, so this is the live count. Sticking an already stuck
  // timer keeps the first value.
  if (stuck && !pm_stuck_) pm_stuck_value_ = PmTimerValue();
  pm_stuck_ = stuck;
}

UINT32 HardwareModel::PmTimerValue() const {
  if (pm_stuck_) return pm_stuck_value_;
  // 1 ms gives 3579 ticks; the 24-bit count wraps about every 4.7 s.
  return static_cast<UINT32>(Scale(now_ns_, kPmTimerHz) & 0xFFFFFF);
}

uint64_t HardwareModel::Tsc() const { return Scale(now_ns_, tsc_hz_); }

void HardwareModel::SetInterruptsEnabled(bool on) {
  if (interrupts_enabled_ && !on) ++interrupt_disables_;
  interrupts_enabled_ = on;
}

UINT32 HardwareModel::ReadPort(UINT16 port, unsigned width) {
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined; width 1 gives
  // 0xFF.
  UINT32 ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  auto mapped = ports_.find(port);
  if (mapped != ports_.end()) return mapped->second.read ? mapped->second.read(port, width) & ones : ones;
  if (port == pm_port_) return PmTimerValue() & ones;
  switch (port) {
    case kCmosIndex0: return cmos_index_[0];
    case kCmosIndex1: return cmos_index_[1];
    case kCmosData0: return cmos_[0][cmos_index_[0]];
    case kCmosData1: return cmos_[1][cmos_index_[1]];
    default:
      ++unmapped_accesses_;
      return ones;  // nothing drives the bus
  }
}

UINT8 HardwareModel::IoRead8(UINT16 port) {
  UINT8 v = static_cast<UINT8>(ReadPort(port, 1));
  Tick(io_latency_ns_);
  return v;
}

UINT32 HardwareModel::IoRead32(UINT16 port) {
  UINT32 v = ReadPort(port, 4);
  Tick(io_latency_ns_);
  return v;
}

void HardwareModel::IoWrite8(UINT16 port, UINT8 value) {
  auto mapped = ports_.find(port);
  if (mapped != ports_.end()) {
    if (mapped->second.write) mapped->second.write(port, value);
  } else {
    switch (port) {
      case kCmosIndex0: cmos_index_[0] = value; break;
      case kCmosIndex1: cmos_index_[1] = value; break;
      case kCmosData0: cmos_[0][cmos_index_[0]] = value; break;
      case kCmosData1: cmos_[1][cmos_index_[1]] = value; break;
      default: ++unmapped_accesses_; break;
    }
  }
  Tick(io_latency_ns_);
}

UINT64 HardwareModel::ReadTsc() {
  UINT64 v = Tsc();
  Tick(tsc_read_ns_);
  return v;
}

void HardwareModel::SpinHint() { Tick(spin_hint_ns_); }

std::span<uint8_t> HardwareModel::MapMemory(EFI_PHYSICAL_ADDRESS base, size_t length) {
  auto &bytes = memory_[base];
  bytes.assign(length, 0);
  return bytes;
}

const void *HardwareModel::PhysicalToPointer(EFI_PHYSICAL_ADDRESS address, UINTN length) const {
  auto it = memory_.upper_bound(address);
  if (it == memory_.begin()) return nullptr;
  --it;
  EFI_PHYSICAL_ADDRESS base = it->first;
  size_t size = it->second.size();
  // Subtracting instead of adding address and length avoids wraparound. With base 0x1000 and size
  // 0x100, address 0x10F0 takes length 0x10 but not 0x11.
  if (address - base > size || length > size - (address - base)) return nullptr;
  if (size == 0) return nullptr;
  return it->second.data() + (address - base);
}

}  // namespace testbed
