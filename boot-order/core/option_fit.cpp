/*
 * Decides whether a boot option and a database node mean the same device. The two single-option
 * tests read the option, compare PCI chains, then check the device class: the UEFI one through the
 * option's target, the legacy one through the BBS table entry that its optional data names. They
 * report the class they expect in Mask, which callers may test again. The two searches walk
 * ordered slots instead and return the first whose path matches, without looking at targets or the
 * BBS table.
 */
#include "boot-order/core/option_fit.h"

#include "boot-order/legacy/legacy_options.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/options/refresh.h"
#include "boot-order/options/short_form_expansion.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

constexpr UINT32 kDeviceClassRemovable = 1;
constexpr UINT32 kDeviceClassFixed = 2;
constexpr UINT16 kBbsTypeNone = 0;
constexpr UINT16 kBbsTypeUnused = 0xFF;
constexpr UINT16 kBbsTypeHardDisk = 2;
constexpr UINT8 kPciClassMassStorage = 1;
constexpr UINT8 kPciSubClassNvm = 8;

// Each bit of Mask must be set in the node's class: class 3 covers masks 1 and 2, while class 1
// does not cover 2.
BOOLEAN ClassCovers(const BootEntryNode *Node, UINT32 Mask) { return ((Node->DeviceClass & Mask) == Mask) ? TRUE : FALSE; }

BOOLEAN OwnedUnkeyed(UINT32 Flags) {
  return (Flags & DEVICE_FLAG_DATABASE_OWNED) != 0 && (Flags & DEVICE_FLAG_KEYED_PRESENCE) == 0;
}

// Looks at the first node only, so a full path that contains a hard-drive node further on does not
// count.
BOOLEAN BeginsWithHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == MEDIA_DEVICE_PATH && Path->SubType == MEDIA_HARDDRIVE_DP;
}

}  // namespace

BOOLEAN UefiOptionFitsNode(UINT16 Number, const BootEntryNode *Node, UINT32 *Mask, BOOLEAN Mode) {
  *Mask = FIT_MASK_EITHER;
  if (Node == nullptr) return FALSE;
  OwnedLoadOption Option;
  if (EFI_ERROR(ReadBootOption(Number, Option.Get()))) return FALSE;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded;
  if ((Option->DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) != 0) Expanded.Reset(ExpandIfShortForm(Option->FilePathList));
  const EFI_DEVICE_PATH_PROTOCOL *Path = Expanded ? Expanded.Get() : Option->FilePathList;
  if (!PciChainMatches(Node->DevicePath, Path, Mode)) return FALSE;

  if (Expanded) {
    // The presence test looks at the node's own device, not at the partition the option named.
    EFI_DEVICE_PATH_PROTOCOL *NodePath = DevicePathCopy(Node->DevicePath);
    // Returning before the old path is freed leaves Option whole. After the swap Option owns the
    // copy and releases it with the rest.
    if (NodePath == nullptr) return FALSE;
    PoolFree(Option->FilePathList);
    Option->FilePathList = NodePath;
  }
  const OptionTarget Target = FindOptionTarget(Option.Get());
  if (Target == OptionTarget::RemovableBlockDevice) *Mask = kDeviceClassRemovable;
  if (Target == OptionTarget::FixedBlockDevice) *Mask = kDeviceClassFixed;
  if (Target == OptionTarget::None) return FALSE;
  // Unlike ClassCovers this asks for equality: an owned, unkeyed option of class 3 does not fit a
  // fixed-disk target, whose mask is 2.
  if (OwnedUnkeyed(Option->DeviceFlags) && DeviceClassOf(Option->DeviceFlags) != *Mask) return FALSE;
  return TRUE;
}

BOOLEAN FindUefiOptionForNode(const BootEntryNode *Node, const OrderedDeviceSlot *Slots, UINTN Count, UINT16 *Number,
                              BOOLEAN Mode) {
  if (Node == nullptr || Slots == nullptr) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const OrderedDeviceSlot &Slot = Slots[Index];
    OwnedLoadOption Option;
    // An option that cannot be read is not skipped; its slot's stored path is still compared.
    const BOOLEAN Reads = EFI_ERROR(ReadBootOption(Slot.Number, Option.Get())) ? FALSE : TRUE;
    // A user's option always goes on to the path test. An owned one does so only if it lacks keyed
    // presence and has the node's key.
    if (Reads && (Option->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0 &&
        (!OwnedUnkeyed(Option->DeviceFlags) || DatabaseKeyOf(Option->DeviceFlags) != NodeKey16(Node))) {
      continue;
    }
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded;
    if (Reads && (Option->DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) != 0 && BeginsWithHardDrive(Option->FilePathList)) {
      Expanded.Reset(ExpandIfShortForm(Option->FilePathList));
    }
    const EFI_DEVICE_PATH_PROTOCOL *Path = Expanded ? Expanded.Get() : Slot.DevicePath;
    if (PciChainMatches(Node->DevicePath, Path, Mode)) {
      *Number = Slot.Number;
      return TRUE;
    }
  }
  return FALSE;
}

