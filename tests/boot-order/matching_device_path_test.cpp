// Node tests and the two path comparisons, with the two kinds of walk.
#include "boot-order/options/device_path_match.h"
#include "tests/boot-order/options_fixture.h"

namespace options_test {
namespace {

// Checks how device paths are walked, compared and searched node by node. Each test builds paths
// as byte vectors from node helpers and passes them to the functions through AsDevicePath, often
// from a table of named cases. Two kinds of walk are told apart: the node predicates and finders
// go on past an End Instance node to the End Entire node, while ContainsNodeRun and
// PciChainMatches stay within the first instance of both paths. These last two run each pair
// twice, with their shortcut argument off and on.
class MatchingTest : public OptionsFixture {};

// These nodes are the exact beginning of kSataFile, which goes on with a partition and a file, so
// the pair serves for "contained but not equal".
const Bytes kSata = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(0)});
const Bytes kSataFile = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1), File("boot.efi")});
// kNicA and kNicB differ in their PCI and MAC nodes but both end in IPv4, so a match between them
// can come from the shortcut alone. kNicA6 is kNicA with another last node.
const Bytes kNicA = DevicePath({PciRoot(), Pci(3, 0), Mac(0x01), Ipv4()});
const Bytes kNicB = DevicePath({PciRoot(), Pci(4, 0), Mac(0x02), Ipv4()});
const Bytes kNicA6 = DevicePath({PciRoot(), Pci(3, 0), Mac(0x01), Ipv6()});

