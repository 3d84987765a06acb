// The string marshal: one line per record item with its device's numbered category or a
// derived one counted in the shared row table, "(Disabled)" for items the user switched off,
// handed to the string registry and saved; and the category numbering of the device arrays.
#include <optional>

#include "tests/boot-order/marshal_fixture.h"

namespace marshal_test {
namespace {

// ---- the numbering of a device array ----

struct NumberingCase {
  // Passed to SCOPED_TRACE, so a failed comparison inside the loop prints which case it belongs
  // to.
  const char *Name;
  struct In {
    // Null makes a node without a text. Such a node takes no number and does not shift the numbers
    // of the others.
    const char16_t *Category;
    // Ranks the devices that share one text. 255 still takes part, while 0 and 256 leave the
    // node's plain text as it was.
    uint16_t Instance;
  };
  std::vector<In> Devices;
  std::vector<std::string> Expected;
};

class NumberingTest : public MarshalFixture {};

// A device's number is its rank among the devices with exactly the same text: lower instances
// first, equal ones in array order. For X with instances 3, 3 and 1, the last device gets 1 and
// the two others get 2 and 3, so the array reads "X:2", "X:3", "X:1".
TEST_F(NumberingTest, CategoriesNumberedByInstanceTiesInArrayOrder) {
  const NumberingCase Cases[] = {
      {"instances 2 and 1: the instance-1 device is number 1",
       {{u"HDD:SATA", 2}, {u"HDD:SATA", 1}},
       {"HDD:SATA:2", "HDD:SATA:1"}},
      {"each category counts on its own",
       {{u"HDD:SATA", 1}, {u"NETWORK IPV4:EMBEDDED", 1}, {u"HDD:SATA", 2}},
       {"HDD:SATA:1", "NETWORK IPV4:EMBEDDED:1", "HDD:SATA:2"}},
      {"equal instances in array order", {{u"X", 3}, {u"X", 3}, {u"X", 1}}, {"X:2", "X:3", "X:1"}},
      {"gaps in the instances leave none in the numbers", {{u"X", 9}, {u"X", 4}}, {"X:2", "X:1"}},
      {"instance 0 and above 255 keep the plain text",
       {{u"HDD:SATA", 0}, {u"HDD:SATA", 255}, {u"HDD:SATA", 256}},
       {"HDD:SATA", "HDD:SATA:1", "HDD:SATA"}},
      {"a node without text keeps none and is not counted",
       {{nullptr, 1}, {u"HDD:SATA", 2}, {nullptr, 1}},
       {"<none>", "HDD:SATA:1", "<none>"}},
      {"texts compare exactly", {{u"HDD:SATA", 1}, {u"hdd:sata", 1}}, {"HDD:SATA:1", "hdd:sata:1"}},
  };
  for (const NumberingCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Nodes and slots must both start empty in each case. The numbering is handed the start of the
    // slot array with the size of the current case, so leftovers would be numbered in place of the
    // new devices.
    Nodes.clear();
    Slots[BOOT_KIND_LEGACY].clear();
    for (size_t I = 0; I < C.Devices.size(); ++I)
      Device(BOOT_KIND_LEGACY, uint16_t(I + 1), C.Devices[I].Category, C.Devices[I].Instance);
    ASSERT_TRUE(NumberCategories(BOOT_KIND_LEGACY, Slots[BOOT_KIND_LEGACY].data(), C.Devices.size()));
    std::vector<std::string> Got;
    for (const BootEntryNode &Node : Nodes) Got.push_back(CategoryOf(Node));
    EXPECT_EQ(Got, C.Expected);
    // The numbered texts are the driver's; the old ones are left to their owner.
    for (BootEntryNode &Node : Nodes) {
      // IsLive picks out the texts that came from the pool. A node that kept its plain text, such
      // as one with instance 0, fails the check and must not reach PoolFree.
      if (Node.CategoryText != nullptr && Fw.Memory().IsLive(Node.CategoryText)) {
        PoolFree(Node.CategoryText);
        Node.CategoryText = nullptr;
      }
    }
  }
}

// With every instance at 1, only the array order and the shared path decide. The slots start as
// options 1, 3, 2; options 1 and 2 have the same path, so slots 0 and 2 trade places and the order
// becomes 2, 3, 1. The numbers 1, 2, 3 then run along the exchanged array, and option 3 in between
// stays where it was because its path differs.
TEST_F(NumberingTest, UefiSlotsOfTheSamePathPutTheHigherNumberFirst) {
  const Bytes Disk = DevicePath({node::PciRoot(), node::Pci(0x1F, 2), node::Sata(0)});
  const Bytes Other = DevicePath({node::PciRoot(), node::Pci(0x1F, 2), node::Sata(1)});
  Option(1, Disk);
  Option(2, Disk);
  Option(3, Other);
  Device(BOOT_KIND_UEFI, 1, u"HDD:SATA", 1);
  Device(BOOT_KIND_UEFI, 3, u"HDD:SATA", 1);
  Device(BOOT_KIND_UEFI, 2, u"HDD:SATA", 1);
  ASSERT_TRUE(NumberCategories(BOOT_KIND_UEFI, Slots[BOOT_KIND_UEFI].data(), 3));
  std::vector<uint16_t> Order;
  std::vector<std::string> Categories;
  for (const OrderedDeviceSlot &S : Slots[BOOT_KIND_UEFI]) {
    Order.push_back(S.Number);
    // The category is read through the slot and not through Nodes, since after the exchange the
    // two are no longer in the same order.
    Categories.push_back(CategoryOf(*S.Entry));
  }
  // Option 2 shares option 1's path: their slots changed places, the whole slot with its node.
  EXPECT_EQ(Order, (std::vector<uint16_t>{2, 3, 1}));
  EXPECT_EQ(Categories, (std::vector<std::string>{"HDD:SATA:1", "HDD:SATA:2", "HDD:SATA:3"}));
  // Nodes keeps the order of the Device calls, and option 2 was the third, hence index 2.
  EXPECT_EQ((BootEntryNode *)Slots[BOOT_KIND_UEFI][0].Entry, &Nodes[2]);  // packed: by value
}

// The counterpart of the UEFI test: two legacy options that differ only in their number, with
// equal text and instance. Slot 0 still holds option 1 afterwards, and the tie goes to array
// order.
TEST_F(NumberingTest, LegacySlotsAreNeverExchanged) {
  LegacyOption(1, 0x15, BBS_HARDDISK);
  LegacyOption(2, 0x15, BBS_HARDDISK);
  Device(BOOT_KIND_LEGACY, 1, u"HDD:EMBEDDED", 1);
  Device(BOOT_KIND_LEGACY, 2, u"HDD:EMBEDDED", 1);
  ASSERT_TRUE(NumberCategories(BOOT_KIND_LEGACY, Slots[BOOT_KIND_LEGACY].data(), 2));
  EXPECT_EQ(Slots[BOOT_KIND_LEGACY][0].Number, 1);
  EXPECT_EQ(CategoryOf(Nodes[0]), "HDD:EMBEDDED:1");
  EXPECT_EQ(CategoryOf(Nodes[1]), "HDD:EMBEDDED:2");
}

TEST_F(NumberingTest, NoScratchMemoryNoNumbering) {
  Device(BOOT_KIND_LEGACY, 1, u"HDD:SATA", 1);
  // Armed after the device is set up, so that the allocation that fails belongs to the numbering
  // itself. The call must then report FALSE and leave the node's text unchanged, so the caller can
  // tell that nothing was numbered.
  Fw.Memory().FailNthAllocation(1);
  EXPECT_FALSE(NumberCategories(BOOT_KIND_LEGACY, Slots[BOOT_KIND_LEGACY].data(), 1));
  EXPECT_EQ(CategoryOf(Nodes[0]), "HDD:SATA");
}

// ---- the UEFI marshal on a machine of devices ----

class UefiMarshalTest : public MarshalFixture {
 protected:
  // Builds one machine for the tests of this class: a disk and a DVD drive on the AHCI controller,
  // a stick and an optical drive on USB, and an IPv4 and an IPv6 network boot on the same network
  // controller. Each of them leads the derivation to a different category or shares a row with
  // another one.
  void SetUp() override {
    MarshalFixture::SetUp();
    const DeviceId Root = Devices.AddRootBridge({});
    const DeviceId Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    const DeviceId Xhci = Devices.AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
    const DeviceId Nic = Devices.AddPci(Root, {.device = 0x19, .kind = ControllerKind::Nic});
    SataDisk = Devices.AddSataDrive(Ahci, {.port = 0});
    SataDriveSettings Dvd{.port = 1};
    Dvd.drive.atapi = true;
    // The removable medium is what makes this drive derive as CDROM; without it the path would
    // look like that of the fixed disk.
    Dvd.drive.media.removable = true;
    SataDvd = Devices.AddSataDrive(Ahci, Dvd);
    UsbStick = Devices.AddUsbStorage(Xhci, {.port = 1});
    UsbStorageSettings Optical{.port = 2};
    // For USB the decision rests on the peripheral type, so this drive is told from the stick on
    // the same controller by this value alone.
    Optical.identity.peripheral_type = 0x05;
    UsbDvd = Devices.AddUsbStorage(Xhci, Optical);
    Pxe4 = Devices.AddNetworkBoot(Nic, {.ip = IpVersion::V4});
    Pxe6 = Devices.AddNetworkBoot(Nic, {.ip = IpVersion::V6});
    // Attaching comes after the last device is added. With connect_all the drives and network
    // boots already have their handles when a test starts, so a derived category does not depend
    // on connecting anything first.
    Devices.Attach(Fw, {.connect_all = true});
  }
  Bytes PathOf(DeviceId Id) { return Devices.DevicePath(Id); }