// The caller must set Mask beforehand, because device types other than the ones tested here leave
// it unchanged. It may have been narrowed even when the answer is FALSE.
BOOLEAN BbsEntryFitsNode(const BbsTableView *Table, UINTN Index, const BootEntryNode *Node, UINT32 *Mask) {
  if (Table == nullptr || Table->Entries == nullptr || Index >= Table->Count || Node == nullptr) return FALSE;
  const BBS_TABLE &Entry = Table->Entries[Index];
  if (Entry.DeviceType == kBbsTypeNone || Entry.DeviceType == kBbsTypeUnused) return FALSE;
  if (Entry.DeviceType == BBS_TYPE_CDROM || Entry.DeviceType == BBS_TYPE_EMBEDDED_NETWORK) *Mask = kDeviceClassRemovable;
  if (Entry.DeviceType == kBbsTypeHardDisk) *Mask = kDeviceClassFixed;
  if (!ClassCovers(Node, *Mask)) return FALSE;

  if (Index >= BBS_INDEX_DISK_FIRST && Index <= BBS_INDEX_DISK_LAST) {
    const UINT32 Ibv1 = Entry.IBV1;
    // Without the AHCI bit the entry gives no port to compare, so the node's path only has to
    // contain the right sort of device: NVMe for that PCI class pair, ATAPI otherwise.
    if ((Ibv1 & BBS_IBV1_AHCI_DISK) == 0) {
      if (Entry.Class == kPciClassMassStorage && Entry.SubClass == kPciSubClassNvm) {
        return FindNvmeNode(Node->DevicePath, nullptr);
      }
      return HasAtapiNode(Node->DevicePath);
    }
    const EFI_DEVICE_PATH_PROTOCOL *Sata = nullptr;
    if (!FindSataNode(Node->DevicePath, &Sata)) return FALSE;
    const UINT16 Port = reinterpret_cast<const SATA_DEVICE_PATH *>(Sata)->HBAPortNumber;
    // The rest of IBV1 is the port number, cut to 16 bits: the AHCI bit together with 3 matches a
    // node on port 3.
    return Port == (UINT16)(Ibv1 & ~BBS_IBV1_AHCI_DISK) ? TRUE : FALSE;
  }
  // For an index in the PCI range only type and class have been checked here; LegacyOptionFitsNode
  // adds the comparison of the PCI address.
  return (Index >= BBS_INDEX_PCI_FIRST && Index <= BBS_INDEX_PCI_LAST) ? TRUE : FALSE;
}

BOOLEAN LegacyOptionFitsNode(const BbsTableView *Table, UINT16 Number, const BootEntryNode *Node, UINT32 *Mask,
                             BOOLEAN Mode) {
  *Mask = FIT_MASK_EITHER;
  if (Node == nullptr) return FALSE;
  OwnedLoadOption Option;
  if (EFI_ERROR(ReadBootOption(Number, Option.Get()))) return FALSE;
  if (!PciChainMatches(Node->DevicePath, Option->FilePathList, Mode)) return FALSE;
  // The index takes two bytes, so shorter optional data cannot name a table entry.
  if (Option->OptionalData == nullptr || Option->OptionalDataSize < sizeof(UINT16)) return FALSE;
  const UINT16 Index = ReadUnaligned16(Option->OptionalData);
  if (!BbsEntryFitsNode(Table, Index, Node, Mask)) return FALSE;
  if (Index >= BBS_INDEX_PCI_FIRST && Index <= BBS_INDEX_PCI_LAST) {
    // Table can be used without a check because BbsEntryFitsNode has accepted it and the index.
    // The option's path must agree with the entry's own PCI address as well as with the node.
    const BBS_TABLE &Entry = Table->Entries[Index];
    const EFI_DEVICE_PATH_PROTOCOL *Pci = FindPciDevicePath(Entry.Bus, Entry.Device, Entry.Function);
    if (Pci == nullptr || !PciChainMatches(Pci, Option->FilePathList, Mode)) return FALSE;
  }
  if (OwnedUnkeyed(Option->DeviceFlags) && !ClassCovers(Node, *Mask)) return FALSE;
  return TRUE;
}

BOOLEAN FindLegacyOptionForNode(const BootEntryNode *Node, const OrderedDeviceSlot *Slots, UINTN Count,
                                UINT16 *Number, BOOLEAN Mode) {
  if (Node == nullptr || Slots == nullptr) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    OwnedLoadOption Option;
    // Here the path comes from the option and not from the slot, so an unreadable option has
    // nothing to compare and is skipped.
    if (EFI_ERROR(ReadBootOption(Slots[Index].Number, Option.Get()))) continue;
    const UINT32 Flags = Option->DeviceFlags;
    if ((Flags & DEVICE_FLAG_DATABASE_OWNED) != 0 && (!OwnedUnkeyed(Flags) || DatabaseKeyOf(Flags) != NodeKey16(Node))) {
      continue;
    }
    if (PciChainMatches(Node->DevicePath, Option->FilePathList, Mode)) {
      *Number = Slots[Index].Number;
      return TRUE;
    }
  }
  return FALSE;
}
