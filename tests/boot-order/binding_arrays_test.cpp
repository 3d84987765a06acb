// The device array of a boot: existing options that fit the database's devices first, then the
// entry list's nodes (duplicate keys taken out), sorted by the exchange sort, which is not
// stable: equal keys may change places.
#include "tests/boot-order/binding_fixture.h"

namespace binding_test {
namespace {

const Bytes kPathA = DevicePath({node::PciRoot(), node::Pci(0x0A, 0)});
const Bytes kPathB = DevicePath({node::PciRoot(), node::Pci(0x0B, 0)});
const Bytes kPathC = DevicePath({node::PciRoot(), node::Pci(0x0C, 0)});

TEST(BindingDeviceArray, SortKeysTwoTwoOneSwapTheEqualOnes) {
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  R.Nodes = {{.Key = 1, .Name = u"A", .OnDisk = false, .Path = kPathA, .SortKey = 2},
             {.Key = 2, .Name = u"B", .OnDisk = false, .Path = kPathB, .SortKey = 2},
             {.Key = 3, .Name = u"C", .OnDisk = false, .Path = kPathC, .SortKey = 1}};
  const BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(V.Devices, (std::vector<SlotView>{{1, 2, 3}, {2, 1, 2}, {2, 0, 1}}));
}

TEST(BindingDeviceArray, TheExchangeSortDirectly) {
  OrderedDeviceSlot Slots[4] = {{2, 10, {nullptr}, nullptr},
                                {2, 11, {nullptr}, nullptr},
                                {1, 12, {nullptr}, nullptr},
                                {0, 13, {nullptr}, nullptr}};
  SortDeviceSlots(Slots, 4);
  std::vector<std::pair<uint64_t, uint16_t>> Got;
  for (const OrderedDeviceSlot &S : Slots) Got.push_back({uint64_t(S.SortKey), uint16_t(S.Number)});  // packed: by value
  // i=0 swaps with 2 then with 3; i=1 swaps with 2; i=2 swaps with 3.
  EXPECT_EQ(Got, (std::vector<std::pair<uint64_t, uint16_t>>{{0, 13}, {1, 12}, {2, 10}, {2, 11}}));
}

// Two database nodes of one key: the second gets the first one's number from the entry list,
// and only the first stays in the entry list once the device array is built.
TEST(BindingDeviceArray, DuplicateKeysLeaveTheEntryList) {
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  R.Nodes = {{.Key = 6, .Name = u"First", .OnDisk = false, .Path = kPathA, .SortKey = 4},
             {.Key = 6, .Name = u"Second", .OnDisk = false, .Path = kPathB, .SortKey = 3}};
  const BootView V = R.Boot();
  ExpectClean(V);
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_FALSE(R.HasOption(1));
  ASSERT_EQ(V.Entries.size(), 1u);
  EXPECT_EQ(V.Entries[0].Number, 0);
  EXPECT_EQ(V.Devices, (std::vector<SlotView>{{4, 0, 6}}));
}

// Without a pass (no saved record) a user's active option that fits a device stands for it in
// the device array; a disabled device gets no slot.
TEST(BindingDeviceArray, ExistingUserOptionOfAnEnabledDevice) {
  for (uint8_t Enabled : {1, 0}) {
    SCOPED_TRACE(Enabled ? "enabled" : "disabled");
    BindingRig R;
    PutOption(R.Store(), 8, OptionBody(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath));
    PutOption(R.Store(), 9, OptionBody(LOAD_OPTION_ACTIVE, "Elsewhere", kPathA));
    PutBootOrder(R.Store(), {9, 8});
    R.Nodes = {{.Key = 2, .Name = u"Disk", .SortKey = 7, .Enabled = Enabled}};
    const BootView V = R.Boot();
    ExpectClean(V);
    EXPECT_TRUE(V.Entries.empty());
    // Only a node whose presence equals the option's DatabaseOwned bit disables an option: a
    // present node never disables a user's option, which stays collected.
    EXPECT_EQ(V.Existing, std::vector<uint16_t>({9, 8}));
    if (Enabled) {
      EXPECT_EQ(V.Devices, (std::vector<SlotView>{{7, 8, 2}}));
    } else {
      EXPECT_TRUE(V.Devices.empty());
      EXPECT_EQ(R.Option(8), OptionBody(LOAD_OPTION_ACTIVE, "My Disk", R.DiskPath));
    }
    EXPECT_EQ(R.Option(9), OptionBody(LOAD_OPTION_ACTIVE, "Elsewhere", kPathA));
  }
}

// CountKindEntries: the kind's existing options and entry-list nodes; 0 without the database.
TEST(BindingDeviceArray, CountKindEntries) {
  BindingRig R;
  PutRecord(R.Store(), gUefiBootOrderRecordName, MakeRecord({}));
  R.Nodes = {{.Key = 1, .Name = u"A", .OnDisk = false, .Path = kPathA},
             {.Key = 2, .Name = u"B", .OnDisk = false, .Path = kPathB}};
  UINTN Counted = 99, Without = 99, Legacy = 99;
  const BootView V = R.Boot([&] {
    auto *Db = LocateProtocol<BootDeviceDatabaseProtocol>();
    BootKindState &State = gBootEntries.Kind[BOOT_KIND_UEFI];
    BuildEntryList(Db->UefiList, &State.EntryList, BOOT_KIND_UEFI, nullptr);
    CollectExistingOptions(Db, BOOT_KIND_UEFI, &State.Existing, &State.ExistingCount);
    Counted = CountKindEntries(Db, BOOT_KIND_UEFI);
    Without = CountKindEntries(nullptr, BOOT_KIND_UEFI);
    Legacy = CountKindEntries(Db, BOOT_KIND_LEGACY);
  });
  ExpectClean(V);
  EXPECT_EQ(V.Existing.size(), 2u);  // the two new options, inactive but the database's keyed ones
  EXPECT_EQ(Counted, 4u);
  EXPECT_EQ(Without, 0u);
  EXPECT_EQ(Legacy, 0u);
}

}  // namespace
}  // namespace binding_test