  DeviceId SataDisk = 0, SataDvd = 0, UsbStick = 0, UsbDvd = 0, Pxe4 = 0, Pxe6 = 0;
};

// Options 1 and 2 have device slots and use their numbered texts. Option 3 has the same disk path
// as option 1 but no slot, so its text is derived. It gets "HDD:EXPANSION:1" and not 2, because
// the database line "HDD:SATA:1" does not advance the row counter.
TEST_F(UefiMarshalTest, DatabaseCategoriesDisabledItemAndDerivedCategory) {
  Option(1, PathOf(SataDisk));
  Option(2, PathOf(Pxe4));
  Option(3, PathOf(SataDisk));
  Device(BOOT_KIND_UEFI, 1, u"HDD:SATA", 1);
  Device(BOOT_KIND_UEFI, 2, u"NETWORK IPV4:EMBEDDED", 1);
  // The last list holds one flag for each item; the 0 for item 2 is what puts "(Disabled)" behind
  // its category.
  const BootOrderRecord Record = MakeRecord({1, 2, 3}, {}, {1, 0, 1});
  Settings(Record);

  BuildUefiStringMarshal(&Record);

  const std::u16string Expected = u"HDD:SATA:1\nNETWORK IPV4:EMBEDDED:1(Disabled)\nHDD:EXPANSION:1\n";
  EXPECT_EQ(Registry.Texts(UEFI_MARSHAL_STRING_ID), std::vector<std::u16string>{Expected});
  EXPECT_EQ(Registry.Calls().size(), 1u);
  EXPECT_EQ(Saved(gUefiStringMarshalName), Expected);
  EXPECT_EQ(Saved(gLegacyStringMarshalName), u"<none>");
}

// Lines of one row share a counter across the record: items 1 and 3 are numbered 1 and 2 in the
// HDD row although one is SATA and the other USB, and items 5 and 7 do the same in the IPv4 row.
// IPv6 counts in its own row. CDROM and UNKNOWN have no row and therefore carry no number, even
// when CDROM appears twice.
TEST_F(UefiMarshalTest, DerivedCategoriesOfEachKindOfDevice) {
  // The machine has no device at this PCI address, so the option can be read but nothing tells
  // what kind of device it is.
  const Bytes Unknown = DevicePath({node::PciRoot(), node::Pci(0x05, 0)});
  struct Item {
    uint16_t Number;
    Bytes Path;
    const char16_t *Line;  // null: no line
  } Items[] = {
      {1, PathOf(SataDisk), u"HDD:EXPANSION:1"},
      {2, PathOf(SataDvd), u"CDROM:EXPANSION"},  // removable medium, not USB; no row
      {3, PathOf(UsbStick), u"HDD:EXPANSION:2"},
      {4, PathOf(UsbDvd), u"CDROM:EXPANSION"},  // USB peripheral type 5
      {5, PathOf(Pxe4), u"NETWORK IPV4:EXPANSION:1"},
      {6, PathOf(Pxe6), u"NETWORK IPV6:EXPANSION:1"},
      {7, PathOf(Pxe4), u"NETWORK IPV4:EXPANSION:2"},
      {8, Unknown, u"UNKNOWN:EXPANSION"},
      {9, {}, nullptr},  // no such option: no line
  };
  std::vector<uint16_t> Numbers;
  std::u16string Expected;
  for (const Item &I : Items) {
    // An empty path means that the option is not stored, while its number still goes into the
    // record below.
    if (!I.Path.empty()) Option(I.Number, I.Path);
    Numbers.push_back(I.Number);
    if (I.Line) Expected += std::u16string(I.Line) + u"\n";
  }
  const BootOrderRecord Record = MakeRecord(Numbers);
  Settings(Record);
  BuildUefiStringMarshal(&Record);
  EXPECT_EQ(Saved(gUefiStringMarshalName), Expected);
  EXPECT_EQ(Registry.Texts(UEFI_MARSHAL_STRING_ID), std::vector<std::u16string>{Expected});
}

// The search for number 1 ends at its first slot, even though that slot has no text. The second
// slot could have given "HDD:SATA:1", but the line falls back to the derived category.
TEST_F(UefiMarshalTest, OnlyTheFirstSlotOfANumberNamesIt) {
  Option(1, PathOf(SataDisk));
  Device(BOOT_KIND_UEFI, 1, nullptr, 1);  // no text: the derived category is used
  Device(BOOT_KIND_UEFI, 1, u"HDD:SATA", 1);
  const BootOrderRecord Record = MakeRecord({1});
  Settings(Record);
  BuildUefiStringMarshal(&Record);
  EXPECT_EQ(Saved(gUefiStringMarshalName), u"HDD:EXPANSION:1\n");
}

TEST_F(UefiMarshalTest, EmptyRecordPublishesNothingAndKeepsTheVariable) {
  const Bytes Old = Ucs2(std::string("HDD:SATA:1\n"));
  // Placed straight into the store, which is not counted as a write; the count of 0 at the end
  // therefore speaks for the two builds alone.
  Store().Put(gUefiStringMarshalName, gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Old);
  Option(1, PathOf(SataDisk));
  Settings(MakeRecord({1}));
  const BootOrderRecord Empty = MakeRecord({});
  BuildUefiStringMarshal(&Empty);
  // Items whose options cannot be read give no line either.
  const BootOrderRecord Unreadable = MakeRecord({7, 8});
  BuildUefiStringMarshal(&Unreadable);
  EXPECT_TRUE(Registry.Calls().empty());
  EXPECT_EQ(Store().Find(gUefiStringMarshalName, gPlatformVariableGuid)->data, Old);
  EXPECT_EQ(Store().CountersFor(gUefiStringMarshalName, gPlatformVariableGuid).writes, 0u);
}

// Covers two rules: a missing registry does not stop the save, and a failed search for it is not
// remembered, so a later build finds a registry installed in the meantime.
TEST_F(UefiMarshalTest, WithoutTheRegistryTheTextIsStillSavedAndTheRegistryIsFoundLater) {
  Option(1, PathOf(SataDisk));
  const BootOrderRecord Record = MakeRecord({1});
  Settings(Record);
  // The protocol is removed by its exact handle, GUID and interface, as UninstallProtocolInterface
  // requires; the ASSERT stops the test if the registry would still be there.
  ASSERT_EQ(Fw.BootServices()->UninstallProtocolInterface(Fw.Protocols().HandlesWith(gStringByIdProtocolGuid).at(0),
                                                          &gStringByIdProtocolGuid, Registry.Interface()),
            EFI_SUCCESS);
  BuildUefiStringMarshal(&Record);
  EXPECT_EQ(Saved(gUefiStringMarshalName), u"HDD:EXPANSION:1\n");
  EXPECT_TRUE(Registry.Calls().empty());

  ASSERT_EQ(Registry.Install(Fw), EFI_SUCCESS);
  BuildUefiStringMarshal(&Record);
  // The number is 2 because the first build already counted this disk once and the row counters
  // are not reset between builds.
  EXPECT_EQ(Registry.Texts(UEFI_MARSHAL_STRING_ID), std::vector<std::u16string>{u"HDD:EXPANSION:2\n"});
  EXPECT_EQ(Saved(gUefiStringMarshalName), u"HDD:EXPANSION:2\n");
}

// Moves a single point of failure through the whole build. A round ends in one of two ways:
// nothing is handed over and nothing is saved, or the registry and the variable receive the same
// text made of whole lines.
TEST_F(UefiMarshalTest, AFailedAppendHandsOnNoText) {
  Option(1, PathOf(SataDisk));
  Option(2, PathOf(SataDisk));
  const BootOrderRecord Record = MakeRecord({1, 2});
  Settings(Record);
  // The settings are loaded before the loop so that their own allocations are not among those made
  // to fail.
  ASSERT_TRUE(LoadBootOrderSettings());
  // Every allocation from some point on fails: lines are lost, so no text at all is given.
  for (size_t Nth = 1; Nth < 40; ++Nth) {
    SCOPED_TRACE("allocation " + std::to_string(Nth));
    // Each round needs counters at 0, or the second one would start at "HDD:EXPANSION:3" and match
    // neither accepted text.
    CategoryCountersReset();
    Store().Remove(gUefiStringMarshalName, gPlatformVariableGuid);
    size_t Before = Registry.Calls().size();
    Fw.Memory().FailNthAllocation(Nth);
    BuildUefiStringMarshal(&Record);
    // Takes the failure back before the results are read, so that the checks themselves cannot run
    // into it.
    Fw.Memory().FailNthAllocation(0);
    const std::u16string Got = Saved(gUefiStringMarshalName);
    // An unchanged number of calls means no text was handed over, and then none may be saved
    // either. In the other branch, losing either of the two options leaves the same single line,
    // since the one that remains is the first to be counted and gets number 1.
    if (Registry.Calls().size() == Before) {
      EXPECT_EQ(Got, u"<none>");
    } else {
      // A failure in a read of an option only drops that line's device; the text never has a
      // piece missing inside a line.
      EXPECT_TRUE(Got == u"HDD:EXPANSION:1\nHDD:EXPANSION:2\n" || Got == u"HDD:EXPANSION:1\n") << Narrow(Got);
      EXPECT_EQ(Registry.Calls().back().text, Got);
    }
  }
}

TEST_F(UefiMarshalTest, ASecondLoadWithTheSameDevicesWritesNothing) {
  Option(1, PathOf(SataDisk));
  Option(2, PathOf(Pxe4));
  const BootOrderRecord Record = MakeRecord({1, 2});
  Settings(Record);
  // One load of the driver: nodes and slots are made anew with the plain text, because the
  // previous build replaced the node's text with a numbered one. Option 2 has no slot here, so the
  // text holds both a database line and a counted one.
  auto Boot = [&] {
    Nodes.clear();
    Slots[BOOT_KIND_UEFI].clear();
    Device(BOOT_KIND_UEFI, 1, u"HDD:SATA", 1);
    BuildUefiStringMarshal(&Record);
  };
  Boot();
  const Bytes First = Store().Find(gUefiStringMarshalName, gPlatformVariableGuid)->data;
  EXPECT_EQ(Store().CountersFor(gUefiStringMarshalName, gPlatformVariableGuid).writes, 1u);

  // A new load: the row counters start again at 0.
  for (BootEntryNode &N : Nodes)
    if (Fw.Memory().IsLive(N.CategoryText)) PoolFree(N.CategoryText);
  // Without the reset the network line would change from number 1 to 2, the text would differ from
  // the stored one and the variable would be written again.
  CategoryCountersReset();
  Boot();
  EXPECT_EQ(Store().Find(gUefiStringMarshalName, gPlatformVariableGuid)->data, First);
  EXPECT_EQ(Store().CountersFor(gUefiStringMarshalName, gPlatformVariableGuid).writes, 1u);
  EXPECT_EQ(Registry.Texts(UEFI_MARSHAL_STRING_ID).size(), 2u);  // handed over at every build
}

// ---- the legacy marshal and the shared rows ----

TEST(LegacyBaseCategory, ByBbsIndexAndDeviceType) {
  // The table shows the order of the decisions. CD-ROM comes first, by index 0x12 or by the node's
  // type, so a CD-ROM node at 0x13 is not USB. USB follows from the index alone. HDD and NETWORK
  // depend on both the index and the type, with 8 and 0x1C as the last indexes that still give a
  // base.
  struct Case {
    const char *Name;
    uint16_t Index;
    std::optional<uint16_t> DeviceType;  // none: a path that is no BBS node
    const char *Base;                    // null: none
  } Cases[] = {
      {"index 0x12", 0x12, BBS_HARDDISK, "CDROM"},
      {"a CD-ROM BBS node at any index", 0x30, BBS_CDROM, "CDROM"},
      {"a CD-ROM BBS node wins over the USB index", 0x13, BBS_CDROM, "CDROM"},
      {"index 0x13", 0x13, BBS_HARDDISK, "USB"},
      {"index 0x14", 0x14, std::nullopt, "USB"},
      {"index 1, hard disk", 1, BBS_HARDDISK, "HDD"},
      {"index 8, hard disk", 8, BBS_HARDDISK, "HDD"},
      {"index 9, hard disk", 9, BBS_HARDDISK, nullptr},
      {"index 1, floppy", 1, BBS_FLOPPY, nullptr},
      {"index 0x15, embedded network", 0x15, BBS_EMBED_NETWORK, "NETWORK"},
      {"index 0x1C, hard disk", 0x1C, BBS_HARDDISK, "HDD"},
      {"index 0x1C, no BBS node", 0x1C, std::nullopt, "HDD"},
      {"index 0x1D, embedded network", 0x1D, BBS_EMBED_NETWORK, nullptr},
      {"no index (a database option)", 0xFFFF, BBS_HARDDISK, nullptr},
      {"index 0", 0, BBS_HARDDISK, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without a device type the path is an ordinary PCI path, which leaves the routine with
    // nothing but the index to go by.
    const Bytes Path =
        C.DeviceType ? DevicePath({BbsNode(*C.DeviceType, 0, "X")}) : DevicePath({node::PciRoot(), node::Pci(2, 0)});
    const CHAR16 *Base = LegacyBaseCategory(nullptr, C.Index, AsDevicePath(Path));
    EXPECT_EQ(Narrow(Base, "<none>"), C.Base ? C.Base : "<none>");
  }
}

class LegacyMarshalTest : public MarshalFixture {};

// A CD-ROM base has no numbered row, and an item without any base still gets a line, which then
// begins with the colon. The flag 0 of the second item adds "(Disabled)".
TEST_F(LegacyMarshalTest, CdAtIndex0x12WithoutDatabaseCategoryIsCdromExpansion) {
  LegacyOption(1, 0x12, BBS_CDROM);
  LegacyOption(2, 0x40, BBS_FLOPPY);  // no base
  const BootOrderRecord Record = MakeRecord({1, 2}, {}, {1, 0});
  // The first record is the UEFI one, left empty here; the second is the legacy record.
  Settings(MakeRecord({}), Record);
  BuildLegacyStringMarshal(&Record);
  const std::u16string Expected = u"CDROM:EXPANSION\n:EXPANSION(Disabled)\n";
  EXPECT_EQ(Saved(gLegacyStringMarshalName), Expected);
  EXPECT_EQ(Registry.Texts(LEGACY_MARSHAL_STRING_ID), std::vector<std::u16string>{Expected});
  EXPECT_EQ(Saved(gUefiStringMarshalName), u"<none>");
  // Neither line belongs to a row, so building them must not have moved any counter.
  for (UINT8 Counter : gCategoryCounters.Counter) EXPECT_EQ(Counter, 0);
}

// First the database texts are used, each category counting from 1 whatever its instance. Then the
// same record is built with the numbering failing, and the plain database texts are passed over in
// favor of derived ones.
TEST_F(LegacyMarshalTest, DatabaseCategoriesNumberedAndNoScratchMemoryDerives) {
  LegacyOption(1, 0x15, BBS_HARDDISK);
  LegacyOption(2, 0x16, BBS_EMBED_NETWORK);
  Device(BOOT_KIND_LEGACY, 1, u"HDD:EMBEDDED", 2);
  Device(BOOT_KIND_LEGACY, 2, u"NETWORK:EMBEDDED", 1);
  const BootOrderRecord Record = MakeRecord({1, 2});
  Settings(MakeRecord({}), Record);
  ASSERT_TRUE(LoadBootOrderSettings());
  BuildLegacyStringMarshal(&Record);
  EXPECT_EQ(Saved(gLegacyStringMarshalName), u"HDD:EMBEDDED:1\nNETWORK:EMBEDDED:1\n");

  // The numbering cannot run: the derived texts, counted in their rows.
  for (BootEntryNode &N : Nodes)
    if (Fw.Memory().IsLive(N.CategoryText)) PoolFree(N.CategoryText);
  // The first build's numbered texts were just freed, so both nodes get their plain texts back;
  // otherwise they would still point at released memory.
  Nodes[0].CategoryText = const_cast<CHAR16 *>(u"HDD:EMBEDDED");
  Nodes[1].CategoryText = const_cast<CHAR16 *>(u"NETWORK:EMBEDDED");
  Fw.Memory().FailNthAllocation(1);  // the done flags
  BuildLegacyStringMarshal(&Record);
  // Both rows begin at 1, because the first build took its lines from the database and counted
  // nothing.
  EXPECT_EQ(Saved(gLegacyStringMarshalName), u"HDD:EXPANSION:1\nNETWORK:EXPANSION:1\n");
}

// The counters belong to the rows and not to one text. The UEFI build uses HDD 1 and 2, so the
// legacy disk becomes 3, while NETWORK is another row than the IPv4 and IPv6 ones and starts at 1.
// The build order matters: legacy first would give its disk number 1.
TEST_F(UefiMarshalTest, RowCountersContinueFromTheUefiIntoTheLegacyText) {
  Option(1, PathOf(SataDisk));
  Option(2, PathOf(UsbStick));
  LegacyOption(3, 0x15, BBS_HARDDISK);
  LegacyOption(4, 0x17, BBS_EMBED_NETWORK);
  const BootOrderRecord Uefi = MakeRecord({1, 2});
  const BootOrderRecord Legacy = MakeRecord({3, 4});
  Settings(Uefi, Legacy);
  BuildUefiStringMarshal(&Uefi);
  BuildLegacyStringMarshal(&Legacy);
  EXPECT_EQ(Saved(gUefiStringMarshalName), u"HDD:EXPANSION:1\nHDD:EXPANSION:2\n");
  EXPECT_EQ(Saved(gLegacyStringMarshalName), u"HDD:EXPANSION:3\nNETWORK:EXPANSION:1\n");
}

TEST(CountCategory, RowCountersStopAt255) {
  // This test has no fixture, so it clears the driver's global state and stores the boot services
  // itself; AppendText needs them for its allocation.
  ResetBootOrderDriverState();
  testbed::Firmware Fw;
  ServicesStore(Fw.CoreImageHandle(), Fw.SystemTable());
  std::string Last;
  // Two rounds more than the 8-bit counter can hold. Round I = 254 gives 255, and the last two
  // rounds must repeat 255; a counter that wrapped would end at 1.
  for (int I = 0; I < 257; ++I) {
    // An empty builder without a buffer. Appending allocates the text, which then belongs to this
    // loop and is freed at the end of each round.
    TextBuilder B{nullptr, 0, 0};
    ASSERT_TRUE(AppendText(&B, u"HDD:USB"));
    ASSERT_TRUE(CountCategory(&B));
    Last = Narrow(B.Text);
    if (I == 99) EXPECT_EQ(Last, "HDD:USB:100");  // three digits fit
    PoolFree(B.Text);
  }
  EXPECT_EQ(Last, "HDD:USB:255");
  EXPECT_EQ(Fw.Memory().Stats().live_allocations, 0u);
  // The stored services belong to Fw, which is destroyed when the test ends, so the globals must
  // not keep them for the next test.
  ResetBootOrderDriverState();
}

}  // namespace
}  // namespace marshal_test
