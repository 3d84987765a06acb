// A power cut at every write of a boot in which a user's option takes over a device's number,
// then normal boots: after each, every option is findable (the user's under one of its two
// numbers, the device's former option as the number's option or its backup) and BootOrder
// names only options that exist; the boots end as without the cut.
#include "tests/boot-order/binding_fixture.h"

namespace binding_test {
namespace {

struct TakeOverMachine {
  BindingRig R;
  Bytes Former, User, Taken;
  TakeOverMachine() {
    R.Nodes = {{.Key = 3, .Name = u"Database Disk"},
               {.Key = 5, .Name = u"New Device", .OnDisk = false, .Path = kAbsentPath}};
    Former = OptionBytes(0, "Database Disk", R.DiskPath, kOwnerTag, NodeOptionFlags(3, DEVICE_CLASS_FIXED));
    User = OptionBody(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath);
    Taken = OptionBytes(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath, {},
                        kOwned | ClassFlags(DEVICE_CLASS_FIXED) | KeyFlags(3));
    PutOption(R.Store(), 2, User);
    PutOption(R.Store(), 4, Former);
    // An option of the driver's that no device claims any more: deleted by the same boot.
    PutOption(R.Store(), 6, OptionBytes(0, "Old", kAbsentPath, kOwnerTag, NodeOptionFlags(9, DEVICE_CLASS_FIXED)));
    PutBootOrder(R.Store(), {2, 4, 6});
    PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({4, 6}));
  }

  void ExpectNothingLost(const char *When) {
    SCOPED_TRACE(When);
    R.ExpectNoOrphanNumber();
    const Bytes At2 = R.Option(2), At4 = R.Option(4);
    EXPECT_TRUE(At2 == User || At4 == Taken) << "the user's option is gone";
    EXPECT_TRUE(At4 == Former || R.Backup(4) == Former) << "the device's former option is gone";
  }

  // Exact: as a boot without a cut leaves it. Otherwise a cut between a number leaving
  // BootOrder and its option's delete may leave that option behind, unlisted, and the new
  // device's option may have had to take the next number.
  void ExpectFinal(bool Exact) {
    const Bytes NewDevice = OptionBytes(0, "New Device", kAbsentPath, kOwnerTag, NodeOptionFlags(5, DEVICE_CLASS_FIXED));
    EXPECT_EQ(R.Option(4), Taken);
    EXPECT_EQ(R.Backup(4), Former);
    const Bytes Order = R.Order();
    ASSERT_EQ(Order.size(), 4u);
    EXPECT_EQ(NumberAt(Order, 0), 4);
    const uint16_t New = NumberAt(Order, 1);
    EXPECT_EQ(R.Option(New), NewDevice);
    if (Exact) {
      EXPECT_EQ(New, 0);
      EXPECT_FALSE(R.HasOption(2));
      EXPECT_FALSE(R.HasOption(6));
      return;
    }
    EXPECT_TRUE(!R.HasOption(2) || R.Option(2) == User);
    EXPECT_TRUE(New == 0 || R.Option(0) == NewDevice);
  }
};

TEST(BindingPowerCut, EveryWriteOfATakeOverBoot) {
  size_t Writes = 0;
  {
    TakeOverMachine T;
    const BootView V = T.R.Boot();
    ExpectClean(V);
    T.ExpectFinal(true);
    Writes = V.Variables.writes + V.Variables.deletes + V.Variables.failed_writes;
  }
  // Backup, the user's option under the device's number, BootOrder twice and the record twice
  // for the two removals, two deletes, the new option and its listing.
  ASSERT_GE(Writes, 8u);
  for (size_t Cut = 1; Cut <= Writes; ++Cut) {
    SCOPED_TRACE("cut at write " + std::to_string(Cut));
    TakeOverMachine T;
    T.R.Store().PowerCutAtWrite(Cut);
    const BootView Cutted = T.R.Boot();
    EXPECT_TRUE(Cutted.Ended);
    T.R.Store().ClearFaults();
    T.ExpectNothingLost("after the cut");
    ExpectClean(T.R.Boot());
    T.ExpectNothingLost("next boot");
    ExpectClean(T.R.Boot());
    T.ExpectFinal(false);
  }
}

}  // namespace
}  // namespace binding_test
