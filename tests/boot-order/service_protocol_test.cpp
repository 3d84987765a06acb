#include "boot-order/core/service_protocol.h"

#include "support/pool.h"
#include "tests/boot-order/boot_order_fixture.h"

namespace boot_order_test {
namespace {

class ServiceProtocol : public DriverFixture {
 protected:
  void TearDown() override {
    // The registry lives as long as the driver: its array and copies are what stays.
    KeptAllocations = gServiceRegistry.Count + (gServiceRegistry.Strings ? 1 : 0);
    if (gServiceRegistry.Strings) {
      EXPECT_EQ(Fw.Memory().SizeOf(gServiceRegistry.Strings), ArraySize) << "one pointer per registration";
    }
    DriverFixture::TearDown();
  }
  // The pointer array grows by one slot per call that got past the growth step.
  size_t ArraySize = 0;
};

TEST_F(ServiceProtocol, Statuses) {
  struct Case {
    const char *Name;
    const CHAR16 *Text;
    UINTN Capacity;
    EFI_STATUS Expected;
    bool Grows;  // the array took one more slot
  } Cases[] = {
      {"null text", nullptr, 4, EFI_INVALID_PARAMETER, false},
      {"capacity 0", u"abc", 0, EFI_INVALID_PARAMETER, true},
      {"no room for the terminator", u"abc", 3, EFI_BUFFER_TOO_SMALL, true},
      {"capacity above the longest string", u"abc", 1000001, EFI_INVALID_PARAMETER, true},
      {"exact fit", u"abc", 4, EFI_SUCCESS, true},
      {"room to spare", u"xyz", 40, EFI_SUCCESS, true},
      {"empty text", u"", 1, EFI_SUCCESS, true},
  };
  UINTN Registered = 0;
  for (const Case &C : Cases) {
    EXPECT_EQ(RegisterString(C.Text, C.Capacity), C.Expected) << C.Name;
    if (C.Grows) ArraySize = (Registered + 1) * sizeof(CHAR16 *);
    if (C.Expected == EFI_SUCCESS) ++Registered;
    EXPECT_EQ(gServiceRegistry.Count, Registered) << C.Name;
  }
  EXPECT_TRUE(IsStringRegistered(u"abc"));
  EXPECT_FALSE(IsStringRegistered(u"ABC"));
  EXPECT_FALSE(IsStringRegistered(u"ab"));
  EXPECT_FALSE(IsStringRegistered(u"abcd"));
  EXPECT_TRUE(IsStringRegistered(u""));
  EXPECT_FALSE(IsStringRegistered(nullptr));
  // The stored copy is a buffer of the capacity, zeroed beyond the text.
  ASSERT_EQ(gServiceRegistry.Count, 3u);
  EXPECT_EQ(Fw.Memory().SizeOf(gServiceRegistry.Strings[1]), 80u);
  EXPECT_EQ(gServiceRegistry.Strings[1][39], 0);
}

TEST_F(ServiceProtocol, EmptyRegistryKnowsNothing) {
  EXPECT_FALSE(IsStringRegistered(u""));
  EXPECT_FALSE(IsStringRegistered(u"abc"));
}

TEST_F(ServiceProtocol, SameTextTwiceIsStoredTwice) {
  EXPECT_EQ(RegisterString(u"boot", 5), EFI_SUCCESS);
  EXPECT_EQ(RegisterString(u"boot", 5), EFI_SUCCESS);
  ArraySize = 2 * sizeof(CHAR16 *);
  EXPECT_EQ(gServiceRegistry.Count, 2u);
  EXPECT_NE(gServiceRegistry.Strings[0], gServiceRegistry.Strings[1]);
  EXPECT_TRUE(IsStringRegistered(u"boot"));
}

TEST_F(ServiceProtocol, OutOfMemoryKeepsEarlierRegistrations) {
  ASSERT_EQ(RegisterString(u"first", 6), EFI_SUCCESS);
  // The growth fails: the old array stays as it was.
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(RegisterString(u"second", 7), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gServiceRegistry.Count, 1u);
  EXPECT_EQ(Fw.Memory().SizeOf(gServiceRegistry.Strings), sizeof(CHAR16 *));
  // The copy fails: the array has grown, the count has not.
  Fw.Memory().FailNthAllocation(2);
  EXPECT_EQ(RegisterString(u"third", 6), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gServiceRegistry.Count, 1u);
  ASSERT_EQ(RegisterString(u"fourth", 7), EFI_SUCCESS);
  ArraySize = 2 * sizeof(CHAR16 *);
  EXPECT_TRUE(IsStringRegistered(u"first"));
  EXPECT_TRUE(IsStringRegistered(u"fourth"));
  EXPECT_FALSE(IsStringRegistered(u"second"));
  EXPECT_FALSE(IsStringRegistered(u"third"));
}

TEST_F(ServiceProtocol, FailedCopiesLeakNothing) {
  // Each refused copy leaves its slot beyond Count; the next growth must not strand it.
  for (int I = 0; I < 5; ++I) EXPECT_EQ(RegisterString(u"too long", 3), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(gServiceRegistry.Count, 0u);
  EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveAtStart + 1);  // the one-slot array
  ArraySize = sizeof(CHAR16 *);
}

}  // namespace
}  // namespace boot_order_test
