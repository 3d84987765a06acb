// Shared by the device path tests: a boot of the testbed whose pool the routines use, and a
// buffer of exactly a path's size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/device_path.h"
#include "support/pool.h"
#include "support/services.h"
#include "test_bytes.h"
#include "testbed/firmware.h"

namespace dp_test {

using namespace test_bytes;

// 12345678-9ABC-DEF0-1122-334455667788 in its stored form.
inline const Bytes kGuidBytes = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
inline const char *const kGuidText = "12345678-9ABC-DEF0-1122-334455667788";

// A fresh boot per test; every test must leave the pool as it found it.
class DevicePathFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServicesStore(nullptr, Fw.SystemTable());
    LiveAtStart = Fw.Memory().Stats().live_allocations;
  }
  void TearDown() override {
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveAtStart) << "pool not balanced";
    EXPECT_EQ(Fw.Memory().Stats().double_frees, 0u);
    EXPECT_EQ(Fw.Memory().Stats().foreign_frees, 0u);
    ServicesReset();
  }
  size_t Live() { return Fw.Memory().Stats().live_allocations; }

  testbed::Firmware Fw;
  size_t LiveAtStart = 0;
};

}  // namespace dp_test

namespace dp_test {

// The bytes in a heap block of exactly their size, so that the sanitizer build reports any
// read past the end.
class ExactBuffer {
 public:
  explicit ExactBuffer(const Bytes &B) : Size_(B.size()), Data_(new uint8_t[B.size()]) {
    std::copy(B.begin(), B.end(), Data_.get());
  }
  EFI_DEVICE_PATH_PROTOCOL *Path() const { return (EFI_DEVICE_PATH_PROTOCOL *)Data_.get(); }
  size_t Size() const { return Size_; }
  Bytes Contents() const { return Bytes(Data_.get(), Data_.get() + Size_); }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Data_;
};

}  // namespace dp_test
