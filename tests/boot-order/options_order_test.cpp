// The order variables: free numbers, insertion, removal with the maker's UEFI record, adding
// an option with its number.
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_order.h"
#include "tests/boot-order/options_fixture.h"

#include <chrono>

namespace options_test {
namespace {

using boot_order_test::MakeRecord;
using boot_order_test::PutRecord;
using boot_order_test::RecordBytes;
using boot_order_test::StoredBytes;

class OrderTest : public OptionsFixture {
 protected:
  void Order(const std::vector<uint16_t> &List, const std::u16string &Name = u"BootOrder") {
    PutGlobal(Store(), Name, Numbers(List));
  }
  void BootNext(const Bytes &Value) { PutGlobal(Store(), u"BootNext", Value); }
};

// ---- free numbers ----

TEST_F(OrderTest, FreeNumberIsTheSmallestNeitherListedNorBootNext) {
  struct Case {
    const char *Name;
    std::u16string OrderName;
    Bytes Stored;  // empty: the order variable is missing
    Bytes Next;    // empty: no BootNext
    uint16_t Expected;
  } Cases[] = {
      {"BootOrder 0 1 3 and BootNext 2", u"BootOrder", Numbers({0, 1, 3}), Le16(2), 4},
      {"DriverOrder ignores BootNext", u"DriverOrder", Numbers({0, 1, 3}), Le16(2), 2},
      {"no BootOrder, BootNext 0", u"BootOrder", {}, Le16(0), 1},
      {"no BootOrder, no BootNext", u"BootOrder", {}, {}, 0},
      {"unordered list with duplicates", u"BootOrder", Numbers({5, 0, 2, 2, 1, 4}), {}, 3},
      {"BootNext too short to hold a number", u"BootOrder", Numbers({0}), {1}, 1},
      {"stray last byte of an odd size is no entry", u"BootOrder", Cat({Numbers({0, 2}), {1}}), {}, 1},
      {"numbers far above the count", u"BootOrder", Numbers({0xFFFF, 0x8000}), {}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    if (!C.Stored.empty()) PutGlobal(Store(), C.OrderName, C.Stored);
    if (!C.Next.empty()) BootNext(C.Next);
    UINT16 Number = 0xEEEE;
    EXPECT_EQ(FindFreeOptionNumber((const CHAR16 *)C.OrderName.c_str(), &Number), EFI_SUCCESS);
    EXPECT_EQ(Number, C.Expected);
  }
}

// Every number listed once: the naive scan of each candidate over the whole list would take
// billions of steps here; one pass over the list takes a moment.
TEST_F(OrderTest, FreeNumberOverAFullListIsOnePass) {
  Store().Limits().max_variable_bytes = 256 * 1024;
  Store().Limits().non_volatile_bytes = 1024 * 1024;
  std::vector<uint16_t> All;
  for (uint32_t N = 0x10000; N-- > 0;) All.push_back((uint16_t)N);
  Order(All);
  const auto Start = std::chrono::steady_clock::now();
  UINT16 Number = 0;
  EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_OUT_OF_RESOURCES);

  All.erase(All.begin());  // 0xFFFF is free now, and BootNext takes it
  Order(All);
  EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0xFFFF);
  BootNext(Le16(0xFFFF));
  EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(FindFreeOptionNumber(u"DriverOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
}

// A list that cannot be read is not an empty list: a number from it could be taken already.
TEST_F(OrderTest, AnOrderThatCannotBeReadIsNotAnEmptyList) {
  Order({0, 1, 2});
  BootNext(Le16(3));
  UINT16 Number = 0xEEEE;
  for (size_t Nth = 1; Nth <= 3; ++Nth) {  // the list, BootNext, the marks
    SCOPED_TRACE(Nth);
    Fw.Memory().FailNthAllocation(Nth);
    EXPECT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Number, 0xEEEE);
  }
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(InsertIntoOrder(u"BootOrder", 9, 0), EFI_OUT_OF_RESOURCES);
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(RemoveFromOrder(u"BootOrder", 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({0, 1, 2}));
  EXPECT_EQ(Store().Counters().writes + Store().Counters().deletes, 0u);
}

// ---- insertion ----

TEST_F(OrderTest, InsertPlacesTheNumberAndRefusesDuplicates) {
  struct Case {
    const char *Name;
    Bytes Stored;  // empty: missing
    uint16_t Number;
    UINTN Position;
    EFI_STATUS Status;
    Bytes Expected;
  } Cases[] = {
      {"position 0 prepends", Numbers({1, 2, 3}), 9, 0, EFI_SUCCESS, Numbers({9, 1, 2, 3})},
      {"in the middle", Numbers({1, 2, 3}), 9, 2, EFI_SUCCESS, Numbers({1, 2, 9, 3})},
      {"at the count appends", Numbers({1, 2, 3}), 9, 3, EFI_SUCCESS, Numbers({1, 2, 3, 9})},
      {"beyond the end appends", Numbers({1, 2, 3}), 9, 7, EFI_SUCCESS, Numbers({1, 2, 3, 9})},
      {"all-ones appends", Numbers({1, 2, 3}), 9, (UINTN)-1, EFI_SUCCESS, Numbers({1, 2, 3, 9})},
      {"missing list: one entry", {}, 9, 5, EFI_SUCCESS, Numbers({9})},
      {"already listed", Numbers({1, 9, 3}), 9, 0, EFI_ALREADY_STARTED, Numbers({1, 9, 3})},
      {"already listed twice", Numbers({9, 9}), 9, 1, EFI_ALREADY_STARTED, Numbers({9, 9})},
      {"odd size: whole entries are kept", Cat({Numbers({1, 2}), {0x77}}), 9, 1, EFI_SUCCESS, Numbers({1, 9, 2})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    if (!C.Stored.empty()) PutGlobal(Store(), u"BootOrder", C.Stored);
    const size_t Writes = Store().Counters().writes;
    EXPECT_EQ(InsertIntoOrder(u"BootOrder", C.Number, C.Position), C.Status);
    EXPECT_EQ(Global(Store(), u"BootOrder"), C.Expected);
    EXPECT_EQ(Store().Counters().writes - Writes, C.Status == EFI_SUCCESS ? 1u : 0u);
    EXPECT_EQ(Store().Find(u"BootOrder", gEfiGlobalVariableGuid)->attributes, EFI_VARIABLE_NV_BS_RT);
  }
}

// ---- removal ----

TEST_F(OrderTest, RemoveTakesTheFirstOccurrenceOnly) {
  struct Case {
    const char *Name;
    Bytes Stored;  // empty: missing
    uint16_t Number;
    EFI_STATUS Status;
    bool Exists;
    Bytes Expected;
  } Cases[] = {
      {"first entry", Numbers({4, 5, 6}), 4, EFI_SUCCESS, true, Numbers({5, 6})},
      {"last entry", Numbers({4, 5, 6}), 6, EFI_SUCCESS, true, Numbers({4, 5})},
      {"listed twice: the first goes", Numbers({5, 4, 5}), 5, EFI_SUCCESS, true, Numbers({4, 5})},
      {"the only entry: the list is deleted", Numbers({4}), 4, EFI_SUCCESS, false, {}},
      {"not listed", Numbers({4, 5}), 6, EFI_NOT_FOUND, true, Numbers({4, 5})},
      {"missing list", {}, 6, EFI_NOT_FOUND, false, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    if (!C.Stored.empty()) PutGlobal(Store(), u"BootOrder", C.Stored);
    EXPECT_EQ(RemoveFromOrder(u"BootOrder", C.Number), C.Status);
    EXPECT_EQ(GlobalExists(Store(), u"BootOrder"), C.Exists);
    EXPECT_EQ(Global(Store(), u"BootOrder"), C.Expected);
  }
}

TEST_F(OrderTest, RemoveKeepsTheMakersUefiRecordConsistent) {
  BootOrderRecord Before = MakeRecord({1, 2, 3, 4}, {3, 1, 4, 2}, {1, 0, 1, 1}, 1);
  Before.UserOrdered = 1;
  // The pending order 3 1 4 2 without item 2 is 3 1 4, at places 2 1 3 of the new items.
  BootOrderRecord After = MakeRecord({1, 3, 4}, {2, 1, 3}, {1, 1, 1}, 1);
  After.UserOrdered = 1;
  After.Item[3] = 4;  // the places after Count keep what the move left there
  After.Enabled[3] = 1;

  struct Case {
    const char *Name;
    std::u16string OrderName;
    std::vector<uint16_t> List;
    uint16_t Number;
    BootOrderRecord Expected;
  } Cases[] = {
      {"BootOrder", u"BootOrder", {2, 1}, 2, After},
      // The record lists boot options: driver 2 leaving DriverOrder is not boot item 2.
      {"DriverOrder leaves the UEFI record alone", u"DriverOrder", {2}, 2, Before},
      {"number not in the record", u"BootOrder", {7, 1}, 7, Before},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    Order(C.List, C.OrderName);
    PutRecord(Store(), gUefiBootOrderRecordName, Before);
    const BootOrderRecord Legacy = MakeRecord({2});
    PutRecord(Store(), gLegacyBootOrderRecordName, Legacy);
    EXPECT_EQ(RemoveFromOrder((const CHAR16 *)C.OrderName.c_str(), C.Number), EFI_SUCCESS);
    EXPECT_EQ(StoredBytes(Store(), gUefiBootOrderRecordName), RecordBytes(C.Expected));
    EXPECT_EQ(StoredBytes(Store(), gLegacyBootOrderRecordName), RecordBytes(Legacy));
  }

  // The last item: Count 0 and every Position byte 0.
  Store().Clear();
  Order({8});
  PutRecord(Store(), gUefiBootOrderRecordName, MakeRecord({8}));
  EXPECT_EQ(RemoveFromOrder(u"BootOrder", 8), EFI_SUCCESS);
  BootOrderRecord Empty = MakeRecord({8});
  Empty.Count = 0;
  Empty.Position[0] = 0;
  EXPECT_EQ(StoredBytes(Store(), gUefiBootOrderRecordName), RecordBytes(Empty));

  // A number that is not in the order variable leaves the record alone.
  Store().Clear();
  Order({1});
  PutRecord(Store(), gUefiBootOrderRecordName, Before);
  EXPECT_EQ(RemoveFromOrder(u"BootOrder", 2), EFI_NOT_FOUND);
  EXPECT_EQ(StoredBytes(Store(), gUefiBootOrderRecordName), RecordBytes(Before));
}

TEST_F(OrderTest, RemoveOptionNumberPicksTheOrderOfTheKind) {
  Order({1, 2});
  Order({1, 2}, u"DriverOrder");
  EXPECT_EQ(RemoveOptionNumber(0x10000, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RemoveOptionNumber(1, 1), EFI_SUCCESS);
  EXPECT_EQ(RemoveOptionNumber(2, 0), EFI_SUCCESS);
  EXPECT_EQ(Global(Store(), u"DriverOrder"), Numbers({2}));
  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({1}));
}

// ---- adding an option ----

TEST_F(OrderTest, AddAssignsAFreeNumberInsertsAndWrites) {
  Order({0, 1, 3});
  BootNext(Le16(2));
  OwnedRecord R;
  ASSERT_EQ(Fill(R, LOAD_OPTION_NO_NUMBER, LOAD_OPTION_KIND_BOOT, u"Disk", kDiskPath, {}, 0x10), EFI_SUCCESS);
  EXPECT_EQ(AddLoadOption(R.get(), 1), EFI_SUCCESS);
  EXPECT_EQ(R->Number, 4u);
  EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({0, 4, 1, 3}));
  EXPECT_EQ(Global(Store(), u"Boot0004"), OptionBytes(1, "Disk", kDiskPath, {}, 0x10));

  // A driver option with its own number, appended.
  OwnedRecord D;
  ASSERT_EQ(Fill(D, 0x0A, LOAD_OPTION_KIND_DRIVER, u"Drv", kDiskPath), EFI_SUCCESS);
  EXPECT_EQ(AddLoadOption(D.get(), (UINTN)-1), EFI_SUCCESS);
  EXPECT_EQ(Global(Store(), u"DriverOrder"), Numbers({0x0A}));
  EXPECT_EQ(Global(Store(), u"Driver000A"), OptionBytes(1, "Drv", kDiskPath));
}

TEST_F(OrderTest, AddRefusalsAndFailuresLeaveTheOrderAsItWas) {
  struct Case {
    const char *Name;
    uint64_t Number;
    uint32_t Kind;
    bool FailTheWrite;
    EFI_STATUS Status;
  } Cases[] = {
      {"number already listed", 3, LOAD_OPTION_KIND_BOOT, false, EFI_ALREADY_STARTED},
      {"failed write: the number leaves the order again", 5, LOAD_OPTION_KIND_BOOT, true, EFI_DEVICE_ERROR},
      {"kind 2", 5, 2, false, EFI_INVALID_PARAMETER},
      {"kind 2 without a number", LOAD_OPTION_NO_NUMBER, 2, false, EFI_INVALID_PARAMETER},
      {"number above 0xFFFF", 0x10001, LOAD_OPTION_KIND_BOOT, false, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    Store().ClearFaults();
    Order({1, 3});
    Order({1, 3}, u"DriverOrder");
    if (C.FailTheWrite) Store().FailWritesTo(BootName(5), gEfiGlobalVariableGuid);
    OwnedRecord R;
    ASSERT_EQ(Fill(R, C.Number, C.Kind, u"Disk", kDiskPath), EFI_SUCCESS);
    EXPECT_EQ(AddLoadOption(R.get(), 0), C.Status);
    EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers({1, 3}));
    EXPECT_EQ(Global(Store(), u"DriverOrder"), Numbers({1, 3}));
    EXPECT_EQ(Store().All().size(), 2u);  // no option variable either
  }
  Store().ClearFaults();
  EXPECT_EQ(AddLoadOption(nullptr, 0), EFI_INVALID_PARAMETER);
}

// Several options at once: each variable first, then the order once; numbers as AddLoadOption
// gives them one after the other.
TEST_F(OrderTest, AppendWritesEveryOptionThenTheOrderOnce) {
  struct Case {
    const char *Name;
    std::vector<uint64_t> Numbers;  // LOAD_OPTION_NO_NUMBER: a free one
    bool FailTheOrder;
    std::vector<uint16_t> Order;    // afterwards
    std::vector<uint16_t> Options;  // Boot#### stored afterwards (beside Boot0006, unlisted)
    EFI_STATUS Status;
  } Cases[] = {
      {"free numbers pass over the listed, BootNext and a stored unlisted option",
       {LOAD_OPTION_NO_NUMBER, LOAD_OPTION_NO_NUMBER, LOAD_OPTION_NO_NUMBER}, false, {0, 1, 3, 4, 5, 7},
       {4, 5, 7}, EFI_SUCCESS},
      {"a given number, then free ones", {9, LOAD_OPTION_NO_NUMBER}, false, {0, 1, 3, 9, 4}, {9, 4}, EFI_SUCCESS},
      {"a listed number is passed over", {3, LOAD_OPTION_NO_NUMBER}, false, {0, 1, 3, 4}, {4}, EFI_ALREADY_STARTED},
      {"the order's write fails: the new options go again", {LOAD_OPTION_NO_NUMBER, 8}, true, {0, 1, 3}, {},
       EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    Store().ClearFaults();
    Order({0, 1, 3});
    BootNext(Le16(2));
    PutGlobal(Store(), u"Boot0006", OptionBytes(1, "Kept", kDiskPath));
    if (C.FailTheOrder) Store().FailWritesTo(u"BootOrder", gEfiGlobalVariableGuid);
    std::vector<OwnedRecord> Records(C.Numbers.size());
    std::vector<LoadOptionRecord *> Pointers;
    for (size_t I = 0; I < C.Numbers.size(); ++I) {
      ASSERT_EQ(Fill(Records[I], C.Numbers[I], LOAD_OPTION_KIND_BOOT, u"Disk", kDiskPath), EFI_SUCCESS);
      Pointers.push_back(Records[I].get());
    }
    Store().BeginBoot();
    EXPECT_EQ(AppendLoadOptions(Pointers.data(), Pointers.size(), LOAD_OPTION_KIND_BOOT), C.Status);
    Store().ClearFaults();
    EXPECT_EQ(Global(Store(), u"BootOrder"), Numbers(C.Order));
    EXPECT_EQ(Store().CountersFor(u"BootOrder", gEfiGlobalVariableGuid).writes +
                  Store().CountersFor(u"BootOrder", gEfiGlobalVariableGuid).failed_writes,
              1u);
    for (uint16_t N : C.Options) EXPECT_EQ(Global(Store(), BootName(N)), OptionBytes(1, "Disk", kDiskPath)) << N;
    // BootOrder, BootNext, Boot0006 and the options written.
    EXPECT_EQ(Store().All().size(), 3 + C.Options.size());
    EXPECT_EQ(Global(Store(), u"Boot0006"), OptionBytes(1, "Kept", kDiskPath));
  }
}

}  // namespace
}  // namespace options_test
