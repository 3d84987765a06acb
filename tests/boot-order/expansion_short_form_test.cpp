// Short-form hard-disk paths expanded on a machine of device models: from the HDDP cache, by
// a scan of every block device after connecting everything, the cache kept newest first and
// at most 12 long, a malformed cache deleted.
#include <functional>

#include "boot-order/options/short_form_expansion.h"
#include "tests/boot-order/candidates_fixture.h"

namespace candidates_test {
namespace {

using test_bytes::Cat;
using test_bytes::kEnd;
using test_bytes::kEndInstance;

constexpr EFI_GUID PartitionGuid(uint8_t N) {
  return EFI_GUID_INIT(0x9A570000 + N, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, N);
}

const Bytes kLoader = node::FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
const char *const kLoaderText = "\\EFI\\BOOT\\BOOTX64.EFI";

// The last node before the end.
Bytes LastNode(const Bytes &P) {
  size_t At = 0, Last = 0;
  while (!(P[At] == 0x7F)) {
    Last = At;
    At += P[At + 2] | (P[At + 3] << 8);
  }
  return Bytes(P.begin() + Last, P.begin() + At);
}

class ShortFormTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    // The platform's dispatcher: Dispatched() says whether it did something (the models'
    // own dispatching comes on top).
    Fw.dispatch = [this] {
      ++Dispatches;
      return Dispatched && Dispatched() ? EFI_SUCCESS : EFI_NOT_FOUND;
    };
    Root = Devices.AddRootBridge({});
    Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    Xhci = Devices.AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  }

  // A GPT disk on an AHCI port with partitions of the given GUIDs, numbered from 1.
  DeviceId GptDisk(uint16_t Port, const std::vector<EFI_GUID> &Guids) {
    SataDriveSettings S{.port = Port};
    S.drive.media.block_count = 0x10000;
    S.drive.media.partitions.scheme = PartitionScheme::Gpt;
    uint64_t Start = 0x800;
    for (const EFI_GUID &G : Guids) {
      S.drive.media.partitions.partitions.push_back({.start_lba = Start, .block_count = 0x400, .unique_guid = G});
      Start += 0x400;
    }
    return Devices.AddSataDrive(Ahci, S);
  }
  DeviceId MbrStick(uint8_t Port, uint32_t Signature) {
    UsbStorageSettings S{.port = Port};
    S.media.partitions = {PartitionScheme::Mbr, Signature, {}, {{.start_lba = 0x800, .block_count = 0x1000}}};
    return Devices.AddUsbStorage(Xhci, S);
  }

  // The path of a partition as its handle publishes it (the devices connected for the look).
  Bytes PartitionPath(DeviceId Disk, size_t Index) {
    ConnectAll();
    std::vector<EFI_HANDLE> Handles = Devices.PartitionHandles(Disk);
    EXPECT_LT(Index, Handles.size());
    if (Index >= Handles.size()) return {};
    return TakePath(DevicePathCopy(DevicePathOfHandle(Handles[Index])));
  }
  // The short form of a partition: its Hard Drive node, then the loader.
  Bytes ShortForm(const Bytes &Partition) { return Cat({LastNode(Partition), kLoader, kEnd}); }
  Bytes Full(const Bytes &Partition) { return Cat({WithoutEnd(Partition), kLoader, kEnd}); }

  // ExpandShortFormPath on a pool copy; the result's bytes (empty for null).
  Bytes Expand(const Bytes &Short) {
    EFI_DEVICE_PATH_PROTOCOL *P = PoolPath(Short);
    ExpandShortFormPath(&P);
    return P ? TakePath(P) : Bytes{};
  }
  Bytes ExpandCached(const Bytes &Short) {
    EFI_DEVICE_PATH_PROTOCOL *P = PoolPath(Short);
    ExpandFromCache(&P);
    return P ? TakePath(P) : Bytes{};
  }

  testbed::VariableCounters HddpCounters() { return Fw.Variables().CountersFor(u"HDDP", gHddpVariableGuid); }

  // A fresh boot's devices: nothing connected yet.
  void NewBoot() {
    Devices.Detach();
    Devices.Attach(Fw);
  }

  DeviceId Root = kNoDevice, Ahci = kNoDevice, Xhci = kNoDevice;
  size_t Dispatches = 0;
  std::function<bool()> Dispatched;
};

TEST_F(ShortFormTest, ScanFindsThePartitionAndRemembersIt) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1), PartitionGuid(2)});
  Devices.Attach(Fw);
  const Bytes Second = PartitionPath(Disk, 1);
  NewBoot();

  const Bytes Expanded = Expand(ShortForm(Second));
  EXPECT_EQ(PathText(Expanded), PathText(Full(Second)));
  EXPECT_EQ(PathText(Expanded), std::string("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,") +
                                    "9A570002-1111-4222-8333-444444444402,0xC00,0x400)/" + kLoaderText);
  EXPECT_EQ(Hddp(), Second);
  EXPECT_EQ(Fw.Variables().Find(u"HDDP", gHddpVariableGuid)->attributes, EFI_VARIABLE_NV_BS_RT);
  EXPECT_EQ(Dispatches, 1u);
}

