/*
 * Runs the routines that check, measure, copy, join, split and look up device paths on paths
 * spelled out as bytes, and compares the results with bytes and sizes worked out by hand. Many
 * inputs sit in a heap block of exactly their size, so a read past the end shows up in a sanitizer
 * build. Results that are new paths live in the simulated pool and are freed by the test; the
 * fixture then compares the number of live allocations with the one at the start, which also
 * catches a leak on a failure path.
 */
#include "support/device_path.h"

#include <gtest/gtest.h>

#include "tests/support/device_path_fixture.h"

namespace {

using namespace dp_test;

const Bytes kPci = Node(0x01, 0x01, {0x02, 0x1F});               // 6 bytes
const Bytes kAcpi = Node(0x02, 0x01, Cat({Le32(0x0A0341D0), Le32(0)}));  // 12 bytes
const Bytes kUsb = Node(0x03, 0x05, {0x01, 0x00});               // 6 bytes

class DevicePathOps : public DevicePathFixture {};

// ---- DevicePathCheck ----

TEST_F(DevicePathOps, CheckLimits) {
  const Bytes EndOnly = kEnd;
  const Bytes PciPath = DevicePath({kPci});  // 10 bytes
  struct Case {
    const char *What;
    const Bytes &Data;
    // In bytes; 0 stands for no limit, and a limit above the path's size is fine because the walk
    // ends at the end node.
    UINTN Limit;
    bool Valid;
  } Cases[] = {
      {"end only, no limit", EndOnly, 0, true},
      {"end only, limit 4", EndOnly, 4, true},
      {"end only, limit 3", EndOnly, 3, false},
      {"end only, limit 1", EndOnly, 1, false},
      {"pci, no limit", PciPath, 0, true},
      {"pci, limit 4", PciPath, 4, false},
      {"pci, limit 9", PciPath, 9, false},
      {"pci, limit exactly its size", PciPath, 10, true},
      {"pci, limit above its size", PciPath, 64, true},
  };
  for (const Case &C : Cases) {
    ExactBuffer Buffer(C.Data);
    EXPECT_EQ(DevicePathCheck(Buffer.Path(), C.Limit), C.Valid ? TRUE : FALSE) << C.What;
  }
}

// A node's length counts its own 4-byte header, so anything below 4 is invalid, and a length of 0
// would keep a walk on the same node for good. The end-entire node must be exactly 4 bytes: both 3
// and 8 are refused.
TEST_F(DevicePathOps, CheckRejectsMalformedNodes) {
  struct Case {
    const char *What;
    Bytes Data;
  } Cases[] = {
      {"node of length 3", Cat({RawNode(0x01, 0x01, 3, {0x00, 0x00, 0x00}), kEnd})},
      {"node of length 0", Cat({RawNode(0x01, 0x01, 0, {0x00, 0x00}), kEnd})},
      {"end-entire of length 8", RawNode(0x7F, 0xFF, 8, {0, 0, 0, 0})},
      {"end-entire of length 3", RawNode(0x7F, 0xFF, 3, {0})},
      {"end-instance of length 2", Cat({RawNode(0x7F, 0x01, 2, {}), kEnd})},
  };
  for (const Case &C : Cases) {
    ExactBuffer Buffer(C.Data);
    // With no limit to stop it, the check has to refuse on the length field itself.
    EXPECT_FALSE(DevicePathCheck(Buffer.Path(), 0)) << C.What;
    EXPECT_FALSE(DevicePathCheck(Buffer.Path(), Buffer.Size())) << C.What;
  }
  EXPECT_FALSE(DevicePathCheck(nullptr, 0));
}

// A length that runs past the buffer fails before anything beyond it is read.
TEST_F(DevicePathOps, CheckStaysInsideTheLimit) {
  // Sizes in order: a node claiming 256 bytes in a buffer of 10; two whole nodes that use up all
  // 12 bytes; a node claiming 10 bytes that swallows the 4-byte end node behind its real 6; and 2
  // bytes left where a 4-byte header is due.
  struct Case {
    const char *What;
    Bytes Data;
  } Cases[] = {
      {"node longer than the buffer", RawNode(0x01, 0x01, 0x100, {0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00})},
      {"no end node inside the buffer", Cat({kPci, kPci})},
      {"last node's length reaches the buffer end", Cat({RawNode(0x01, 0x01, 10, {0, 0}), kEnd})},
      {"header of the next node cut short", Cat({kPci, Bytes{0x7F, 0xFF}})},
  };
  for (const Case &C : Cases) {
    ExactBuffer Buffer(C.Data);
    EXPECT_FALSE(DevicePathCheck(Buffer.Path(), Buffer.Size())) << C.What;
  }
}

TEST_F(DevicePathOps, CheckAcceptsManyNodesAndInstances) {
  Bytes Long;
  for (int Index = 0; Index < 2000; Index++) Long = Cat({Long, kPci});
  Long = Cat({Long, kEndInstance, kUsb, kEnd});
  ExactBuffer Buffer(Long);
  EXPECT_TRUE(DevicePathCheck(Buffer.Path(), Buffer.Size()));
  // The path has 2000 x 6 + 4 + 6 + 4 = 12014 bytes, and a limit of 12013 cuts the last byte off
  // the closing end node.
  EXPECT_FALSE(DevicePathCheck(Buffer.Path(), Buffer.Size() - 1));
}

// ---- DevicePathBytes ----

TEST_F(DevicePathOps, BytesCountsTheEndNode) {
  struct Case {
    const char *What;
    Bytes Data;
    // End node included, so 4 is the smallest size of a valid path and 0 is free to mean null or
    // malformed. Three nodes give 12 + 6 + 6 + 4 = 28; two instances give 12 + 4 + 6 + 4 = 26.
    UINTN Size;
  } Cases[] = {
      {"end only", kEnd, 4},
      {"one node", DevicePath({kPci}), 10},
      {"three nodes", DevicePath({kAcpi, kPci, kUsb}), 28},
      {"two instances", Cat({kAcpi, kEndInstance, kPci, kEnd}), 26},
      {"bytes after the end node are not counted", Cat({kPci, kEnd, kUsb}), 10},
      {"malformed node", Cat({RawNode(0x01, 0x01, 2, {}), kEnd}), 0},
      {"malformed end", RawNode(0x7F, 0xFF, 6, {0, 0}), 0},
  };
  for (const Case &C : Cases) {
    ExactBuffer Buffer(C.Data);
    EXPECT_EQ(DevicePathBytes(Buffer.Path()), C.Size) << C.What;
  }
  EXPECT_EQ(DevicePathBytes(nullptr), 0u);
}

// ---- DevicePathCopy ----

TEST_F(DevicePathOps, CopyIsNewPoolMemoryWithTheSameBytes) {
  // The USB node behind the end node must not be copied: 12 + 6 + 4 = 22 bytes are left.
  const Bytes Original = Cat({kAcpi, kPci, kEnd, kUsb});
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathCopy(AsDevicePath(Original));
  ASSERT_NE(Copy, nullptr);
  EXPECT_TRUE(Fw.Memory().IsLive(Copy));
  EXPECT_EQ(Fw.Memory().SizeOf(Copy), 22u);
  EXPECT_EQ(BytesOf(Copy, 22), DevicePath({kAcpi, kPci}));
  PoolFree(Copy);
}

TEST_F(DevicePathOps, CopyFailures) {
  EXPECT_EQ(DevicePathCopy(nullptr), nullptr);
  const Bytes Malformed = Cat({RawNode(0x01, 0x01, 1, {}), kEnd});
  EXPECT_EQ(DevicePathCopy(AsDevicePath(Malformed)), nullptr);
  const Bytes Good = DevicePath({kPci});
  // Makes the next pool allocation fail. It is armed after the other calls so that it hits this
  // copy.
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(DevicePathCopy(AsDevicePath(Good)), nullptr);
}

// ---- DevicePathJoin ----

TEST_F(DevicePathOps, JoinOfTwoNullPathsIsTheEmptyPath) {
  EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathJoin(nullptr, nullptr);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Fw.Memory().SizeOf(Joined), 4u);
  EXPECT_EQ(BytesOf(Joined, 4), kEnd);
  PoolFree(Joined);
}

