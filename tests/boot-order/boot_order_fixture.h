// Shared pieces of the boot-order tests: records and variables as bytes, an in-process
// fixture for calling driver routines directly, and boots of the real host image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot-order/shared/boot_order_record.h"
#include "boot-order/core/start_up.h"
#include "platform/companions.h"
#include "platform/hardware.h"
#include "test_bytes.h"
#include "testbed/companions/companions.h"
#include "testbed/testbed.h"

extern "C" const HostHardwareOps *gHostHardware;

namespace boot_order_test {

using test_bytes::Bytes;
using test_bytes::BytesOf;

// A record with the given items; Position defaults to the identity, Enabled to all 1.
inline BootOrderRecord MakeRecord(const std::vector<uint16_t> &Items, const std::vector<uint8_t> &Positions = {},
                                  const std::vector<uint8_t> &Enabled = {}, uint8_t ListFlag = 0) {
  BootOrderRecord R;
  std::memset(&R, 0, sizeof R);
  R.Count = static_cast<UINT16>(Items.size());
  for (size_t I = 0; I < Items.size() && I < BOOT_ORDER_RECORD_CAPACITY; ++I) {
    R.Item[I] = Items[I];
    R.Position[I] = Positions.empty() ? static_cast<UINT8>(I + 1) : Positions[I];
    R.Enabled[I] = Enabled.empty() ? 1 : Enabled[I];
  }
  R.ListFlag = ListFlag;
  return R;
}

inline Bytes RecordBytes(const BootOrderRecord &R) { return BytesOf(&R, sizeof R); }

inline Bytes BootOrderBytes(const std::vector<uint16_t> &Numbers) { return BytesOf(Numbers.data(), Numbers.size() * 2); }

inline void PutPlatformVariable(testbed::VariableStore &Store, const CHAR16 *Name, const Bytes &Data) {
  Store.Put(Name, gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Data);
}
inline void PutRecord(testbed::VariableStore &Store, const CHAR16 *Name, const BootOrderRecord &R) {
  PutPlatformVariable(Store, Name, RecordBytes(R));
}
inline void PutBootOrder(testbed::VariableStore &Store, const std::vector<uint16_t> &Numbers) {
  Store.Put(u"BootOrder", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, BootOrderBytes(Numbers));
}
inline Bytes StoredBytes(testbed::VariableStore &Store, const CHAR16 *Name, const EFI_GUID &Guid = gPlatformVariableGuid) {
  const testbed::Variable *V = Store.Find(Name, Guid);
  return V ? V->data : Bytes{};
}

// Driver routines called directly, against a fresh boot; the pool must balance.
class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBootOrderDriverState();
    ServicesStore(Fw.CoreImageHandle(), Fw.SystemTable());
    gHostHardware = Fw.Hardware().Ops();
    LiveAtStart = Fw.Memory().Stats().live_allocations;
  }
  void TearDown() override {
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveAtStart + KeptAllocations) << "pool not balanced";
    EXPECT_EQ(Fw.Memory().Stats().double_frees, 0u);
    EXPECT_EQ(Fw.Memory().Stats().foreign_frees, 0u);
    gHostHardware = nullptr;
    ResetBootOrderDriverState();
  }

  testbed::Firmware Fw;
  size_t LiveAtStart = 0;
  size_t KeptAllocations = 0;  // what a test hands on to a receiver on purpose
};

inline testbed::DriverSpec BootOrderDriver() { return {BOOT_ORDER_DXE_IMAGE, "BootOrderDriverEntry"}; }

// How often a GUID was installed this boot (a signal is an install and an uninstall).
inline size_t Installs(testbed::Firmware &Fw, const EFI_GUID &Guid) { return Fw.Protocols().InstallCount(Guid); }

// Position of the first install of Guid in the boot's protocol history; npos when none.
inline size_t FirstInstallAt(testbed::Firmware &Fw, const EFI_GUID &Guid) {
  const auto &History = Fw.Protocols().History();
  for (size_t I = 0; I < History.size(); ++I) {
    if (History[I].kind == testbed::ProtocolChange::Installed && std::memcmp(&History[I].protocol, &Guid, 16) == 0)
      return I;
  }
  return std::string::npos;
}

}  // namespace boot_order_test
