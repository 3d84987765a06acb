/*
 * Exercises the operations on a boot order record in memory, then its reading and writing as a
 * stored variable. Position is 1-based and describes a pending order: Position[P] names the item
 * that moves to place P, and applying it moves Item and Enabled together and resets Position to 1,
 * 2, 3. Tests build a record, run one operation and compare fields or, where a refusal must change
 * nothing, the raw bytes. Stored records are put into the variable store first and come back
 * through a small helper that copies and frees them.
 */
#include "boot-order/shared/boot_order_record.h"

#include "support/pool.h"
#include "tests/boot-order/boot_order_fixture.h"

namespace boot_order_test {
namespace {

// The inherited teardown compares live pool allocations, so a temporary buffer left behind by an
// operation fails the test even when the record is right.
class RecordOperations : public DriverFixture {};

// The record is packed: its items are read by value, never bound to a reference.
std::vector<uint16_t> Items(const BootOrderRecord &R) {
  std::vector<uint16_t> Out;
  for (size_t I = 0; I < R.Count; ++I) Out.push_back(uint16_t(R.Item[I]));
  return Out;
}
// Returns the whole array, not just Count places, so that comparisons also cover the unused tail,
// which must be zero after a removal.
std::vector<uint8_t> Positions(const BootOrderRecord &R) { return {R.Position, R.Position + BOOT_ORDER_RECORD_CAPACITY}; }
std::vector<uint8_t> Enabled(const BootOrderRecord &R) { return {R.Enabled, R.Enabled + R.Count}; }
std::vector<uint8_t> Padded(std::vector<uint8_t> Head) {
  Head.resize(BOOT_ORDER_RECORD_CAPACITY, 0);
  return Head;
}

TEST_F(RecordOperations, WorkedExample) {
  // Position {2, 3, 1} reads as: place 0 takes item 2 (0x0003), place 1 item 3 (0x0002), place 2
  // item 1 (0x0001). Enabled {1, 0, 1} moves the same way and becomes {0, 1, 1}.
  BootOrderRecord R = MakeRecord({0x0001, 0x0003, 0x0002}, {2, 3, 1}, {1, 0, 1});
  R.ListFlag = 0x5A;
  R.UserOrdered = 0;
  EXPECT_TRUE(ApplyPendingPermutation(&R));
  EXPECT_EQ(Items(R), (std::vector<uint16_t>{0x0003, 0x0002, 0x0001}));
  EXPECT_EQ(Enabled(R), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(Positions(R), Padded({1, 2, 3}));
  EXPECT_EQ(R.ListFlag, 0x5A);  // the other fields are left alone
  EXPECT_EQ(R.UserOrdered, 0);
}

TEST_F(RecordOperations, PermutationsThatChangeNoItem) {
  struct Case {
    const char *Name;
    BootOrderRecord Record;
    std::vector<uint8_t> EnabledAfter;
  } Cases[] = {
      {"identity", MakeRecord({5, 6, 7}, {1, 2, 3}, {1, 0, 1}), {1, 0, 1}},
      {"swap of equal numbers", MakeRecord({9, 9, 4}, {2, 1, 3}, {1, 0, 1}), {0, 1, 1}},
      {"empty record", MakeRecord({}), {}},
  };
  for (Case &C : Cases) {
    BootOrderRecord Before = C.Record;
    // FALSE here means that the item numbers read the same as before, not that nothing was
    // written: swapping the two 9s still exchanges their Enabled values.
    EXPECT_FALSE(ApplyPendingPermutation(&C.Record)) << C.Name;
    EXPECT_EQ(Items(C.Record), Items(Before)) << C.Name;
    // Enabled still travels with its item: a change confined to it reports FALSE.
    EXPECT_EQ(Enabled(C.Record), C.EnabledAfter) << C.Name;
  }
}

TEST_F(RecordOperations, UnusablePositionsOrNoMemoryLeaveTheRecordUntouched) {
  struct Case {
    const char *Name;
    BootOrderRecord Record;
  } Cases[] = {
      {"position 0", MakeRecord({1, 2, 3}, {2, 0, 1})},
      {"position above count", MakeRecord({1, 2, 3}, {2, 4, 1})},
      {"position far above the arrays", MakeRecord({1, 2, 3}, {2, 255, 1})},
      {"repeated position", MakeRecord({1, 2, 3}, {2, 2, 1})},
  };
  for (Case &C : Cases) {
    Bytes Before = RecordBytes(C.Record);
    EXPECT_FALSE(ApplyPendingPermutation(&C.Record)) << C.Name;
    EXPECT_EQ(RecordBytes(C.Record), Before) << C.Name;
  }

  BootOrderRecord Huge = MakeRecord({1, 2});
  // One above the 25 places of the arrays, so the count has to be refused before it is used as an
  // index limit.
  Huge.Count = 26;
  Bytes Before = RecordBytes(Huge);
  EXPECT_FALSE(ApplyPendingPermutation(&Huge));
  EXPECT_EQ(RecordBytes(Huge), Before);

  EXPECT_FALSE(ApplyPendingPermutation(nullptr));

  BootOrderRecord Pending = MakeRecord({1, 2}, {2, 1});
  Before = RecordBytes(Pending);
  // The positions {2, 1} are valid, so the failed allocation is the one reason left for FALSE. The
  // record must not be half permuted when memory runs out.
  Fw.Memory().FailNthAllocation(1);
  EXPECT_FALSE(ApplyPendingPermutation(&Pending));
  EXPECT_EQ(RecordBytes(Pending), Before);
}

TEST_F(RecordOperations, FullRecordPermutesAllTwentyFiveItems) {
  std::vector<uint16_t> Numbers;
  std::vector<uint8_t> Reverse;
  for (uint16_t I = 0; I < 25; ++I) {
    Numbers.push_back(0x100 + I);
    Reverse.push_back(static_cast<uint8_t>(25 - I));
  }
  // Place 0 takes item 25, which is 0x100 + 24 = 0x118, and place 24 takes item 1, which is 0x100.
  BootOrderRecord R = MakeRecord(Numbers, Reverse);
  EXPECT_TRUE(ApplyPendingPermutation(&R));
  EXPECT_EQ(uint16_t(R.Item[0]), 0x118);
  EXPECT_EQ(uint16_t(R.Item[24]), 0x100);
  EXPECT_EQ(R.Position[24], 25);
}

TEST_F(RecordOperations, RemovalKeepsThePendingOrderOfTheOthers) {
  // Pending: place 0 gets item 3 (C), place 1 item 1 (A), place 2 item 2 (B).
  BootOrderRecord R = MakeRecord({0xA, 0xB, 0xC}, {3, 1, 2}, {1, 0, 1});
  // Index 0 is item 1 in Position's counting. Its entry leaves {3, 1, 2}, giving {3, 2}, and the
  // numbers above 1 drop by one because B and C moved down: {2, 1}.
  ASSERT_TRUE(RemoveBootOrderRecordItem(&R, 0));  // A goes
  EXPECT_EQ(Items(R), (std::vector<uint16_t>{0xB, 0xC}));
  EXPECT_EQ(Enabled(R), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(Positions(R), Padded({2, 1}));  // still C first, then B
  ASSERT_TRUE(ApplyPendingPermutation(&R));
  EXPECT_EQ(Items(R), (std::vector<uint16_t>{0xC, 0xB}));
}

TEST_F(RecordOperations, RemovingTheLastItemLeavesAnEmptyRecord) {
  BootOrderRecord R = MakeRecord({0x7});
  ASSERT_TRUE(RemoveBootOrderRecordItem(&R, 0));
  EXPECT_EQ(R.Count, 0);
  EXPECT_EQ(Positions(R), Padded({}));
}

TEST_F(RecordOperations, RemovalOfNoItemIsRefused) {
  BootOrderRecord R = MakeRecord({1, 2});
  Bytes Before = RecordBytes(R);
  // Index 2 equals Count and is the first one past the end.
  EXPECT_FALSE(RemoveBootOrderRecordItem(&R, 2));
  EXPECT_FALSE(RemoveBootOrderRecordItem(nullptr, 0));
  BootOrderRecord Bad = MakeRecord({1, 2}, {0, 1});
  EXPECT_FALSE(RemoveBootOrderRecordItem(&Bad, 0));
  EXPECT_EQ(RecordBytes(R), Before);
}

TEST_F(RecordOperations, AppendStopsAtTwentyFive) {
  BootOrderRecord R = MakeRecord({});
  // A new item goes last in both orders: it is enabled and its position is the new Count, hence 25
  // for the last one.
  for (uint16_t N = 0; N < 25; ++N) ASSERT_TRUE(AppendBootOrderRecordItem(&R, 0x40 + N));
  EXPECT_EQ(R.Count, 25);
  EXPECT_EQ(uint16_t(R.Item[24]), 0x40 + 24);
  EXPECT_EQ(R.Enabled[24], 1);
  EXPECT_EQ(R.Position[24], 25);
  Bytes Full = RecordBytes(R);
  EXPECT_FALSE(AppendBootOrderRecordItem(&R, 0x99));
  EXPECT_EQ(RecordBytes(R), Full);
}

// ---- reading and writing the stored records ----

class StoredRecords : public DriverFixture {
 protected:
  // Copies the record out and frees it. Out is written only when a record came back, so callers
  // look at it after EFI_SUCCESS alone. The size check holds for short variables too: the buffer
  // is a full record whatever was stored.
  EFI_STATUS Read(BootOrderRecord *Out) {
    BootOrderRecord *Record = nullptr;
    EFI_STATUS Status = ReadBootOrderRecord(gUefiBootOrderRecordName, &Record);
    if (Record) {
      EXPECT_EQ(Fw.Memory().SizeOf(Record), sizeof(BootOrderRecord));
      *Out = *Record;
      PoolFree(Record);
    }
    return Status;
  }
};

TEST_F(StoredRecords, SizesOtherThan104) {
  BootOrderRecord Out;
  EXPECT_EQ(Read(&Out), EFI_NOT_FOUND);

  Bytes Longer = RecordBytes(MakeRecord({1, 2}));
  Longer.push_back(0);
  PutPlatformVariable(Fw.Variables(), gUefiBootOrderRecordName, Longer);
  EXPECT_EQ(Read(&Out), EFI_BUFFER_TOO_SMALL);

  // Shorter: Count 2, Position {1, 2}, Item[0] = 0x0011 and nothing after.
  PutPlatformVariable(Fw.Variables(), gUefiBootOrderRecordName, {2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0});
  // The 29 stored bytes are Count (2), Position (25) and one Item (2). The fields after them must
  // read as zero, not as leftover pool contents.
  ASSERT_EQ(Read(&Out), EFI_SUCCESS);
  EXPECT_EQ(Out.Count, 2);
  EXPECT_EQ(uint16_t(Out.Item[0]), 0x11);
  EXPECT_EQ(uint16_t(Out.Item[1]), 0);
  EXPECT_EQ(Out.Enabled[0], 0);
  EXPECT_EQ(Out.ListFlag, 0);
}

TEST_F(StoredRecords, CountAboveTwentyFiveReadsAsAbsent) {
  // 26 is the first count that does not fit; 0x100 has a zero low byte, so a check of that byte
  // alone would let it through.
  for (UINT16 Count : {26, 0x100, 0xFFFF}) {
    BootOrderRecord R = MakeRecord({1, 2, 3});
    R.Count = Count;
    PutRecord(Fw.Variables(), gUefiBootOrderRecordName, R);
    BootOrderRecord Out;
    EXPECT_EQ(Read(&Out), EFI_COMPROMISED_DATA) << Count;
  }
}

TEST_F(StoredRecords, UnusablePositionsDropThePendingReorderOnly) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Positions;
  } Cases[] = {
      {"position 0", {0, 1, 2}},
      {"position above count", {1, 2, 4}},
      {"position 255", {255, 1, 2}},
      {"repeated position", {1, 1, 2}},
  };
  for (const Case &C : Cases) {
    BootOrderRecord Stored = MakeRecord({0x30, 0x31, 0x32}, C.Positions, {1, 0, 1}, 1);
    Stored.UserOrdered = 1;
    PutRecord(Fw.Variables(), gUefiBootOrderRecordName, Stored);
    BootOrderRecord Out;
    ASSERT_EQ(Read(&Out), EFI_SUCCESS) << C.Name;
    BootOrderRecord Expected = Stored;
    // Just the places within Count fall back to the identity; Item, Enabled, ListFlag and
    // UserOrdered must survive byte for byte.
    for (int I = 0; I < 3; ++I) Expected.Position[I] = static_cast<UINT8>(I + 1);
    EXPECT_EQ(RecordBytes(Out), RecordBytes(Expected)) << C.Name;
  }
}

TEST_F(StoredRecords, SoundRecordReadsAsStored) {
  BootOrderRecord Stored = MakeRecord({0x30, 0x31, 0x32}, {3, 1, 2}, {1, 0, 1}, 1);
  Stored.Position[3] = 0x77;  // places beyond Count are not looked at
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, Stored);
  BootOrderRecord Out;
  ASSERT_EQ(Read(&Out), EFI_SUCCESS);
  EXPECT_EQ(RecordBytes(Out), RecordBytes(Stored));
}

TEST_F(StoredRecords, WriteStoresTheWholeRecordWithAttributesSeven) {
  BootOrderRecord R = MakeRecord({4, 5}, {2, 1}, {0, 1}, 3);
  ASSERT_EQ(WriteBootOrderRecord(gLegacyBootOrderRecordName, &R), EFI_SUCCESS);
  const testbed::Variable *V = Fw.Variables().Find(gLegacyBootOrderRecordName, gPlatformVariableGuid);
  ASSERT_NE(V, nullptr);
  // 7 is non-volatile (1), boot service access (2) and runtime access (4) together.
  EXPECT_EQ(V->attributes, 7u);
  EXPECT_EQ(V->data, RecordBytes(R));
}

}  // namespace
}  // namespace boot_order_test