// Null and an end-only path count the same on either side. The second path is laid over the first
// one's end node, so the sizes add up less 4: 22 + 10 - 4 = 28.
TEST_F(DevicePathOps, JoinPlacesSecondOverFirstsEnd) {
  const Bytes First = DevicePath({kAcpi, kPci});
  const Bytes Second = DevicePath({kUsb});
  const Bytes EndOnly = kEnd;
  struct Case {
    const char *What;
    const Bytes *A;
    const Bytes *B;
    Bytes Expected;
  } Cases[] = {
      {"both", &First, &Second, DevicePath({kAcpi, kPci, kUsb})},
      {"first null", nullptr, &Second, DevicePath({kUsb})},
      {"second null", &First, nullptr, DevicePath({kAcpi, kPci})},
      {"first empty", &EndOnly, &Second, DevicePath({kUsb})},
      {"second empty", &First, &EndOnly, DevicePath({kAcpi, kPci})},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Joined =
        DevicePathJoin(C.A ? AsDevicePath(*C.A) : nullptr, C.B ? AsDevicePath(*C.B) : nullptr);
    ASSERT_NE(Joined, nullptr) << C.What;
    EXPECT_EQ(Fw.Memory().SizeOf(Joined), C.Expected.size()) << C.What;
    EXPECT_EQ(BytesOf(Joined, C.Expected.size()), C.Expected) << C.What;
    PoolFree(Joined);
  }
}

