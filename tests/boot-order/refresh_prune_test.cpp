// The refresh's pieces called directly: database-owned options against candidates and the
// database, the database's keys and exclusion list, the presence test of an option's target,
// and the enumeration-finished hook.
#include <optional>

#include "boot-order/options/load_option.h"
#include "boot-order/options/refresh.h"
#include "tests/boot-order/options_fixture.h"

namespace refresh_test {
namespace {

using namespace options_test;

constexpr uint32_t kOwned = DEVICE_FLAG_DATABASE_OWNED;
constexpr uint32_t kKeyed = DEVICE_FLAG_KEYED_PRESENCE;
// Places a database key in the key bits of the option's flags, so it can be combined with kOwned
// and kKeyed.
constexpr uint32_t Key(uint32_t K) { return K << DEVICE_FLAG_KEY_SHIFT; }
// Options and candidates share this path, so in the unmatched cases only the description differs:
// "Disk" against "Other".
const Bytes kPath = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(0)});
// Backup of option 2: eight digits instead of the four in Boot0002, and stored under the platform
// GUID.
const std::u16string kBackup2 = u"Boot00000002";

class RefreshParts : public OptionsFixture {
 protected:
  void SetUp() override {
    OptionsFixture::SetUp();
    // The refresh code keeps state between calls, such as the database it found. Resetting before
    // and after each test keeps a pointer to one test's database from reaching the next.
    UefiRefreshReset();
  }
  void TearDown() override {
    for (auto &C : Candidates) FreeLoadOption(&C);
    UefiRefreshReset();
    OptionsFixture::TearDown();
  }
  // The database with UEFI entries (key, present), started as start-up would.
  void Database(const std::vector<std::pair<uint64_t, uint8_t>> &Keys,
                const std::vector<std::u16string> &Excluded = {}) {
    // emplace destroys an earlier database whose interface was already published, so call this at
    // most once per test.
    Db.emplace();
    for (auto [K, P] : Keys) Db->AddUefi({.key = K, .present = P});
    Db->SetExcludedDescriptions(Excluded);
    Db->Install(Fw);
    Fw.Run([&] { Db->Interface()->Start(Db->Interface()); });
  }
  void Candidate(const std::u16string &Description, const Bytes &P) {
    LoadOptionRecord R{};
    // A failed ASSERT only leaves this helper, not the test that called it.
    ASSERT_EQ(FillLoadOption(&R, LOAD_OPTION_NO_NUMBER, 0, 1, (const CHAR16 *)Description.c_str(), AsDevicePath(P),
                             nullptr, 0, nullptr),
              EFI_SUCCESS);
    // The copy in the vector now owns what FillLoadOption allocated; R itself must not be freed.
    Candidates.push_back(R);
  }
  // Without candidates the function gets a null pointer and a count of 0.
  void Prune() { PruneBootOrder(Candidates.empty() ? nullptr : Candidates.data(), Candidates.size()); }
  Bytes Order() { return Global(Store(), u"BootOrder"); }
  const testbed::Variable *Backup() { return Store().Find(kBackup2, gPlatformVariableGuid); }
  void PutBackup(const Bytes &B) { Store().Put(kBackup2, gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, B); }

  // Empty until a test asks for it, so the behaviour without a database can be tested too.
  std::optional<testbed::BootDeviceDatabase> Db;
  std::vector<LoadOptionRecord> Candidates;
};

// Description and path both match, so neither the option nor its backup is touched, although a
// backup is there that could be restored.
TEST_F(RefreshParts, PruneKeepsAMatchedDatabaseOption) {
  const Bytes Option = OptionBytes(1, "Disk", kPath, {}, kOwned);
  PutOption(Store(), 2, Option);
  PutGlobal(Store(), u"BootOrder", Numbers({2}));
  PutBackup(OptionBytes(1, "Old", kPath));
  Candidate(u"Disk", kPath);
  Prune();
  EXPECT_EQ(Order(), Numbers({2}));
  EXPECT_EQ(Global(Store(), BootName(2)), Option);
  EXPECT_NE(Backup(), nullptr);
}

