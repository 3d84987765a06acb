// Legacy boot options built from BBS entries: descriptions, device paths (bytes and text),
// optional data and flags, on a connected machine with the legacy BIOS's strings below 1 MiB.

#include <functional>

#include "boot-order/options/load_option.h"
#include "tests/boot-order/legacy_fixture.h"

namespace legacy_test {
namespace {

inline constexpr FarPointer kLongA{0xF000, 0x2000};  // 59 'A'
inline constexpr FarPointer kLongB{0xF000, 0x2100};  // 59 'b'
inline constexpr FarPointer kNoNul{0xF000, 0x3000};  // 70 'N', no NUL
// 0xFFFF * 16 + 8 = 0xFFFF8, so the eight characters fill 0xFFFF8 to 0xFFFFF. With no NUL after
// them, the reader has to stop at the 1 MiB limit by itself.
inline constexpr FarPointer kTop{0xFFFF, 0x0008};    // "TopOfMem" ending at 1 MiB, no NUL
// 0xFFFF * 16 + 0x10 = 0x100000, the first address that real-mode memory doesn't hold. SetUp puts
// no string there.
inline constexpr FarPointer kPast{0xFFFF, 0x0010};   // 1 MiB: outside real-mode memory
inline constexpr FarPointer kHigh{0xF000, 0x4000};   // "Caf" and the byte 0xE9
// 0xF100 * 16 + 0 = 0xF1000. No text is stored for it, because segment and offset differ from
// kMaker while the bytes meant are the same.
inline constexpr FarPointer kMakerAlias{0xF100, 0x0000};  // the linear address of kMaker

class LegacyBuildTest : public LegacyFixture {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, since the strings go into the Csm model that the base
    // fixture provides. The calls with false leave out the terminating NUL.
    LegacyFixture::SetUp();
    Csm.PutString(kLongA, std::string(59, 'A'));
    Csm.PutString(kLongB, std::string(59, 'b'));
    Csm.PutString(kNoNul, std::string(70, 'N'), false);
    Csm.PutString(kTop, "TopOfMem", false);
    Csm.PutString(kHigh, "Caf\xE9");
  }
};

// One entry with everything its option must contain. The expected path is given twice, as nodes
// and as text, so a mistake in the node bytes can't hide behind the text conversion.
struct BuildCase {
  const char *name;
  BbsEntrySettings entry;
  // Used twice by the builder: it is stored as the option's optional data, and its range takes
  // part in choosing the path rule.
  uint16_t index;
  // Expected in the record and also inside the BBS node, with one byte here for each CHAR16 there.
  std::string description;
  // A pointer to member, because the static table is shared by all cases while each test has its
  // own Machine. The test resolves it with Machine.*C.device.
  dev::DeviceId LegacyMachine::*device;  // whose installed path follows the BBS node
  Bytes appended;                        // a node the builder adds after it
  std::string text;
  uint32_t flags;
};

const uint32_t kFixed = DEVICE_CLASS_FIXED << DEVICE_FLAG_CLASS_SHIFT;          // 16
const uint32_t kRemovable = DEVICE_CLASS_REMOVABLE << DEVICE_FLAG_CLASS_SHIFT;  // 8

// A far pointer left at its default of zero means that the entry has no such string. The bus,
// class codes, ibv values and status flags keep the defaults of BbsEntrySettings; the default
// flags show up as 0x100 in the expected texts.
BbsEntrySettings At(uint8_t Device, uint8_t Function, uint16_t Type, FarPointer Mfg = {}, FarPointer Desc = {}) {
  return {.device = Device, .function = Function, .mfg = Mfg, .device_type = Type, .desc = Desc};
}
// The port shares ibv1 with the marker bit and the port multiplier's port goes into ibv2. As in a
// SATA device path, 0xFFFF there means a disk attached directly to the controller.
BbsEntrySettings Ahci(uint32_t Port, uint32_t Multiplier, uint16_t Type = BBS_HARDDISK) {
  BbsEntrySettings S = At(kAhciDevice, kAhciFunction, Type, kMaker, kDisk);
  S.ibv1 = BBS_IBV1_AHCI_DISK | Port;
  S.ibv2 = Multiplier;
  return S;
}
// Class 1 with subclass 8 is the PCI code for non-volatile memory storage. For such an entry ibv2
// carries the namespace number, not a multiplier port as in Ahci().
BbsEntrySettings Nvme(uint32_t Namespace) {
  BbsEntrySettings S = At(kNvmeDevice, 0, BBS_HARDDISK, kMaker);
  S.class_code = 1;
  S.sub_class = 8;
  S.ibv2 = Namespace;
  return S;
}

const std::string kPciNic = "PciRoot(0x0)/Pci(0x19,0x0)";
const std::string kPciAhci = "PciRoot(0x0)/Pci(0x1F,0x2)";

// The index matters as much as the entry. At 16 and below, AHCI and NVMe entries resolve to the
// disk or namespace; at 17 and 18 the same entries give only the controller's path plus a USB
// node. The USB node depends on the index and not on the type: BBS_USB at 16 gets none. The IPv4
// node needs both an index from 21 to 28 and the embedded network type, so 16 and 29 give the bare
// PCI path, and so does a BEV entry at 21.
const std::vector<BuildCase> &BuildCases() {
  // With neither string usable the type name is the description. A description alone keeps its
  // separator, as in ": SATA Disk", while a manufacturer alone gets none. Addresses are compared
  // in linear form, so kMaker and kMakerAlias count as one string. Two strings of 59 join to 59 +
  // 2 + 59 = 120 characters, of which the option keeps 60: the 59 'A' and the colon. The pointer
  // FFFF:FFFF is 0x10FFEF, beyond 1 MiB, and so gives no string.
  static const std::vector<BuildCase> Cases = {
      {"BevWithoutStrings", At(kNicDevice, 0, BBS_BEV_DEVICE), 5, "BEVe", &LegacyMachine::nic, {},
       "BBS(0x80,BEVe,0x100)/" + kPciNic, kFixed},
      {"PcmciaWithoutStrings", At(kNicDevice, 0, BBS_PCMCIA), 5, "PCMCIAe", &LegacyMachine::nic, {},
       "BBS(PCMCIA,PCMCIAe,0x100)/" + kPciNic, kFixed},
      {"UnlistedTypeWithoutStrings", At(kNicDevice, 0, 0xFF), 5, "Unknown", &LegacyMachine::nic, {},
       "BBS(0xFF,Unknown,0x100)/" + kPciNic, kFixed},
      {"UnlistedTypeZero", At(kNicDevice, 0, 0), 5, "Unknown", &LegacyMachine::nic, {},
       "BBS(0x0,Unknown,0x100)/" + kPciNic, kFixed},
      {"FloppyHarddiskUsbNetworkNames", At(kNicDevice, 0, BBS_FLOPPY), 5, "Floppy", &LegacyMachine::nic, {},
       "BBS(Floppy,Floppy,0x100)/" + kPciNic, kFixed},
      {"UsbWithoutStringsAtIndex19", At(kXhciDevice, 0, BBS_USB), 19, "USB", &LegacyMachine::xhci, kUsbNode,
       "BBS(USB,USB,0x100)/PciRoot(0x0)/Pci(0x14,0x0)/USB(0xFF,0xFF)", kFixed},
      {"UsbTypeAtIndex16GetsNoUsbNode", At(kXhciDevice, 0, BBS_USB), 16, "USB", &LegacyMachine::xhci, {},
       "BBS(USB,USB,0x100)/PciRoot(0x0)/Pci(0x14,0x0)", kFixed},
      {"EqualAddressesGiveTheManufacturerAlone", At(kNicDevice, 0, BBS_HARDDISK, kMaker, kMaker), 5, "Maker",
       &LegacyMachine::nic, {}, "BBS(HD,Maker,0x100)/" + kPciNic, kFixed},
      {"EqualLinearAddressesByOtherSegments", At(kNicDevice, 0, BBS_HARDDISK, kMaker, kMakerAlias), 5, "Maker",
       &LegacyMachine::nic, {}, "BBS(HD,Maker,0x100)/" + kPciNic, kFixed},
      {"DescriptionOnly", At(kNicDevice, 0, BBS_HARDDISK, {}, kDisk), 5, ": SATA Disk", &LegacyMachine::nic, {},
       "BBS(HD,: SATA Disk,0x100)/" + kPciNic, kFixed},
      {"ManufacturerOnly", At(kNicDevice, 0, BBS_HARDDISK, kMaker), 5, "Maker", &LegacyMachine::nic, {},
       "BBS(HD,Maker,0x100)/" + kPciNic, kFixed},
      {"LongStringsCutToSixty", At(kNicDevice, 0, BBS_HARDDISK, kLongA, kLongB), 5, std::string(59, 'A') + ":",
       &LegacyMachine::nic, {}, "BBS(HD," + std::string(59, 'A') + ":,0x100)/" + kPciNic, kFixed},
      {"StringWithoutNulKeepsFiftyNine", At(kNicDevice, 0, BBS_HARDDISK, kNoNul), 5, std::string(59, 'N'),
       &LegacyMachine::nic, {}, "BBS(HD," + std::string(59, 'N') + ",0x100)/" + kPciNic, kFixed},
      {"StringEndingAtOneMiB", At(kNicDevice, 0, BBS_HARDDISK, kTop, kDisk), 5, "TopOfMem: SATA Disk",
       &LegacyMachine::nic, {}, "BBS(HD,TopOfMem: SATA Disk,0x100)/" + kPciNic, kFixed},
      {"ManufacturerPastOneMiBIsNoString", At(kNicDevice, 0, BBS_HARDDISK, kPast, kDisk), 5, ": SATA Disk",
       &LegacyMachine::nic, {}, "BBS(HD,: SATA Disk,0x100)/" + kPciNic, kFixed},
      {"DescriptionPastOneMiBIsNoString", At(kNicDevice, 0, BBS_HARDDISK, kMaker, kPast), 5, "Maker",
       &LegacyMachine::nic, {}, "BBS(HD,Maker,0x100)/" + kPciNic, kFixed},
      {"BothPastOneMiBGiveTheTypeName", At(kNicDevice, 0, BBS_HARDDISK, kPast, {0xFFFF, 0xFFFF}), 5, "Harddisk",
       &LegacyMachine::nic, {}, "BBS(HD,Harddisk,0x100)/" + kPciNic, kFixed},
      {"HighBytesWidenOneToOne", At(kNicDevice, 0, BBS_HARDDISK, kHigh), 5, "Caf\xE9", &LegacyMachine::nic, {},
       "BBS(HD,Caf\xE9,0x100)/" + kPciNic, kFixed},
      {"AhciDisk", Ahci(0, 0xFFFF), 1, "Maker: SATA Disk", &LegacyMachine::disk, {},
       "BBS(HD,Maker: SATA Disk,0x100)/" + kPciAhci + "/Sata(0x0,0xFFFF,0x0)", kFixed},
      {"AhciDiskBehindPortMultiplier", Ahci(2, 3), 16, "Maker: SATA Disk", &LegacyMachine::behind_multiplier, {},
       "BBS(HD,Maker: SATA Disk,0x100)/" + kPciAhci + "/Sata(0x2,0x3,0x0)", kFixed},
      {"CdromIsRemovable", Ahci(1, 0xFFFF, BBS_CDROM), 3, "Maker: SATA Disk", &LegacyMachine::dvd, {},
       "BBS(CDROM,Maker: SATA Disk,0x100)/" + kPciAhci + "/Sata(0x1,0xFFFF,0x0)", kRemovable},
      {"AhciBitAtIndex17TakesThePciRuleWithUsbNode", Ahci(0, 0xFFFF), 17, "Maker: SATA Disk", &LegacyMachine::ahci,
       kUsbNode, "BBS(HD,Maker: SATA Disk,0x100)/" + kPciAhci + "/USB(0xFF,0xFF)", kFixed},
      {"NvmeNamespace", Nvme(2), 4, "Maker", &LegacyMachine::ns2, {},
       "BBS(HD,Maker,0x100)/PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x2,08-07-06-05-04-03-02-01)", kFixed},
      {"NvmeClassAtIndex18TakesThePciRule", Nvme(2), 18, "Maker", &LegacyMachine::nvme, kUsbNode,
       "BBS(HD,Maker,0x100)/PciRoot(0x0)/Pci(0x1D,0x0)/USB(0xFF,0xFF)", kFixed},
      {"UsbAtIndex20", At(kXhciDevice, 0, BBS_USB, kMaker), 20, "Maker", &LegacyMachine::xhci, kUsbNode,
       "BBS(USB,Maker,0x100)/PciRoot(0x0)/Pci(0x14,0x0)/USB(0xFF,0xFF)", kFixed},
      {"NetworkAtIndex21GetsIpv4", At(kNicDevice, 0, BBS_EMBED_NETWORK), 21, "Network", &LegacyMachine::nic,
       node::Ipv4(), "BBS(Network,Network,0x100)/" + kPciNic + "/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
       kFixed},
      {"NetworkAtIndex28GetsIpv4", At(kNicDevice, 0, BBS_EMBED_NETWORK), 28, "Network", &LegacyMachine::nic,
       node::Ipv4(), "BBS(Network,Network,0x100)/" + kPciNic + "/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
       kFixed},
      {"NetworkAtIndex16GetsTheBarePciPath", At(kNicDevice, 0, BBS_EMBED_NETWORK), 16, "Network",
       &LegacyMachine::nic, {}, "BBS(Network,Network,0x100)/" + kPciNic, kFixed},
      {"NetworkAtIndex29GetsTheBarePciPath", At(kNicDevice, 0, BBS_EMBED_NETWORK), 29, "Network",
       &LegacyMachine::nic, {}, "BBS(Network,Network,0x100)/" + kPciNic, kFixed},
      {"BevAtIndex21GetsNoIpv4", At(kNicDevice, 0, BBS_BEV_DEVICE), 21, "BEVe", &LegacyMachine::nic, {},
       "BBS(0x80,BEVe,0x100)/" + kPciNic, kFixed},
  };
  return Cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuildCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BuildCase &C, std::ostream *Out) { *Out << C.name; }

class LegacyBuildCases : public LegacyBuildTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(LegacyBuildCases, RecordHoldsDescriptionPathIndexAndFlags) {
  const BuildCase &C = GetParam();
  const BBS_TABLE Entry = BbsEntry(C.entry);
  LoadOptionRecord Record = Sentinel();
  // An ASSERT, because the checks below follow pointers that only a successful build has put into
  // the record.
  ASSERT_EQ(BuildLegacyBootOption(&Record, &Entry, C.index), EFI_SUCCESS);

