// Shared by the load option and matching tests: device path nodes and stored options as bytes,
// an owner for records, and the driver fixture with the settings cache of a fresh load.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "support/device_path.h"
#include "support/pool.h"
#include "test_bytes.h"
#include "tests/boot-order/boot_order_fixture.h"

namespace options_test {

using namespace test_bytes;

// ---- nodes: the testbed's, with the values these tests use ----
using node::Ipv4;
using node::Ipv6;
using node::Pci;
using node::PciRoot;
using node::Sata;
using node::Usb;
using node::Wifi;
inline Bytes Nvme(uint32_t Namespace) {
  return node::Nvme(Namespace, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
}
inline Bytes Mac(uint8_t Last) { return node::Mac({0x52, 0x54, 0, 0x12, 0x34, Last}, 1); }
inline Bytes File(const std::string &Name) { return node::FilePath(Wide(Name)); }
inline Bytes Bbs(uint16_t DeviceType) { return BbsNode(DeviceType, 0, "X"); }
// Nodes the testbed does not build: a USB class node matching any device, and a hard drive
// node whose fields are all noise.
inline Bytes UsbClass() { return Node(3, 15, Cat({Le16(0xFFFF), Le16(0xFFFF), {0xFF, 0xFF, 0xFF}})); }
inline Bytes HardDrive(uint32_t Partition) { return Node(4, 1, Cat({Le32(Partition), Bytes(34, 0x22)})); }

// ---- stored options ----

// Attributes, FilePathListLength, description, path, optional data, as a variable holds them.
inline Bytes OptionBody(uint32_t Attributes, const std::string &Description, const Bytes &FilePath,
                        const Bytes &Optional = {}, int PathLengthField = -1) {
  const uint16_t Length = PathLengthField < 0 ? (uint16_t)FilePath.size() : (uint16_t)PathLengthField;
  return Cat({Le32(Attributes), Le16(Length), Ucs2(Description), FilePath, Optional});
}
inline Bytes Trailer(uint32_t Flags) { return Cat({Le32(Flags), {0x49, 0x53, 0x58, 0x51}}); }
// The form this driver writes: the body and the trailer.
inline Bytes OptionBytes(uint32_t Attributes, const std::string &Description, const Bytes &FilePath,
                         const Bytes &Optional = {}, uint32_t Flags = 0) {
  return Cat({OptionBody(Attributes, Description, FilePath, Optional), Trailer(Flags)});
}

inline std::u16string BootName(uint16_t Number) {
  static const char Digits[] = "0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name.push_back((char16_t)Digits[(Number >> Shift) & 0xF]);
  return Name;
}
inline void PutGlobal(testbed::VariableStore &Store, const std::u16string &Name, const Bytes &Data) {
  Store.Put(Name, gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Data);
}
inline void PutOption(testbed::VariableStore &Store, uint16_t Number, const Bytes &Data) {
  PutGlobal(Store, BootName(Number), Data);
}
inline Bytes Global(testbed::VariableStore &Store, const std::u16string &Name) {
  const testbed::Variable *V = Store.Find(Name, gEfiGlobalVariableGuid);
  return V ? V->data : Bytes{};
}
inline bool GlobalExists(testbed::VariableStore &Store, const std::u16string &Name) {
  return Store.Find(Name, gEfiGlobalVariableGuid) != nullptr;
}
inline Bytes Numbers(const std::vector<uint16_t> &List) { return boot_order_test::BootOrderBytes(List); }

// A path that passes the checks of every reader.
inline const Bytes kDiskPath = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1)});

// ---- records ----

// Frees a record's buffers at scope exit.
struct OwnedRecord {
  LoadOptionRecord R{};
  OwnedRecord() = default;
  OwnedRecord(const OwnedRecord &) = delete;
  ~OwnedRecord() { FreeLoadOption(&R); }
  LoadOptionRecord *operator->() { return &R; }
  LoadOptionRecord *get() { return &R; }
};

// A record filled from the given parts (FillLoadOption without a trailer, flags set after).
inline EFI_STATUS Fill(OwnedRecord &Out, uint64_t Number, uint32_t Kind, const std::u16string &Description,
                       const Bytes &FilePath, const Bytes &Optional = {}, uint32_t Flags = 0, uint32_t Attributes = 1) {
  EFI_STATUS S = FillLoadOption(Out.get(), Number, Kind, Attributes, (const CHAR16 *)Description.c_str(),
                                AsDevicePath(FilePath), Optional.empty() ? nullptr : Optional.data(),
                                (UINT32)Optional.size(), nullptr);
  Out->DeviceFlags = Flags;
  return S;
}


inline Bytes PathOf(const LoadOptionRecord &R) {
  size_t Size = DevicePathBytes(R.FilePathList);
  const uint8_t *Start = (const uint8_t *)R.FilePathList;
  return Bytes(Start, Start + Size);
}
inline Bytes OptionalOf(const LoadOptionRecord &R) {
  return R.OptionalData ? Bytes(R.OptionalData, R.OptionalData + R.OptionalDataSize) : Bytes{};
}

// The driver fixture with the settings cache of a freshly loaded image.
class OptionsFixture : public boot_order_test::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    BootOrderSettingsReset();
  }
  void TearDown() override {
    DriverFixture::TearDown();
    BootOrderSettingsReset();
  }
  testbed::VariableStore &Store() { return Fw.Variables(); }
};

}  // namespace options_test
