// Reading the file a device path names: from a firmware volume, a file system or a load-file
// device, in that order, and the fall-through between them. And the peripheral type of USB
// storage devices.
#include <cstring>

#include "platform/protocols/load_file.h"
#include "tests/boot-order/candidates_fixture.h"

namespace candidates_test {
namespace {

// Checks what LoadFileByDevicePath returns for files in a firmware volume, on a partition's file
// system and behind a load-file interface, and what UsbPeripheralType reads from inquiry data. The
// LoadFileTest fixture builds one simulated machine with a device for each source, attaches it to
// the firmware, and then derives the test paths from the handles and ids. Its Load helper makes
// the call, copies the result into a string and frees the buffer, so the case tables compare plain
// values. Further tests cover the fall-through to a second source, optional outputs and failing
// allocations.
constexpr EFI_GUID kFvName = EFI_GUID_INIT(0xF0F0F0F0, 0x0001, 0x4000, 0x80, 0x00, 0x46, 0x56, 0x00, 0x00, 0x00, 0x01);
constexpr EFI_GUID kImageFile =
    EFI_GUID_INIT(0xF11E0001, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
constexpr EFI_GUID kRawFile = EFI_GUID_INIT(0xF11E0002, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
constexpr EFI_GUID kNoImage = EFI_GUID_INIT(0xF11E0003, 0x0003, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
constexpr EFI_GUID kMissing = EFI_GUID_INIT(0xF11E0004, 0x0004, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

std::string Text(const Bytes &B) { return std::string(B.begin(), B.end()); }

// A load-file interface of the test's own, put on a handle that has a file system too.
struct ExtraLoadFile {
  // Load is a static function and ignores the interface pointer it receives, so it finds its
  // object through Live. Live must therefore be set before the first call and reset before the
  // object goes away.
  EFI_LOAD_FILE_PROTOCOL Protocol{Load};
  std::vector<Bytes> Asked;  // the remaining paths it was given
  static inline ExtraLoadFile *Live = nullptr;
  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy,
                                UINTN *Size, void *Buffer) {
    const UINTN PathSize = DevicePathBytes(Path);
    // The path is copied, since the test reads it after the call has returned. It is recorded
    // ahead of the checks below, so refused calls and size probes are counted too.
    Live->Asked.emplace_back((const uint8_t *)Path, (const uint8_t *)Path + PathSize);
    static const char Data[] = "from load file";
    // A load without the boot policy flag gets no data, so the cases that expect "from load file"
    // also prove that the flag was set.
    if (!BootPolicy) return EFI_UNSUPPORTED;
    // With no buffer, or one that is too small, the call reports the size needed, 14 bytes without
    // the terminating zero, and the caller is expected to come back with a buffer of that size.
    if (Buffer == nullptr || *Size < sizeof Data - 1) {
      *Size = sizeof Data - 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Data, sizeof Data - 1);
    *Size = sizeof Data - 1;
    return EFI_SUCCESS;
  }
};

class LoadFileTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    const DeviceId Root = Devices.AddRootBridge({});
    const DeviceId Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    SataDriveSettings S;
    S.drive.media.partitions.scheme = PartitionScheme::Gpt;
    PartitionSettings Esp{.start_lba = 0x800, .block_count = 0x10000};
    FileSystemSettings Files;
    // The three entries give a file with content, a directory (the one with the true flag) and a
    // file of zero bytes. The last two have to be told apart: the file gives a buffer of size 0,
    // the directory gives null.
    Files.files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Ascii("MZ boot loader", false)},
                   {u"\\EFI\\vendor\\empty", {}, true},
                   {u"\\EFI\\vendor\\zero.bin", {}}};
    Esp.file_system = Files;
    S.drive.media.partitions.partitions = {Esp};
    Disk = Devices.AddSataDrive(Ahci, S);
    const DeviceId Nic = Devices.AddPci(Root, {.device = 0x19, .kind = ControllerKind::Nic});
    Pxe = Devices.AddNetworkBoot(Nic, {.file = Ascii("network boot file", false)});
    // This device answers with an error instead of a file, for the case where a load-file
    // interface exists but yields nothing.
    Empty = Devices.AddNetworkBoot(Nic, {.ip = IpVersion::V6, .status = EFI_NOT_FOUND});
    FirmwareVolumeSettings Fv{.name = kFvName};
    // The first file has a user interface section ahead of its PE32 section, so taking the first
    // section would give the wrong data. The different authentication values show that the status
    // belongs to the file that was read.
    Fv.files = {
        {.name = kImageFile,
         .sections = {{EFI_SECTION_USER_INTERFACE, {'S', 0, 0, 0}}, {EFI_SECTION_PE32, Ascii("MZ image", false)}},
         .authentication_status = 0x2},
        {.name = kRawFile, .type = EFI_FV_FILETYPE_RAW, .raw = Ascii("raw bytes", false), .authentication_status = 0x8},
        {.name = kNoImage, .sections = {{EFI_SECTION_RAW, Ascii("abc", false)}}}};
    FvId = Devices.AddFirmwareVolume(Fv);
    // The devices are described first and attached together; the partition's handle, and so its
    // path, is looked up after that.
    Devices.Attach(Fw, {.connect_all = true});
    Partition = TakePath(DevicePathCopy(DevicePathOfHandle(Devices.PartitionHandles(Disk).at(0))));
  }