TEST_F(DevicePathOps, JoinFailures) {
  const Bytes Good = DevicePath({kPci});
  const Bytes Malformed = Cat({RawNode(0x01, 0x01, 0, {}), kEnd});
  // One malformed side is enough to fail, even when the other is null and there is nothing to join
  // it to.
  EXPECT_EQ(DevicePathJoin(AsDevicePath(Good), AsDevicePath(Malformed)), nullptr);
  EXPECT_EQ(DevicePathJoin(AsDevicePath(Malformed), AsDevicePath(Good)), nullptr);
  EXPECT_EQ(DevicePathJoin(nullptr, AsDevicePath(Malformed)), nullptr);
  EXPECT_EQ(DevicePathJoin(AsDevicePath(Malformed), nullptr), nullptr);
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(DevicePathJoin(AsDevicePath(Good), AsDevicePath(Good)), nullptr);
}

// ---- DevicePathAddInstance ----

TEST_F(DevicePathOps, AddInstanceTurnsTheEndIntoAnInstanceEnd) {
  const Bytes First = DevicePath({kAcpi, kPci});
  const Bytes Second = DevicePath({kUsb});
  EFI_DEVICE_PATH_PROTOCOL *Both = DevicePathAddInstance(AsDevicePath(First), AsDevicePath(Second));
  ASSERT_NE(Both, nullptr);
  // Unlike a join, nothing is saved here: the first end node stays as an end-instance node of the
  // same 4 bytes, so 22 + 10 = 32.
  const Bytes Expected = Cat({kAcpi, kPci, kEndInstance, kUsb, kEnd});
  EXPECT_EQ(Fw.Memory().SizeOf(Both), Expected.size());
  EXPECT_EQ(BytesOf(Both, Expected.size()), Expected);

  // A third instance goes after the second.
  EFI_DEVICE_PATH_PROTOCOL *Three = DevicePathAddInstance(Both, AsDevicePath(Second));
  ASSERT_NE(Three, nullptr);
  const Bytes ExpectedThree = Cat({kAcpi, kPci, kEndInstance, kUsb, kEndInstance, kUsb, kEnd});
  EXPECT_EQ(BytesOf(Three, ExpectedThree.size()), ExpectedThree);
  PoolFree(Three);
  // Adding to Both did not consume it; the old path and the new one are freed separately.
  PoolFree(Both);
}

