/*
 * Checks that a device path lookup gives the same handle and the same cursor whether the firmware
 * answers it or a table built beforehand does. Paths are installed on handles of the simulated
 * firmware, a lookup is run, and its result is reduced to a handle and a byte distance that one
 * expected value can be compared with for both routes. The table is state shared behind the lookup
 * function, so a test has to end it before it can ask the firmware again.
 */
#include "support/device_path_table.h"

#include <gtest/gtest.h>

#include "platform/protocols/usb_io.h"
#include "support/protocols.h"
#include "tests/support/device_path_fixture.h"

namespace dp_test {
namespace {

const Bytes kAcpi = Node(0x02, 0x01, Cat({Le32(0x0A0341D0), Le32(0)}));
const Bytes kPci = Node(0x01, 0x01, {0x00, 0x14});
const Bytes kOtherPci = Node(0x01, 0x01, {0x00, 0x17});
const Bytes kUsb = Node(0x03, 0x05, {0x03, 0x00});
const Bytes kFile = Node(0x04, 0x04, {'x', 0, 0, 0});

class DevicePathTableTest : public DevicePathFixture {
 protected:
  EFI_HANDLE Install(const Bytes &Path, bool WithUsbIo = true) {
    // The firmware receives a pointer into these bytes, not a copy, so Paths holds them until the
    // test object goes away.
    Paths.push_back(std::make_unique<Bytes>(Path));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Fw.BootServices()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          Paths.back()->data()),
              EFI_SUCCESS);
    if (WithUsbIo) {
      // The handle is no longer null here, so this adds a second interface to it instead of
      // creating another handle. The address only has to be non-null, since a null result means no
      // answer to Locate.
      EXPECT_EQ(Fw.BootServices()->InstallProtocolInterface(&Handle, &gEfiUsbIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                            &UsbIo),
                EFI_SUCCESS);
    }
    return Handle;
  }
  struct Answer {
    EFI_HANDLE Handle;
    size_t Moved;  // bytes the cursor moved; SIZE_MAX for no answer
    bool operator==(const Answer &) const = default;
  };
  Answer Locate(const Bytes &Path) {
    ExactBuffer Buffer(Path);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
    EFI_HANDLE Handle = nullptr;
    if (LocateDevicePath<EFI_USB_IO_PROTOCOL>(Buffer.Path(), &Remaining, &Handle) == nullptr) {
      return {Handle, SIZE_MAX};
    }
    // Remaining points into Buffer, which dies on return, so the distance is what leaves the
    // function. For a path that goes past the USB device it is 12 + 6 + 6 = 24.
    return {Handle, (size_t)((UINT8 *)Remaining - (UINT8 *)Buffer.Path())};
  }

  std::vector<std::unique_ptr<Bytes>> Paths;
  int UsbIo = 0;
};

// The table answers as the firmware does: the handle of the longest run of whole nodes that
// begins the path, and the cursor after it.
TEST_F(DevicePathTableTest, AnswersAsTheFirmwareDoes) {
  const EFI_HANDLE Controller = Install(DevicePath({kAcpi, kPci}));
  const EFI_HANDLE Device = Install(DevicePath({kAcpi, kPci, kUsb}));
  const EFI_HANDLE Root = Install(DevicePath({kAcpi}));
  Install(DevicePath({kAcpi, kPci, kUsb, kFile}), false);  // no USB I/O: never the answer
  struct Case {
    const char *Name;
    Bytes Path;
    Answer Expected;
  } Cases[] = {
      {"past the device", DevicePath({kAcpi, kPci, kUsb, kFile}), {Device, kAcpi.size() + kPci.size() + kUsb.size()}},
      {"the device itself", DevicePath({kAcpi, kPci, kUsb}), {Device, kAcpi.size() + kPci.size() + kUsb.size()}},
      {"the controller only", DevicePath({kAcpi, kPci, kFile}), {Controller, kAcpi.size() + kPci.size()}},
      {"the root only", DevicePath({kAcpi, kOtherPci, kUsb}), {Root, kAcpi.size()}},
      {"no handle begins it", DevicePath({kPci, kUsb}), {nullptr, SIZE_MAX}},
      {"the empty path", DevicePath({}), {nullptr, SIZE_MAX}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Locate(C.Path), C.Expected) << "firmware";
    ASSERT_TRUE(DevicePathTableBegin(gEfiUsbIoProtocolGuid));
    EXPECT_EQ(Locate(C.Path), C.Expected) << "table";
    DevicePathTableEnd();
  }
}

// The handles are those of the table's start; a table that cannot be built leaves every
// lookup to the firmware, which sees every handle.
TEST_F(DevicePathTableTest, AnswersFromItsStartAndFallsBackWhenItCannotBeBuilt) {
  Install(DevicePath({kAcpi}));
  const Bytes Path = DevicePath({kAcpi, kPci, kUsb});
  {
    DevicePathTableScope Scope(gEfiUsbIoProtocolGuid, gEfiDevicePathProtocolGuid);
    const EFI_HANDLE Late = Install(DevicePath({kAcpi, kPci}));
    // Late would match 12 + 6 = 18 bytes of the path; the table built before it still answers with
    // the root's 12.
    EXPECT_NE(Locate(Path).Handle, Late) << "the table does not see a handle that came later";
    EXPECT_EQ(Locate(Path).Moved, kAcpi.size());
  }
  Fw.Memory().FailNthAllocation(1);
  EXPECT_FALSE(DevicePathTableBegin(gEfiUsbIoProtocolGuid));
  EXPECT_EQ(Locate(Path).Moved, kAcpi.size() + kPci.size()) << "the firmware sees the later handle";
  DevicePathTableEnd();
}

}  // namespace
}  // namespace dp_test