  EXPECT_EQ(Record.Number, LOAD_OPTION_NO_NUMBER);
  EXPECT_EQ(Record.Kind, LOAD_OPTION_KIND_BOOT);
  EXPECT_EQ(Record.Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(NarrowLatin1(Record.Description), C.description);
  // Catches a description that was widened by decoding instead of byte by byte: "Caf" with 0xE9 is
  // 4 bytes and must be 4 characters.
  EXPECT_EQ(StrLength(Record.Description), C.description.size());
  // The installed path loses its own end node here, since otherwise the device path would finish
  // before the appended node. A single end node closes the whole.
  const Bytes Expected =
      Cat({BbsNode(C.entry.device_type, C.entry.status_flags, C.description),
           WithoutEnd(DevicePathOf(Machine.*C.device)), C.appended, kEnd});
  EXPECT_EQ(PathBytes(Record.FilePathList), Expected);
  EXPECT_EQ(PathText(Record.FilePathList), C.text);
  // The size has to be right before the next check reads two bytes through the pointer.
  ASSERT_EQ(Record.OptionalDataSize, 2u);
  // The index is stored low byte first: 21 becomes 0x15, 0x00.
  EXPECT_EQ(Bytes(Record.OptionalData, Record.OptionalData + 2), (Bytes{(uint8_t)C.index, (uint8_t)(C.index >> 8)}));
  EXPECT_EQ(Record.DeviceFlags, C.flags);
  EXPECT_EQ(Record.Signature, LOAD_OPTION_SIGNATURE);
  // A successful build is paired with FreeLoadOption. The failing cases further down don't call
  // it, because they get no option to free.
  FreeLoadOption(&Record);
}

// Each case name becomes part of the test name, so a new one must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Entries, LegacyBuildCases, ::testing::ValuesIn(BuildCases()),
                         [](const ::testing::TestParamInfo<BuildCase> &I) { return std::string(I.param.name); });

// Entries whose device is not there: no option, the record as it was.
struct MissingCase {
  const char *name;
  BbsEntrySettings entry;
  uint16_t index;
};

void PrintTo(const MissingCase &C, std::ostream *Out) { *Out << C.name; }

class LegacyMissingCases : public LegacyBuildTest, public ::testing::WithParamInterface<MissingCase> {};

// An absent device is reported as EFI_INVALID_PARAMETER, the same status as for a null argument.
// The whole record is compared, so a builder that fills in some fields before it finds the device
// would fail here.
TEST_P(LegacyMissingCases, NoOptionAndTheRecordUntouched) {
  const BBS_TABLE Entry = BbsEntry(GetParam().entry);
  LoadOptionRecord Record = Sentinel();
  EXPECT_EQ(BuildLegacyBootOption(&Record, &Entry, GetParam().index), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(SameBytes(Record, Sentinel()));
}

// Each entry spoils one thing in a lookup that otherwise works. Port 0x10000 cut to 16 bits would
// be port 0, where a disk exists, so the case shows that the high bits count. Multiplier port 0 is
// likewise different from 0xFFFF, the value of the directly attached disk.
INSTANTIATE_TEST_SUITE_P(
    Entries, LegacyMissingCases,
    ::testing::Values(MissingCase{"AhciDiskNotFoundThoughItsControllerExists", Ahci(5, 0xFFFF), 2},
                      MissingCase{"AhciDiskWithTheWrongMultiplierPort", Ahci(0, 0), 2},
                      MissingCase{"AhciPortWithHighBitsSet", Ahci(0x10000, 0xFFFF), 2},
                      MissingCase{"AhciBitOnAControllerThatIsNotAhci", []() {
                                    // The AHCI bit stays set while the location moves to the NVMe
                                    // controller. The build must fail and not fall back to that
                                    // controller's plain PCI path.
                                    BbsEntrySettings S = Ahci(0, 0xFFFF);
                                    S.device = kNvmeDevice;
                                    S.function = 0;
                                    return S;
                                  }(), 2},
                      MissingCase{"NvmeNamespaceNotFound", Nvme(7), 4},
                      MissingCase{"NoPciDeviceThere", At(0x02, 0, BBS_HARDDISK, kMaker), 5},
                      MissingCase{"OtherBus", []() {
                                    // Device and function still match the network card, so only
                                    // the bus number can make this lookup fail.
                                    BbsEntrySettings S = At(kNicDevice, 0, BBS_EMBED_NETWORK);
                                    S.bus = 1;
                                    return S;
                                  }(), 21}),
    [](const ::testing::TestParamInfo<MissingCase> &I) { return std::string(I.param.name); });

TEST_F(LegacyBuildTest, NullRecordOrEntryIsRefused) {
  const BBS_TABLE Entry = BbsEntry(At(kNicDevice, 0, BBS_HARDDISK));
  LoadOptionRecord Record = Sentinel();
  // Each call has one valid argument, so both null checks are exercised on their own.
  EXPECT_EQ(BuildLegacyBootOption(nullptr, &Entry, 5), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildLegacyBootOption(&Record, nullptr, 5), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(SameBytes(Record, Sentinel()));
}

TEST_F(LegacyBuildTest, StatusFlagsAreCopiedIntoTheBbsNode) {
  BbsEntrySettings S = At(kNicDevice, 0, BBS_HARDDISK, kMaker);
  // The value has bits set in both bytes, so a copy that kept only one byte would show in the
  // third field of the BBS text.
  S.status_flags = 0xABCD;
  const BBS_TABLE Entry = BbsEntry(S);
  LoadOptionRecord Record = Sentinel();
  ASSERT_EQ(BuildLegacyBootOption(&Record, &Entry, 5), EFI_SUCCESS);
  EXPECT_EQ(PathText(Record.FilePathList), "BBS(HD,Maker,0xABCD)/" + kPciNic);
  FreeLoadOption(&Record);
}

// Every allocation of a build failing in turn: the joined description may fall back to the type
// name; any other failure builds nothing and leaves the record as it was.
TEST_F(LegacyBuildTest, AnAllocationFailureBuildsNothing) {
  const BBS_TABLE Entry = BbsEntry(Ahci(0, 0xFFFF));
  size_t Failures = 0;
  size_t Fallbacks = 0;
  // N selects the allocation that fails. The loop ends at the first build that completes without
  // an injected failure, meaning that N has passed the last allocation; 100 is only an upper
  // bound.
  for (size_t N = 1; N < 100; ++N) {
    LoadOptionRecord Record = Sentinel();
    const size_t FailedBefore = Fw.Memory().Stats().failed_allocations;
    Fw.Memory().FailNthAllocation(N);
    const EFI_STATUS Status = BuildLegacyBootOption(&Record, &Entry, 1);
    // Zero switches the injection off before the checks below run, so that they can't hit a
    // failure meant for the builder.
    Fw.Memory().FailNthAllocation(0);
    // Tells whether allocation N was reached at all. The status can't show this, because a build
    // may succeed in spite of a failed allocation.
    const bool Injected = Fw.Memory().Stats().failed_allocations != FailedBefore;
    if (Status == EFI_SUCCESS) {
      if (Injected) {
        // Success with a failed allocation is accepted only for the joined description. The type
        // name must then stand in both the record and the BBS node.
        ++Fallbacks;
        EXPECT_EQ(NarrowLatin1(Record.Description), "Harddisk") << N;
        EXPECT_EQ(PathText(Record.FilePathList), "BBS(HD,Harddisk,0x100)/" + kPciAhci + "/Sata(0x0,0xFFFF,0x0)");
      } else {
        EXPECT_EQ(NarrowLatin1(Record.Description), "Maker: SATA Disk");
      }
      FreeLoadOption(&Record);
      if (!Injected) break;
      continue;
    }
    ++Failures;
    EXPECT_TRUE(Injected) << N;
    // Both statuses are accepted: a device path that can't be found is also reported as
    // EFI_INVALID_PARAMETER, as LegacyMissingCases shows.
    EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_INVALID_PARAMETER) << N;
    EXPECT_TRUE(SameBytes(Record, Sentinel())) << N;
    // What the build had allocated before the failure must have been freed again.
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveAtStart) << N;
  }
  // Exactly one allocation is optional. The lower bound on the others also proves that the loop
  // really injected failures.
  EXPECT_EQ(Fallbacks, 1u);
  EXPECT_GE(Failures, 4u);
}

// ---- descriptions alone ----

TEST_F(LegacyBuildTest, DescriptionIsTruncatedToTheBuffer) {
  const BBS_TABLE Entry = BbsEntry(At(kNicDevice, 0, BBS_HARDDISK, kMaker, kDisk));
  CHAR16 Buffer[8];
  // The size is given in bytes: 16 bytes hold 8 CHAR16, that is the 7 characters of "Maker: " and
  // the NUL.
  DescribeBbsEntry(&Entry, sizeof Buffer, Buffer);
  EXPECT_EQ(NarrowLatin1(Buffer), "Maker: ");
  // Has room for the full 120 characters and the NUL. Each string is limited to 59, but the joined
  // text is cut only by the buffer, so the 60 characters seen in an option come from the builder's
  // smaller limit.
  CHAR16 Wide[130];
  const BBS_TABLE Long = BbsEntry(At(kNicDevice, 0, BBS_HARDDISK, kLongA, kLongB));
  DescribeBbsEntry(&Long, sizeof Wide, Wide);
  EXPECT_EQ(NarrowLatin1(Wide), std::string(59, 'A') + ": " + std::string(59, 'b'));
}

TEST_F(LegacyBuildTest, NullEntryOrBufferWritesNothing) {
  // Holds known text, so that any write by the refused calls would show.
  CHAR16 Buffer[4] = {u'x', u'y', 0, 0};
  DescribeBbsEntry(nullptr, sizeof Buffer, Buffer);
  EXPECT_EQ(NarrowLatin1(Buffer), "xy");
  const BBS_TABLE Entry = BbsEntry(At(kNicDevice, 0, BBS_HARDDISK, kMaker));
  DescribeBbsEntry(&Entry, sizeof Buffer, nullptr);
  DescribeBbsEntry(&Entry, 0, Buffer);
  EXPECT_EQ(NarrowLatin1(Buffer), "xy");
}

TEST_F(LegacyBuildTest, FailedJoinKeepsTheTypeName) {
  const BBS_TABLE Entry = BbsEntry(At(kNicDevice, 0, BBS_CDROM, kMaker, kDisk));
  CHAR16 Buffer[61];
  // The first allocation of the call is the one for the joined text. When it fails, the buffer
  // must still hold a usable name although both strings exist.
  Fw.Memory().FailNthAllocation(1);
  DescribeBbsEntry(&Entry, sizeof Buffer, Buffer);
  Fw.Memory().FailNthAllocation(0);
  EXPECT_EQ(NarrowLatin1(Buffer), "CDROM");
}

// A string is read only where the platform maps memory: here only a 16-byte region.
TEST(LegacyDescriptionMemory, StringStopsAtTheFirstUnmappedByte) {
  // Builds its own firmware without the legacy fixture, whose mapped low memory would hide the
  // effect tested here.
  testbed::Firmware Fw;
  ServicesStore(nullptr, Fw.SystemTable());
  gHostHardware = Fw.Hardware().Ops();
  std::span<uint8_t> Region = Fw.Hardware().MapMemory(0x9000, 16);
  std::memset(Region.data(), 'M', Region.size());
  // 0900:0008 is 0x9008, which leaves 8 mapped bytes up to 0x900F and so 8 'M'. 0A00:0000 is
  // 0xA000, where nothing is mapped: that string reads as empty but the separator stays, unlike
  // for a pointer past 1 MiB, which drops it.
  const BBS_TABLE Entry = BbsEntry(At(0, 0, BBS_HARDDISK, {0x0900, 0x0008}, {0x0A00, 0x0000}));
  CHAR16 Buffer[61];
  DescribeBbsEntry(&Entry, sizeof Buffer, Buffer);
  EXPECT_EQ(NarrowLatin1(Buffer), "MMMMMMMM: ");
  // These globals outlive the test, so they are reset before the local firmware they refer to is
  // destroyed.
  gHostHardware = nullptr;
  ServicesReset();
}

// ---- the finders ----

TEST_F(LegacyBuildTest, FindersLendTheInstalledPaths) {
  const EFI_DEVICE_PATH_PROTOCOL *Disk = FindAhciDiskPath(0, kAhciDevice, kAhciFunction, 0, 0xFFFF);
  ASSERT_NE(Disk, nullptr);
  // The pointers themselves are compared: a finder returns the installed path and not a copy, so
  // its caller must not free it.
  EXPECT_EQ(Disk, DevicePathOfHandle(Devices.Handle(Machine.disk)));
  EXPECT_EQ(FindNvmeNamespacePath(0, kNvmeDevice, 0, 1), DevicePathOfHandle(Devices.Handle(Machine.ns1)));
  EXPECT_EQ(FindPciDevicePath(0, kXhciDevice, 0), DevicePathOfHandle(Devices.Handle(Machine.xhci)));
  // The controller sits at function 0 of this device, so the function number has to take part in
  // the match.
  EXPECT_EQ(FindPciDevicePath(0, kXhciDevice, 1), nullptr);
  // The AHCI lookup asks for the AHCI interface: the NVMe controller's disks do not count.
  EXPECT_EQ(FindAhciDiskPath(0, kNvmeDevice, 0, 0, 0xFFFF), nullptr);
  EXPECT_EQ(FindNvmeNamespacePath(0, kAhciDevice, kAhciFunction, 1), nullptr);
}

TEST_F(LegacyBuildTest, SamePciLocationComparesTheOwningController) {
  auto PciIoOf = [&](dev::DeviceId Id) {
    void *Interface = nullptr;
    Fw.BootServices()->HandleProtocol(Devices.Handle(Id), &gEfiPciIoProtocolGuid, &Interface);
    return (EFI_PCI_IO_PROTOCOL *)Interface;
  };
  const EFI_DEVICE_PATH_PROTOCOL *Disk = DevicePathOfHandle(Devices.Handle(Machine.disk));
  // The path goes on past the controller with a SATA node. The comparison must therefore use the
  // PCI device that owns the path, not the path's last node.
  EXPECT_TRUE(IsSamePciLocation(Disk, PciIoOf(Machine.ahci)));
  EXPECT_FALSE(IsSamePciLocation(Disk, PciIoOf(Machine.nvme)));
  EXPECT_FALSE(IsSamePciLocation(nullptr, PciIoOf(Machine.ahci)));
  EXPECT_FALSE(IsSamePciLocation(Disk, nullptr));
  // A path no PCI device owns.
  const Bytes Lone = kEnd;
  EXPECT_FALSE(IsSamePciLocation((const EFI_DEVICE_PATH_PROTOCOL *)Lone.data(), PciIoOf(Machine.ahci)));
}

// ---- the legacy BIOS model ----

TEST_F(LegacyBuildTest, TableFromTheLegacyBiosBuildsOneOptionPerFoundDevice) {
  // The second entry names a port without a disk. The index passed on is the position in the
  // table, so the network entry is built at index 2, outside the IPv4 range, and gets the bare PCI
  // path.
  Csm.table = {BbsEntry(Ahci(0, 0xFFFF)), BbsEntry(Ahci(5, 0xFFFF)), BbsEntry(At(kNicDevice, 0, BBS_EMBED_NETWORK))};
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  ASSERT_EQ(Fw.BootServices()->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, (void **)&LegacyBios), EFI_SUCCESS);
  // Starts with values that differ from the expected ones, so the checks prove that GetBbsInfo
  // wrote both counts.
  UINT16 HddCount = 0xFFFF, BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Table = nullptr;
  ASSERT_EQ(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &Hdd, &BbsCount, &Table), EFI_SUCCESS);
  ASSERT_EQ(BbsCount, 3);
  EXPECT_EQ(HddCount, 0);
  std::vector<std::string> Texts;
  for (UINT16 Index = 0; Index < BbsCount; ++Index) {
    LoadOptionRecord Record{};
    if (BuildLegacyBootOption(&Record, &Table[Index], Index) != EFI_SUCCESS) {
      Texts.push_back("-");
      continue;
    }
    Texts.push_back(PathText(Record.FilePathList));
    FreeLoadOption(&Record);
  }
  EXPECT_EQ(Texts, (std::vector<std::string>{"BBS(HD,Maker: SATA Disk,0x100)/" + kPciAhci + "/Sata(0x0,0xFFFF,0x0)",
                                             "-", "BBS(Network,Network,0x100)/" + kPciNic}));
  EXPECT_EQ(Csm.GetBbsInfoCalls(), 1u);
}

