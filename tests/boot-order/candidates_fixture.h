// Shared by the candidate, expansion and media probe tests: the driver fixture with a device
// model attached to its boot, the DXE services table where start-up would have found it, and
// helpers that read records, paths and variables as text and bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot-order/core/start_up.h"
#include "boot-order/options/candidates.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/media_probe.h"
#include "support/device_path.h"
#include "support/config_table.h"
#include "support/pool.h"
#include "testbed/devices/boot_option_filter.h"
#include "testbed/devices/device_model.h"
#include "testbed/devices/path_nodes.h"
#include "tests/boot-order/options_fixture.h"

namespace candidates_test {

using namespace testbed::devices;
using namespace test_bytes;
using options_test::OwnedRecord;

// Takes a driver string, frees it, gives its text ("<null>" for none).
inline std::string Take(CHAR16 *Text) {
  std::string Out = Narrow(Text, "<null>");
  PoolFree(Text);
  return Out;
}

inline std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return "<null>";
  return Take(DevicePathText(Path));
}
inline std::string PathText(const Bytes &Path) { return Path.empty() ? "<none>" : PathText(AsDevicePath(Path)); }

// A driver-made path, freed.
inline Bytes TakePath(EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = ::DevicePathBytes(Path);
  Bytes Out((const uint8_t *)Path, (const uint8_t *)Path + Size);
  PoolFree(Path);
  return Out;
}

// A pool copy of a path, as callers hand it to the expansion.
inline EFI_DEVICE_PATH_PROTOCOL *PoolPath(const Bytes &Path) {
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Path.size(), Path.data());
}

// The texts of the instances of a multi-instance path.
inline std::vector<std::string> InstanceTexts(const Bytes &Multi) {
  std::vector<std::string> Out;
  if (Multi.empty()) return Out;
  Bytes Copy = Multi;
  EFI_DEVICE_PATH_PROTOCOL *At = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  while (At != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&At, nullptr);
    if (Instance == nullptr) break;
    Out.push_back(PathText(Instance));
    PoolFree(Instance);
  }
  return Out;
}

// One candidate as the tests compare it.
struct Candidate {
  std::string Description;
  uint32_t Flags;
  std::string Path;
  bool operator==(const Candidate &) const = default;
};
inline std::ostream &operator<<(std::ostream &Out, const Candidate &C) {
  return Out << "{\"" << C.Description << "\", " << C.Flags << ", " << C.Path << "}";
}

class DeviceFixture : public options_test::OptionsFixture {
 protected:
  void SetUp() override {
    OptionsFixture::SetUp();
    void *Dxe = nullptr;
    FindConfigTable(&gEfiDxeServicesTableGuid, &Dxe);
    gStartUp.DxeServices = static_cast<EFI_DXE_SERVICES *>(Dxe);
  }
  void TearDown() override {
    Filter.Uninstall(Fw);
    Devices.Detach();
    OptionsFixture::TearDown();
  }

  // The enumeration, checked for what every candidate record is, then freed.
  std::vector<Candidate> Enumerate(EFI_STATUS *Status = nullptr) {
    UINTN Count = 0;
    LoadOptionRecord *Records = EnumerateBootCandidates(&Count, Status);
    return Collect(Records, Count);
  }
  std::vector<Candidate> Collect(LoadOptionRecord *Records, UINTN Count) {
    std::vector<Candidate> Out;
    for (UINTN I = 0; I < Count; ++I) {
      const LoadOptionRecord &R = Records[I];
      EXPECT_EQ(R.Number, LOAD_OPTION_NO_NUMBER);
      EXPECT_EQ(R.Kind, LOAD_OPTION_KIND_BOOT);
      EXPECT_EQ(R.Attributes, LOAD_OPTION_ACTIVE);
      EXPECT_EQ(R.OptionalData, nullptr);
      EXPECT_EQ(R.OptionalDataSize, 0u);
      EXPECT_EQ(R.Signature, LOAD_OPTION_SIGNATURE);
      Out.push_back({Narrow(R.Description, "<null>"), R.DeviceFlags, PathText(R.FilePathList)});
    }
    if (Records != nullptr) FreeLoadOptionArray(Records, Count);
    if (Count == 0) EXPECT_EQ(Records, nullptr);
    return Out;
  }

  // The description the getters give a device's handle, by the table order.
  std::string Describe(EFI_HANDLE Handle) {
    CHAR16 *Text = DescribeCandidate(Handle);
    return Text != nullptr ? Take(Text) : "<none>";
  }

  void ConnectAll() {
    for (EFI_HANDLE H : Fw.Protocols().Handles())
      if (Fw.Protocols().IsHandle(H)) Fw.BootServices()->ConnectController(H, nullptr, nullptr, TRUE);
  }

  void SetNetworkBoot(bool On) {
    Fw.Variables().Put(u"QX_BootOptions", gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT,
                       {static_cast<uint8_t>(On ? 1 : 0), 0, 0, 0, 1, 1});
  }

  Bytes Hddp() {
    const testbed::Variable *V = Fw.Variables().Find(u"HDDP", gHddpVariableGuid);
    return V ? V->data : Bytes{};
  }
  bool HddpExists() { return Fw.Variables().Find(u"HDDP", gHddpVariableGuid) != nullptr; }
  void PutHddp(const Bytes &Data) { Fw.Variables().Put(u"HDDP", gHddpVariableGuid, EFI_VARIABLE_NV_BS_RT, Data); }

  DeviceModel Devices;
  BootOptionFilter Filter;
};

}  // namespace candidates_test
