// A fresh testbed boot per test for the support routines that reach the firmware: the
// support library's services point at it, its hardware model answers the processor and
// port accesses, and every test must leave the pool as it found it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "support/services.h"
#include "support/smm_region.h"
#include "test_bytes.h"
#include "testbed/firmware.h"

extern "C" const HostHardwareOps *gHostHardware;

namespace support_test {

using test_bytes::Bytes;
using test_bytes::BytesOf;

class FirmwareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServicesStore(nullptr, Fw.SystemTable());
    SmmRegionStateReset();
    gHostHardware = Fw.Hardware().Ops();
    LiveAtStart = Fw.Memory().Stats().live_allocations;
  }
  void TearDown() override {
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveAtStart) << "pool not balanced";
    EXPECT_EQ(Fw.Memory().Stats().double_frees, 0u);
    EXPECT_EQ(Fw.Memory().Stats().foreign_frees, 0u);
    gHostHardware = nullptr;
    SmmRegionStateReset();
    ServicesReset();
  }
  size_t Live() { return Fw.Memory().Stats().live_allocations; }

  testbed::Firmware Fw;
  size_t LiveAtStart = 0;
};

}  // namespace support_test
