// What every harness shares: one firmware per process, each input starting from an empty
// variable store, and the invariants checked after each input (a broken one aborts, which
// libFuzzer reports as a finding like a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "support/services.h"
#include "testbed/testbed.h"

extern "C" const HostHardwareOps *gHostHardware;

namespace fuzz {

using Bytes = std::vector<uint8_t>;

[[noreturn]] inline void Fail(const char *What, const std::string &Detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s %s\n", What, Detail.c_str());
  std::abort();
}

// The process's firmware. Driver globals are reset by the harness before each input.
class Bed {
 public:
  static Bed &Get() {
    static Bed B;
    return B;
  }
  testbed::Firmware &Fw() { return *Fw_; }
  testbed::VariableStore &Store() { return Fw_->Variables(); }

  // A fresh input: empty store, no faults, the services pointing at this firmware. Fresh:
  // a new boot altogether, for inputs that install handles (the protocol history grows).
  void Begin(bool Fresh = false) {
    if (Fresh) {
      Fw_.reset();
      Fw_ = std::make_unique<testbed::Firmware>();
    }
    Fw_->Variables().Clear();
    Fw_->Variables().ClearFaults();
    Fw_->Memory().FailAllAllocations(false);
    Fw_->Memory().FailNthAllocation(0);
    Fw_->Log().Clear();
    ServicesStore(Fw_->CoreImageHandle(), Fw_->SystemTable());
    gHostHardware = Fw_->Hardware().Ops();
    Start_ = Fw_->Memory().Stats();
  }
  // The pool is as the input found it: every block freed once, nothing foreign freed.
  void End() {
    const testbed::PoolStats &S = Fw_->Memory().Stats();
    if (S.live_allocations != Start_.live_allocations)
      Fail("pool not balanced:", std::to_string(S.live_allocations) + " live blocks, " +
                                     std::to_string(Start_.live_allocations) + " before the input");
    if (S.double_frees != Start_.double_frees) Fail("double free");
    if (S.foreign_frees != Start_.foreign_frees) {
      for (const testbed::CallRecord &R : Fw_->Log().Records())
        if (R.kind == testbed::CallKind::Misuse) std::fprintf(stderr, "  %s: %s\n", R.service.c_str(), R.detail.c_str());
      Fail("free of a pointer the pool never returned");
    }
  }

 private:
  Bed() = default;
  std::unique_ptr<testbed::Firmware> Fw_ = std::make_unique<testbed::Firmware>();
  testbed::PoolStats Start_;
};

// Reads the input from the front: fixed-size pieces, then the rest.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : P_(Data), N_(Size) {}
  uint8_t Byte() {
    if (!N_) return 0;
    --N_;
    return *P_++;
  }
  uint16_t U16() { return (uint16_t)(Byte() | (Byte() << 8)); }
  Bytes Take(size_t Count) {
    if (Count > N_) Count = N_;
    Bytes B(P_, P_ + Count);
    P_ += Count;
    N_ -= Count;
    return B;
  }
  // A piece of at most Max bytes whose length is the next 16-bit value.
  Bytes Piece(size_t Max) { return Take(U16() % (Max + 1)); }
  Bytes Rest() { return Take(N_); }
  size_t Left() const { return N_; }

 private:
  const uint8_t *P_;
  size_t N_;
};

// A variable as the OS can write it: runtime access, any bytes (the store keeps none empty).
inline void PutVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
  if (!Data.empty()) Bed::Get().Store().Put(Name, Guid, EFI_VARIABLE_NV_BS_RT, Data);
}

}  // namespace fuzz