TEST_F(MatchingTest, NodePredicatesWalkToEndEntireOverEndInstance) {
  const Bytes UsbInSecond = Cat({PciRoot(), Pci(1, 0), kEndInstance, PciRoot(), Usb(3), kEnd});
  const Bytes Ipv6ThenIpv4 = DevicePath({PciRoot(), Ipv6(), Ipv4()});
  const Bytes Ipv4ThenFile = DevicePath({PciRoot(), Ipv4(), File("x")});
  // A walk that stopped at the End Instance node would see IPv4 as the last node here. Walked to
  // the End Entire node, the last one is Pci(4, 0), hence the expected false.
  const Bytes Ipv4FirstInstance = Cat({Pci(3, 0), Ipv4(), kEndInstance, Pci(4, 0), kEnd});
  struct Case {
    const char *Name;
    Bytes P;
    // UsbNode and UsbClass are separate answers: a USB node does not count as a USB class node,
    // nor the other way round.
    bool Ipv4, Ipv6, Wifi, UsbNode, UsbClass;
  } Cases[] = {
      {"IPv4 at the end", kNicA, true, false, false, false, false},
      {"IPv6 earlier, IPv4 last", Ipv6ThenIpv4, true, false, false, false, false},
      {"IPv4 not last", Ipv4ThenFile, false, false, false, false, false},
      {"IPv4 at the end of the first instance only", Ipv4FirstInstance, false, false, false, false, false},
      {"USB in the second instance", UsbInSecond, false, false, false, true, false},
      {"USB class and Wi-Fi", DevicePath({PciRoot(), UsbClass(), Wifi("net")}), false, false, true, false, true},
      {"empty path", kEnd, false, false, false, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto *P = AsDevicePath(C.P);
    EXPECT_EQ(EndsWithIpv4(P), C.Ipv4);
    EXPECT_EQ(EndsWithIpv6(P), C.Ipv6);
    EXPECT_EQ(HasWifiNode(P), C.Wifi);
    EXPECT_EQ(HasUsbNode(P), C.UsbNode);
    EXPECT_EQ(HasUsbClassNode(P), C.UsbClass);
  }
  EXPECT_FALSE(EndsWithIpv4(nullptr));
  EXPECT_FALSE(HasUsbNode(nullptr));
  EXPECT_FALSE(HasWifiNode(nullptr));
}

TEST_F(MatchingTest, FindNodesAndTheNextPciNode) {
  // Byte offsets in this path: PciRoot 0, Sata(1) 12, Sata(2) 22, End Instance 32, Nvme(7) 36,
  // Pci(5, 1) 52.
  const Bytes P = Cat({PciRoot(), Sata(1), Sata(2), kEndInstance, Nvme(7), Pci(5, 1), kEnd});
  const auto *Path = AsDevicePath(P);
  const EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  ASSERT_TRUE(FindSataNode(Path, &Found));
  EXPECT_EQ((const uint8_t *)Found, P.data() + 12);  // the first of the two
  ASSERT_TRUE(FindNvmeNode(Path, &Found));
  EXPECT_EQ((const uint8_t *)Found, P.data() + 12 + 10 + 10 + 4);
  // The output pointer is optional; with null the call just tells whether there is such a node.
  EXPECT_TRUE(FindSataNode(Path, nullptr));
  EXPECT_FALSE(FindNvmeNode(AsDevicePath(kSata), &Found));
  EXPECT_FALSE(FindSataNode(nullptr, &Found));

  // The PCI node lies beyond the End Instance node: the predicate walk reaches it.
  const EFI_DEVICE_PATH_PROTOCOL *Cursor = Path;
  ASSERT_TRUE(NextPciNode(&Cursor));
  EXPECT_EQ((const uint8_t *)Cursor, P.data() + 12 + 10 + 10 + 4 + 16);
  EXPECT_TRUE(NextPciNode(&Cursor));  // a cursor on a PCI node stays there
  // Since a PCI node under the cursor is found again, a loop over PCI nodes must step past each
  // hit itself or it never ends. Here the step lands on the End Entire node, and the failed search
  // leaves the cursor there.
  Cursor = NextDevicePathNode(Cursor);
  EXPECT_FALSE(NextPciNode(&Cursor));
  EXPECT_TRUE(IsDevicePathEnd(Cursor));
}

TEST_F(MatchingTest, DevicePathsEqualComparesWholePaths) {
  // The copy lies at another address, so equality must come from the bytes and not from the
  // pointers.
  const Bytes Copy = kSata;
  EXPECT_TRUE(DevicePathsEqual(AsDevicePath(kSata), AsDevicePath(Copy)));
  // Tried in both orders, because a comparison bounded by the length of one side alone would
  // accept the shared beginning in one of them.
  EXPECT_FALSE(DevicePathsEqual(AsDevicePath(kSata), AsDevicePath(kSataFile)));
  EXPECT_FALSE(DevicePathsEqual(AsDevicePath(kSataFile), AsDevicePath(kSata)));
  EXPECT_FALSE(DevicePathsEqual(AsDevicePath(kNicA), AsDevicePath(kNicB)));
  EXPECT_FALSE(DevicePathsEqual(AsDevicePath(kSata), nullptr));
  EXPECT_FALSE(DevicePathsEqual(nullptr, nullptr));
}

TEST_F(MatchingTest, ContainsNodeRun) {
  const Bytes TwoInstances = Cat({PciRoot(), Pci(9, 0), kEndInstance, PciRoot(), Pci(0x1F, 2), Sata(0), kEnd});
  const Bytes FirstInstanceSata = Cat({PciRoot(), Pci(0x1F, 2), Sata(0), kEndInstance, Pci(7, 7), kEnd});
  const Bytes Inner = DevicePath({Pci(0x1F, 2), Sata(0)});
  const Bytes WifiA = DevicePath({PciRoot(), Pci(3, 0), Wifi("one")});
  // Ends in IPv4 while WifiA does not, so the shortcut match of this pair has to come from the
  // Wi-Fi nodes.
  const Bytes WifiB = DevicePath({PciRoot(), Pci(4, 0), Wifi("two"), Ipv4()});
  struct Case {
    const char *Name;
    Bytes A, B;
    // Plain is the answer with FALSE as the last argument, Shortcut the one with TRUE. In these
    // cases the shortcut turns some misses into matches but never a match into a miss.
    bool Plain, Shortcut;
  } Cases[] = {
      {"a path and one that goes further", kSata, kSataFile, true, true},
      {"swapped: more nodes in a than in b", kSataFile, kSata, false, false},
      {"a run in the middle", Inner, kSataFile, true, true},
      {"nodes out of order", DevicePath({Sata(0), Pci(0x1F, 2)}), kSataFile, false, false},
      {"same kinds, other bytes", DevicePath({Pci(0x1F, 3)}), kSataFile, false, false},
      {"two adapters ending in IPv4", kNicA, kNicB, false, true},
      {"IPv4 and IPv6 of one adapter", kNicA, kNicA6, false, false},
      {"both with Wi-Fi", WifiA, WifiB, false, true},
      {"b's second instance is not looked at", kSata, TwoInstances, false, false},
      {"only a's first instance counts", FirstInstanceSata, kSataFile, true, true},
      {"an empty a is in every non-empty b", kEnd, kSata, true, true},
      {"nothing is in an empty b", kEnd, kEnd, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ContainsNodeRun(AsDevicePath(C.A), AsDevicePath(C.B), FALSE), C.Plain);
    EXPECT_EQ(ContainsNodeRun(AsDevicePath(C.A), AsDevicePath(C.B), TRUE), C.Shortcut);
  }
  EXPECT_FALSE(ContainsNodeRun(nullptr, AsDevicePath(kSata), TRUE));
  EXPECT_FALSE(ContainsNodeRun(AsDevicePath(kSata), nullptr, TRUE));
}

TEST_F(MatchingTest, PciChainMatches) {
  struct Case {
    const char *Name;
    Bytes A, B;
    // The PCI chain of a must be the beginning of b's chain before the rest counts: (1,0) against
    // (1,0),(0,0) passes, (1,0),(2,0) against (1,0) does not. That is why kNicA against kNicB
    // fails even with TRUE, although ContainsNodeRun accepts that pair.
    bool Plain, Shortcut;
  } Cases[] = {
      {"same chain, b goes further", kSata, kSataFile, true, true},
      {"the first PCI nodes differ although b holds a's PCI and SATA nodes",
       DevicePath({PciRoot(), Pci(1, 0), Sata(0)}), DevicePath({PciRoot(), Pci(2, 0), Pci(1, 0), Sata(0)}), false,
       false},
      {"b has further PCI nodes after a's", DevicePath({PciRoot(), Pci(1, 0)}),
       DevicePath({PciRoot(), Pci(1, 0), Pci(0, 0), Sata(0)}), true, true},
      {"b has fewer PCI nodes", DevicePath({PciRoot(), Pci(1, 0), Pci(2, 0)}),
       DevicePath({PciRoot(), Pci(1, 0), Sata(0)}), false, false},
      {"same PCI chain, other adapters ending in IPv4: only the shortcut matches",
       DevicePath({PciRoot(), Pci(3, 0), Mac(1), Ipv4()}), DevicePath({PciRoot(), Pci(3, 0), Mac(2), Ipv4()}), false,
       true},
      {"other PCI chain: no shortcut helps", kNicA, kNicB, false, false},
      {"a's chain ends at its End Instance node right after a PCI node",
       Cat({PciRoot(), Pci(0x1F, 2), kEndInstance, PciRoot(), Pci(9, 9), kEnd}), kSataFile, true, true},
      {"b's chain stops at its End Instance node",
       DevicePath({PciRoot(), Pci(1, 0), Pci(2, 0)}), Cat({PciRoot(), Pci(1, 0), kEndInstance, Pci(2, 0), kEnd}), false,
       false},
      {"a without PCI nodes: the run decides", DevicePath({Sata(0)}), kSataFile, true, true},
      {"an empty a", kEnd, kSataFile, false, false},
  };
  // An empty a fails here but is found by ContainsNodeRun in a non-empty b, so the two functions
  // are not interchangeable.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(PciChainMatches(AsDevicePath(C.A), AsDevicePath(C.B), FALSE), C.Plain);
    EXPECT_EQ(PciChainMatches(AsDevicePath(C.A), AsDevicePath(C.B), TRUE), C.Shortcut);
  }
  EXPECT_FALSE(PciChainMatches(nullptr, AsDevicePath(kSata), FALSE));
  EXPECT_FALSE(PciChainMatches(AsDevicePath(kSata), nullptr, FALSE));
}

}  // namespace
}  // namespace options_test
