// Shared by the category, string marshal and disk map tests: a device model, the string
// registry by id and the SMM communication model attached to the boot, device arrays filled
// with database nodes that a test builds, and boot options stored as variables.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "boot-order/core/categories.h"
#include "boot-order/core/disk_maps.h"
#include "boot-order/options/boot_order_settings.h"
#include "boot-order/shared/device_arrays.h"
#include "platform/protocols/legacy_bios.h"
#include "support/smm_region.h"
#include "testbed/companions/companions.h"
#include "testbed/smm_communication.h"
#include "tests/boot-order/candidates_fixture.h"

namespace marshal_test {

using namespace test_bytes;
using namespace testbed::devices;
using boot_order_test::MakeRecord;
using boot_order_test::PutRecord;
using options_test::OptionBytes;
using options_test::PutOption;

// The node's category text as the driver left it ("<none>" for none).
inline std::string CategoryOf(const BootEntryNode &Node) { return Narrow(Node.CategoryText, "<none>"); }

class MarshalFixture : public candidates_test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    ASSERT_EQ(Registry.Install(Fw), EFI_SUCCESS);
  }
  void TearDown() override {
    // What the driver keeps on purpose: the numbered texts it put into the nodes and the
    // settings cache of this load. Everything else must be back in the pool.
    for (const BootEntryNode &Node : Nodes)
      if (Node.CategoryText != nullptr && Fw.Memory().IsLive(Node.CategoryText)) ++KeptAllocations;
    if (gBootOrderSettings.Loaded) KeptAllocations += 3;
    DeviceFixture::TearDown();
  }

  // ---- the device arrays ----

  // A slot of the kind's device array bound to option Number, standing for a new node with the
  // category text (none for null) and instance.
  BootEntryNode &Device(UINTN Kind, uint16_t Number, const char16_t *Category, uint16_t Instance) {
    BootEntryNode &Node = Nodes.emplace_back();
    std::memset(&Node, 0, sizeof Node);
    if (Category != nullptr) Node.CategoryText = const_cast<CHAR16 *>(Texts.emplace_back(Category).c_str());
    Node.Instance = Instance;
    Node.Number = Number;
    OrderedDeviceSlot Slot{};
    Slot.Number = Number;
    Slot.Entry = &Node;
    Slots[Kind].push_back(Slot);
    gBootEntries.Kind[Kind].Devices = Slots[Kind].data();
    gBootEntries.Kind[Kind].DeviceCount = Slots[Kind].size();
    return Node;
  }

  // ---- options and settings ----

  void Option(uint16_t Number, const Bytes &Path, const Bytes &Optional = {}) {
    PutOption(Store(), Number, OptionBytes(LOAD_OPTION_ACTIVE, "Option", Path, Optional));
  }
  // A legacy option at a BBS index, with a BBS node of the device type.
  void LegacyOption(uint16_t Number, uint16_t BbsIndex, uint16_t DeviceType) {
    Option(Number, DevicePath({BbsNode(DeviceType, 0, "Legacy")}), Le16(BbsIndex));
  }
  // The maker's settings that LoadBootOrderSettings caches; the records say which items the
  // user disabled.
  void Settings(const BootOrderRecord &Uefi, const BootOrderRecord &Legacy = MakeRecord({})) {
    PutRecord(Store(), gUefiBootOrderRecordName, Uefi);
    PutRecord(Store(), gLegacyBootOrderRecordName, Legacy);
    Store().Put(u"QX_BootOptions", gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, {0, 0, 0, 0, 1, 1});
  }

  // ---- what was handed on ----

  std::u16string Saved(const CHAR16 *Name) {
    const testbed::Variable *V = Store().Find(Name, gPlatformVariableGuid);
    if (V == nullptr) return u"<none>";
    EXPECT_EQ(V->attributes, (UINT32)EFI_VARIABLE_NV_BS_RT);
    EXPECT_EQ(V->data.size() % 2, 0u);
    std::u16string Out;
    for (size_t I = 0; I + 1 < V->data.size(); I += 2) Out.push_back(char16_t(V->data[I] | (V->data[I + 1] << 8)));
    // Saved with exactly one NUL, at the end.
    EXPECT_FALSE(Out.empty());
    if (!Out.empty()) {
      EXPECT_EQ(Out.back(), u'\0');
      Out.pop_back();
    }
    EXPECT_EQ(Out.find(u'\0'), std::u16string::npos);
    return Out;
  }

  // ---- SMM ----

  // A region table whose entry 0 is never used, then `Free` one-page conventional entries, with
  // the communication protocol and the disk map handler answering `Answer`.
  void InstallSmm(size_t Free = 2, bool Protocol = true) {
    Smm.AddRegion(EfiConventionalMemory, 1);
    for (size_t I = 0; I < Free; ++I) Smm.AddRegion(EfiConventionalMemory, 1);
    ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
    if (Protocol) ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
    Handler.Attach(Smm);
  }
  // Every entry after the first is free and its memory zero again.
  void ExpectRegionReleased() {
    for (size_t I = 1; I < Smm.Entries(); ++I) {
      SCOPED_TRACE("region entry " + std::to_string(I));
      EXPECT_EQ(Smm.Descriptor(I).Type, (UINT32)EfiConventionalMemory);
      EXPECT_EQ(Smm.Descriptor(I).Attribute, 0u);
    }
  }

  testbed::StringRegistryById Registry;
  testbed::SmmCommunication Smm{Fw};
  testbed::DiskMapSmmHandler Handler;
  std::deque<BootEntryNode> Nodes;
  std::deque<std::u16string> Texts;
  std::vector<OrderedDeviceSlot> Slots[BOOT_KIND_COUNT];
};

}  // namespace marshal_test
