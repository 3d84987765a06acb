// Shared by the device path tests: a boot of the testbed whose pool the routines use, and
// byte builders for nodes and paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/device_path.h"
#include "support/pool.h"
#include "support/services.h"
#include "testbed/firmware.h"

namespace dp_test {

using Bytes = std::vector<uint8_t>;

// One node: header with the length of the data plus 4, then the data.
inline Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Data = {}) {
  const size_t Length = Data.size() + 4;
  Bytes Out = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// A node whose length field says Length whatever the data.
inline Bytes RawNode(uint8_t Type, uint8_t SubType, uint16_t Length, const Bytes &Data = {}) {
  Bytes Out = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

inline const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
inline const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// Nodes followed by the end-entire node.
inline Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out = Cat(Nodes);
  Out.insert(Out.end(), kEnd.begin(), kEnd.end());
  return Out;
}

inline Bytes Le16(uint16_t V) { return {(uint8_t)V, (uint8_t)(V >> 8)}; }
inline Bytes Le32(uint32_t V) { return {(uint8_t)V, (uint8_t)(V >> 8), (uint8_t)(V >> 16), (uint8_t)(V >> 24)}; }
inline Bytes Le64(uint64_t V) { return Cat({Le32((uint32_t)V), Le32((uint32_t)(V >> 32))}); }
inline Bytes Zeros(size_t Count) { return Bytes(Count, 0); }
inline Bytes Ascii(const std::string &Text, bool Terminated = true) {
  Bytes Out(Text.begin(), Text.end());
  if (Terminated) Out.push_back(0);
  return Out;
}
inline Bytes Ucs2(const std::string &Text, bool Terminated = true) {
  Bytes Out;
  for (char C : Text) {
    Out.push_back((uint8_t)C);
    Out.push_back(0);
  }
  if (Terminated) Out.insert(Out.end(), {0, 0});
  return Out;
}

// 12345678-9ABC-DEF0-1122-334455667788 in its stored form.
inline const Bytes kGuidBytes = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
inline const char *const kGuidText = "12345678-9ABC-DEF0-1122-334455667788";

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) { return (const EFI_DEVICE_PATH_PROTOCOL *)B.data(); }

inline Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *P, size_t Size) {
  const uint8_t *Start = (const uint8_t *)P;
  return Bytes(Start, Start + Size);
}

inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text; Text++) Out.push_back(*Text < 0x80 ? (char)*Text : '?');
  return Out;
}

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
