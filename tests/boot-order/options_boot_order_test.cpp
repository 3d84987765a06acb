// The options BootOrder lists, and BootOrder sorted by the maker's two records.
#include "boot-order/options/load_option.h"
#include "boot-order/options/boot_order_options.h"
#include "boot-order/options/boot_order_sort.h"
#include "tests/boot-order/options_fixture.h"

namespace options_test {
namespace {

using boot_order_test::MakeRecord;
using boot_order_test::PutRecord;
using boot_order_test::RecordBytes;
using boot_order_test::StoredBytes;

class BootOrderOptionsTest : public OptionsFixture {
 protected:
  void Order(const std::vector<uint16_t> &List) { PutGlobal(Store(), u"BootOrder", Numbers(List)); }
  void Uefi(const std::vector<uint16_t> &Items) { PutRecord(Store(), gUefiBootOrderRecordName, MakeRecord(Items)); }
  void Legacy(const std::vector<uint16_t> &Items) { PutRecord(Store(), gLegacyBootOrderRecordName, MakeRecord(Items)); }
  void UefiOption(uint16_t Number) { PutOption(Store(), Number, OptionBytes(1, "Disk", kDiskPath)); }
  // A legacy option: a BBS path, and (unless told otherwise) its BBS index as optional data.
  void LegacyOption(uint16_t Number, bool WithIndex = true) {
    PutOption(Store(), Number, OptionBytes(1, "Legacy", DevicePath({Bbs(2)}), WithIndex ? Le16(Number) : Bytes{}));
  }
};

std::vector<uint64_t> NumbersOf(const LoadOptionRecord *Records, UINTN Count) {
  std::vector<uint64_t> Out;
  for (UINTN I = 0; I < Count; ++I) Out.push_back(Records[I].Number);
  return Out;
}

TEST_F(BootOrderOptionsTest, MissingAndMalformedOptionsLeaveTheOrdersAndNothingElse) {
  const Bytes Malformed = OptionBody(1, "Disk", kDiskPath, {}, 0);
  Order({1, 2, 3, 4, 2});
  UefiOption(1);
  PutOption(Store(), 3, Malformed);
  UefiOption(4);
  PutRecord(Store(), gUefiBootOrderRecordName, MakeRecord({4, 3, 2, 1}, {}, {1, 0, 1, 0}));

  UINTN Count = 0;
  EFI_STATUS Status = EFI_ABORTED;
  LoadOptionRecord *Records = LoadBootOrderOptions(&Count, &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(NumbersOf(Records, Count), (std::vector<uint64_t>{1, 4}));
  EXPECT_EQ(Fw.Memory().SizeOf(Records), 2 * sizeof(LoadOptionRecord));
  EXPECT_EQ(FreeLoadOptionArray(Records, Count), EFI_SUCCESS);

  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({1, 4}));
  BootOrderRecord Expected = MakeRecord({4, 1}, {}, {1, 0});
  Expected.Item[2] = 1, Expected.Item[3] = 1;  // left behind by the two moves
  Expected.Enabled[2] = 0, Expected.Enabled[3] = 0;
  EXPECT_EQ(StoredBytes(Store(), gUefiBootOrderRecordName), RecordBytes(Expected));
  EXPECT_EQ(Global(Store(), u"Boot0003"), Malformed);  // never repaired, never deleted
  // Three entries left, in one write of BootOrder and one of the record.
  EXPECT_EQ(Store().CountersFor(u"BootOrder", gEfiGlobalVariableGuid).writes, 1u);
  EXPECT_EQ(Store().CountersFor(gUefiBootOrderRecordName, gPlatformVariableGuid).writes, 1u);
}

TEST_F(BootOrderOptionsTest, NoBootOrderNoRecords) {
  UINTN Count = 7;
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(LoadBootOrderOptions(&Count, &Status), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// When the options cannot be judged, no number leaves BootOrder on that account, the caller
// is told, and SortBootOrder writes nothing in its place.
TEST_F(BootOrderOptionsTest, AllocationFailuresDropNoNumber) {
  struct Case {
    const char *Name;
    size_t FailingAllocation;  // counted from the BootOrder read
    std::vector<uint64_t> Records;
  } Cases[] = {
      {"the BootOrder buffer", 1, {}},
      {"the record array", 2, {}},
      {"the first option's buffer", 3, {2}},
      {"the second option's path copy", 8, {1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    Order({1, 2, 3});
    UefiOption(1);
    UefiOption(2);
    // 3 is missing: only a read that judged it may drop it.
    Fw.Memory().FailNthAllocation(C.FailingAllocation);
    UINTN Count = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    LoadOptionRecord *Records = LoadBootOrderOptions(&Count, &Status);
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(NumbersOf(Records, Count), C.Records) << "the records read";
    FreeLoadOptionArray(Records, Count);
    EXPECT_EQ(Global(Store(), u"BootOrder"), C.Records.empty() ? Numbers({1, 2, 3}) : Numbers({1, 2}));
  }

  // Sorting over records that do not stand for the whole of BootOrder writes nothing.
  for (size_t Nth : {1, 2, 3, 8, 9, 10}) {  // ... 9 and 10: the sort's own buffers
    SCOPED_TRACE(Nth);
    Store().Clear();
    Order({2, 1});
    UefiOption(1);
    UefiOption(2);
    Uefi({1, 2});
    Fw.Memory().FailNthAllocation(Nth);
    EXPECT_EQ(SortBootOrder(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({2, 1}));
  }
  Fw.Memory().FailNthAllocation(0);
  EXPECT_EQ(SortBootOrder(), EFI_SUCCESS);
  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({1, 2}));
}

// ---- sorting ----

TEST_F(BootOrderOptionsTest, SortKeysOfBothRecords) {
  Uefi({1, 2, 3, 4, 5});
  Legacy({0x10, 0x11, 0x12});
  struct Case {
    const char *Name;
    uint16_t Number;
    bool IsLegacy;
    bool WithIndex;
    UINTN Key;
  } Cases[] = {
      {"UEFI option at place 2", 3, false, true, 2},
      {"UEFI option not listed", 9, false, true, 100},
      {"legacy option at place 2 after 5 UEFI items", 0x12, true, true, 7},
      {"legacy option without optional data", 0x12, true, false, 99},
      {"legacy option not listed", 0x13, true, true, 99},
      {"a legacy number in the UEFI record is no UEFI place", 0x10, false, true, 100},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.IsLegacy) {
      LegacyOption(C.Number, C.WithIndex);
    } else {
      UefiOption(C.Number);
    }
    OwnedRecord R;
    ASSERT_EQ(ReadBootOption(C.Number, R.get()), EFI_SUCCESS);
    EXPECT_EQ(BootOrderSortKey(R.get()), C.Key);
  }

  // Records that cannot be read: no UEFI items to count before the legacy ones.
  OwnedRecord L;
  LegacyOption(0x12);
  ASSERT_EQ(ReadBootOption(0x12, L.get()), EFI_SUCCESS);
  Store().Remove(gUefiBootOrderRecordName, gPlatformVariableGuid);
  EXPECT_EQ(BootOrderSortKey(L.get()), 2u);
  Store().Remove(gLegacyBootOrderRecordName, gPlatformVariableGuid);
  EXPECT_EQ(BootOrderSortKey(L.get()), 99u);
  OwnedRecord U;
  UefiOption(1);
  ASSERT_EQ(ReadBootOption(1, U.get()), EFI_SUCCESS);
  EXPECT_EQ(BootOrderSortKey(U.get()), 100u);
  // A stored record with more than 25 items counts as unreadable.
  BootOrderRecord Broken = MakeRecord({1});
  Broken.Count = 26;
  PutRecord(Store(), gUefiBootOrderRecordName, Broken);
  EXPECT_EQ(BootOrderSortKey(U.get()), 100u);
}

TEST_F(BootOrderOptionsTest, SortPutsUefiItemsFirstThenLegacyThenTheRestStably) {
  Uefi({1, 2, 3, 4, 5});
  Legacy({0x10, 0x11, 0x12});
  for (uint16_t N : {1, 3, 8, 9}) UefiOption(N);
  for (uint16_t N : {0x11, 0x12}) LegacyOption(N);
  LegacyOption(0x20, false);
  Order({0x12, 9, 3, 0x20, 1, 8, 0x11, 0x30});  // 0x30 does not exist

  EXPECT_EQ(SortBootOrder(), EFI_SUCCESS);
  //  keys:  1:0  3:2  0x11:6  0x12:7  0x20:99  9:100  8:100 (9 before 8 as in BootOrder)
  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({1, 3, 0x11, 0x12, 0x20, 9, 8}));
  EXPECT_EQ(Store().Find(u"BootOrder", gEfiGlobalVariableGuid)->attributes, EFI_VARIABLE_NV_BS_RT);
}

TEST_F(BootOrderOptionsTest, SortWithNothingValidLeftDeletesBootOrder) {
  Order({4, 5});
  PutOption(Store(), 5, {1, 0, 0, 0, 4, 0});
  EXPECT_EQ(SortBootOrder(), EFI_NOT_FOUND);  // there were no records to release
  EXPECT_FALSE(GlobalExists(Store(), u"BootOrder"));
  EXPECT_TRUE(GlobalExists(Store(), u"Boot0005"));
}

}  // namespace
}  // namespace options_test