TEST_F(ShortFormTest, CacheHitConnectsOnlyThatPathAndWritesNothing) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  const DeviceId Other = GptDisk(1, {PartitionGuid(2)});
  Devices.Attach(Fw);
  const Bytes Wanted = PartitionPath(Disk, 0);
  const Bytes Else = PartitionPath(Other, 0);
  NewBoot();
  // The wanted partition is the cache's second instance.
  const Bytes Cache = Cat({WithoutEnd(Else), kEndInstance, Wanted});
  PutHddp(Cache);
  const testbed::VariableCounters Before = HddpCounters();

  EXPECT_EQ(PathText(Expand(ShortForm(Wanted))), PathText(Full(Wanted)));
  // A hit leaves the cache as it was: no write at all, and no reordering.
  EXPECT_EQ(Hddp(), Cache);
  EXPECT_EQ(HddpCounters().writes, Before.writes);
  EXPECT_EQ(HddpCounters().deletes, Before.deletes);
  // Only the path of the hit was connected: the other disk has no partition handles.
  EXPECT_EQ(Devices.PartitionHandles(Disk).size(), 1u);
  EXPECT_TRUE(Devices.PartitionHandles(Other).empty());
  EXPECT_EQ(Dispatches, 0u);
}

TEST_F(ShortFormTest, CachedPartitionThatCannotBeConnectedFallsBackToTheScan) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  Devices.Attach(Fw);
  const Bytes Real = PartitionPath(Disk, 0);
  NewBoot();
  // The same partition once seen on another port: its signature matches, its path is gone.
  Bytes Stale = Real;
  Stale[12 + 6 + 4] = 5;  // the HBA port of the SATA node, after PciRoot and Pci
  ASSERT_NE(PathText(Stale).find("Sata(0x5,"), std::string::npos);
  PutHddp(Stale);

  EXPECT_EQ(PathText(Expand(ShortForm(Real))), PathText(Full(Real)));
  EXPECT_EQ(InstanceTexts(Hddp()), (std::vector<std::string>{PathText(Real), PathText(Stale)}));
}

TEST_F(ShortFormTest, AMalformedCacheIsDeletedAndTheScanStillExpands) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  Devices.Attach(Fw);
  const Bytes Real = PartitionPath(Disk, 0);
  const Bytes Node = WithoutEnd(Real);
  struct Case {
    const char *Name;
    Bytes Cache;
    uint32_t Attributes;
  } Cases[] = {
      {"a node of length 0", Cat({Bytes{1, 1, 0, 0}, Real}), EFI_VARIABLE_NV_BS_RT},
      {"a node of length 3", Cat({Bytes{1, 1, 3, 0}, Real}), EFI_VARIABLE_NV_BS_RT},
      {"no End Entire node within the variable", Node, EFI_VARIABLE_NV_BS_RT},
      {"a node that runs past the end", Cat({Node, Bytes{4, 4, 0x40, 0}, Bytes(8, 0x41)}), EFI_VARIABLE_NV_BS_RT},
      {"an End Entire node longer than 4 bytes", Cat({Node, Bytes{0x7F, 0xFF, 8, 0, 0, 0, 0, 0}}),
       EFI_VARIABLE_NV_BS_RT},
      {"an End Instance node longer than 4 bytes", Cat({Node, Bytes{0x7F, 0x01, 8, 0, 0, 0, 0, 0}, Real}),
       EFI_VARIABLE_NV_BS_RT},
      {"two bytes", Bytes{0x7F, 0xFF}, EFI_VARIABLE_NV_BS_RT},
      {"malformed and stored with other attributes", Cat({Bytes{1, 1, 0, 0}, Real}),
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewBoot();
    Fw.Variables().Remove(u"HDDP", gHddpVariableGuid);
    Fw.Variables().Put(u"HDDP", gHddpVariableGuid, C.Attributes, C.Cache);
    // The cheap expansion treats it as no cache and leaves it alone.
    EXPECT_EQ(ExpandCached(ShortForm(Real)), Bytes{});
    EXPECT_EQ(Hddp(), C.Cache);
    const size_t Deletes = HddpCounters().deletes;

    EXPECT_EQ(PathText(Expand(ShortForm(Real))), PathText(Full(Real)));
    EXPECT_EQ(HddpCounters().deletes, Deletes + 1);
    EXPECT_EQ(Hddp(), Real);
  }
}

