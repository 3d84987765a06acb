// The legacy fit rules: which BBS table entry stands for a database node (device type, class
// mask, disk entries by NVMe, ATAPI or AHCI port, PCI entries), the legacy options that fit a
// node through the legacy BIOS model's table and the machine's devices, a legacy pass in which
// a user's legacy option takes over the device's number, and the BBS node of new options.
#include "boot-order/core/entry_binding.h"
#include "boot-order/core/option_fit.h"
#include "boot-order/core/ordered_devices.h"
#include "boot-order/options/option_order.h"
#include "boot-order/shared/device_arrays.h"
#include "boot-order/shared/driver_state.h"
#include "support/list.h"
#include "testbed/companions/boot_device_database.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "tests/boot-order/legacy_fixture.h"
#include "tests/boot-order/options_fixture.h"

namespace legacy_test {
namespace {

using options_test::BootName;
using options_test::Global;
using options_test::OptionBytes;

BootEntryNode NodeWith(const Bytes &Path, uint8_t Class) {
  BootEntryNode Node{};
  Node.DevicePath = Path.empty() ? nullptr : (EFI_DEVICE_PATH_PROTOCOL *)Path.data();
  Node.DeviceClass = Class;
  Node.Enabled = Node.Present = 1;
  return Node;
}

const Bytes kRoot = node::PciRoot();
const Bytes kAhciPci = node::Pci(kAhciDevice, kAhciFunction);
Bytes SataPath(uint16_t Port) { return DevicePath({kRoot, kAhciPci, node::Sata(Port)}); }
const Bytes kNvmePath = DevicePath({kRoot, node::Pci(kNvmeDevice, 0), node::Nvme(1, {})});
const Bytes kAtapiPath = DevicePath({kRoot, node::Pci(kAhciDevice, kAhciFunction), Node(3, 1, {0, 0, 0, 0})});

struct EntryFitCase {
  const char *Name;
  BbsEntrySettings Entry;
  UINTN Index;
  Bytes NodePath;
  uint8_t NodeClass;
  bool Fits;
  UINT32 Mask;  // after the call
};
void PrintTo(const EntryFitCase &C, std::ostream *Out) { *Out << C.Name; }

BbsEntrySettings Entry(uint16_t Type, uint32_t Ibv1 = 0, uint8_t Class = 0, uint8_t SubClass = 0) {
  BbsEntrySettings S;
  S.device_type = Type;
  S.ibv1 = Ibv1;
  S.class_code = Class;
  S.sub_class = SubClass;
  return S;
}

class BindingBbsEntryFit : public ::testing::TestWithParam<EntryFitCase> {};

TEST_P(BindingBbsEntryFit, EntryAgainstNode) {
  const EntryFitCase &C = GetParam();
  std::vector<BBS_TABLE> Table(0x20, BbsEntry(Entry(0)));
  Table[C.Index < Table.size() ? C.Index : 0] = BbsEntry(C.Entry);
  const BbsTableView View{Table.data(), Table.size()};
  const BootEntryNode Node = NodeWith(C.NodePath, C.NodeClass);
  UINT32 Mask = FIT_MASK_EITHER;
  EXPECT_EQ(BbsEntryFitsNode(&View, C.Index, &Node, &Mask), C.Fits ? TRUE : FALSE);
  EXPECT_EQ(Mask, C.Mask);
}

INSTANTIATE_TEST_SUITE_P(
    Binding, BindingBbsEntryFit,
    ::testing::Values(
        EntryFitCase{"Index3AhciPort2", Entry(BBS_HARDDISK, 0x0012), 3, SataPath(2), 2, true, 2},
        EntryFitCase{"Index3AhciOtherPort", Entry(BBS_HARDDISK, 0x0012), 3, SataPath(1), 2, false, 2},
        EntryFitCase{"AhciBitButNoSataNode", Entry(BBS_HARDDISK, 0x0012), 3, kNvmePath, 2, false, 2},
        EntryFitCase{"UnusedEntryNeverFits", Entry(0xFF, 0x0012), 3, SataPath(2), 3, false, 3},
        EntryFitCase{"TypeZeroNeverFits", Entry(0, 0x0012), 3, SataPath(2), 3, false, 3},
        EntryFitCase{"HardDiskNeedsFixedClass", Entry(BBS_HARDDISK, 0x0012), 3, SataPath(2), 1, false, 2},
        EntryFitCase{"CdromNeedsRemovableClass", Entry(BBS_CDROM, 0x0011), 2, SataPath(1), 2, false, 1},
        EntryFitCase{"CdromOfRemovableNode", Entry(BBS_CDROM, 0x0011), 2, SataPath(1), 1, true, 1},
        EntryFitCase{"NvmeControllerWantsNvmeNode", Entry(BBS_HARDDISK, 0, 1, 8), 1, kNvmePath, 2, true, 2},
        EntryFitCase{"NvmeControllerSataNode", Entry(BBS_HARDDISK, 0, 1, 8), 1, SataPath(0), 2, false, 2},
        EntryFitCase{"NvmeControllerNodeWithoutPath", Entry(BBS_HARDDISK, 0, 1, 8), 1, {}, 2, false, 2},
        EntryFitCase{"OtherDiskWantsAtapiNode", Entry(BBS_HARDDISK), 7, kAtapiPath, 2, true, 2},
        EntryFitCase{"OtherDiskSataNode", Entry(BBS_HARDDISK), 7, SataPath(0), 2, false, 2},
        // Other device types leave the mask at "either": only a node of both classes fits.
        EntryFitCase{"PciEntry0x12", Entry(BBS_USB), 0x12, {}, 3, true, 3},
        EntryFitCase{"PciEntry0x12OfAFixedNode", Entry(BBS_USB), 0x12, {}, 2, false, 3},
        EntryFitCase{"PciEntry0x1C", Entry(BBS_USB), 0x1C, {}, 3, true, 3},
        EntryFitCase{"Index0", Entry(BBS_HARDDISK), 0, SataPath(0), 2, false, 2},
        EntryFitCase{"Index8", Entry(BBS_HARDDISK, 0x10), 8, SataPath(0), 2, false, 2},
        EntryFitCase{"Index0x1D", Entry(BBS_USB), 0x1D, {}, 2, false, 3},
        EntryFitCase{"PastTheTable", Entry(BBS_USB), 0x40, {}, 2, false, 3}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The machine's devices behind the legacy BIOS model's table, the options as the legacy option
// builder makes them.
class BindingLegacyFit : public LegacyFixture {
 protected:
  void SetUp() override {
    LegacyFixture::SetUp();
    BbsEntrySettings Disk = Entry(BBS_HARDDISK, BBS_IBV1_AHCI_DISK | 0);
    Disk.device = kAhciDevice;
    Disk.function = kAhciFunction;
    Disk.ibv2 = 0xFFFF;  // no port multiplier
    BbsEntrySettings Usb = Entry(BBS_USB);
    Usb.device = kXhciDevice;
    BbsEntrySettings Nowhere = Entry(BBS_USB);
    Nowhere.device = 0x0B;
    Csm.table.assign(0x20, BbsEntry(Entry(0)));
    Csm.table[1] = BbsEntry(Disk);
    Csm.table[0x12] = BbsEntry(Usb);
    Csm.table[0x13] = BbsEntry(Nowhere);
    View = {Csm.table.data(), Csm.table.size()};
  }
  // Boot#### Number as the builder makes it for table entry Index, optional data overridden.
  void PutLegacyOption(uint16_t Number, UINT16 Index, uint32_t Flags = 0, int OptionalIndex = -1) {
    LoadOptionRecord R{};
    ASSERT_EQ(BuildLegacyBootOption(&R, &Csm.table[Index], Index), EFI_SUCCESS);
    R.Number = Number;
    R.DeviceFlags = Flags;
    if (OptionalIndex >= 0) WriteUnaligned16(R.OptionalData, (UINT16)OptionalIndex);
    EXPECT_EQ(WriteLoadOption(&R), EFI_SUCCESS);
    FreeLoadOption(&R);
  }
  BbsTableView View{};
};

TEST_F(BindingLegacyFit, OptionsThroughTheTable) {
  struct Case {
    const char *Name;
    UINT16 Index;
    uint32_t Flags;
    int OptionalIndex;
    Bytes NodePath;
    uint8_t Class;
    bool Fits;
  };
  const Bytes Disk = DevicePathOf(Machine.disk), Dvd = DevicePathOf(Machine.dvd), Xhci = DevicePathOf(Machine.xhci);
  const Case Cases[] = {
      {"AhciDiskEntry", 1, 0, -1, Disk, 2, true},
      {"OtherDiskOfTheController", 1, 0, -1, Dvd, 2, false},
      {"PciEntryOfThePciDevice", 0x12, 0, -1, Xhci, 3, true},
      {"PciEntryOfAMissingDevice", 0x12, 0, 0x13, Xhci, 3, false},
      {"IndexOutsideTheTable", 1, 0, 0x7FFF, Disk, 2, false},
      // The database's options fit as any other; only the search keeps to the node's key.
      {"OwnedWithAnotherKey", 0x12, DEVICE_FLAG_DATABASE_OWNED | (5u << 11), -1, Xhci, 3, true},
      {"OwnedKeyed", 0x12, DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE, -1, Xhci, 3, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PutLegacyOption(7, C.Index, C.Flags, C.OptionalIndex);
    const BootEntryNode Node = NodeWith(C.NodePath, C.Class);
    UINT32 Mask = 0;
    EXPECT_EQ(LegacyOptionFitsNode(&View, 7, &Node, &Mask, FALSE), C.Fits ? TRUE : FALSE);
    // FindLegacyOptionForNode: an option that is not the database's is found by its path alone.
    OrderedDeviceSlot Slot{0, 7, {nullptr}, nullptr};
    UINT16 Found = 0;
    EXPECT_EQ(FindLegacyOptionForNode(&Node, &Slot, 1, &Found, FALSE),
              (C.Flags == 0 && C.NodePath != Dvd) ? TRUE : FALSE);
  }
}

TEST_F(BindingLegacyFit, MakeLegacyDevicePathPutsAnEmptyBbsNodeInFront) {
  const Bytes Disk = DevicePathOf(Machine.disk);
  EFI_DEVICE_PATH_PROTOCOL *Made = MakeLegacyDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Disk.data());
  ASSERT_NE(Made, nullptr);
  const Bytes Expected = Cat({{0x05, 0x01, 0x09, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}, Disk});
  EXPECT_EQ(Bytes((const uint8_t *)Made, (const uint8_t *)Made + Expected.size()), Expected);
  EXPECT_EQ(DevicePathBytes(Made), Expected.size());
  PoolFree(Made);
  EXPECT_EQ(MakeLegacyDevicePath(nullptr), nullptr);
}

// A legacy pass: the disk's node gets a new option (BBS node, no BBS index) and the user's
// legacy option of the disk's table entry takes over its number.
TEST_F(BindingLegacyFit, LegacyPassUserOptionTakesOverTheNewNumber) {
  testbed::HiiDatabase Hii{Fw};
  testbed::HiiString Strings{Fw, Hii};
  ASSERT_EQ(Hii.Install(), EFI_SUCCESS);
  ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
  gStartUp.HiiDatabase = Hii.Protocol();
  gStartUp.HiiString = Strings.Protocol();
  const Bytes Disk = DevicePathOf(Machine.disk);
  testbed::BootDeviceDatabase Database;
  Database.AddLegacy({.key = 0x21, .device_path = Disk, .device_class = 2, .description = u"Legacy Disk"});
  ASSERT_EQ(Database.Install(Fw), EFI_SUCCESS);
  ASSERT_EQ(Database.RegisterDescriptions(Hii), EFI_SUCCESS);
  Database.Interface()->Start(Database.Interface());
  PutLegacyOption(3, 1);
  const Bytes User = Global(Fw.Variables(), BootName(3));
  boot_order_test::PutBootOrder(Fw.Variables(), {3});
  boot_order_test::PutRecord(Fw.Variables(), gLegacyBootOrderRecordName, boot_order_test::MakeRecord({3}));
  const size_t Live = Fw.Memory().Stats().live_allocations;

  BootKindState &State = gBootEntries.Kind[BOOT_KIND_LEGACY];
  BuildEntryList(Database.Interface()->LegacyList, &State.EntryList, BOOT_KIND_LEGACY, &View);

  // The new option 0 was made, then overwritten by the user's: active, owned, keyed no more.
  ASSERT_GE(User.size(), 8u);
  Bytes Taken(User.begin(), User.end() - 8);
  Taken[0] |= LOAD_OPTION_ACTIVE;
  const uint32_t Flags = DEVICE_FLAG_DATABASE_OWNED | (2u << 3) | (0x21u << 11);
  Taken = Cat({Taken, Le32(Flags), {0x49, 0x53, 0x58, 0x51}});
  EXPECT_EQ(Global(Fw.Variables(), BootName(0)), Taken);
  EXPECT_EQ(Global(Fw.Variables(), BootName(3)), Bytes{});
  EXPECT_EQ(Global(Fw.Variables(), u"BootOrder"), boot_order_test::BootOrderBytes({0}));
  // Its former content was the database's keyed option: kept as the backup.
  const testbed::Variable *Backup = Fw.Variables().Find(u"Boot00000000", gPlatformVariableGuid);
  ASSERT_NE(Backup, nullptr);
  const Bytes LegacyPath = Cat({{0x05, 0x01, 0x09, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}, Disk});
  EXPECT_EQ(Backup->data, OptionBytes(0, "Legacy Disk", LegacyPath, {0xFF, 0xFF},
                                      Flags | DEVICE_FLAG_KEYED_PRESENCE));
  ASSERT_NE(State.EntryList, nullptr);
  EXPECT_TRUE(ListIsEmpty(State.EntryList));
  PoolFree(State.EntryList);
  State.EntryList = nullptr;
  EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live);
}

}  // namespace
}  // namespace legacy_test
