// The binding pass over several boots of a machine: no pass without the kind's saved record,
// options made for new devices and found again at the next boot, user options taking over a
// device's number, the driver's unclaimed options deleted at the end and nobody else's, the
// kind-1 deletion at the start, and the disabled mark following the database.
#include "tests/boot-order/binding_fixture.h"

namespace binding_test {
namespace {

constexpr uint8_t kFixed = DEVICE_CLASS_FIXED;

const Bytes kOtherPath = DevicePath({node::PciRoot(), node::Pci(0x0A, 0)});

Bytes NewOption(const std::string &Name, const Bytes &Path, uint16_t Key, uint8_t Class = kFixed) {
  return OptionBytes(0, Name, Path, kOwnerTag, NodeOptionFlags(Key, Class));
}

TEST(BindingPass, WithoutTheSavedRecordNoPassOpensAndNothingIsCreated) {
  BindingRig R;
  R.Nodes = {{.Key = 7, .Name = u"Disk"}};
  const BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_TRUE(V.Entries.empty());
  EXPECT_FALSE(R.HasOption(0));
  EXPECT_TRUE(R.Order().empty());
  EXPECT_EQ(V.Variables.writes + V.Variables.deletes, 0u);
}

TEST(BindingPass, NewDevicesGetOptionsOnceAndAreFoundAgain) {
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  R.Nodes = {{.Key = 0x10007, .Name = u"Database Disk", .SortKey = 5},
             {.Key = 9, .Name = u"Elsewhere", .Class = DEVICE_CLASS_REMOVABLE, .OnDisk = false, .Path = kAbsentPath},
             {.Key = 11, .Name = u"Off", .OnDisk = false, .Path = kOtherPath, .Enabled = 0},
             {.Key = 12, .Name = u"Gone", .OnDisk = false, .Path = kOtherPath, .Present = 0}};
  BootView V = R.Boot();
  ExpectClean(V);
  // Description from the database's HII string, the key's low 16 bits in the flags; disabled
  // and absent devices get nothing.
  EXPECT_EQ(Hex(R.Option(0)), Hex(NewOption("Database Disk", R.DiskPath, 7)));
  ASSERT_EQ(V.Devices.size(), 2u);
  EXPECT_EQ(V.Devices[0], (SlotView{0, 1, 9}));
  EXPECT_EQ(V.Devices[1], (SlotView{5, 0, 0x10007}));
  EXPECT_EQ(R.Option(1), NewOption("Elsewhere", kAbsentPath, 9, DEVICE_CLASS_REMOVABLE));
  EXPECT_FALSE(R.HasOption(2));
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  ASSERT_EQ(V.Entries.size(), 2u);
  EXPECT_EQ(V.Entries[0].Key, 0x10007u);
  EXPECT_EQ(V.Entries[0].Number, 0);
  EXPECT_EQ(V.Entries[1].Number, 1);

  // The next boot finds both options in BootOrder and writes nothing.
  const Bytes Before = R.Option(0);
  V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(V.Variables.writes + V.Variables.deletes, 0u);
  EXPECT_EQ(R.Option(0), Before);
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  ASSERT_EQ(V.Entries.size(), 2u);
  EXPECT_EQ(V.Entries[1].Number, 1);
}

// Each way a node gets its number, through BindNodeOption itself.
struct OutcomeCase {
  const char *Name;
  std::function<void(BindingRig &)> Arrange;
  bool SecondNode;  // bind a second node of the same key after the first
  uint32_t Outcome;
  uint16_t Number;
};
void PrintTo(const OutcomeCase &C, std::ostream *Out) { *Out << C.Name; }

class BindingOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(BindingOutcomes, NumberAndOutcome) {
  const OutcomeCase &C = GetParam();
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  R.Nodes = {{.Key = 4, .Name = u"Disk", .OnDisk = false, .Path = kAbsentPath}};
  C.Arrange(R);
  uint32_t Outcome = 99;
  UINT16 Number = 0xFFFF;
  EFI_STATUS Status = EFI_NOT_READY;
  // The database node, as BuildEntryList would copy it.
  const BootView W = R.Boot([&] {
    auto *Db = LocateProtocol<BootDeviceDatabaseProtocol>();
    BootEntryNode Copy = *reinterpret_cast<const BootEntryNode *>(Db->UefiList->Forward);
    if (C.SecondNode) {
      // The first copy bound and held in the entry list, as BuildEntryList leaves it.
      ListEntry **Head = &gBootEntries.Kind[BOOT_KIND_UEFI].EntryList;
      *Head = static_cast<ListEntry *>(PoolAlloc(sizeof(ListEntry)));
      ListInit(*Head);
      auto *Held = static_cast<BootEntryNode *>(PoolAllocCopy(sizeof Copy, &Copy));
      Held->Number = 0x33;
      ListAppend(*Head, &Held->Link);
    }
    Status = BindNodeOption(&Copy, &Number, BOOT_KIND_UEFI, nullptr, TRUE, &Outcome);
    BindNodeOption(nullptr, nullptr, BOOT_KIND_UEFI, nullptr, FALSE);
  });
  ExpectClean(W);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Outcome, C.Outcome);
  EXPECT_EQ(Number, C.Number);
}

INSTANTIATE_TEST_SUITE_P(
    Binding, BindingOutcomes,
    ::testing::Values(
        OutcomeCase{"CapturedOptionWithTheKey",
                    [](BindingRig &R) {
                      PutOption(R.Store(), 5, NewOption("Disk", kAbsentPath, 4));
                      PutBootOrder(R.Store(), {5});
                    },
                    false, BINDING_OUTCOME_CAPTURED, 5},
        OutcomeCase{"RecordItemOutsideBootOrder",
                    [](BindingRig &R) {
                      PutOption(R.Store(), 6, NewOption("Disk", kAbsentPath, 4));
                      PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({6}));
                    },
                    false, BINDING_OUTCOME_RECORD, 6},
        OutcomeCase{"EntryListNodeWithTheKey", [](BindingRig &) {}, true, BINDING_OUTCOME_ENTRY_LIST, 0x33},
        OutcomeCase{"OtherKeyMeansANewOption",
                    [](BindingRig &R) {
                      PutOption(R.Store(), 0, NewOption("Disk", kAbsentPath, 5));
                      PutBootOrder(R.Store(), {0});
                    },
                    false, BINDING_OUTCOME_CREATED, 1}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A user's option that fits a device takes over the device's number; the former option of the
// number is kept as its backup only when it was the database's keyed option.
struct TakeOverCase {
  const char *Name;
  uint32_t FormerFlags;
  bool Backup;
};
void PrintTo(const TakeOverCase &C, std::ostream *Out) { *Out << C.Name; }
class BindingTakeOver : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(BindingTakeOver, UserOptionMovesToTheDevicesNumber) {
  const TakeOverCase &C = GetParam();
  BindingRig R;
  R.Nodes = {{.Key = 3, .Name = u"Database Disk"}};
  const Bytes Former = OptionBytes(0, "Database Disk", R.DiskPath, kOwnerTag, C.FormerFlags);
  const Bytes User = OptionBody(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath);
  PutOption(R.Store(), 2, User);
  PutOption(R.Store(), 4, Former);
  PutBootOrder(R.Store(), {2, 4});
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({4}));

  const BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(R.Option(4), OptionBytes(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath, {}, kOwned | ClassFlags(kFixed) | KeyFlags(3)));
  EXPECT_FALSE(R.HasOption(2));
  EXPECT_EQ(R.Order(), Numbers({4}));
  EXPECT_EQ(R.Backup(4), C.Backup ? Former : Bytes{});
  // The device's node keeps no entry: its key was taken over.
  EXPECT_TRUE(V.Entries.empty());

  // The next boot leaves it so.
  const BootView Next = R.Boot();
  ExpectClean(Next);
  EXPECT_EQ(R.Option(4), OptionBytes(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath, {}, kOwned | ClassFlags(kFixed) | KeyFlags(3)));
  EXPECT_EQ(R.Order(), Numbers({4}));
  EXPECT_EQ(Next.Variables.writes + Next.Variables.deletes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Binding, BindingTakeOver,
                         ::testing::Values(TakeOverCase{"KeyedOption", NodeOptionFlags(3, kFixed), true},
                                           TakeOverCase{"OwnedWithoutKeyedPresence",
                                                        kOwned | ClassFlags(kFixed) | KeyFlags(3), false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// At the pass end the driver's own options that no device claimed go, from BootOrder first;
// a user's option and one of the other kind stay. Without any present, enabled device no pass
// opens and nothing goes.
TEST(BindingPass, UnclaimedOwnedOptionsGoAtThePassEndOthersNever) {
  for (bool AnyDevice : {true, false}) {
    SCOPED_TRACE(AnyDevice ? "a device" : "no present device");
    BindingRig R;
    R.Nodes = {{.Key = 1, .Name = u"Disk", .Present = uint8_t(AnyDevice ? 1 : 0)}};
    const Bytes Owned = OptionBytes(1, "Old", kAbsentPath, kOwnerTag, NodeOptionFlags(9, kFixed));
    const Bytes Users = OptionBody(1, "User", kAbsentPath);
    const Bytes Legacy =
        OptionBytes(1, "Legacy", Cat({BbsNode(BBS_HARDDISK, 0, "X"), kAbsentPath}), {0x03, 0x00}, NodeOptionFlags(8, kFixed));
    PutOption(R.Store(), 1, Owned);
    PutOption(R.Store(), 2, Users);
    PutOption(R.Store(), 3, Legacy);
    PutBootOrder(R.Store(), {1, 2, 3});
    PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({1, 2}));
    const BootView V = R.Boot();
    ExpectClean(V);
    EXPECT_EQ(R.HasOption(1), !AnyDevice);
    EXPECT_EQ(R.Option(2), Users);
    EXPECT_EQ(R.Option(3), Legacy);
    if (AnyDevice) {
      EXPECT_EQ(R.Order(), Numbers({2, 3, 0}));
      EXPECT_EQ(R.Option(0), NewOption("Disk", R.DiskPath, 1));
    } else {
      EXPECT_EQ(R.Order(), Numbers({1, 2, 3}));
    }
    R.ExpectNoOrphanNumber();
  }
}

// At the start of a UEFI pass (even one that cannot open) the driver's unkeyed, inactive
// options whose device is gone are deleted; any other option stays.
struct StartDeletionCase {
  const char *Name;
  uint32_t Attributes, Flags;
  bool OnDisk, Legacy, Deleted;
};
void PrintTo(const StartDeletionCase &C, std::ostream *Out) { *Out << C.Name; }
class BindingStartDeletion : public ::testing::TestWithParam<StartDeletionCase> {};

TEST_P(BindingStartDeletion, OnlyInactiveUnkeyedOwnedOptionsOfGoneDevices) {
  const StartDeletionCase &C = GetParam();
  BindingRig R;
  R.Nodes = {{.Key = 1, .Name = u"Other", .OnDisk = false, .Path = DevicePath({node::PciRoot(), node::Pci(2, 0)})}};
  const Bytes Path = C.Legacy ? Cat({BbsNode(BBS_HARDDISK, 0, "X"), C.OnDisk ? R.DiskPath : kAbsentPath})
                              : (C.OnDisk ? R.DiskPath : kAbsentPath);
  const Bytes Stored = OptionBytes(C.Attributes, "Old", Path, {}, C.Flags);
  PutOption(R.Store(), 5, Stored);
  PutBootOrder(R.Store(), {5});
  // No record: the pass cannot open, so the pass end cannot delete anything.
  const BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(R.HasOption(5), !C.Deleted);
  EXPECT_EQ(R.Order(), C.Deleted ? Bytes{} : Numbers({5}));
  if (!C.Deleted) EXPECT_EQ(R.Option(5), Stored);
}

INSTANTIATE_TEST_SUITE_P(
    Binding, BindingStartDeletion,
    ::testing::Values(StartDeletionCase{"InactiveOwnedGone", 0, kOwned | ClassFlags(kFixed), false, false, true},
                      StartDeletionCase{"Active", LOAD_OPTION_ACTIVE, kOwned | ClassFlags(kFixed), false, false, false},
                      StartDeletionCase{"DevicePresent", 0, kOwned | ClassFlags(kFixed), true, false, false},
                      StartDeletionCase{"Keyed", 0, kOwned | kKeyed, false, false, false},
                      StartDeletionCase{"NotOwned", 0, 0, false, false, false},
                      StartDeletionCase{"Legacy", 0, kOwned, false, true, false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(BindingPass, NoPassOfTheLegacyKindDeletesAtItsStart) {
  BindingRig R;
  R.Kind = BOOT_KIND_LEGACY;
  R.Nodes = {{.Key = 1, .Name = u"Other"}};
  const Bytes Stored = OptionBytes(0, "Old", kAbsentPath, {}, kOwned);
  PutOption(R.Store(), 5, Stored);
  PutBootOrder(R.Store(), {5});
  ExpectClean(R.Boot());
  EXPECT_EQ(R.Option(5), Stored);
}

// DeviceDisabled: set on the options of a disabled device when the existing options are
// collected (and such options get no slot), cleared when the device's node is bound enabled.
TEST(BindingDisabled, SetForADisabledDeviceClearedWhenItIsEnabledAgain) {
  BindingRig R;
  const uint32_t Flags = kOwned | ClassFlags(kFixed) | KeyFlags(3);
  PutOption(R.Store(), 4, OptionBytes(1, "Disk", R.DiskPath, {}, Flags));
  PutBootOrder(R.Store(), {4});
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({4}));

  R.Nodes = {{.Key = 3, .Name = u"Disk", .Enabled = 0}};
  BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(R.Option(4), OptionBytes(1, "Disk", R.DiskPath, {}, Flags | kDisabled));
  EXPECT_TRUE(V.Existing.empty());
  EXPECT_TRUE(V.Devices.empty());

  R.Nodes[0].Enabled = 1;
  V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(R.Option(4), OptionBytes(1, "Disk", R.DiskPath, {}, Flags));
  EXPECT_EQ(V.Existing, std::vector<uint16_t>({4}));
  ASSERT_EQ(V.Devices.size(), 1u);
  EXPECT_EQ(V.Devices[0].Number, 4);
}

// A disabled node bound directly marks both the fitting option and the node's own.
TEST(BindingDisabled, ADisabledNodeMarksTheFittingOptionAndItsOwn) {
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  const uint32_t Flags = kOwned | ClassFlags(kFixed) | KeyFlags(3);
  PutOption(R.Store(), 4, OptionBytes(1, "Disk", R.DiskPath, {}, Flags));
  PutOption(R.Store(), 6, OptionBody(1, "User", R.DiskPath));
  PutBootOrder(R.Store(), {4, 6});
  R.Nodes = {{.Key = 3, .Name = u"Disk", .Enabled = 0}};
  UINT16 Number = 0;
  const BootView V = R.Boot([&] {
    auto *Db = LocateProtocol<BootDeviceDatabaseProtocol>();
    BootEntryNode Copy = *reinterpret_cast<const BootEntryNode *>(Db->UefiList->Forward);
    EXPECT_EQ(BindNodeOption(&Copy, &Number, BOOT_KIND_UEFI, nullptr, TRUE), EFI_SUCCESS);
    BindNodeOption(nullptr, nullptr, BOOT_KIND_UEFI, nullptr, FALSE);
  });
  ExpectClean(V);
  EXPECT_EQ(Number, 4);
  EXPECT_EQ(R.Option(4), OptionBytes(1, "Disk", R.DiskPath, {}, Flags | kDisabled));
  // The user's option fits the taken-over key: it becomes the device's, inactive, unmarked.
  EXPECT_EQ(R.Option(6), OptionBytes(0, "User", R.DiskPath, {}, Flags));
  EXPECT_EQ(R.Order(), Numbers({4, 6}));
}

}  // namespace
}  // namespace binding_test