TEST_F(ShortFormTest, ThirteenPartitionsLeaveTheTwelveFoundLastNewestFirst) {
  std::vector<EFI_GUID> Guids;
  for (uint8_t N = 1; N <= 13; ++N) Guids.push_back(PartitionGuid(N));
  const DeviceId Disk = GptDisk(0, Guids);
  Devices.Attach(Fw);
  std::vector<Bytes> Partitions;
  for (size_t I = 0; I < 13; ++I) Partitions.push_back(PartitionPath(Disk, I));

  for (size_t I = 0; I < 13; ++I) {
    SCOPED_TRACE(I);
    NewBoot();
    EXPECT_EQ(PathText(Expand(ShortForm(Partitions[I]))), PathText(Full(Partitions[I])));
  }
  std::vector<std::string> Expected;
  for (size_t I = 13; I-- > 1;) Expected.push_back(PathText(Partitions[I]));
  EXPECT_EQ(InstanceTexts(Hddp()), Expected);
  EXPECT_EQ(Fw.Variables().Find(u"HDDP", gHddpVariableGuid)->attributes, EFI_VARIABLE_NV_BS_RT);
  // The cut leaves a well-formed path of exactly the twelve instances.
  EXPECT_EQ(DevicePathBytes(AsDevicePath(Hddp())), Hddp().size());
}

// A cached partition whose device appears only when the dispatcher runs: above
// TPL_APPLICATION the cache search may not dispatch, so the scan finds the partition, which
// moves to the front instead of being added twice. At TPL_APPLICATION the same cache hits.
TEST_F(ShortFormTest, APartitionFoundByTheScanMovesToTheFrontOfTheCache) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1), PartitionGuid(2)});
  const DeviceId Stick = MbrStick(2, 0x1234ABCD);
  Devices.Attach(Fw);
  const Bytes First = PartitionPath(Disk, 0);
  const Bytes Second = PartitionPath(Disk, 1);
  const Bytes OnStick = PartitionPath(Stick, 0);
  ASSERT_EQ(PathText(OnStick), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x1000)");
  const Bytes Cache = Cat({WithoutEnd(First), kEndInstance, WithoutEnd(OnStick), kEndInstance, Second});
  Dispatched = [&] { return !Devices.Plugged(Stick) && !EFI_ERROR(Devices.Plug(Stick, true)); };

  for (EFI_TPL Tpl : {TPL_CALLBACK, TPL_APPLICATION}) {
    SCOPED_TRACE(Tpl);
    Devices.Unplug(Stick);
    NewBoot();
    PutHddp(Cache);
    const EFI_TPL Old = Fw.BootServices()->RaiseTPL(Tpl);
    const Bytes Expanded = Expand(ShortForm(OnStick));
    Fw.BootServices()->RestoreTPL(Old);
    EXPECT_EQ(PathText(Expanded), PathText(Full(OnStick)));
    if (Tpl == TPL_CALLBACK) {
      EXPECT_EQ(InstanceTexts(Hddp()),
                (std::vector<std::string>{PathText(OnStick), PathText(First), PathText(Second)}));
    } else {
      EXPECT_EQ(Hddp(), Cache);
    }
  }
}

TEST_F(ShortFormTest, SignaturesThatDecideAMatch) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  // A clone of the disk on port 1: the same GUID, as its second partition.
  const DeviceId Clone = GptDisk(1, {PartitionGuid(9), PartitionGuid(1)});
  const DeviceId Stick = MbrStick(3, 0xCAFE0001);
  Devices.Attach(Fw);
  const Bytes Original = PartitionPath(Disk, 0);
  const Bytes Cloned = PartitionPath(Clone, 1);
  const Bytes OnStick = PartitionPath(Stick, 0);

  // The scan: the first block device in the handle order with the GUID, whatever its number.
  NewBoot();
  EXPECT_EQ(PathText(Expand(ShortForm(Cloned))), PathText(Full(Original)));
  // The cache: its first matching instance.
  NewBoot();
  PutHddp(Cat({WithoutEnd(Cloned), kEndInstance, Original}));
  EXPECT_EQ(PathText(Expand(ShortForm(Original))), PathText(Full(Cloned)));

  // An MBR partition by its disk signature; start and size of the short form do not matter.
  NewBoot();
  Bytes Moved = node::HardDriveMbr(1, 0x1234, 0x99, 0xCAFE0001);
  EXPECT_EQ(PathText(Expand(Cat({Moved, kLoader, kEnd}))), PathText(Full(OnStick)));
  Bytes OtherDisk = node::HardDriveMbr(1, 0x800, 0x1000, 0xCAFE0002);
  NewBoot();
  EXPECT_EQ(Expand(Cat({OtherDisk, kLoader, kEnd})), Bytes{});
}