  struct Loaded {
    std::string Data;  // "<null>" for no data
    UINTN Size;
    UINT32 Authentication;
  };
  Loaded Load(const Bytes &P) {
    // Both outputs start at 99, a value no case expects, so a call that leaves one of them unset
    // shows up as a mismatch.
    UINTN Size = 99;
    UINT32 Authentication = 99;
    void *Data = LoadFileByDevicePath(AsDevicePath(P), &Size, &Authentication);
    // The string is built before the buffer is freed. "<null>" keeps a null result apart from an
    // empty file, which gives "" with size 0.
    Loaded Out = {Data ? std::string((const char *)Data, Size) : "<null>", Size, Authentication};
    PoolFree(Data);
    return Out;
  }
  Bytes OnPartition(std::initializer_list<Bytes> Nodes) {
    // Drops the 4-byte End Entire node of the partition's path, so that the new nodes follow its
    // last real node; the End node is then put back behind them.
    Bytes P(Partition.begin(), Partition.end() - 4);
    for (const Bytes &N : Nodes) P.insert(P.end(), N.begin(), N.end());
    return Cat({P, kEnd});
  }

  DeviceId Disk = kNoDevice, Pxe = kNoDevice, Empty = kNoDevice, FvId = kNoDevice;
  Bytes Partition;
};

TEST_F(LoadFileTest, EachMethodAndWhatItGives) {
  const Bytes Fv = Devices.DevicePath(FvId);
  const Bytes FvNodes(Fv.begin(), Fv.end() - 4);
  // For the volume file without PE32 section the 7 expected bytes are the 4-byte section header
  // and "abc". The literal is split because a, b and c are hex digits and would be read as part of
  // \x19, and its length is given because it holds zero bytes.
  struct Case {
    const char *Name;
    Bytes P;
    Loaded Expected;
  } Cases[] = {
      {"a volume file: its PE32 section, with the volume's authentication status",
       Cat({FvNodes, node::FvFile(kImageFile), kEnd}),
       {"MZ image", 8, 0x2}},
      {"a raw volume file: no PE32 section, the file itself",
       Cat({FvNodes, node::FvFile(kRawFile), kEnd}),
       {"raw bytes", 9, 0x8}},
      {"a volume file without PE32 section: the whole file body",
       Cat({FvNodes, node::FvFile(kNoImage), kEnd}),
       {std::string("\x07\x00\x00\x19"
                    "abc",
                    7),
        7, 0}},
      {"a volume file that is not there", Cat({FvNodes, node::FvFile(kMissing), kEnd}), {"<null>", 0, 0}},
      {"a volume without a file node", Fv, {"<null>", 0, 0}},
      {"a file by one File Path node",
       OnPartition({node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       {"MZ boot loader", 14, 0}},
      {"a file by one node per directory",
       OnPartition({node::FilePath(u"EFI"), node::FilePath(u"BOOT"), node::FilePath(u"BOOTX64.EFI")}),
       {"MZ boot loader", 14, 0}},
      {"an empty file is read", OnPartition({node::FilePath(u"\\EFI\\vendor\\zero.bin")}), {"", 0, 0}},
      {"a directory gives nothing", OnPartition({node::FilePath(u"\\EFI\\vendor\\empty")}), {"<null>", 0, 0}},
      {"the volume's root is a directory", Partition, {"<null>", 0, 0}},
      {"a missing file on a volume without load file",
       OnPartition({node::FilePath(u"\\nothing.efi")}),
       {"<null>", 0, 0}},
      {"a network boot device with a file", Devices.DevicePath(Pxe), {"network boot file", 17, 0}},
      {"a network boot device without one", Devices.DevicePath(Empty), {"<null>", 0, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Loaded Got = Load(C.P);
    EXPECT_EQ(Got.Data, C.Expected.Data);
    EXPECT_EQ(Got.Size, C.Expected.Size);
    EXPECT_EQ(Got.Authentication, C.Expected.Authentication);
  }
  // The network device was asked for the size first, then for the file, with the boot policy.
  const std::vector<LoadFileCall> Calls = Devices.LoadFileCalls(Pxe);
  // One case in the table names this device, and it accounts for both calls. The count is asserted
  // because the lines below index the list.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].boot_policy, TRUE);
  EXPECT_FALSE(Calls[0].buffer);
  EXPECT_EQ(Calls[0].buffer_size, 0u);
  EXPECT_TRUE(Calls[1].buffer);
  EXPECT_EQ(Calls[1].buffer_size, 17u);
  // The path names the device itself, so no nodes remain to be handed to its load-file interface.
  EXPECT_EQ(PathText(Calls[1].file_path), "");
}

TEST_F(LoadFileTest, WhatTheFileSystemCannotGiveFallsToTheLoadFileOfTheSamePath) {
  ExtraLoadFile Extra;
  ExtraLoadFile::Live = &Extra;
  // A handle that is not null makes InstallProtocolInterface add to that handle rather than create
  // a new one, so the partition now offers both a file system and a load file.
  EFI_HANDLE Handle = Devices.PartitionHandles(Disk).at(0);
  ASSERT_EQ(Fw.BootServices()->InstallProtocolInterface(&Handle, &gEfiLoadFileProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &Extra.Protocol),
            EFI_SUCCESS);
  // Type 4, subtype 3 is a media node but no File Path node, which has subtype 4, so the file
  // system has no name to open.
  const Bytes Vendor = Node(4, 3, Bytes(16, 0x77));
  struct Case {
    const char *Name;
    Bytes P;
    std::string Data;
    // The paths the load file is expected to see, one entry per load. An empty list means the
    // search ended earlier, either with the file or at a directory; a missing file, by contrast,
    // goes on to the load file.
    std::vector<std::string> Asked;
  } Cases[] = {
      {"a node that is no File Path node", OnPartition({Vendor}), "from load file", {PathText(Cat({Vendor, kEnd}))}},
      {"a file the volume does not have",
       OnPartition({node::FilePath(u"\\nothing.efi")}),
       "from load file",
       {"\\nothing.efi"}},
      {"a file the volume has: the load file is not asked",
       OnPartition({node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       "MZ boot loader",
       {}},
      {"a directory ends the search", OnPartition({node::FilePath(u"\\EFI")}), "<null>", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // One recorder serves the whole table, so calls left from the previous case would be counted
    // in this one.
    Extra.Asked.clear();
    EXPECT_EQ(Load(C.P).Data, C.Data);
    std::vector<std::string> Asked;
    // Each ask is the size probe and then the read, with the same remaining path.
    for (const Bytes &A : Extra.Asked) Asked.push_back(PathText(A));
    std::vector<std::string> Expected;
    for (const std::string &A : C.Asked) Expected.insert(Expected.end(), {A, A});
    EXPECT_EQ(Asked, Expected);
  }
  // The interface is a local object and must leave the handle before it goes out of scope, or the
  // firmware would keep a pointer to it.
  Fw.BootServices()->UninstallProtocolInterface(Handle, &gEfiLoadFileProtocolGuid, &Extra.Protocol);
  ExtraLoadFile::Live = nullptr;
}

TEST_F(LoadFileTest, OutputsAreClearedAndOptional) {
  // Nonzero starting values show that the outputs are cleared even when the path is null and
  // nothing is looked up.
  UINTN Size = 5;
  UINT32 Authentication = 5;
  EXPECT_EQ(LoadFileByDevicePath(nullptr, &Size, &Authentication), nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Authentication, 0u);
  void *Data =
      LoadFileByDevicePath(AsDevicePath(OnPartition({node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")})), nullptr, nullptr);
  EXPECT_NE(Data, nullptr);
  PoolFree(Data);
}

// Every pool allocation failed in turn, for each method: no leak, the file or nothing.
TEST_F(LoadFileTest, AllocationFailuresGiveTheFileOrNothing) {
  const Bytes Fv = Devices.DevicePath(FvId);
  const Bytes Paths[] = {Cat({Bytes(Fv.begin(), Fv.end() - 4), node::FvFile(kRawFile), kEnd}),
                         OnPartition({node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}), Devices.DevicePath(Pxe)};
  // Matched to Paths by index: the file that each path must give when it gives one at all.
  const std::string Files[] = {"raw bytes", "MZ boot loader", "network boot file"};
  for (size_t I = 0; I < 3; ++I) {
    // N has no upper bound. Once it exceeds the number of allocations a load makes, nothing fails,
    // and that run ends the loop: with four allocations, N = 1 to 4 fail and N = 5 is the last.
    for (size_t N = 1;; ++N) {
      SCOPED_TRACE(N);
      const size_t Live = Fw.Memory().Stats().live_allocations;
      // The counter keeps running across rounds, so a failure is recognised by its change and not
      // by its value.
      const size_t FailedBefore = Fw.Memory().Stats().failed_allocations;
      Fw.Memory().FailNthAllocation(N);
      UINTN Size = 0;
      void *Data = LoadFileByDevicePath(AsDevicePath(Paths[I]), &Size, nullptr);
      // Disarms a failure that was not reached, which would otherwise hit some later allocation
      // outside the load.
      Fw.Memory().FailNthAllocation(0);
      const bool Failed = Fw.Memory().Stats().failed_allocations != FailedBefore;
      // A failed allocation need not make the load fail, so data is accepted in such a round too,
      // but just as the complete file.
      if (Data != nullptr)
        EXPECT_EQ(std::string((const char *)Data, Size), Files[I]);
      else
        EXPECT_EQ(Size, 0u);
      // The result has to be freed before the live count is compared, or the file itself would
      // look like a leak.
      PoolFree(Data);
      EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live);
      if (!Failed) {
        EXPECT_NE(Data, nullptr);
        break;
      }
    }
  }
}

// ---- USB peripheral type ----

TEST_F(DeviceFixture, UsbPeripheralTypeFromTheInquiryOfUsbDevices) {
  const DeviceId Root = Devices.AddRootBridge({});
  const DeviceId Xhci = Devices.AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  const DeviceId Ahci = Devices.AddPci(Root, {.device = 0x1F, .kind = ControllerKind::Ahci});
  struct Case {
    const char *Name;
    DeviceId Id;
    UINT8 Expected;
  };
  std::vector<Case> Cases;
  uint8_t Port = 1;
  // Takes the settings by value, so setting the port leaves the caller's copy alone, and gives
  // each USB device a port of its own, counting from 1.
  auto Usb = [&](UsbStorageSettings S) {
    S.port = Port++;
    return Devices.AddUsbStorage(Xhci, S);
  };
  Cases.push_back({"a direct-access disk", Usb({}), 0x00});
  UsbStorageSettings Optical;
  Optical.identity.peripheral_type = 0x05;
  Cases.push_back({"an optical drive", Usb(Optical), 0x05});
  UsbStorageSettings Qualified;
  Bytes Inquiry(36, 0);
  // 0x25 is 001 00101 in bits: qualifier 1 in the upper three, type 5 in the lower five. The
  // expected 0x25 shows that the byte is returned unmasked, so a caller comparing with 0x05 would
  // miss this drive.
  Inquiry[0] = 0x25;  // qualifier 1, optical
  Qualified.disk_info.inquiry = Inquiry;
  Cases.push_back({"qualifier bits come along", Usb(Qualified), 0x25});
  UsbStorageSettings Failing;
  // The optical type is set although the inquiry fails, so that the expected 0x00 can only come
  // from the failure. The device without disk information below is set up the same way.
  Failing.identity.peripheral_type = 0x05;
  Failing.disk_info.inquiry_status = EFI_DEVICE_ERROR;
  Cases.push_back({"inquiry fails", Usb(Failing), 0x00});
  UsbStorageSettings NoInfo;
  NoInfo.identity.peripheral_type = 0x05;
  NoInfo.disk_info.installed = false;
  Cases.push_back({"no disk information", Usb(NoInfo), 0x00});
  // An optical drive again, but on SATA: its disk information belongs to another interface and is
  // not used, so the answer is 0x00.
  SataDriveSettings Dvd;
  Dvd.drive.atapi = true;
  Cases.push_back({"disk information of another interface", Devices.AddSataDrive(Ahci, Dvd), 0x00});
  // Handles are asked for after this point; the cases hold device ids until then.
  Devices.Attach(Fw, {.connect_all = true});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(UsbPeripheralType(Devices.Handle(C.Id)), C.Expected);
  }
  // A null handle gives 0 as well, the same value as a direct-access disk, so 0 does not prove
  // that an inquiry was read.
  EXPECT_EQ(UsbPeripheralType(nullptr), 0);
}

}  // namespace
}  // namespace candidates_test
