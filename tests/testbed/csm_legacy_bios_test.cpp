// The legacy BIOS model: its memory below 1 MiB, the BBS table it reports and its option ROM
// check, called through the protocol as a driver calls it.

#include <gtest/gtest.h>

#include <cstring>

#include "testbed/csm/legacy_bios.h"
#include "testbed/devices/devices.h"
#include "testbed/testbed.h"

namespace {

using testbed::csm::BbsEntry;
using testbed::csm::FarPointer;
using testbed::csm::LegacyBios;

TEST(CsmLegacyBios, StringsLandAtTheirLinearAddressBelowOneMiB) {
  testbed::Firmware fw;
  LegacyBios csm(fw.Hardware());
  // Segment times 16 plus offset: 0xF0000 + 0x10 = 0xF0010. Comparing four bytes includes the
  // terminator.
  csm.PutString({0xF000, 0x0010}, "ROM");
  const auto *at = static_cast<const uint8_t *>(fw.Hardware().PhysicalToPointer(0xF0010, 4));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::memcmp(at, "ROM", 4), 0);
  // A string running past 1 MiB is cut there; the memory ends there too.
  csm.PutString({0xFFFF, 0x000E}, "ABCD");
  const auto *top = static_cast<const uint8_t *>(fw.Hardware().PhysicalToPointer(0xFFFFE, 2));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top[0], 'A');
  EXPECT_EQ(top[1], 'B');
  EXPECT_EQ(fw.Hardware().PhysicalToPointer(0x100000, 1), nullptr);
  // The first byte exists but the second does not. A range is refused unless all of it is mapped.
  EXPECT_EQ(fw.Hardware().PhysicalToPointer(0xFFFFF, 2), nullptr);
}

// The low memory must outlast the model that first mapped it: a later model on the same hardware
// finds the old bytes and does not start from zeros.
TEST(CsmLegacyBios, ASecondModelKeepsTheMappedMemory) {
  testbed::Firmware fw;
  {
    LegacyBios first(fw.Hardware());
    first.PutString({0x9000, 0}, "kept");
  }
  LegacyBios second(fw.Hardware());
  // 0x9000 times 16 is 0x90000. Five bytes cover "kept" and its terminator.
  EXPECT_EQ(std::memcmp(second.LowMemory().data() + 0x90000, "kept", 5), 0);
}

TEST(CsmLegacyBios, GetBbsInfoReportsTheConfiguredTable) {
  testbed::Firmware fw;
  LegacyBios csm(fw.Hardware());
  csm.table = {BbsEntry({.bus = 1, .device = 2, .function = 3, .device_type = BBS_CDROM, .ibv1 = 0x12})};
  ASSERT_EQ(csm.Install(fw), EFI_SUCCESS);
  EFI_LEGACY_BIOS_PROTOCOL *bios = nullptr;
  ASSERT_EQ(fw.BootServices()->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, reinterpret_cast<void **>(&bios)),
            EFI_SUCCESS);
  ASSERT_EQ(bios, csm.Interface());
  // The outputs start with values the call would not give, so a 0 or a null afterwards shows that
  // it was written.
  UINT16 hdd_count = 7, bbs_count = 0;
  // A dummy that is not null and is never read through.
  HDD_INFO *hdd = reinterpret_cast<HDD_INFO *>(1);
  BBS_TABLE *table = nullptr;
  ASSERT_EQ(bios->GetBbsInfo(bios, &hdd_count, &hdd, &bbs_count, &table), EFI_SUCCESS);
  EXPECT_EQ(hdd_count, 0);
  EXPECT_EQ(hdd, nullptr);
  ASSERT_EQ(bbs_count, 1);
  // Read as bytes and not through the structure, so that the offsets themselves are checked. A
  // change in packing would move every field behind it.
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(table);
  EXPECT_EQ(raw[2], 1);    // Bus
  EXPECT_EQ(raw[6], 2);    // Device
  EXPECT_EQ(raw[10], 3);   // Function
  EXPECT_EQ(raw[20], 3);   // DeviceType
  EXPECT_EQ(raw[23], 1);   // StatusFlags: enabled
  EXPECT_EQ(raw[61], 0x12);  // IBV1
  // A call without a place for the disk count is refused, and the next line shows that it is not
  // counted as a served call.
  EXPECT_EQ(bios->GetBbsInfo(bios, nullptr, &hdd, &bbs_count, &table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(csm.GetBbsInfoCalls(), 1u);
}

TEST(CsmLegacyBios, CheckPciRomWithoutPciIoIsUnsupported) {
  testbed::Firmware fw;
  LegacyBios csm(fw.Hardware());
  ASSERT_EQ(csm.Install(fw), EFI_SUCCESS);
  UINTN flags = 9;
  // The model's own handle exists but carries no PCI I/O, so this tests a valid handle of the
  // wrong kind and not a bad handle.
  EXPECT_EQ(csm.Interface()->CheckPciRom(csm.Interface(), csm.Handle(), nullptr, nullptr, &flags), EFI_UNSUPPORTED);
  ASSERT_EQ(csm.CheckPciRomCalls().size(), 1u);
  EXPECT_EQ(csm.CheckPciRomCalls()[0].handle, csm.Handle());
  // The record keeps whether the caller passed each optional pointer: none for the ROM image, one
  // for the flags.
  EXPECT_FALSE(csm.CheckPciRomCalls()[0].rom_image);
  EXPECT_TRUE(csm.CheckPciRomCalls()[0].flags);
}

}  // namespace

namespace {

// Each call keeps the answer it got: a function with a legacy option ROM has bits 0 and 1,
// one without has none and is unsupported.
TEST(CsmLegacyBios, CheckPciRomCallsKeepTheirAnswers) {
  testbed::Firmware fw;
  testbed::devices::DeviceModel devices;
  auto root = devices.AddRootBridge({});
  auto with_rom = devices.AddPci(root, {.device = 2, .kind = testbed::devices::ControllerKind::Nic,
                                        .legacy_option_rom = true});
  auto without = devices.AddPci(root, {.device = 3, .kind = testbed::devices::ControllerKind::Nic});
  // The PCI functions need their handles before the ROM check can be asked about them, so the
  // model is attached and connected first.
  devices.Attach(fw, {.connect_all = true});
  LegacyBios csm(fw.Hardware());
  ASSERT_EQ(csm.Install(fw), EFI_SUCCESS);
  EFI_LEGACY_BIOS_PROTOCOL *bios = csm.Interface();
  UINTN flags = 0;
  EXPECT_EQ(bios->CheckPciRom(bios, devices.Handle(with_rom), nullptr, nullptr, &flags), EFI_SUCCESS);
  EXPECT_EQ(bios->CheckPciRom(bios, devices.Handle(without), nullptr, nullptr, &flags), EFI_UNSUPPORTED);
  // The flags pointer is optional: the answer is the same, there is just nowhere to put the bits.
  EXPECT_EQ(bios->CheckPciRom(bios, devices.Handle(with_rom), nullptr, nullptr, nullptr), EFI_SUCCESS);
  const auto &calls = csm.CheckPciRomCalls();
  // All three calls are recorded, the unsupported one too, in the order they were made.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);
  // Bits 0 and 1 together are 3.
  EXPECT_EQ(calls[0].flags_written, 3u);
  EXPECT_EQ(calls[1].status, EFI_UNSUPPORTED);
  EXPECT_EQ(calls[1].flags_written, 0u);
  EXPECT_EQ(calls[2].status, EFI_SUCCESS);
  EXPECT_EQ(calls[2].flags_written, 0u);  // nowhere to write
  devices.Detach();
}

}  // namespace