TEST_F(RefreshParts, PruneUnmatchedDatabaseOptions) {
  // Differs from the stored option in its description, so a restore shows in the bytes.
  const Bytes Saved = OptionBytes(1, "Whole disk", kPath, {}, kOwned | Key(5));
  struct Case {
    const char *Name;
    uint32_t Attributes;
    bool HasBackup;
    // A key listed with present 0 counts as absent: {5, 0} in the last row does not hold key 5.
    // The first row does hold it and has a backup, yet the inactive option leaves, so being
    // inactive decides before the backup is considered.
    std::vector<std::pair<uint64_t, uint8_t>> Keys;
    Bytes Order;
    bool Restored;
    bool BackupStays;
  } Cases[] = {
      {"inactive leaves BootOrder", 0, true, {{5, 1}}, Numbers({1}), false, true},
      {"active without backup: nothing changes", 1, false, {}, Numbers({1, 2}), false, false},
      {"backup and key held: restored", 1, true, {{5, 1}}, Numbers({1, 2}), true, false},
      {"backup, key absent: leaves BootOrder, backup deleted", 1, true, {{5, 0}, {6, 1}}, Numbers({1}), false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    const Bytes Option = OptionBytes(C.Attributes, "Disk", kPath, {}, kOwned | Key(5));
    PutOption(Store(), 2, Option);
    PutGlobal(Store(), u"BootOrder", Numbers({1, 2}));
    if (C.HasBackup) PutBackup(Saved);
    testbed::BootDeviceDatabase Fresh;
    for (auto [K, P] : C.Keys) Fresh.AddUefi({.key = K, .present = P});
    EFI_HANDLE H = nullptr;
    // Installed by hand to keep the handle: the interface has to be withdrawn at the end of the
    // round, before Fresh goes out of scope.
    Fw.Protocols().InstallProtocolInterface(&H, &gBootDeviceDatabaseProtocolGuid, EFI_NATIVE_INTERFACE,
                                            Fresh.Interface());
    Fw.Run([&] { Fresh.Interface()->Start(Fresh.Interface()); });
    Candidates.clear();
    Candidate(u"Other", kPath);
    Prune();
    // Clearing the vector alone would lose the record's memory, since TearDown frees only what is
    // still in it.
    FreeLoadOption(&Candidates[0]);
    Candidates.clear();
    EXPECT_EQ(Order(), C.Order);
    EXPECT_EQ(Global(Store(), BootName(2)), C.Restored ? Saved : Option);
    EXPECT_EQ(Backup() != nullptr, C.BackupStays);
    Fw.Protocols().UninstallProtocolInterface(H, &gBootDeviceDatabaseProtocolGuid, Fresh.Interface());
  }
}

// Three numbers leave in one BootOrder write; a backup is deleted only once its number is out
// of BootOrder, so a refused write keeps both.
TEST_F(RefreshParts, PruneWritesBootOrderOnceAndDeletesBackupsAfterIt) {
  const std::u16string Backup3 = u"Boot00000003";
  for (bool WriteFails : {false, true}) {
    SCOPED_TRACE(WriteFails ? "BootOrder refused" : "BootOrder written");
    Store().Clear();
    // Each of the three options leaves for its own reason: 2 is inactive, 3 has a backup but its
    // key 5 is not in the database, and 4 is keyed to that same missing key.
    PutOption(Store(), 2, OptionBytes(0, "Inactive", kPath, {}, kOwned | Key(5)));
    PutOption(Store(), 3, OptionBytes(1, "Active", kPath, {}, kOwned | Key(5)));
    PutOption(Store(), 4, OptionBytes(1, "Keyed", kPath, {}, kOwned | kKeyed | Key(5)));
    Store().Put(Backup3, gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, OptionBytes(1, "Saved", kPath));
    PutGlobal(Store(), u"BootOrder", Numbers({1, 2, 3, 4}));
    // The database and the candidate are made in the first round and serve the second as well.
    if (!Db) Database({{6, 1}});
    if (Candidates.empty()) Candidate(u"Other", kPath);
    if (WriteFails) Store().FailWritesTo(u"BootOrder", gEfiGlobalVariableGuid);
    Store().BeginBoot();
    Prune();
    Store().ClearFaults();
    EXPECT_EQ(Order(), WriteFails ? Numbers({1, 2, 3, 4}) : Numbers({1}));
    const testbed::VariableCounters BootOrder = Store().CountersFor(u"BootOrder", gEfiGlobalVariableGuid);
    // Counts attempts, whether they succeed or not, so a refused write must not be tried again
    // either.
    EXPECT_EQ(BootOrder.writes + BootOrder.failed_writes, 1u);
    EXPECT_EQ(Store().Find(Backup3, gPlatformVariableGuid) != nullptr, WriteFails);
    // Leaving BootOrder never deletes the option's own variable.
    for (uint16_t N : {2, 3, 4}) EXPECT_TRUE(GlobalExists(Store(), BootName(N)));
  }
}

// The backup may go only after the option has been rewritten. In the other order, this refused
// write would lose the saved option for good.
TEST_F(RefreshParts, PruneRestoreThatCannotBeWrittenKeepsTheBackup) {
  const Bytes Option = OptionBytes(1, "Disk", kPath, {}, kOwned | Key(5));
  const Bytes Saved = OptionBytes(1, "Whole disk", kPath, {}, kOwned | Key(5));
  PutOption(Store(), 2, Option);
  PutGlobal(Store(), u"BootOrder", Numbers({2}));
  PutBackup(Saved);
  Database({{5, 1}});
  Candidate(u"Other", kPath);
  Store().FailWritesTo(BootName(2), gEfiGlobalVariableGuid);
  Prune();
  Store().ClearFaults();
  EXPECT_EQ(Global(Store(), BootName(2)), Option);
  ASSERT_NE(Backup(), nullptr);
  EXPECT_EQ(Backup()->data, Saved);
}

// Keyed options need no backup to be unlisted: B leaves because key 4 is not present, while an
// unkeyed active option without a backup would stay.
TEST_F(RefreshParts, PruneKeyedOptionsFollowTheDatabaseAndNothingHappensWithoutCandidates) {
  PutOption(Store(), 1, OptionBytes(1, "A", kPath, {}, kOwned | kKeyed | Key(3)));
  PutOption(Store(), 2, OptionBytes(1, "B", kPath, {}, kOwned | kKeyed | Key(4)));
  PutGlobal(Store(), u"BootOrder", Numbers({1, 2}));
  Database({{3, 1}, {4, 0}});
  Prune();  // no candidates
  EXPECT_EQ(Order(), Numbers({1, 2}));
  Candidate(u"A", kPath);
  Prune();
  EXPECT_EQ(Order(), Numbers({1}));
}

TEST_F(RefreshParts, DatabaseHasKeyReadsPresentEntriesOnly) {
  EXPECT_FALSE(DatabaseHasKey(3));  // no database
  // 0x10005 has 5 in its low 16 bits, so a comparison cut to 16 bits would wrongly find key 5.
  Database({{3, 1}, {4, 0}, {0x10005, 1}});
  EXPECT_TRUE(DatabaseHasKey(3));
  EXPECT_FALSE(DatabaseHasKey(4));
  EXPECT_FALSE(DatabaseHasKey(5));  // the whole 64-bit key is compared
}

TEST_F(RefreshParts, ExcludedDescriptionsComeFromTheDatabaseFoundFirst) {
  OwnedRecord Plain, Legacy;
  Fill(Plain, 1, 0, u"Hidden", kPath);
  // Same description on a legacy BBS path: the exclusion does not apply to it.
  Fill(Legacy, 2, 0, u"Hidden", DevicePath({Bbs(3)}));
  EXPECT_FALSE(IsExcludedDescription(Plain.get()));  // no database yet
  // The matching text comes second, so the search has to go past the first entry. The earlier miss
  // was not remembered, or this database would go unnoticed.
  Database({}, {u"Shown?", u"Hidden"});
  EXPECT_TRUE(IsExcludedDescription(Plain.get()));
  EXPECT_FALSE(IsExcludedDescription(Legacy.get()));
  // Once found, the database is not looked up again.
  EFI_HANDLE H = Fw.Protocols().HandlesWith(gBootDeviceDatabaseProtocolGuid).at(0);
  // Only the published interface goes away; Db itself lives on, so the remembered pointer stays
  // valid.
  Fw.Protocols().UninstallProtocolInterface(H, &gBootDeviceDatabaseProtocolGuid, Db->Interface());
  EXPECT_TRUE(IsExcludedDescription(Plain.get()));
}

TEST_F(RefreshParts, TargetOfAnUnresolvedPathIsAbsentAndThePathIsKept) {
  OwnedRecord Loader;
  Fill(Loader, 1, 0, u"OS", DevicePath({HardDrive(1), File("\\EFI\\X.EFI")}));
  EFI_DEVICE_PATH_PROTOCOL *Before = Loader->FilePathList;
  // Starts as TRUE so that the check proves the function wrote FALSE. A missing target is an
  // answer, not an error.
  BOOLEAN Present = TRUE;
  EXPECT_EQ(OptionTargetPresent(Loader.get(), &Present), EFI_SUCCESS);
  EXPECT_FALSE(Present);
  // Compares the pointer, not the bytes: the record must keep its own path rather than a
  // replacement.
  EXPECT_EQ(Loader->FilePathList, Before);
}

// The hook is a plain function pointer that cannot capture anything, so its count lives at
// namespace scope and the test resets it.
int gHookCalls = 0;
EFI_STATUS CountHook() {
  ++gHookCalls;
  return EFI_SUCCESS;
}

TEST_F(RefreshParts, RefreshRunsOnlyWithTheMarkerAndEndsWithTheHook) {
  gHookCalls = 0;
  gStartUp.EnumerationFinished = CountHook;
  RefreshUefiBootOptions();
  EXPECT_EQ(gHookCalls, 0);
  EFI_HANDLE H = nullptr;
  // The marker has no interface; its presence alone asks for the refresh.
  Fw.BootServices()->InstallMultipleProtocolInterfaces(&H, &gBootRefreshRequiredProtocolGuid, nullptr, nullptr);
  RefreshUefiBootOptionsOnce();
  // The second call must do nothing, which leaves the count at 1. The earlier call without the
  // marker did not use up the single run.
  RefreshUefiBootOptionsOnce();
  EXPECT_EQ(gHookCalls, 1);
  // gStartUp outlives this test, so the hook is taken out again.
  gStartUp.EnumerationFinished = nullptr;
}

}  // namespace
}  // namespace refresh_test