TEST_F(DevicePathOps, AddInstanceToNothing) {
  const Bytes Instance = DevicePath({kUsb});
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathAddInstance(nullptr, AsDevicePath(Instance));
  ASSERT_NE(Copy, nullptr);
  // The result is a copy even with nothing to add to, so the caller can free it like any other
  // result.
  EXPECT_NE((const void *)Copy, (const void *)Instance.data());
  EXPECT_EQ(BytesOf(Copy, Instance.size()), Instance);
  PoolFree(Copy);
}

TEST_F(DevicePathOps, AddInstanceFailures) {
  const Bytes Good = DevicePath({kPci});
  const Bytes Malformed = Cat({RawNode(0x01, 0x01, 2, {}), kEnd});
  // A null instance is an error here, while a join takes null for the empty path.
  EXPECT_EQ(DevicePathAddInstance(AsDevicePath(Good), nullptr), nullptr);
  EXPECT_EQ(DevicePathAddInstance(nullptr, nullptr), nullptr);
  EXPECT_EQ(DevicePathAddInstance(AsDevicePath(Good), AsDevicePath(Malformed)), nullptr);
  EXPECT_EQ(DevicePathAddInstance(AsDevicePath(Malformed), AsDevicePath(Good)), nullptr);
  EXPECT_EQ(DevicePathAddInstance(nullptr, AsDevicePath(Malformed)), nullptr);
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(DevicePathAddInstance(AsDevicePath(Good), AsDevicePath(Good)), nullptr);
}

// ---- DevicePathTakeInstance ----

TEST_F(DevicePathOps, TakeInstanceWalksEachInstanceOnce) {
  // The first instance takes bytes 0 to 21 with its end-instance node, the second 22 to 31, and
  // the closing end node stands at 32. The cursor must stop at exactly 22 and 32.
  const Bytes Multi = Cat({kAcpi, kPci, kEndInstance, kUsb, kEndInstance, kEnd});
  ExactBuffer Buffer(Multi);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Buffer.Path();
  const uint8_t *Base = (const uint8_t *)Buffer.Path();
  // A value no call here produces, so that a size left unwritten is noticed.
  UINTN Size = 99;

  EFI_DEVICE_PATH_PROTOCOL *First = DevicePathTakeInstance(&Cursor, &Size);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Size, 22u);
  EXPECT_EQ(Fw.Memory().SizeOf(First), 22u);
  EXPECT_EQ(BytesOf(First, 22), DevicePath({kAcpi, kPci}));
  EXPECT_EQ((const uint8_t *)Cursor, Base + 22);

  EFI_DEVICE_PATH_PROTOCOL *Second = DevicePathTakeInstance(&Cursor, &Size);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(BytesOf(Second, 10), DevicePath({kUsb}));
  EXPECT_EQ((const uint8_t *)Cursor, Base + 32);

  // The instance after the last end-instance node is empty.
  EFI_DEVICE_PATH_PROTOCOL *Third = DevicePathTakeInstance(&Cursor, &Size);
  ASSERT_NE(Third, nullptr);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(BytesOf(Third, 4), kEnd);
  // A null cursor marks the end of the walk; the next call then gives null and sets the size to 0.
  EXPECT_EQ(Cursor, nullptr);

  Size = 99;
  EXPECT_EQ(DevicePathTakeInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 0u);

  EXPECT_EQ(Buffer.Contents(), Multi) << "the caller's path is left as it was";
  PoolFree(First);
  PoolFree(Second);
  PoolFree(Third);
}

