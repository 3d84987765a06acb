// The path routines behind the expansion: partition signatures, cutting a path at its
// partition, instances of multi-instance paths, and connecting the controllers of a path.
#include <functional>

#include "boot-order/options/short_form_expansion.h"
#include "boot-order/options/device_connect.h"
#include "boot-order/options/path_instances.h"
#include "tests/boot-order/candidates_fixture.h"

namespace candidates_test {
namespace {

using options_test::File;
using options_test::Pci;
using options_test::PciRoot;
using options_test::Sata;
using options_test::Usb;

// A Hard Drive node with every field given.
Bytes Hd(uint32_t Number, const Bytes &Signature16, uint8_t MbrType, uint8_t SignatureType, uint64_t Start = 0x800,
         uint64_t Size = 0x1000) {
  Bytes Signature = Signature16;
  // Shorter signatures are filled up with zeros, so an empty one gives 16 zero bytes and the node
  // keeps its full length.
  Signature.resize(16, 0);
  // The fields add up to 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes, 42 with the node header.
  return Node(4, 1, Cat({Le32(Number), Le64(Start), Le64(Size), Signature, {MbrType, SignatureType}}));
}
// Two of these GUIDs differ in the last byte only, so a comparison that stops early would take
// them for equal.
Bytes Guid(uint8_t Last) { return {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, Last}; }
// The 32-bit disk signature comes first; Noise fills the 12 bytes behind it, which an MBR
// comparison has to ignore.
Bytes MbrSignature(uint32_t Value, uint8_t Noise = 0) { return Cat({Le32(Value), Bytes(12, Noise)}); }

// A match needs a short path that starts with a Hard Drive node and the candidate's first such
// node, with equal MBRType and SignatureType. After that, type 2 compares all 16 signature bytes
// and type 1 only the first 4. Types 0 and 3 do not match even when the bytes are identical.
TEST(PartitionSignatureTest, SignatureTypeAndBytesDecide) {
  const Bytes Disk = Cat({PciRoot(), Pci(0x1F, 2), Sata(0)});
  struct Case {
    const char *Name;
    Bytes Candidate;
    Bytes Short;
    bool Matches;
  } Cases[] = {
      {"GPT: the same partition GUID", Cat({Disk, Hd(1, Guid(1), 2, 2), kEnd}),
       DevicePath({Hd(1, Guid(1), 2, 2), File("a")}), true},
      {"GPT: number, start and size do not count", Cat({Disk, Hd(3, Guid(1), 2, 2, 1, 2), kEnd}),
       DevicePath({Hd(1, Guid(1), 2, 2, 9, 9)}), true},
      {"GPT: another GUID", Cat({Disk, Hd(1, Guid(1), 2, 2), kEnd}), DevicePath({Hd(1, Guid(2), 2, 2)}), false},
      {"MBR: the disk signature, the 12 bytes after it do not count",
       Cat({Disk, Hd(1, MbrSignature(0xCAFE, 1), 1, 1), kEnd}), DevicePath({Hd(2, MbrSignature(0xCAFE, 7), 1, 1)}),
       true},
      {"MBR: another disk signature", Cat({Disk, Hd(1, MbrSignature(0xCAFE), 1, 1), kEnd}),
       DevicePath({Hd(1, MbrSignature(0xCAFF), 1, 1)}), false},
      {"MBRType differs", Cat({Disk, Hd(1, Guid(1), 1, 2), kEnd}), DevicePath({Hd(1, Guid(1), 2, 2)}), false},
      {"SignatureType differs", Cat({Disk, Hd(1, Guid(1), 2, 1), kEnd}), DevicePath({Hd(1, Guid(1), 2, 2)}), false},
      {"no signature on both sides", Cat({Disk, Hd(1, {}, 1, 0), kEnd}), DevicePath({Hd(1, {}, 1, 0)}), false},
      {"an unknown SignatureType", Cat({Disk, Hd(1, Guid(1), 2, 3), kEnd}), DevicePath({Hd(1, Guid(1), 2, 3)}), false},
      {"the candidate's first Hard Drive node counts", Cat({Disk, Hd(1, Guid(2), 2, 2), Hd(1, Guid(1), 2, 2), kEnd}),
       DevicePath({Hd(1, Guid(1), 2, 2)}), false},
      {"a Hard Drive node beyond an End Instance node is walked to",
       Cat({Disk, kEndInstance, Disk, Hd(1, Guid(1), 2, 2), kEnd}), DevicePath({Hd(1, Guid(1), 2, 2)}), true},
      {"a candidate without a Hard Drive node", Cat({Disk, kEnd}), DevicePath({Hd(1, Guid(1), 2, 2)}), false},
      {"a short path that does not start with a Hard Drive node", Cat({Disk, Hd(1, Guid(1), 2, 2), kEnd}),
       Cat({Disk, Hd(1, Guid(1), 2, 2), kEnd}), false},
      {"a Hard Drive node too short for its signature fields", Cat({Disk, Node(4, 1, Bytes(30, 0)), kEnd}),
       DevicePath({Hd(1, {}, 0, 0)}), false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(PartitionSignatureMatches(AsDevicePath(C.Candidate), AsDevicePath(C.Short)), C.Matches);
  }
  const Bytes Any = DevicePath({Hd(1, Guid(1), 2, 2)});
  EXPECT_FALSE(PartitionSignatureMatches(nullptr, AsDevicePath(Any)));
  EXPECT_FALSE(PartitionSignatureMatches(AsDevicePath(Any), nullptr));
}

// The cut is made in place: the first Hard Drive node's 4-byte header is overwritten with an end
// node and nothing else changes, so the buffer keeps its size and its owner. With two such nodes
// the first one counts, and a path without any is left as it is.
TEST(TruncateAtPartitionTest, TheFirstHardDriveNodeBecomesTheEnd) {
  const Bytes Disk = Cat({PciRoot(), Pci(0x1F, 2), Sata(0)});
  Bytes P = Cat({Disk, Hd(1, Guid(1), 2, 2), File("boot.efi"), kEnd});
  const Bytes Before = P;
  TruncateAtPartition((EFI_DEVICE_PATH_PROTOCOL *)P.data());
  EXPECT_EQ(DevicePathBytes(AsDevicePath(P)), Disk.size() + 4);
  EXPECT_EQ(Bytes(P.begin(), P.begin() + Disk.size() + 4), Cat({Disk, kEnd}));
  // What followed stays in the buffer, no longer part of the path.
  EXPECT_EQ(Bytes(P.begin() + Disk.size() + 4, P.end()), Bytes(Before.begin() + Disk.size() + 4, Before.end()));

  Bytes Two = Cat({Disk, Hd(1, Guid(1), 2, 2), Hd(2, Guid(2), 2, 2), kEnd});
  TruncateAtPartition((EFI_DEVICE_PATH_PROTOCOL *)Two.data());
  EXPECT_EQ(DevicePathBytes(AsDevicePath(Two)), Disk.size() + 4);

  Bytes NoPartition = Cat({Disk, File("x"), kEnd});
  const Bytes Kept = NoPartition;
  TruncateAtPartition((EFI_DEVICE_PATH_PROTOCOL *)NoPartition.data());
  EXPECT_EQ(NoPartition, Kept);
  // Null has to be accepted without effect, so callers may pass on a path they failed to obtain.
  TruncateAtPartition(nullptr);
}

class InstancesTest : public options_test::OptionsFixture {};

// An instance is compared with the path over the shorter of the two, end nodes left out. Path C +
// Usb(5) therefore removes instance C, and PciRoot + Pci(1, 0) removes A. By the same rule a path
// or instance of no nodes agrees with everything.
TEST_F(InstancesTest, RemoveInstancesLeavesOutThoseThatAgreeOverTheShorter) {
  const Bytes A = Cat({PciRoot(), Pci(1, 0), Sata(0)});
  const Bytes B = Cat({PciRoot(), Pci(2, 0), Usb(1)});
  const Bytes C = Cat({PciRoot(), Pci(3, 0)});
  const Bytes Multi = Cat({A, kEndInstance, B, kEndInstance, C, kEnd});
  struct Case {
    const char *Name;
    Bytes MultiPath;
    Bytes Path;
    std::vector<std::string> Remaining;  // empty: null
  } Cases[] = {
      {"an equal instance goes", Multi, Cat({B, kEnd}), {PathText(Cat({A, kEnd})), PathText(Cat({C, kEnd}))}},
      {"an instance that is a prefix of the path goes",
       Multi,
       Cat({C, Usb(5), kEnd}),
       {PathText(Cat({A, kEnd})), PathText(Cat({B, kEnd}))}},
      {"an instance the path is a prefix of goes",
       Multi,
       Cat({PciRoot(), Pci(1, 0), kEnd}),
       {PathText(Cat({B, kEnd})), PathText(Cat({C, kEnd}))}},
      {"an empty path agrees with every instance", Multi, kEnd, {}},
      {"an instance of no nodes goes", Cat({A, kEndInstance, kEnd}), Cat({B, kEnd}), {PathText(Cat({A, kEnd}))}},
      {"nothing agrees: all stay",
       Multi,
       Cat({PciRoot(), Pci(4, 0), kEnd}),
       {PathText(Cat({A, kEnd})), PathText(Cat({B, kEnd})), PathText(Cat({C, kEnd}))}},
      {"the only instance goes: null", Cat({A, kEnd}), Cat({A, kEnd}), {}},
      {"duplicates go together",
       Cat({A, kEndInstance, A, kEndInstance, B, kEnd}),
       Cat({A, kEnd}),
       {PathText(Cat({B, kEnd}))}},
  };
  for (const Case &Cs : Cases) {
    SCOPED_TRACE(Cs.Name);
    EFI_DEVICE_PATH_PROTOCOL *Result = RemoveInstances(AsDevicePath(Cs.MultiPath), AsDevicePath(Cs.Path));
    if (Cs.Remaining.empty()) {
      EXPECT_EQ(Result, nullptr);
      // Result is null when the check above holds; if it does not, this keeps the failing case
      // from leaking its path.
      PoolFree(Result);
      continue;
    }
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(InstanceTexts(TakePath(Result)), Cs.Remaining);
  }
  // A null path keeps every instance, in a copy; a null multi-instance path gives null.
  EXPECT_EQ(InstanceTexts(TakePath(RemoveInstances(AsDevicePath(Multi), nullptr))).size(), 3u);
  EXPECT_EQ(RemoveInstances(nullptr, AsDevicePath(Multi)), nullptr);
  // The node's length is 0, less than its own 4-byte header, so a walk that trusted it would not
  // move forward.
  const Bytes Malformed = Cat({Bytes{1, 1, 0, 0}, kEnd});
  EXPECT_EQ(RemoveInstances(AsDevicePath(Malformed), AsDevicePath(Multi)), nullptr);
  Bytes Stale = Multi;
  // Out starts as a valid pointer so that a null afterwards can only have been set by the call.
  EFI_DEVICE_PATH_PROTOCOL *Out = (EFI_DEVICE_PATH_PROTOCOL *)Stale.data();  // set null on failure
  EXPECT_EQ(RemoveInstancesInto(AsDevicePath(Malformed), AsDevicePath(Multi), &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out, nullptr);
  // Success with a null result means that no instance is left. RemoveInstances returns null for
  // this and for a failure alike; the status of RemoveInstancesInto tells them apart.
  EXPECT_EQ(RemoveInstancesInto(AsDevicePath(Cat({A, kEnd})), AsDevicePath(Cat({A, kEnd})), &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, nullptr);
}

TEST_F(InstancesTest, RemoveInstancesOutOfMemoryIsNotNoneRemaining) {
  const Bytes A = Cat({PciRoot(), Pci(1, 0), Sata(0)});
  const Bytes B = Cat({PciRoot(), Pci(2, 0), Usb(1)});
  const Bytes Multi = Cat({A, kEndInstance, B, kEndInstance, A, kEnd});
  // Lets a different allocation fail in each round. The call either succeeds with exactly B left
  // or reports the lack of memory with a null path; a shortened list must not pass as a result.
  for (size_t N = 1; N <= 8; ++N) {
    SCOPED_TRACE(N);
    Fw.Memory().FailNthAllocation(N);
    EFI_DEVICE_PATH_PROTOCOL *Out = nullptr;
    const EFI_STATUS Status = RemoveInstancesInto(AsDevicePath(Multi), AsDevicePath(Cat({A, kEnd})), &Out);
    Fw.Memory().FailNthAllocation(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(InstanceTexts(TakePath(Out)), std::vector<std::string>{PathText(Cat({B, kEnd}))});
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Out, nullptr);
    }
  }
}

// Stricter than RemoveInstances: the instance and the path must have the same length and content,
// so a prefix in either direction does not count.
TEST_F(InstancesTest, HasInstanceComparesWholeInstances) {
  const Bytes A = Cat({PciRoot(), Pci(1, 0), Sata(0)});
  const Bytes B = Cat({PciRoot(), Pci(2, 0), Usb(1)});
  const Bytes Multi = Cat({A, kEndInstance, B, kEnd});
  struct Case {
    const char *Name;
    Bytes P;
    bool Has;
  } Cases[] = {
      {"the first instance", Cat({A, kEnd}), true},
      {"the last instance", Cat({B, kEnd}), true},
      {"a longer path that starts with an instance", Cat({A, File("x"), kEnd}), false},
      {"a prefix of an instance", Cat({PciRoot(), Pci(1, 0), kEnd}), false},
      {"another path", Cat({PciRoot(), kEnd}), false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(HasInstance(AsDevicePath(Multi), AsDevicePath(C.P)), C.Has);
  }
  EXPECT_FALSE(HasInstance(nullptr, AsDevicePath(Multi)));
  EXPECT_FALSE(HasInstance(AsDevicePath(Multi), nullptr));
}

// ---- connecting ----

class ConnectTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    // Stands in for the DXE dispatcher and counts its calls. It reports success only if the test
    // has set Dispatched and that returns true, which means that something new was dispatched.
    Fw.dispatch = [this] {
      ++Dispatches;
      return Dispatched && Dispatched() ? EFI_SUCCESS : EFI_NOT_FOUND;
    };
    Root = Devices.AddRootBridge({});
    Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    SataDriveSettings S;
    S.drive.media.partitions.scheme = PartitionScheme::Gpt;
    S.drive.media.partitions.partitions = {{.start_lba = 0x800, .block_count = 0x1000}};
    Disk = Devices.AddSataDrive(Ahci, S);
    Dvd = Devices.AddSataDrive(Ahci, {.port = 1, .drive = {.atapi = true}});
  }
  // Returns the previous level, which the caller has to hand to RestoreTPL.
  EFI_TPL At(EFI_TPL Tpl) { return Fw.BootServices()->RaiseTPL(Tpl); }

  DeviceId Root = kNoDevice, Ahci = kNoDevice, Disk = kNoDevice, Dvd = kNoDevice;
  size_t Dispatches = 0;
  std::function<bool()> Dispatched;
};

TEST_F(ConnectTest, ConnectsLevelByLevelAlongThePathOnly) {
  // The first attachment serves only to learn the partition's path. The path is copied before
  // Detach, and the second attachment leaves the devices unconnected.
  Devices.Attach(Fw, {.connect_all = true});
  const Bytes Partition = TakePath(DevicePathCopy(DevicePathOfHandle(Devices.PartitionHandles(Disk).at(0))));
  Devices.Detach();
  Devices.Attach(Fw);
  // The starting point of the test: the disk has no handle yet, so the connect has to work its way
  // through the controller and the disk down to the partition.
  ASSERT_EQ(Devices.Handle(Disk), nullptr);

  EXPECT_EQ(ConnectDevicePath(AsDevicePath(Partition)), EFI_SUCCESS);
  ASSERT_EQ(Devices.PartitionHandles(Disk).size(), 1u);
  EXPECT_EQ(PathText(DevicePathOfHandle(Devices.PartitionHandles(Disk)[0])), PathText(Partition));
  // The drive on the other port is not on the path.
  EXPECT_EQ(Devices.Handle(Dvd), nullptr);
  // Each connect brought the path one level further, so there was no reason to run the dispatcher.
  EXPECT_EQ(Dispatches, 0u);
  // Connecting again finds the whole path at once.
  EXPECT_EQ(ConnectDevicePath(AsDevicePath(Partition)), EFI_SUCCESS);
}

TEST_F(ConnectTest, NoProgressRunsTheDispatcherOnlyAtApplicationLevel) {
  Devices.Attach(Fw);
  // The AHCI controller is there but port 5 is empty, so the last node of the path stays
  // unresolved whatever gets connected.
  const Bytes Missing = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(5)});
  struct Case {
    EFI_TPL Tpl;
    size_t Dispatches;
  } Cases[] = {{TPL_APPLICATION, 1}, {TPL_CALLBACK, 0}, {TPL_NOTIFY, 0}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Tpl);
    Dispatches = 0;
    const EFI_TPL Old = At(C.Tpl);
    EXPECT_EQ(ConnectDevicePath(AsDevicePath(Missing)), EFI_NOT_FOUND);
    Fw.BootServices()->RestoreTPL(Old);
    EXPECT_EQ(Dispatches, C.Dispatches);
    // Whatever ConnectDevicePath does with the task level, it must be balanced when the call
    // returns.
    EXPECT_EQ(Fw.Events().CurrentTpl(), TPL_APPLICATION);
  }
  // A path nothing leads to at all: LocateDevicePath's own error.
  const Bytes Foreign = DevicePath({options_test::Bbs(1)});
  EXPECT_EQ(ConnectDevicePath(AsDevicePath(Foreign)), EFI_NOT_FOUND);
  EXPECT_EQ(ConnectDevicePath(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConnectTest, ADispatchThatBringsTheDeviceCompletesThePath) {
  // Unplugged before attaching, so connecting alone cannot find the drive on port 1.
  Devices.Unplug(Dvd);
  Devices.Attach(Fw);
  // Plugs the drive in on the first call and answers true; a further call would find it plugged
  // and answer false. The true answer is what makes the connect try the path once more.
  Dispatched = [&] { return !Devices.Plugged(Dvd) && !EFI_ERROR(Devices.Plug(Dvd, true)); };
  const Bytes DvdPath = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(1)});
  EXPECT_EQ(ConnectDevicePath(AsDevicePath(DvdPath)), EFI_SUCCESS);
  EXPECT_EQ(Dispatches, 1u);
  EXPECT_NE(Devices.Handle(Dvd), nullptr);
}

TEST_F(ConnectTest, ConnectAllConnectsEverythingThenDispatches) {
  Devices.Attach(Fw);
  // The status is the dispatcher's and does not describe the connecting, which worked as the
  // handles checked below show. Nothing has been set in Dispatched yet, hence EFI_NOT_FOUND.
  EXPECT_EQ(ConnectAllAndDispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Dispatches, 1u);
  EXPECT_NE(Devices.Handle(Dvd), nullptr);
  EXPECT_EQ(Devices.PartitionHandles(Disk).size(), 1u);
  Dispatched = [] { return true; };
  EXPECT_EQ(ConnectAllAndDispatch(), EFI_SUCCESS);

  // Without the DXE services there is no dispatcher to call: the status is EFI_NOT_FOUND again and
  // the count stays at 2.
  gStartUp.DxeServices = nullptr;
  EXPECT_EQ(ConnectAllAndDispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Dispatches, 2u);
}

}  // namespace
}  // namespace candidates_test
