// Disk maps: the path texts of a record's items joined by "\r\n\t", saved and handed to SMM in
// a 56-byte message whose bytes the testbed's SMM side receives; short-form UEFI paths shown
// expanded, legacy items as their own BBS path; the statuses of the send.
#include "tests/boot-order/marshal_fixture.h"

namespace marshal_test {
namespace {

// Identifies the one partition of the fixture's disk; a short form leads back to that disk through
// this value.
constexpr EFI_GUID kPartitionGuid =
    EFI_GUID_INIT(0x9A570001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x01);
// A bare file path node without an end node, so that it can be put behind the short form as well
// as behind the full partition path.
const Bytes kLoader = node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");

// The message as the sender lays it out, field by field.
Bytes MessageBytes(UINT32 Kind, UINT64 Status, UINT64 TextSize, const void *TextAddress) {
  // The header is the 16-byte GUID and the 8-byte length; the length counts only what follows: 4 +
  // 4 + 8 + 8 + 8 = 32. Together that makes 56 bytes. The four zero bytes after the kind place the
  // status at offset 32, aligned to 8. The text itself is not part of the message, which carries
  // its address.
  return Cat({GuidBytes(gDiskMapSmmMessageGuid), Le64(32), Le32(Kind), Le32(0), Le64(Status), Le64(TextSize),
              Le64(reinterpret_cast<uintptr_t>(TextAddress))});
}

class DiskMapTest : public MarshalFixture {
 protected:
  void SetUp() override {
    MarshalFixture::SetUp();
    const DeviceId Root = Devices.AddRootBridge({});
    const DeviceId Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    SataDriveSettings S{.port = 0};
    S.drive.media.block_count = 0x10000;
    S.drive.media.partitions.scheme = PartitionScheme::Gpt;
    S.drive.media.partitions.partitions.push_back(
        {.start_lba = 0x800, .block_count = 0x400, .unique_guid = kPartitionGuid});
    Disk = Devices.AddSataDrive(Ahci, S);
    const DeviceId Nic = Devices.AddPci(Root, {.device = 0x19, .kind = ControllerKind::Nic});
    Pxe = Devices.AddNetworkBoot(Nic, {.ip = IpVersion::V4});
    Devices.Attach(Fw, {.connect_all = true});
    // Partition handles exist only once the disk is attached and connected, so this has to come
    // last.
    Partition = TakePathOf(Devices.PartitionHandles(Disk).at(0));
  }
  static Bytes TakePathOf(EFI_HANDLE Handle) {
    // The handle keeps its path; the bytes are copied, end node included, which is why FullForm
    // strips the end before it adds the loader.
    EFI_DEVICE_PATH_PROTOCOL *P = DevicePathOfHandle(Handle);
    return Bytes((const uint8_t *)P, (const uint8_t *)P + ::DevicePathBytes(P));
  }
  // The partition's Hard Drive node, then the loader: the short form.
  Bytes ShortForm() {
    Bytes Node;
    size_t At = 0, Last = 0;
    // Walks the nodes by the little-endian length in their bytes 2 and 3 until the end type 0x7F.
    // Last trails one node behind At, so at the end it marks the start of the partition's node.
    // The path must have well-formed lengths, since a length of 0 would keep the loop in place.
    while (Partition[At] != 0x7F) {
      Last = At;
      At += Partition[At + 2] | (Partition[At + 3] << 8);
    }
    Node.assign(Partition.begin() + Last, Partition.begin() + At);
    return Cat({Node, kLoader, kEnd});
  }
  Bytes FullForm() { return Cat({WithoutEnd(Partition), kLoader, kEnd}); }

