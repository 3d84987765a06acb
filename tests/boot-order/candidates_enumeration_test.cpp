// The enumeration of boot candidates on a whole machine: the groups and their order, the
// records, the network boot switch, the filter companion, and running out of memory.
#include "boot-order/options/load_option.h"
#include "platform/protocols/block_io.h"
#include "tests/boot-order/candidates_fixture.h"

namespace candidates_test {
namespace {

constexpr EFI_GUID kEspGuid = EFI_GUID_INIT(0x11111111, 0x2222, 0x4333, 0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID kDataGuid =
    EFI_GUID_INIT(0x66666666, 0x7777, 0x4888, 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA);

struct Machine {
  DeviceId Root, Ahci, Disk, Dvd, Nvme, Namespace, Xhci, Stick, Nic, Pxe4, Pxe6, Bridge, Wifi, WifiBoot, RamDisk,
      RamBlockDisk, Fv;
};

Machine BuildMachine(DeviceModel &M) {
  Machine D;
  D.Root = M.AddRootBridge({});
  D.Ahci = M.AddPci(D.Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
  SataDriveSettings Disk;
  Disk.drive.identity.model = "Generic SSD 512GB";
  Disk.drive.media.partitions.scheme = PartitionScheme::Gpt;
  Disk.drive.media.partitions.partitions = {{.start_lba = 0x800, .block_count = 0x1000, .unique_guid = kEspGuid},
                                            {.start_lba = 0x1800, .block_count = 0x1000, .unique_guid = kDataGuid}};
  D.Disk = M.AddSataDrive(D.Ahci, Disk);
  SataDriveSettings Dvd{.port = 1};
  Dvd.drive.atapi = true;
  Dvd.drive.identity.model = "Generic DVD-RW";
  Dvd.drive.media = {.block_size = 2048, .block_count = 1000};
  D.Dvd = M.AddSataDrive(D.Ahci, Dvd);

  PciSettings Nvme{.device = 0x1D, .kind = ControllerKind::Nvme};
  Nvme.nvme = {"Generic NVMe 1TB", "TBNV-SER-77", "2.0"};
  D.Nvme = M.AddPci(D.Root, Nvme);
  D.Namespace = M.AddNvmeNamespace(D.Nvme, {.namespace_id = 1, .eui64 = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}});

  D.Xhci = M.AddPci(D.Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  UsbStorageSettings Stick{.port = 3};
  Stick.manufacturer = u"  Acme ";
  Stick.product = u"Stick   2";
  Stick.serial_number = std::nullopt;
  Stick.media.partitions = {PartitionScheme::Mbr, 0x1234ABCD, {}, {{.start_lba = 0x800, .block_count = 0x1000}}};
  D.Stick = M.AddUsbStorage(D.Xhci, Stick);

  D.Nic =
      M.AddPci(D.Root, {.device = 0x19, .kind = ControllerKind::Nic, .controller_name = u"Generic Gigabit Ethernet"});
  D.Pxe4 = M.AddNetworkBoot(D.Nic, {});
  D.Pxe6 = M.AddNetworkBoot(D.Nic, {.ip = IpVersion::V6});
  D.Bridge = M.AddPci(D.Root, {.device = 0x1C, .kind = ControllerKind::Bridge, .secondary_bus = 2});
  PciSettings Wifi{.device = 0, .kind = ControllerKind::Nic, .controller_name = u"Generic Wireless Adapter"};
  Wifi.nic = {{0x02, 0, 0, 0, 0, 0x02}, 1, true};
  D.Wifi = M.AddPci(D.Bridge, Wifi);
  D.WifiBoot = M.AddNetworkBoot(D.Wifi, {.wifi_ssid = "HomeNet"});

  D.RamDisk = M.AddRamDisk({});
  RamDiskSettings Block{.start_address = 0x90000000, .end_address = 0x9000FFFF, .instance = 1, .block_io = true};
  D.RamBlockDisk = M.AddRamDisk(Block);
  D.Fv = M.AddFirmwareVolume({.name = kDataGuid});
  return D;
}

const char *const kSataDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *const kSataDvd = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
const char *const kStick = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
const char *const kNvme = "PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,77-66-55-44-33-22-11-00)";
const char *const kRamDisk = "VenHw(7E57D15C-0001-4000-8000-52414D444953)/VirtualDisk(0x80000000,0x80FFFFFF,0)";
const char *const kRamBlockDisk = "VenHw(7E57D15C-0001-4000-8000-52414D444953)/VirtualDisk(0x90000000,0x9000FFFF,1)";
const char *const kPxe4 =
    "PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)";
const char *const kPxe6 =
    "PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000000001,0x1)/IPv6(0000:0000:0000:0000:0000:0000:0000:0000,0x0,Static,"
    "0000:0000:0000:0000:0000:0000:0000:0000,0x0,0000:0000:0000:0000:0000:0000:0000:0000)";
const char *const kWifiBoot =
    "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(020000000002,0x1)/Wi-Fi(HomeNet)/"
    "IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)";

std::vector<Candidate> AllCandidates() {
  return {
      {"Generic DVD-RW ", CANDIDATE_FLAGS_REMOVABLE, kSataDvd},
      {"Acme Stick 2 ", CANDIDATE_FLAGS_REMOVABLE, kStick},
      {"Misc Device", CANDIDATE_FLAGS_FIXED, kRamBlockDisk},
      {"Generic SSD 512GB ", CANDIDATE_FLAGS_FIXED, kSataDisk},
      {"TBNV-SER-77-Generic NVMe 1TB-TB", CANDIDATE_FLAGS_FIXED, kNvme},
      {"UEFI Non-Block Boot Device", 0, kRamDisk},
      {"IPV4 Network - Generic Gigabit Ethernet", 0, kPxe4},
      {"IPV6 Network - Generic Gigabit Ethernet", 0, kPxe6},
      {"Wi-Fi IPV4 Network - Generic Wireless Adapter", 0, kWifiBoot},
  };
}

class EnumerationTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    M = BuildMachine(Devices);
  }
  Machine M;
};

TEST_F(EnumerationTest, GroupsInOrderWithTheirDescriptionsAndFlags) {
  Devices.Attach(Fw, {.connect_all = true});
  SetNetworkBoot(true);
  // Within each group the firmware's handle order: the order the handles were made (the
  // RAM disks at once, the others as their controllers were connected).
  EFI_STATUS Status = EFI_ABORTED;
  EXPECT_EQ(Enumerate(&Status), AllCandidates());
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(EnumerationTest, PartitionsAreNeverCandidates) {
  Devices.Attach(Fw, {.connect_all = true});
  ASSERT_EQ(Devices.PartitionHandles(M.Disk).size(), 2u);
  ASSERT_EQ(Devices.PartitionHandles(M.Stick).size(), 1u);
  for (const Candidate &C : Enumerate()) EXPECT_EQ(C.Path.find("HD("), std::string::npos) << C.Path;
}

TEST_F(EnumerationTest, LoadFileDevicesOnlyWhenNetworkBootIsOn) {
  Devices.Attach(Fw, {.connect_all = true});
  const std::vector<Candidate> All = AllCandidates();
  const std::vector<Candidate> WithoutNetwork(All.begin(), All.begin() + 6);
  struct Case {
    const char *Name;
    std::optional<Bytes> Settings;
    bool Network;
  } Cases[] = {
      {"no QX_BootOptions", std::nullopt, false},
      {"first byte 0", Bytes{0, 1, 1, 1, 1, 1}, false},
      {"first byte 2", Bytes{2}, false},
      {"first byte 1", Bytes{1}, true},
      {"first byte 1 of a longer record", Bytes{1, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw.Variables().Remove(u"QX_BootOptions", gPlatformVariableGuid);
    if (C.Settings) Fw.Variables().Put(u"QX_BootOptions", gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, *C.Settings);
    EXPECT_EQ(NetworkBootEnabled(), C.Network);
    EXPECT_EQ(Enumerate(), C.Network ? All : WithoutNetwork);
  }
}

TEST_F(EnumerationTest, OnlyConnectedDevicesAppear) {
  Devices.Attach(Fw);
  EXPECT_EQ(Enumerate(), (std::vector<Candidate>{{"Misc Device", CANDIDATE_FLAGS_FIXED, kRamBlockDisk},
                                                 {"UEFI Non-Block Boot Device", 0, kRamDisk}}));
}

TEST_F(EnumerationTest, TheFilterKeepsOutOnlyBySucceedingWithFalse) {
  Devices.Attach(Fw, {.connect_all = true});
  SetNetworkBoot(true);
  ASSERT_EQ(Filter.Install(Fw), EFI_SUCCESS);
  const Bytes Disk = Devices.DevicePath(M.Disk);
  const Bytes Nvme = Devices.DevicePath(M.Namespace);
  const Bytes Pxe6 = Devices.DevicePath(M.Pxe6);
  // Refuses the SATA disk; then errors for every other device but two: the NVMe disk, for
  // which it succeeds without writing the flag, and the IPv6 device, refused with a warning.
  Filter.fallback = {EFI_DEVICE_ERROR, false};
  Filter.SetAnswer(Disk, {EFI_SUCCESS, false});
  Filter.SetAnswer(Nvme, {EFI_SUCCESS, std::nullopt});
  Filter.SetAnswer(Pxe6, {EFI_WARN_STALE_DATA, false});

  std::vector<Candidate> Expected = AllCandidates();
  Expected.erase(Expected.begin() + 3);  // the SATA disk
  EXPECT_EQ(Enumerate(), Expected);

  // Every handle asked once, in the order of the groups, the same flag each time, preset to TRUE.
  std::vector<std::string> Asked;
  for (const BootOptionFilter::Call &Call : Filter.Calls()) {
    Asked.push_back(PathText(Call.device_path));
    EXPECT_EQ(Call.admit_on_entry, TRUE);
    EXPECT_EQ(Call.admit, Filter.Calls().front().admit);
  }
  EXPECT_EQ(Asked, (std::vector<std::string>{kSataDvd, kStick, kRamBlockDisk, kSataDisk, kNvme, kRamDisk, kPxe4, kPxe6,
                                             kWifiBoot}));
}

TEST_F(EnumerationTest, TheFilterAdmitsAfterAnErrorFollowingARefusal) {
  Devices.Attach(Fw, {.connect_all = true});
  ASSERT_EQ(Filter.Install(Fw), EFI_SUCCESS);
  // The first device asked is refused; every later call fails.
  Filter.decide = [](const BootOptionFilter::Call &, size_t Index) -> std::optional<BootOptionFilter::Answer> {
    if (Index == 0) return BootOptionFilter::Answer{EFI_SUCCESS, false};
    return BootOptionFilter::Answer{EFI_NOT_READY, std::nullopt};
  };
  const std::vector<Candidate> All = AllCandidates();
  EXPECT_EQ(Enumerate(), std::vector<Candidate>(All.begin() + 1, All.begin() + 6));
}

// A block device whose handle carries no device path gives no candidate, and the filter is
// not asked about it.
TEST_F(EnumerationTest, AHandleWithoutDevicePathGivesNoCandidate) {
  Devices.Attach(Fw, {.connect_all = true});
  ASSERT_EQ(Filter.Install(Fw), EFI_SUCCESS);
  EFI_BLOCK_IO_MEDIA Media{};
  Media.RemovableMedia = TRUE;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  BlockIo.Media = &Media;
  EFI_HANDLE H = nullptr;
  ASSERT_EQ(Fw.BootServices()->InstallProtocolInterface(&H, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &BlockIo),
            EFI_SUCCESS);
  const std::vector<Candidate> All = AllCandidates();
  EXPECT_EQ(Enumerate(), std::vector<Candidate>(All.begin(), All.begin() + 6));
  EXPECT_EQ(Filter.Calls().size(), 6u);
  Fw.BootServices()->UninstallProtocolInterface(H, &gEfiBlockIoProtocolGuid, &BlockIo);
}

// Every pool allocation of the enumeration (the firmware's handle buffers and device strings
// included) failed in turn: the array is never written through null, nothing leaks, and a
// device left out is reported.
TEST_F(EnumerationTest, AllocationFailuresLeaveCandidatesOutAndSaySo) {
  Devices.Attach(Fw, {.connect_all = true});
  SetNetworkBoot(true);
  const std::vector<Candidate> All = AllCandidates();
  size_t Incomplete = 0;
  for (size_t N = 1;; ++N) {
    SCOPED_TRACE(N);
    const size_t Live = Fw.Memory().Stats().live_allocations;
    const size_t FailedBefore = Fw.Memory().Stats().failed_allocations;
    Fw.Memory().FailNthAllocation(N);
    EFI_STATUS Status = EFI_ABORTED;
    UINTN Count = 0;
    LoadOptionRecord *Records = EnumerateBootCandidates(&Count, &Status);
    Fw.Memory().FailNthAllocation(0);
    const bool Failed = Fw.Memory().Stats().failed_allocations != FailedBefore;
    const std::vector<Candidate> Got = Collect(Records, Count);
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live);
    if (!Failed) {
      // Past the last allocation: the whole list.
      EXPECT_EQ(Got, All);
      EXPECT_EQ(Status, EFI_SUCCESS);
      break;
    }
    // The devices there are in order (a description may differ where a read of the device
    // failed), and a list without every device is never reported complete.
    size_t At = 0;
    for (const Candidate &C : Got) {
      while (At < All.size() && !(All[At].Path == C.Path && All[At].Flags == C.Flags)) ++At;
      EXPECT_LT(At, All.size()) << C;
    }
    if (Got.size() < All.size()) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      ++Incomplete;
    }
  }
  EXPECT_GT(Incomplete, 0u);
}

}  // namespace
}  // namespace candidates_test
