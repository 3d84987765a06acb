// The protected-variable list and the feature query that allows it.
#include "support/pool.h"
#include "tests/boot-order/start_up_boot.h"

namespace boot_order_test {
namespace {

using testbed::Firmware;
using testbed::Machine;
using test_bytes::SameGuid;

// Runs a whole start-up with the query already there when the driver enters, then checks both
// sides: what the driver asked and what list it handed out.
TEST(ProtectedVariableList, PublishedWhenTheFeatureQueryAllowsIt) {
  Machine M;
  Companions K;
  Outcome Out = BootStartUp(M, [&](Firmware &Fw) { K.Feature.Install(Fw); });
  // A fatal check, because the next lines read element 0. Exactly one question also means the
  // driver does not ask again later in the boot.
  ASSERT_EQ(K.Feature.Questions().size(), 1u);
  EXPECT_EQ(K.Feature.Questions()[0].feature_id, 2u);
  EXPECT_EQ(K.Feature.Questions()[0].argument1, nullptr);
  EXPECT_EQ(K.Feature.Questions()[0].argument2, nullptr);

  EXPECT_EQ(Out.ListInstalls, 1u);
  ASSERT_EQ(Out.ListCount, std::optional<UINT64>(2));
  ASSERT_EQ(Out.List.size(), 2u);
  // The order counts: entry 0 has to be the UEFI name and entry 1 the legacy one.
  const char16_t *Names[] = {u"QX_UefiBootOrder", u"QX_LegacyBootOrder"};
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_TRUE(Out.List[I].GuidIsPool);
    EXPECT_TRUE(Out.List[I].NameIsPool);
    EXPECT_TRUE(SameGuid(Out.List[I].Guid, gPlatformVariableGuid));
    EXPECT_EQ(Out.List[I].Name, Names[I]);
    // The block holds the terminator too, at two bytes a character: the 16 characters of
    // QX_UefiBootOrder need (16 + 1) * 2 = 34 bytes, the 18 of QX_LegacyBootOrder need 38.
    EXPECT_EQ(Out.List[I].NameBlockSize, (Out.List[I].Name.size() + 1) * 2);
  }
  // Header, array and four copies belong to the receiver; the driver kept nothing else.
  EXPECT_EQ(Out.Report.pool.live_allocations, 6u);
}

TEST(ProtectedVariableList, NotPublishedTable) {
  struct Case {
    const char *Name;
    bool FeatureAtEntry;
    bool Answer;
    bool ReadyToLock;
    bool FeatureLater;
    // Shows how far the driver got: 0 means it never asked, 1 means it asked and still published
    // nothing. The ready-to-lock row has 1, so the query is asked even when that point has passed.
    size_t Questions;
  } Cases[] = {
      {"no feature query", false, true, false, false, 0},
      {"feature query answers FALSE", true, false, false, false, 1},
      {"ready-to-lock point passed", true, true, true, false, 1},
      {"feature query installed after the entry", false, true, false, true, 0},
  };
  for (const Case &C : Cases) {
    Machine M;
    Companions K;
    K.Feature.answer = C.Answer;
    std::vector<FirmwareStep> After;
    // A query that arrives this late is not asked, so its arrival alone must not publish a list.
    if (C.FeatureLater) After.push_back([&](Firmware &Fw) { K.Feature.Install(Fw); });
    Outcome Out = BootStartUp(M,
                              [&](Firmware &Fw) {
                                if (C.FeatureAtEntry) K.Feature.Install(Fw);
                                if (C.ReadyToLock) K.ReadyToLock.Install(Fw);
                              },
                              After);
    EXPECT_EQ(Out.ListInstalls, 0u) << C.Name;
    EXPECT_EQ(K.Feature.Questions().size(), C.Questions) << C.Name;
    EXPECT_EQ(Out.Report.pool.live_allocations, 0u) << C.Name;
    EXPECT_TRUE(Out.Service) << C.Name;
  }
}

// Direct calls, to reach each allocation of the block.
class ProtectedVariableListParts : public DriverFixture {
 protected:
  // Answers TRUE. The tests put its interface straight into gStartUp instead of installing it,
  // which leaves the publishing function as the only thing under test.
  testbed::FeatureQuery Feature{true};
};

TEST_F(ProtectedVariableListParts, ReadyToLockIsAccessDenied) {
  gStartUp.FeatureQuery = Feature.Interface();
  testbed::PresenceMarker Lock = testbed::DxeSmmReadyToLock();
  Lock.Install(Fw);
  // The boot table above can only see that no list appeared; the direct call also pins the status.
  EXPECT_EQ(PublishBootOrderVariableList(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Installs(Fw, gProtectedVariableListProtocolGuid), 0u);
}

// A failed allocation never fails the call. Each row says how much of the block survives, and the
// protocol is installed even when nothing could be built.
TEST_F(ProtectedVariableListParts, WhatIsBuiltWhenAllocationsFail) {
  // Allocations in order: header, array, then per entry its GUID and its name.
  struct Case {
    size_t FailAt;  // 0: none fails
    bool Interface;
    bool Array;
    bool Entry0;
    bool Entry1;
    // Pool blocks still live after the call. An entry is kept whole or not at all: if allocation
    // 4, the name of entry 0, fails, its GUID is released as well, leaving header, array and the
    // two blocks of entry 1, so 4.
    size_t Kept;
  } Cases[] = {
      {0, true, true, true, true, 6}, {1, false, false, false, false, 0}, {2, true, false, false, false, 1},
      {3, true, true, false, true, 4}, {4, true, true, false, true, 4},  {5, true, true, true, false, 4},
      {6, true, true, true, false, 4},
  };
  gStartUp.FeatureQuery = Feature.Interface();
  for (const Case &C : Cases) {
    // Blocks and handles of earlier rows stay in the same firmware, so each row compares against a
    // baseline taken just before its call.
    size_t Live = Fw.Memory().Stats().live_allocations;
    size_t Handles = Fw.Protocols().HandlesWith(gProtectedVariableListProtocolGuid).size();
    Fw.Memory().FailNthAllocation(C.FailAt);
    EXPECT_EQ(PublishBootOrderVariableList(), EFI_SUCCESS) << C.FailAt;
    Fw.Memory().FailNthAllocation(0);
    auto Installed = Fw.Protocols().HandlesWith(gProtectedVariableListProtocolGuid);
    ASSERT_EQ(Installed.size(), Handles + 1) << C.FailAt;  // installed in every case
    // Taking the last handle relies on HandlesWith listing the newest one at the end.
    auto *List = static_cast<ProtectedVariableListProtocol *>(
        Fw.Protocols().Interface(Installed.back(), gProtectedVariableListProtocolGuid));
    EXPECT_EQ(List != nullptr, C.Interface) << C.FailAt;
    EXPECT_EQ(Fw.Memory().Stats().live_allocations - Live, C.Kept) << C.FailAt;
    // Tells the fixture which blocks were left behind on purpose; the whole table adds up to 6 + 0
    // + 1 + 4 + 4 + 4 + 4 = 23.
    KeptAllocations += C.Kept;
    if (!List) continue;
    // Count stays 2 even when the array or an entry is missing, so a reader of the list has to
    // test the pointers as well.
    EXPECT_EQ(List->Count, 2u) << C.FailAt;
    EXPECT_EQ(List->Entries != nullptr, C.Array) << C.FailAt;
    if (!List->Entries) continue;
    bool Built[] = {C.Entry0, C.Entry1};
    for (int I = 0; I < 2; ++I) {
      EXPECT_EQ(List->Entries[I].VendorGuid != nullptr, Built[I]) << C.FailAt << " entry " << I;
      EXPECT_EQ(List->Entries[I].Name != nullptr, Built[I]) << C.FailAt << " entry " << I;
    }
  }
}

EFI_STATUS EFIAPI RefuseEveryInstallation(EFI_HANDLE *, ...) { return EFI_OUT_OF_RESOURCES; }

TEST_F(ProtectedVariableListParts, FailedInstallationFreesTheBlock) {
  gStartUp.FeatureQuery = Feature.Interface();
  // The refusal comes once the block is built, so the function has to release it and pass this
  // status on.
  Fw.BootServices()->InstallMultipleProtocolInterfaces = RefuseEveryInstallation;
  EXPECT_EQ(PublishBootOrderVariableList(), EFI_OUT_OF_RESOURCES);
  // TearDown: nothing kept, since nobody received the block.
}

// ---- the feature query's watch ----

class FeatureQueryWatch : public DriverFixture {};

TEST_F(FeatureQueryWatch, CachesTheQueryInstalledAfterStartUp) {
  ASSERT_TRUE(Fw.Run([&] { InitializeServices(Fw.CoreImageHandle(), Fw.SystemTable()); }));
  EXPECT_EQ(gStartUp.FeatureQuery, nullptr);
  testbed::FeatureQuery Feature;
  Feature.Install(Fw);
  EXPECT_EQ(gStartUp.FeatureQuery, Feature.Interface());
}

TEST_F(FeatureQueryWatch, NotificationsThatFindNothingAddNoWatchers) {
  ASSERT_TRUE(Fw.Run([&] { InitializeServices(Fw.CoreImageHandle(), Fw.SystemTable()); }));
  // Taken after start-up, so the number already includes the watch itself.
  size_t Events = Fw.Events().LiveEvents();
  // A companion that installs and removes the GUID above callback priority: the notification
  // runs after the removal and finds nothing.
  for (int I = 0; I < 4; ++I) {
    EFI_TPL Old = Fw.Events().RaiseTpl(TPL_NOTIFY);
    EFI_HANDLE Handle = nullptr;
    Fw.Protocols().InstallProtocolInterface(&Handle, &gFeatureQueryProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
    Fw.Protocols().UninstallProtocolInterface(Handle, &gFeatureQueryProtocolGuid, nullptr);
    // Lowering the level lets the pending notification run here, inside each round.
    Fw.Events().RestoreTpl(Old);
  }
  EXPECT_EQ(gStartUp.FeatureQuery, nullptr);
  // A notification that registered a fresh watch on finding nothing would have raised this number
  // by now.
  EXPECT_EQ(Fw.Events().LiveEvents(), Events);
  // The one watch still works.
  testbed::FeatureQuery Feature;
  Feature.Install(Fw);
  EXPECT_EQ(gStartUp.FeatureQuery, Feature.Interface());
}

}  // namespace
}  // namespace boot_order_test