TEST_F(ShortFormTest, NoSignatureNeverMatchesAfterAFullScan) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  Devices.Attach(Fw);
  Bytes Short = ShortForm(PartitionPath(Disk, 0));
  NewBoot();
  PutHddp(PartitionPath(Disk, 0));
  NewBoot();
  const Bytes Cache = Hddp();
  Short[41] = NO_DISK_SIGNATURE;  // SignatureType
  EXPECT_EQ(Expand(Short), Bytes{});
  // Everything was connected for the scan, and the cache is as it was.
  EXPECT_EQ(Devices.PartitionHandles(Disk).size(), 1u);
  EXPECT_EQ(Dispatches, 1u);
  EXPECT_EQ(Hddp(), Cache);
}

TEST_F(ShortFormTest, FromCacheOnlyNeitherConnectsNorWrites) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1), PartitionGuid(2)});
  Devices.Attach(Fw);
  const Bytes First = PartitionPath(Disk, 0);
  const Bytes Second = PartitionPath(Disk, 1);
  NewBoot();
  EXPECT_EQ(ExpandCached(ShortForm(First)), Bytes{});  // no cache
  PutHddp(Cat({WithoutEnd(Second), kEndInstance, First}));
  const testbed::VariableCounters Before = HddpCounters();
  EXPECT_EQ(PathText(ExpandCached(ShortForm(First))), PathText(Full(First)));
  EXPECT_EQ(ExpandCached(Cat({node::HardDriveGpt(3, 0x800, 1, PartitionGuid(3)), kLoader, kEnd})), Bytes{});
  EXPECT_TRUE(Devices.PartitionHandles(Disk).empty());
  EXPECT_EQ(Dispatches, 0u);
  EXPECT_EQ(HddpCounters().writes, Before.writes);
  EXPECT_EQ(HddpCounters().deletes, Before.deletes);
}

TEST_F(ShortFormTest, ExpandIfShortFormTakesOnlyShortForms) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1)});
  Devices.Attach(Fw);
  const Bytes Partition = PartitionPath(Disk, 0);
  NewBoot();
  EXPECT_EQ(ExpandIfShortForm(nullptr), nullptr);
  const Bytes FullPath = Full(Partition);
  EXPECT_EQ(ExpandIfShortForm(AsDevicePath(FullPath)), nullptr);
  EXPECT_EQ(Dispatches, 0u);
  const Bytes Short = ShortForm(Partition);
  const Bytes Kept = Short;
  EXPECT_EQ(PathText(TakePath(ExpandIfShortForm(AsDevicePath(Short)))), PathText(FullPath));
  EXPECT_EQ(Short, Kept);
}

// Every pool allocation of an expansion failed in turn: nothing leaks, the result is the
// partition or nothing, and the cache is either as it was (a hit, or a cache that could not be
// read) or holds the partition found by the scan first; no instance is ever lost.
TEST_F(ShortFormTest, AllocationFailuresLoseNothing) {
  const DeviceId Disk = GptDisk(0, {PartitionGuid(1), PartitionGuid(2)});
  Devices.Attach(Fw);
  const Bytes First = PartitionPath(Disk, 0);
  const Bytes Second = PartitionPath(Disk, 1);
  for (size_t N = 1;; ++N) {
    SCOPED_TRACE(N);
    NewBoot();
    // The first instance cannot connect here (port 4 has no drive); the second is a hit, unless
    // a failure ends the cache search and the scan finds it.
    Bytes Gone = First;
    Gone[12 + 6 + 4] = 4;
    const Bytes Stored = Cat({WithoutEnd(Gone), kEndInstance, Second});
    PutHddp(Stored);
    EFI_DEVICE_PATH_PROTOCOL *P = PoolPath(ShortForm(Second));
    const size_t Live = Fw.Memory().Stats().live_allocations;
    const size_t FailedBefore = Fw.Memory().Stats().failed_allocations;
    Fw.Memory().FailNthAllocation(N);
    ExpandShortFormPath(&P);
    Fw.Memory().FailNthAllocation(0);
    const bool Failed = Fw.Memory().Stats().failed_allocations != FailedBefore;
    const Bytes Result = P ? TakePath(P) : Bytes{};
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live - 1);  // the short path was released
    if (!Result.empty()) EXPECT_EQ(PathText(Result), PathText(Full(Second)));
    const Bytes Now = Hddp();
    const Bytes Rewritten = Cat({WithoutEnd(Second), kEndInstance, Gone});
    EXPECT_TRUE(Now == Stored || Now == Rewritten) << PathText(Now);
    if (!Failed) {
      EXPECT_EQ(Now, Stored);
      EXPECT_FALSE(Result.empty());
      break;
    }
  }
}

}  // namespace
}  // namespace candidates_test
