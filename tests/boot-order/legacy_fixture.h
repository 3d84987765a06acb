// Shared by the legacy option tests: a machine with an AHCI controller (a disk, a DVD drive, a
// disk behind a port multiplier), an NVMe controller with two namespaces, a USB host controller
// and a network controller, all connected; the compatibility support module model with its
// strings below 1 MiB; and records seen as plain values.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot-order/legacy/legacy_options.h"
#include "support/device_path.h"
#include "support/pool.h"
#include "support/strings.h"
#include "test_bytes.h"
#include "testbed/csm/legacy_bios.h"
#include "testbed/devices/devices.h"
#include "tests/boot-order/boot_order_fixture.h"

namespace legacy_test {

using namespace test_bytes;
using testbed::csm::BbsEntry;
using testbed::csm::BbsEntrySettings;
using testbed::csm::FarPointer;
namespace dev = testbed::devices;

inline std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = DevicePathText(Path);
  std::string Out = Text ? NarrowLatin1(Text) : "<null>";
  if (Text) PoolFree(Text);
  return Out;
}

inline const Bytes kUsbNode = node::Usb(0xFF, 0xFF);

// Where the machine's devices are: bus 0 under the one root bridge.
inline constexpr uint8_t kAhciDevice = 0x1F, kAhciFunction = 2;
inline constexpr uint8_t kNvmeDevice = 0x1D;
inline constexpr uint8_t kXhciDevice = 0x14;
inline constexpr uint8_t kNicDevice = 0x19;
inline constexpr uint8_t kVideoDevice = 0x03;  // with a legacy option ROM

// Strings of the legacy BIOS.
inline constexpr FarPointer kMaker{0xF000, 0x1000};  // "Maker"
inline constexpr FarPointer kDisk{0xF000, 0x1100};   // "SATA Disk"

struct LegacyMachine {
  dev::DeviceId root, ahci, disk, dvd, behind_multiplier, nvme, ns1, ns2, xhci, nic, video;
};

class LegacyFixture : public boot_order_test::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    Machine.root = Devices.AddRootBridge({});
    Machine.ahci = Devices.AddPci(Machine.root, {.device = kAhciDevice, .function = kAhciFunction,
                                                 .kind = dev::ControllerKind::Ahci});
    Machine.disk = Devices.AddSataDrive(Machine.ahci, {.port = 0});
    dev::SataDriveSettings Dvd{.port = 1};
    Dvd.drive.atapi = true;
    Dvd.drive.media = {.block_size = 2048, .block_count = 1000};
    Machine.dvd = Devices.AddSataDrive(Machine.ahci, Dvd);
    Machine.behind_multiplier = Devices.AddSataDrive(Machine.ahci, {.port = 2, .port_multiplier_port = 3});
    Machine.nvme = Devices.AddPci(Machine.root, {.device = kNvmeDevice, .kind = dev::ControllerKind::Nvme});
    Machine.ns1 = Devices.AddNvmeNamespace(Machine.nvme, {.namespace_id = 1});
    Machine.ns2 = Devices.AddNvmeNamespace(Machine.nvme, {.namespace_id = 2, .eui64 = {1, 2, 3, 4, 5, 6, 7, 8}});
    Machine.xhci = Devices.AddPci(Machine.root, {.device = kXhciDevice, .kind = dev::ControllerKind::UsbHost});
    Machine.nic = Devices.AddPci(Machine.root, {.device = kNicDevice, .kind = dev::ControllerKind::Nic});
    Machine.video = Devices.AddPci(Machine.root, {.device = kVideoDevice, .legacy_option_rom = true});
    Devices.Attach(Fw);
    for (EFI_HANDLE H : Fw.Protocols().Handles())
      if (Fw.Protocols().IsHandle(H)) Fw.BootServices()->ConnectController(H, nullptr, nullptr, TRUE);

    Csm.PutString(kMaker, "Maker");
    Csm.PutString(kDisk, "SATA Disk");
    ASSERT_EQ(Csm.Install(Fw), EFI_SUCCESS);
    LiveAtStart = Fw.Memory().Stats().live_allocations;
  }
  void TearDown() override {
    DriverFixture::TearDown();
    Devices.Detach();
  }

  Bytes DevicePathOf(dev::DeviceId Id) { return Devices.DevicePath(Id); }

  LegacyMachine Machine{};
  dev::DeviceModel Devices;
  testbed::csm::LegacyBios Csm{Fw.Hardware()};
};

// A record filled with one byte everywhere: whatever a failed build would change shows.
inline LoadOptionRecord Sentinel() {
  LoadOptionRecord R;
  std::memset(&R, 0x5A, sizeof R);
  return R;
}
inline bool SameBytes(const LoadOptionRecord &A, const LoadOptionRecord &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

}  // namespace legacy_test
