// Pool accounting, misuse detection and failure injection.
#include <gtest/gtest.h>

#include "testbed/testbed.h"
#include "tests/testbed/test_guids.h"

using testbed::CallKind;
using testbed::Firmware;

namespace {

// Exercises the pool and page services of the testbed firmware through the boot services table,
// then reads the memory model's statistics and the call log to see what was counted. Each test has
// its own firmware, so counts start from nothing. Failures are injected through the memory model
// and show up as EFI_OUT_OF_RESOURCES from the boot services. Bad frees are expected to return an
// error and be recorded while the test runs on.
class PoolTest : public ::testing::Test {
 protected:
  void *Alloc(UINTN size) {
    void *p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS);
    return p;
  }

  Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
};

TEST_F(PoolTest, CountsLiveAllocationsAndBytes) {
  void *a = Alloc(10);
  void *b = Alloc(100);
  // A request for zero bytes still gives a real pointer and counts as live: after b is freed, a
  // and c remain with 10 + 0 bytes.
  void *c = Alloc(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(bs->FreePool(b), EFI_SUCCESS);
  const testbed::PoolStats &s = fw.Memory().Stats();
  EXPECT_EQ(s.live_allocations, 2u);
  EXPECT_EQ(s.live_bytes, 10u);
  EXPECT_EQ(s.total_allocations, 3u);
  EXPECT_EQ(fw.Report().pool.live_allocations, 2u);  // what the boot report shows as left
}

TEST_F(PoolTest, DoubleFreeAndForeignPointersAreRecordedNotFatal) {
  void *a = Alloc(32);
  void *b = Alloc(32);
  int on_stack = 0;
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(&on_stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(static_cast<char *>(b) + 8), EFI_INVALID_PARAMETER);  // inside a block
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  const testbed::PoolStats &s = fw.Memory().Stats();
  EXPECT_EQ(s.double_frees, 1u);
  // The stack address, the pointer into b and the null pointer count as foreign; only the second
  // free of a is a double free. Together they make the four misuse records below.
  EXPECT_EQ(s.foreign_frees, 3u);
  EXPECT_EQ(s.live_allocations, 1u);  // b is untouched
  EXPECT_EQ(fw.Log().Count(CallKind::Misuse, "FreePool"), 4u);
}

TEST_F(PoolTest, FailsTheNthAllocationOnceOrAllWhileSet) {
  // Counting starts at this call: the next allocation succeeds, the second fails, and the third
  // succeeds again because the failure happens once.
  fw.Memory().FailNthAllocation(2);
  // Starts non-null, so the null seen after the failure must have been written by AllocatePool.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_NE(Alloc(8), nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);  // a failed allocation is seen as a null buffer
  EXPECT_NE(Alloc(8), nullptr);

  fw.Memory().FailAllAllocations(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_OUT_OF_RESOURCES);
  fw.Memory().FailAllAllocations(false);
  EXPECT_NE(Alloc(8), nullptr);
  // One injected by number and three while all were failing.
  EXPECT_EQ(fw.Memory().Stats().failed_allocations, 4u);
}

TEST_F(PoolTest, FirmwareBuffersComeFromThePoolAndAreAlsoSubjectToFailures) {
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(fw.Memory().Stats().live_allocations, 1u);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  // The buffer allocated before does not count, so 1 means the very next allocation, here the one
  // made inside LocateHandleBuffer.
  fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(fw.Memory().Stats().live_allocations, 0u);
}

TEST_F(PoolTest, RejectsInvalidPoolTypesAndNullBuffer) {
  // UEFI reserves types from 0x70000000 up for OEM use; 0x6FFFFFFF lies just below that range and
  // is refused, while 0x70000000 is accepted further down.
  const UINT32 bad[] = {EfiMaxMemoryType, 0x6FFFFFFF, EfiPersistentMemory};
  for (UINT32 type : bad) {
    void *p = nullptr;
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(type), 8, &p), EFI_INVALID_PARAMETER) << type;
  }
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  void *oem = nullptr;
  EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x70000000u), 8, &oem), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(oem), EFI_SUCCESS);
}

TEST_F(PoolTest, PagesAreAlignedAndFreedByCount) {
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &a), EFI_SUCCESS);
  EXPECT_EQ(a % 4096, 0u);
  EXPECT_EQ(fw.Memory().Stats().live_pages, 2u);
  // Pages go back only with the count they were allocated with; a partial free is refused and
  // leaves both pages live.
  EXPECT_EQ(bs->FreePages(a, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(a, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(a, 2), EFI_NOT_FOUND);
  EXPECT_EQ(fw.Memory().Stats().live_pages, 0u);
}

}  // namespace
