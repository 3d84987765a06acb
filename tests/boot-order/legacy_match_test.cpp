// Comparing two legacy boot options: the same entry, or the same device at another BBS index.

#include "boot-order/options/load_option.h"
#include "tests/boot-order/legacy_fixture.h"

namespace legacy_test {
namespace {

using LegacyMatchTest = boot_order_test::DriverFixture;

// The raw bytes are a PCI node: type 1, subtype 1, a little-endian length of 6 that counts the
// four header bytes, then function 2 and device 0x1F. A wrong length would send a walk of the path
// past the end node.
const Bytes kPath = Cat({BbsNode(BBS_HARDDISK, 0x100, "Disk"), {1, 1, 6, 0, 2, 0x1F}, kEnd});
// Has the same size as kPath and differs in one byte, the PCI device, so just a comparison of the
// path's contents can tell the two apart.
const Bytes kOtherPath = Cat({BbsNode(BBS_HARDDISK, 0x100, "Disk"), {1, 1, 6, 0, 2, 0x1E}, kEnd});

// A record as a reader would fill it; freed by the test.
LoadOptionRecord Option(const char16_t *Description, const Bytes &Path, const Bytes &Optional) {
  LoadOptionRecord R{};
  // Empty optional data goes in as null with size 0, because data() of an empty vector need not be
  // null.
  EXPECT_EQ(FillLoadOption(&R, LOAD_OPTION_NO_NUMBER, LOAD_OPTION_KIND_BOOT, LOAD_OPTION_ACTIVE, Description,
                           (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Optional.empty() ? nullptr : Optional.data(),
                           (UINT32)Optional.size(), nullptr),
            EFI_SUCCESS);
  return R;
}

// Side A is fixed to "Disk" and kPath; a case varies side B and the optional data of both. No case
// expects both modes to match, since one needs equal indexes and the other different ones.
struct MatchCase {
  const char *name;
  const char16_t *description_b;
  Bytes path_b;
  Bytes optional_a, optional_b;
  bool identical, reindexed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase; otherwise failures would dump the struct's raw bytes.
void PrintTo(const MatchCase &C, std::ostream *Out) { *Out << C.name; }

class LegacyMatchCases : public LegacyMatchTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(LegacyMatchCases, BothModes) {
  const MatchCase &C = GetParam();
  LoadOptionRecord A = Option(u"Disk", kPath, C.optional_a);
  LoadOptionRecord B = Option(C.description_b, C.path_b, C.optional_b);
  EXPECT_EQ(MatchLegacyOption(&A, &B, LegacyMatchMode::Identical), C.identical ? TRUE : FALSE);
  EXPECT_EQ(MatchLegacyOption(&A, &B, LegacyMatchMode::Reindexed), C.reindexed ? TRUE : FALSE);
  FreeLoadOption(&A);
  FreeLoadOption(&B);
}

// The optional data starts with the index, low byte first: {3, 0} is 3 and {3, 1} is 0x103, so
// both bytes must be compared. The last case shares all of kPath's nodes and adds one before the
// end node. The names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LegacyMatchCases,
    ::testing::Values(
        MatchCase{"SameEntry", u"Disk", kPath, {3, 0}, {3, 0}, true, false},
        MatchCase{"OnlyTheIndexDiffers", u"Disk", kPath, {3, 0}, {4, 0}, false, true},
        MatchCase{"IndexDiffersInTheHighByte", u"Disk", kPath, {3, 0}, {3, 1}, false, true},
        MatchCase{"NoOptionalDataOnEitherSide", u"Disk", kPath, {}, {}, true, false},
        MatchCase{"OptionalDataOfOtherSizes", u"Disk", kPath, {3, 0}, {3}, false, false},
        MatchCase{"OptionalDataOnOneSideOnly", u"Disk", kPath, {3, 0}, {}, false, false},
        MatchCase{"OtherDescription", u"Disk2", kPath, {3, 0}, {4, 0}, false, false},
        MatchCase{"DescriptionCaseMatters", u"disk", kPath, {3, 0}, {3, 0}, false, false},
        MatchCase{"OtherDevice", u"Disk", kOtherPath, {3, 0}, {4, 0}, false, false},
        MatchCase{"LongerPathOnTheOtherSide", u"Disk",
                  Cat({BbsNode(BBS_HARDDISK, 0x100, "Disk"), {1, 1, 6, 0, 2, 0x1F}, {3, 5, 6, 0, 0xFF, 0xFF}, kEnd}),
                  {3, 0}, {3, 0}, false, false}),
    [](const ::testing::TestParamInfo<MatchCase> &I) { return std::string(I.param.name); });

TEST_F(LegacyMatchTest, IncompleteRecordsMatchNothing) {
  // A and B are equal, as in SameEntry, so in Identical mode a refusal below comes from the
  // missing part alone.
  LoadOptionRecord A = Option(u"Disk", kPath, {3, 0});
  LoadOptionRecord B = Option(u"Disk", kPath, {3, 0});
  EXPECT_FALSE(MatchLegacyOption(nullptr, &B, LegacyMatchMode::Identical));
  EXPECT_FALSE(MatchLegacyOption(&A, nullptr, LegacyMatchMode::Reindexed));
  // A shallow copy that shares B's buffers: clearing its pointer leaves B whole, and just A and B
  // are freed at the end, as freeing a copy too would release the buffers twice.
  LoadOptionRecord NoDescription = B;
  NoDescription.Description = nullptr;
  EXPECT_FALSE(MatchLegacyOption(&A, &NoDescription, LegacyMatchMode::Identical));
  LoadOptionRecord NoPath = B;
  NoPath.FilePathList = nullptr;
  EXPECT_FALSE(MatchLegacyOption(&NoPath, &A, LegacyMatchMode::Identical));
  LoadOptionRecord SizeWithoutData = B;
  SizeWithoutData.OptionalData = nullptr;
  EXPECT_FALSE(MatchLegacyOption(&A, &SizeWithoutData, LegacyMatchMode::Reindexed));
  FreeLoadOption(&A);
  FreeLoadOption(&B);
}

TEST_F(LegacyMatchTest, TwoBuildsOfOneDeviceAtTwoIndexesAreReindexed) {
  // As the refresh sees them: an option built before and one built now from the moved entry.
  LoadOptionRecord Before = Option(u"Disk", kPath, {1, 0});
  LoadOptionRecord Now = Option(u"Disk", kPath, {2, 0});
  // Indexes 1 and 2 are tried in both argument orders, as the match must not depend on which
  // record is older.
  EXPECT_TRUE(MatchLegacyOption(&Before, &Now, LegacyMatchMode::Reindexed));
  EXPECT_TRUE(MatchLegacyOption(&Now, &Before, LegacyMatchMode::Reindexed));
  EXPECT_FALSE(MatchLegacyOption(&Before, &Now, LegacyMatchMode::Identical));
  FreeLoadOption(&Before);
  FreeLoadOption(&Now);
}

}  // namespace
}  // namespace legacy_test