TEST_F(LegacyBuildTest, EmptyTableIsReportedAsZeroEntries) {
  Csm.table.clear();
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = Csm.Interface();
  UINT16 HddCount = 1, BbsCount = 1;
  HDD_INFO *Hdd = nullptr;
  // A non-null marker that is never dereferenced; the null seen afterwards must have come from the
  // call.
  BBS_TABLE *Table = (BBS_TABLE *)1;
  ASSERT_EQ(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &Hdd, &BbsCount, &Table), EFI_SUCCESS);
  EXPECT_EQ(BbsCount, 0);
  EXPECT_EQ(Table, nullptr);
  Csm.bbs_status = EFI_NOT_FOUND;
  EXPECT_EQ(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &Hdd, &BbsCount, &Table), EFI_NOT_FOUND);
}

TEST_F(LegacyBuildTest, CheckPciRomFindsLegacyOptionRoms) {
  // Starts non-zero, because an unsupported ROM must still have its flags set to 0.
  UINTN Flags = 0xFF;
  void *Rom = nullptr;
  UINTN Size = 0;
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = Csm.Interface();
  EXPECT_EQ(LegacyBios->CheckPciRom(LegacyBios, Devices.Handle(Machine.nic), &Rom, &Size, &Flags), EFI_UNSUPPORTED);
  EXPECT_EQ(Flags, 0u);
  EXPECT_EQ(LegacyBios->CheckPciRom(LegacyBios, Devices.Handle(Machine.video), &Rom, &Size, &Flags), EFI_SUCCESS);
  EXPECT_EQ(Flags, 3u);
  EXPECT_EQ(Size, 2048u);
  ASSERT_NE(Rom, nullptr);
  // 0x55 is the first byte of the 0x55, 0xAA signature that opens a PCI expansion ROM.
  EXPECT_EQ(((const uint8_t *)Rom)[0], 0x55);
  Flags = 0;
  // The hook replaces the model's own answer, so the network card that was unsupported above now
  // reports success.
  Csm.check_pci_rom = [](EFI_HANDLE, UINTN *F) {
    *F = 3;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(LegacyBios->CheckPciRom(LegacyBios, Devices.Handle(Machine.nic), &Rom, &Size, &Flags), EFI_SUCCESS);
  EXPECT_EQ(Flags, 3u);
  // The call log covers all three calls, including the unsupported one and the one answered by the
  // hook.
  ASSERT_EQ(Csm.CheckPciRomCalls().size(), 3u);
  EXPECT_EQ(Csm.CheckPciRomCalls()[0].handle, Devices.Handle(Machine.nic));
}

}  // namespace
}  // namespace legacy_test
