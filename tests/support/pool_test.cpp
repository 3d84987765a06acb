/*
 * Checks the pool helpers against the simulated firmware's own record of live blocks, their sizes
 * and logged misuse. Failures are injected through the firmware's memory model, for all
 * allocations or for a single one, to see what a caller is left holding. LiveAtStart is the base
 * for the block counts, and the tests free what they allocate through the helpers under test.
 */
#include "support/pool.h"

#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

using PoolTest = FirmwareFixture;

TEST_F(PoolTest, AllocationsAreBootServicesPool) {
  void *Plain = PoolAlloc(24);
  ASSERT_NE(Plain, nullptr);
  EXPECT_TRUE(Fw.Memory().IsLive(Plain));
  EXPECT_EQ(Fw.Memory().SizeOf(Plain), 24u);

  UINT8 *Zero = static_cast<UINT8 *>(PoolAllocZero(16));
  ASSERT_NE(Zero, nullptr);
  EXPECT_EQ(BytesOf(Zero, 16), Bytes(16, 0));

  const UINT8 Source[5] = {1, 2, 3, 4, 5};
  void *Copy = PoolAllocCopy(5, Source);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(BytesOf(Copy, 5), BytesOf(Source, 5));
  EXPECT_EQ(Live(), LiveAtStart + 3);

  PoolFree(Plain);
  PoolFree(Zero);
  PoolFree(Copy);
  PoolFree(nullptr);  // freeing nothing is allowed and reaches no service
  EXPECT_EQ(Fw.Log().Count(testbed::CallKind::Misuse), 0u);
}

TEST_F(PoolTest, FailedAllocationIsNull) {
  const UINT8 Source[4] = {};
  Fw.Memory().FailAllAllocations(true);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  EXPECT_EQ(PoolAllocZero(8), nullptr);
  EXPECT_EQ(PoolAllocCopy(4, Source), nullptr);
  Fw.Memory().FailAllAllocations(false);
}

TEST_F(PoolTest, ReallocKeepsTheCommonPrefixAndZeroesTheRest) {
  struct Case {
    UINTN OldSize, NewSize;
    Bytes Expected;
  } Cases[] = {
      {4, 8, {1, 2, 3, 4, 0, 0, 0, 0}},
      {4, 3, {1, 2, 3}},
      {4, 4, {1, 2, 3, 4}},
  };
  for (const Case &C : Cases) {
    const UINT8 Start[4] = {1, 2, 3, 4};
    void *Old = PoolAllocCopy(C.OldSize, Start);
    // From 4 to 8 bytes the first 4 are kept and the added 4 are zero; from 4 to 3 the last is
    // dropped. On success the old block is gone even if the size is unchanged.
    void *New = PoolRealloc(C.OldSize, C.NewSize, Old);
    ASSERT_NE(New, nullptr);
    EXPECT_FALSE(Fw.Memory().IsLive(Old));
    EXPECT_EQ(Fw.Memory().SizeOf(New), C.NewSize);
    EXPECT_EQ(BytesOf(New, C.NewSize), C.Expected);
    PoolFree(New);
  }
  // Without an old buffer it is a zeroed allocation.
  void *Fresh = PoolRealloc(0, 3, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(BytesOf(Fresh, 3), Bytes(3, 0));
  PoolFree(Fresh);
}

TEST_F(PoolTest, FailedReallocKeepsTheOldBuffer) {
  const UINT8 Start[4] = {9, 8, 7, 6};
  void *Old = PoolAllocCopy(4, Start);
  // Set after the first allocation, so the failure hits the one inside PoolRealloc.
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(PoolRealloc(4, 64, Old), nullptr);
  ASSERT_TRUE(Fw.Memory().IsLive(Old));
  EXPECT_EQ(BytesOf(Old, 4), BytesOf(Start, 4));
  PoolFree(Old);
}

TEST_F(PoolTest, AllocIntoStatuses) {
  void *Pointer = nullptr;
  EXPECT_EQ(PoolAllocInto(&Pointer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pointer, nullptr);

  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(PoolAllocInto(&Pointer, 8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pointer, nullptr);

  // The refused and failed calls left Pointer null, which this call needs.
  EXPECT_EQ(PoolAllocInto(&Pointer, 8), EFI_SUCCESS);
  ASSERT_NE(Pointer, nullptr);
  EXPECT_EQ(BytesOf(Pointer, 8), Bytes(8, 0));

  void *Held = Pointer;
  // The pointer has to be null on entry; overwriting a held buffer would leave its owner nothing
  // to free it by.
  EXPECT_EQ(PoolAllocInto(&Pointer, 8), EFI_INVALID_PARAMETER);  // already holds a buffer
  EXPECT_EQ(Pointer, Held);
  EXPECT_EQ(Live(), LiveAtStart + 1);

  PoolFreeAndClear(&Pointer);
  EXPECT_EQ(Pointer, nullptr);
  EXPECT_FALSE(Fw.Memory().IsLive(Held));
  PoolFreeAndClear(&Pointer);                   // holding nothing
  PoolFreeAndClear(static_cast<void **>(nullptr));  // no pointer at all
  // A typed pointer is passed without a cast to void **.
  CHAR16 *Typed = static_cast<CHAR16 *>(PoolAlloc(4));
  PoolFreeAndClear(&Typed);
  EXPECT_EQ(Typed, nullptr);
}

TEST_F(PoolTest, OwnerFreesUnlessReleased) {
  void *Kept = nullptr;
  {
    PoolPtr<UINT8> Freed(static_cast<UINT8 *>(PoolAlloc(4)));
    PoolPtr<UINT8> Released(static_cast<UINT8 *>(PoolAlloc(4)));
    Kept = Released.Release();
    EXPECT_EQ(Live(), LiveAtStart + 2);
  }
  // Of the two blocks only Freed's went with the scope; Release made the caller responsible for
  // the other.
  EXPECT_EQ(Live(), LiveAtStart + 1);
  EXPECT_TRUE(Fw.Memory().IsLive(Kept));
  PoolFree(Kept);
}

}  // namespace
}  // namespace support_test