  DeviceId Disk = 0, Pxe = 0;
  Bytes Partition;
};

// The disk without its partition; the expanded short form has to begin with this text and continue
// with the HD node.
const std::u16string kSataText = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

TEST_F(DiskMapTest, TwoItemsJoinedAndTheMessageAsSmmReceivesIt) {
  InstallSmm();
  Option(1, Devices.DevicePath(Disk));
  Option(2, Devices.DevicePath(Pxe));
  const BootOrderRecord Record = MakeRecord({1, 2});
  BuildUefiDiskMap(&Record);

  const std::u16string PxeText = Wide(candidates_test::PathText(Devices.DevicePath(Pxe)));
  // A search backwards from position 0 can match only at the start, so this checks a prefix. The
  // address inside MAC(...) is left open.
  ASSERT_EQ(PxeText.rfind(u"PciRoot(0x0)/Pci(0x19,0x0)/MAC(", 0), 0u);
  const std::u16string Map = kSataText + u"\r\n\t" + PxeText;
  EXPECT_EQ(Saved(gUefiDiskMapName), Map);
  EXPECT_EQ(Saved(gLegacyDiskMapName), u"<none>");

  ASSERT_EQ(Smm.Messages().size(), 1u);
  const testbed::SmmMessageRecord &M = Smm.Messages()[0];
  EXPECT_EQ(M.size, 56u);
  EXPECT_TRUE(M.in_region);
  // The text was claimed first (entry 1), the message second (entry 2).
  EXPECT_EQ(M.bytes, MessageBytes(DISK_MAP_KIND_UEFI, EFI_ACCESS_DENIED, (Map.size() + 1) * 2, Smm.EntryMemory(1)));
  // The handler reads the text through the address in the message, so this shows that the text was
  // in place, inside the region, at the moment of the call.
  ASSERT_EQ(Handler.Maps().size(), 1u);
  EXPECT_TRUE(Handler.Maps()[0].text_in_region);
  EXPECT_EQ(Handler.Maps()[0].text, Map);
  // Both buffers are given back zeroed.
  ExpectRegionReleased();
  for (size_t I = 0; I < 56; ++I) ASSERT_EQ(Smm.EntryMemory(2)[I], 0) << I;
  for (size_t I = 0; I < (Map.size() + 1) * 2; ++I) ASSERT_EQ(Smm.EntryMemory(1)[I], 0) << I;
}

TEST_F(DiskMapTest, ShortFormExpandedInTheUefiMapLegacyItemShownAsItsBbsPath) {
  InstallSmm();
  Option(1, ShortForm());
  // A short form whose partition is nowhere shows its own path.
  Bytes Elsewhere = ShortForm();
  // Skips the node header (4), the partition number (4), the start (8) and the size (8), which
  // leads to offset 24, the first signature byte. The node stays well formed but fits no partition
  // of the machine.
  Elsewhere[4 + 4 + 8 + 8] ^= 0xFF;  // a byte of the partition's signature
  Option(2, Elsewhere);
  LegacyOption(3, 0x15, BBS_HARDDISK);
  const BootOrderRecord Uefi = MakeRecord({1, 2});
  const BootOrderRecord Legacy = MakeRecord({3});
  BuildUefiDiskMap(&Uefi);
  BuildLegacyDiskMap(&Legacy);

  const std::u16string Full = Wide(candidates_test::PathText(FullForm()));
  ASSERT_EQ(Full.rfind(kSataText + u"/HD(1,GPT,", 0), 0u);
  ASSERT_NE(Full.find(u"\\EFI\\BOOT\\BOOTX64.EFI"), std::u16string::npos);
  const std::u16string Own = Wide(candidates_test::PathText(Elsewhere));
  ASSERT_EQ(Own.rfind(u"HD(1,GPT,", 0), 0u);
  EXPECT_EQ(Saved(gUefiDiskMapName), Full + u"\r\n\t" + Own);
  EXPECT_EQ(Saved(gLegacyDiskMapName), u"BBS(HD,Legacy,0x0)");

  ASSERT_EQ(Handler.Maps().size(), 2u);
  EXPECT_EQ(Handler.Maps()[0].kind, DISK_MAP_KIND_UEFI);
  EXPECT_EQ(Handler.Maps()[1].kind, DISK_MAP_KIND_LEGACY);
  EXPECT_EQ(Handler.Maps()[1].text, u"BBS(HD,Legacy,0x0)");
  // The legacy text is in entry 1 again, because the UEFI send had already given its buffers back.
  // The size is in bytes with the terminator: 18 characters and one zero make 38.
  EXPECT_EQ(Smm.Messages()[1].bytes,
            MessageBytes(DISK_MAP_KIND_LEGACY, EFI_ACCESS_DENIED, sizeof(u"BBS(HD,Legacy,0x0)"), Smm.EntryMemory(1)));
}

TEST_F(DiskMapTest, EmptyRecordNoWriteNoMessageTheOldMapStays) {
  InstallSmm();
  const Bytes Old = Ucs2(std::string("PciRoot(0x0)"));
  Store().Put(gUefiDiskMapName, gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Old);
  const BootOrderRecord Empty = MakeRecord({});
  BuildUefiDiskMap(&Empty);
  const BootOrderRecord Unreadable = MakeRecord({5, 6});  // no such options
  BuildUefiDiskMap(&Unreadable);
  BuildLegacyDiskMap(&Unreadable);
  EXPECT_EQ(Store().Find(gUefiDiskMapName, gPlatformVariableGuid)->data, Old);
  EXPECT_EQ(Saved(gLegacyDiskMapName), u"<none>");
  // SMM is installed in this test, so an empty list means that no send was tried, not that it had
  // nowhere to go.
  EXPECT_TRUE(Smm.Messages().empty());
}

// InstallSmm is left out on purpose: the save must not depend on the send. The second build gives
// the same text, so the write count stays at 1.
TEST_F(DiskMapTest, WithoutSmmTheMapIsStillSavedAndASteadyBootWritesNothing) {
  Option(1, Devices.DevicePath(Disk));
  const BootOrderRecord Record = MakeRecord({1});
  BuildUefiDiskMap(&Record);
  EXPECT_EQ(Saved(gUefiDiskMapName), kSataText);
  BuildUefiDiskMap(&Record);
  EXPECT_EQ(Store().CountersFor(gUefiDiskMapName, gPlatformVariableGuid).writes, 1u);
}

// ---- the send and its statuses ----

struct SendCase {
  const char *Name;
  bool Text;           // a text to send
  bool Table;          // a region table at all
  size_t FreeEntries;  // entries after the first
  bool Protocol;       // the communication protocol installed
  bool Handler;        // the disk map handler listens
  EFI_STATUS Answer;   // what the handler answers
  // The status the communication call itself returns; empty means that it accepts the message.
  std::optional<EFI_STATUS> Refuse;
  EFI_STATUS Expected;
  // True as soon as the message reaches the communication protocol, so also when that refuses it
  // or nobody answers.
  bool Sent;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const SendCase &C, std::ostream *Out) { *Out << C.Name; }

class SendDiskMapTest : public MarshalFixture, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendDiskMapTest, StatusAndWhatSmmReceived) {
  const SendCase &C = GetParam();
  if (C.Table) {
    // Entry 0 is free as well, yet it must be passed over. With no entries after it the send runs
    // out of resources.
    Smm.AddRegion(EfiConventionalMemory, 1);
    for (size_t I = 0; I < C.FreeEntries; ++I) Smm.AddRegion(EfiConventionalMemory, 1);
    ASSERT_EQ(Smm.InstallTable(), EFI_SUCCESS);
  }
  if (C.Protocol) ASSERT_EQ(Smm.InstallProtocol(), EFI_SUCCESS);
  if (C.Handler) Handler.Attach(Smm);
  Handler.answer = C.Answer;
  Smm.refuse = C.Refuse;