TEST_F(DevicePathOps, TakeInstanceOfASingleInstancePath) {
  const Bytes Single = DevicePath({kPci, kUsb});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Single.data();
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&Cursor, &Size);
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(Size, 16u);
  EXPECT_EQ(BytesOf(Instance, 16), Single);
  EXPECT_EQ(Cursor, nullptr);
  PoolFree(Instance);
}

// An end-instance node longer than 4 bytes: the copy still ends in a 4-byte end-entire node,
// and the cursor moves past the whole node.
TEST_F(DevicePathOps, TakeInstanceWithALongInstanceEnd) {
  const Bytes Multi = Cat({kPci, RawNode(0x7F, 0x01, 8, {0xAA, 0xBB, 0xCC, 0xDD}), kUsb, kEnd});
  ExactBuffer Buffer(Multi);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Buffer.Path();
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&Cursor, &Size);
  ASSERT_NE(Instance, nullptr);
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(BytesOf(Instance, 10), DevicePath({kPci}));
  // 6 + 8 = 14 bytes of input are passed, while the copy holds 6 + 4 = 10.
  EXPECT_EQ((const uint8_t *)Cursor, (const uint8_t *)Buffer.Path() + 14);
  PoolFree(Instance);
}

TEST_F(DevicePathOps, TakeInstanceFailures) {
  UINTN Size = 99;
  EXPECT_EQ(DevicePathTakeInstance(nullptr, &Size), nullptr);
  EXPECT_EQ(Size, 0u);

  const Bytes Malformed = Cat({kPci, RawNode(0x01, 0x01, 3, {0}), kEnd});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Malformed.data();
  Size = 99;
  EXPECT_EQ(DevicePathTakeInstance(&Cursor, &Size), nullptr);
  // A malformed path leaves both size and cursor alone, whereas a null cursor argument sets the
  // size to 0.
  EXPECT_EQ(Size, 99u) << "size left alone for a malformed path";
  EXPECT_EQ((const void *)Cursor, (const void *)Malformed.data());

  // Out of memory: no copy, but the walk still moves on so that a caller's loop ends.
  const Bytes Multi = Cat({kPci, kEndInstance, kUsb, kEnd});
  Cursor = (EFI_DEVICE_PATH_PROTOCOL *)Multi.data();
  Fw.Memory().FailNthAllocation(1);
  // Null alone does not tell out of memory from a malformed path; the moved cursor and the size of
  // 10 do.
  EXPECT_EQ(DevicePathTakeInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ((const void *)Cursor, (const void *)(Multi.data() + 10));
}

// ---- DevicePathOfHandle ----

TEST_F(DevicePathOps, OfHandleLendsTheInstalledInterface) {
  Bytes Installed = DevicePath({kAcpi, kPci});
  EFI_HANDLE WithPath = nullptr;
  ASSERT_EQ(Fw.BootServices()->InstallProtocolInterface(&WithPath, &gEfiDevicePathProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, Installed.data()),
            EFI_SUCCESS);
  // The same address comes back, not a copy, so there is nothing to free.
  EXPECT_EQ((void *)DevicePathOfHandle(WithPath), (void *)Installed.data());

  // A handle that carries some other protocol only.
  static const EFI_GUID kOther = EFI_GUID_INIT(0x1, 0x2, 0x3, 4, 5, 6, 7, 8, 9, 10, 11);
  int Dummy = 0;
  EFI_HANDLE WithoutPath = nullptr;
  ASSERT_EQ(Fw.BootServices()->InstallProtocolInterface(&WithoutPath, &kOther, EFI_NATIVE_INTERFACE, &Dummy),
            EFI_SUCCESS);
  EXPECT_EQ(DevicePathOfHandle(WithoutPath), nullptr);
  EXPECT_EQ(DevicePathOfHandle(nullptr), nullptr);
}

}  // namespace
