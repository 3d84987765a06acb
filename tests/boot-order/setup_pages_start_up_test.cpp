// The driver's own strings are registered by the boot-time sequence of the real host image.
#include <optional>

#include "testbed/hii_database.h"
#include "tests/boot-order/start_up_boot.h"

namespace boot_order_test {
namespace {

TEST(StartUpStrings, TheNormalBranchRegistersTheDriversStringPackages) {
  for (bool Quick : {false, true}) {
    SCOPED_TRACE(Quick ? "quick branch" : "normal branch");
    testbed::Machine M;
    PutConsistentStore(M.Variables());
    SetQuickPathBit(M, Quick);
    Companions K;
    std::optional<testbed::HiiDatabase> Database;
    std::vector<testbed::HiiPackageListRecord> Lists;
    BootStartUp(
        M,
        [&](testbed::Firmware &Fw) {
          Database.emplace(Fw);
          ASSERT_EQ(Database->Install(), EFI_SUCCESS);
          K.Gate.Install(Fw);
        },
        {}, [&](testbed::Firmware &) { Lists.assign(Database->Lists().begin(), Database->Lists().end()); });
    Database.reset();
    if (Quick) {
      EXPECT_TRUE(Lists.empty());
      continue;
    }
    ASSERT_EQ(Lists.size(), 1u);
    EXPECT_EQ(std::memcmp(&Lists[0].guid, &gBootOrderHiiPackageListId, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Lists[0].driver_handle, nullptr);
    // The list header, the 5873-byte array without its length word, the end package.
    EXPECT_EQ(Lists[0].bytes.size(), 20u + 5869u + 4u);
    size_t Strings = 0;
    for (const testbed::HiiPackageSpan &Span : testbed::PackagesOf(Lists[0].bytes)) {
      Strings += Span.type == EFI_HII_PACKAGE_STRINGS;
    }
    EXPECT_EQ(Strings, 15u);
  }
}

}  // namespace
}  // namespace boot_order_test
