// Node tests and the two path comparisons that decide whether options name the same device.

#include "boot-order/options/device_path_match.h"

#include "support/device_path.h"
#include "support/memory.h"

namespace {

using Node = EFI_DEVICE_PATH_PROTOCOL;

// The node after Current; null when Current is shorter than its own header, which no walk can
// step past.
const Node *Step(const Node *Current) {
  // A length of 0 would lead back to the same node, and the walk would never end.
  if (DevicePathNodeLength(Current) < sizeof(Node)) return nullptr;
  return NextDevicePathNode(Current);
}

BOOLEAN Is(const Node *Current, UINT8 Type, UINT8 SubType) {
  return Current->Type == Type && Current->SubType == SubType;
}

// First node of the given kind before End Entire, or null.
const Node *FindNode(const Node *Path, UINT8 Type, UINT8 SubType) {
  // A null Path fails the first test, so the Has and Find functions built on this need no null
  // check of their own.
  for (const Node *Current = Path; Current != nullptr && !IsDevicePathEnd(Current); Current = Step(Current)) {
    if (Is(Current, Type, SubType)) return Current;
  }
  return nullptr;
}

// The node just before End Entire, or null (an empty or unwalkable path).
const Node *LastNode(const Node *Path) {
  const Node *Last = nullptr;
  for (const Node *Current = Path; !IsDevicePathEnd(Current);) {
    Last = Current;
    Current = Step(Current);
    // A path that breaks off has no last node, even though Last is already set here.
    if (Current == nullptr) return nullptr;
  }
  return Last;
}

BOOLEAN EndsWith(const Node *Path, UINT8 Type, UINT8 SubType) {
  // LastNode reads its first node at once, so null has to be turned away before the call.
  if (Path == nullptr) return FALSE;
  const Node *Last = LastNode(Path);
  return Last != nullptr && Is(Last, Type, SubType);
}

// Nodes before the first End node of either subtype: the first instance. Every node counted
// can be stepped past.
UINTN InstanceNodeCount(const Node *Path) {
  UINTN Count = 0;
  for (const Node *Current = Path; !IsDevicePathEndType(Current); ++Count) {
    // The break skips ++Count, so a node too short to step past is left out: two sound nodes and
    // then a short one give 2.
    Current = Step(Current);
    if (Current == nullptr) break;
  }
  return Count;
}

BOOLEAN SameNode(const Node *A, const Node *B) {
  // The length covers the header as well, so equal bytes also mean equal type and subtype.
  const UINTN Length = DevicePathNodeLength(A);
  return Length == DevicePathNodeLength(B) && MemCompare(A, B, Length) == 0;
}

// Both PCI nodes hold Function and Device (bytes 4 and 5), and they agree.
BOOLEAN SamePciFunction(const Node *A, const Node *B) {
  // Device and Function lie beyond the generic header, so both nodes must be long enough before
  // the casts are read through.
  if (DevicePathNodeLength(A) < sizeof(PCI_DEVICE_PATH) || DevicePathNodeLength(B) < sizeof(PCI_DEVICE_PATH)) {
    return FALSE;
  }
  const PCI_DEVICE_PATH *PciA = (const PCI_DEVICE_PATH *)A;
  const PCI_DEVICE_PATH *PciB = (const PCI_DEVICE_PATH *)B;
  return PciA->Device == PciB->Device && PciA->Function == PciB->Function;
}

}  // namespace

BOOLEAN DevicePathsEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  if (A == nullptr || B == nullptr) return FALSE;
  const UINTN Size = DevicePathBytes(A);
  // A size of 0 marks a malformed path. Without this test two malformed paths would agree on 0
  // bytes and count as equal.
  return Size != 0 && Size == DevicePathBytes(B) && MemCompare(A, B, Size) == 0;
}

BOOLEAN EndsWithIpv4(const EFI_DEVICE_PATH_PROTOCOL *Path) { return EndsWith(Path, MESSAGING_DEVICE_PATH, MSG_IPv4_DP); }
BOOLEAN EndsWithIpv6(const EFI_DEVICE_PATH_PROTOCOL *Path) { return EndsWith(Path, MESSAGING_DEVICE_PATH, MSG_IPv6_DP); }

