// The boot device database model: nodes laid out as the drivers read them, linked once started,
// descriptions in a real HII string package, and a driver's FreePool of a node reported.
#include <gtest/gtest.h>

#include "testbed/companions/boot_device_database.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "testbed/testbed.h"

namespace {

TEST(BootDeviceDatabaseModel, NodesListsStringsAndOwnership) {
  testbed::Firmware Fw;
  testbed::HiiDatabase Hii(Fw);
  testbed::HiiString Strings(Fw, Hii);
  ASSERT_EQ(Hii.Install(), EFI_SUCCESS);
  ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
  testbed::BootDeviceDatabase Db;
  Db.AddUefi({.key = 5, .sort_key = 9, .device_class = 2, .description = u"First"});
  Db.AddLegacy({.key = 6, .description = u"Second"});
  ASSERT_EQ(Db.Install(Fw), EFI_SUCCESS);
  ASSERT_EQ(Db.RegisterDescriptions(Hii), EFI_SUCCESS);
  EXPECT_TRUE(Db.UefiNodes().empty());
  Db.Interface()->Start(Db.Interface());
  ASSERT_EQ(Db.UefiNodes().size(), 1u);
  ASSERT_EQ(Db.LegacyNodes().size(), 1u);
  const BootEntryNode *Node = Db.UefiNodes()[0];
  EXPECT_EQ(Node->Key, 5u);
  EXPECT_EQ(Node->SortKey, 9u);
  // The list links both ways through the head.
  EXPECT_EQ(Db.Interface()->UefiList->Forward, &Node->Link);
  EXPECT_EQ(Db.Interface()->UefiList->Backward, &Node->Link);
  EXPECT_EQ(Node->Link.Forward, Db.Interface()->UefiList);

  // Both descriptions are strings of one registered package, read back through HII string.
  for (auto [N, Text] : {std::pair{Node, std::u16string(u"First")}, std::pair{Db.LegacyNodes()[0], std::u16string(u"Second")}}) {
    ASSERT_NE(N->StringPackage, nullptr);
    CHAR16 Buffer[32] = {};
    UINTN Size = sizeof Buffer;
    EFI_HII_STRING_PROTOCOL *S = Strings.Protocol();
    ASSERT_EQ(S->GetString(S, "en-US", N->StringPackage, N->StringId, Buffer, &Size, nullptr), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), Text);
  }

  // A driver that frees a node is caught; the node is left as it was.
  const BootEntryNode Before = *Node;
  EXPECT_EQ(Fw.BootServices()->FreePool(const_cast<BootEntryNode *>(Node)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.Memory().Stats().owned_frees, 1u);
  EXPECT_EQ(Node->Key, Before.Key);
  EXPECT_GE(Fw.Report().misuse, 1u);
}

}  // namespace