  const CHAR16 Text[] = u"PciRoot(0x0)";
  // The size is given even when the text is null, so the invalid parameter comes from the pointer
  // alone. Here it is 13 characters of 2 bytes, 26 in total.
  EXPECT_EQ(SendDiskMap(C.Text ? Text : nullptr, sizeof Text, DISK_MAP_KIND_LEGACY), C.Expected);
  EXPECT_EQ(Smm.Messages().size(), C.Sent ? 1u : 0u);
  if (C.Sent) {
    // The status goes out as EFI_ACCESS_DENIED and is for the handler to overwrite. When no
    // handler answers, or SMM refuses the call with another error, that preset value is what the
    // sender returns.
    EXPECT_EQ(Smm.Messages()[0].bytes,
              MessageBytes(DISK_MAP_KIND_LEGACY, EFI_ACCESS_DENIED, sizeof Text, Smm.EntryMemory(1)));
  }
  EXPECT_EQ(Handler.Maps().size(), C.Sent && C.Handler && !C.Refuse ? 1u : 0u);
  ExpectRegionReleased();
  // What was claimed is zero again, nothing else was touched (entry 0 never).
  const size_t Claimed = !C.Text ? 0 : C.FreeEntries < 2 ? C.FreeEntries : 2;
  for (size_t I = 0; I < Smm.Entries(); ++I) {
    const size_t Size = I == 1 ? sizeof Text : 56;
    // 0xA5 is the fill an entry has before use, so any other value shows that the sender wrote to
    // it.
    const uint8_t Expected = I >= 1 && I <= Claimed ? 0 : 0xA5;
    for (size_t B = 0; B < Size; ++B) ASSERT_EQ(Smm.EntryMemory(I)[B], Expected) << "entry " << I << " byte " << B;
  }
}

// The case names become part of the test names, so they may contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendDiskMapTest,
    ::testing::Values(
        SendCase{"HandlerAnswers", true, true, 2, true, true, EFI_SUCCESS, {}, EFI_SUCCESS, true},
        SendCase{"HandlerAnswersAnError", true, true, 2, true, true, EFI_DEVICE_ERROR, {}, EFI_DEVICE_ERROR, true},
        SendCase{"NoHandlerAnswers", true, true, 2, true, false, EFI_SUCCESS, {}, EFI_ACCESS_DENIED, true},
        SendCase{"SmmRefuses", true, true, 2, true, true, EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_ACCESS_DENIED, true},
        SendCase{"NoCommunicationProtocol", true, true, 2, false, true, EFI_SUCCESS, {}, EFI_NOT_FOUND, false},
        SendCase{"OnlyEntryZeroFree", true, true, 0, true, true, EFI_SUCCESS, {}, EFI_OUT_OF_RESOURCES, false},
        SendCase{"RoomForTheTextOnly", true, true, 1, true, true, EFI_SUCCESS, {}, EFI_OUT_OF_RESOURCES, false},
        SendCase{"NoRegionTable", true, false, 0, true, true, EFI_SUCCESS, {}, EFI_OUT_OF_RESOURCES, false},
        SendCase{"NoText", false, true, 2, true, true, EFI_SUCCESS, {}, EFI_INVALID_PARAMETER, false}),
    [](const ::testing::TestParamInfo<SendCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace marshal_test