BOOLEAN HasWifiNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return FindNode(Path, MESSAGING_DEVICE_PATH, MSG_WIFI_DP) != nullptr;
}
BOOLEAN HasUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return FindNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP) != nullptr;
}
BOOLEAN HasUsbClassNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return FindNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) != nullptr;
}

BOOLEAN FindSataNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL **Found) {
  const Node *Sata = FindNode(Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  // The stored pointer points into Path itself, and *Found keeps its old value when there is no
  // such node.
  if (Sata != nullptr && Found != nullptr) *Found = Sata;
  return Sata != nullptr;
}

BOOLEAN FindNvmeNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL **Found) {
  const Node *Nvme = FindNode(Path, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
  if (Nvme != nullptr && Found != nullptr) *Found = Nvme;
  return Nvme != nullptr;
}

BOOLEAN HasAtapiNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return FindNode(Path, MESSAGING_DEVICE_PATH, MSG_ATAPI_DP) != nullptr;
}

// A cursor already on a PCI node stays there, so a caller must step past a hit before asking for
// the next one.
BOOLEAN NextPciNode(const EFI_DEVICE_PATH_PROTOCOL **Cursor) {
  if (Cursor == nullptr || *Cursor == nullptr) return FALSE;
  for (const Node *Current = *Cursor; !IsDevicePathEnd(Current);) {
    if (Is(Current, HARDWARE_DEVICE_PATH, HW_PCI_DP)) {
      *Cursor = Current;
      return TRUE;
    }
    const Node *Following = Step(Current);
    // On a node that cannot be stepped past, the search ends with the cursor left on that node.
    if (Following == nullptr) {
      *Cursor = Current;
      return FALSE;
    }
    Current = Following;
    *Cursor = Current;
  }
  return FALSE;
}

BOOLEAN ContainsNodeRun(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                        BOOLEAN NetworkShortcut) {
  if (A == nullptr || B == nullptr) return FALSE;
  if (NetworkShortcut) {
    if (EndsWithIpv4(A) && EndsWithIpv4(B)) return TRUE;
    if (EndsWithIpv6(A) && EndsWithIpv6(B)) return TRUE;
    if (HasWifiNode(A) && HasWifiNode(B)) return TRUE;
  }
  const UINTN CountA = InstanceNodeCount(A);
  const UINTN CountB = InstanceNodeCount(B);
  // An empty B contains nothing, not even an empty A; an empty A does match any B that has a node.
  if (CountB < CountA || IsDevicePathEndType(B)) return FALSE;

  const Node *Start = B;
  // First is the place in B where the run would start. With 2 nodes in A and 4 in B, the starts
  // tried are 0, 1 and 2.
  for (UINTN First = 0; First + CountA <= CountB; ++First, Start = Step(Start)) {
    const Node *InA = A;
    const Node *InB = Start;
    UINTN Matched = 0;
    // The count is tested first, so SameNode only sees counted nodes, and Step on those does not
    // return null.
    while (Matched < CountA && SameNode(InA, InB)) {
      InA = Step(InA);
      InB = Step(InB);
      ++Matched;
    }
    if (Matched == CountA) return TRUE;
  }
  return FALSE;
}

BOOLEAN PciChainMatches(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                        BOOLEAN NetworkShortcut) {
  if (A == nullptr || B == nullptr || IsDevicePathEndType(A)) return FALSE;
  const Node *InA = A;
  const Node *InB = B;
  for (;;) {
    if (!NextPciNode(&InA)) break;  // no further PCI node in A: the chain matches
    // After the step below, InB may stand on an End node. From an End Instance node, NextPciNode
    // would go on into B's next instance.
    if (IsDevicePathEndType(InB) || !NextPciNode(&InB)) return FALSE;
    if (!SamePciFunction(InA, InB)) return FALSE;
    // Without these steps NextPciNode would return the same pair again and the loop would not end.
    InA = Step(InA);
    InB = Step(InB);
    if (InA == nullptr || InB == nullptr) return FALSE;
    if (IsDevicePathEndType(InA)) break;
  }
  // Agreeing PCI nodes are not enough by themselves, and the network shortcut counts only once
  // they agree.
  return ContainsNodeRun(A, B, NetworkShortcut);
}
