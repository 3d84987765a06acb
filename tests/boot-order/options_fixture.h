// Shared by the load option and matching tests: device path nodes and stored options as bytes,
// an owner for records, and the driver fixture with the settings cache of a fresh load.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot-order/options/load_option.h"
#include "boot-order/options/boot_order_settings.h"
#include "tests/boot-order/boot_order_fixture.h"
#include "tests/support/device_path_fixture.h"

namespace options_test {

using boot_order_test::Bytes;
using dp_test::Cat;
using dp_test::kEnd;
using dp_test::kEndInstance;
using dp_test::Le16;
using dp_test::Le32;
using dp_test::Node;
using dp_test::Path;
using dp_test::RawNode;
using dp_test::Ucs2;

// ---- nodes ----
inline Bytes PciRoot(uint32_t Uid = 0) { return Node(2, 1, Cat({Le32(0x0A0341D0), Le32(Uid)})); }
inline Bytes Pci(uint8_t Device, uint8_t Function) { return Node(1, 1, {Function, Device}); }
inline Bytes Sata(uint16_t Port, uint16_t Multiplier = 0xFFFF, uint16_t Lun = 0) {
  return Node(3, 18, Cat({Le16(Port), Le16(Multiplier), Le16(Lun)}));
}
inline Bytes Nvme(uint32_t Namespace) { return Node(3, 23, Cat({Le32(Namespace), Bytes(8, 0x11)})); }
inline Bytes Usb(uint8_t Port, uint8_t Interface = 0) { return Node(3, 5, {Port, Interface}); }
inline Bytes UsbClass() { return Node(3, 15, Cat({Le16(0xFFFF), Le16(0xFFFF), {0xFF, 0xFF, 0xFF}})); }
inline Bytes Mac(uint8_t Last) { return Node(3, 11, Cat({{0x52, 0x54, 0, 0x12, 0x34, Last}, Bytes(26, 0), {1}})); }
inline Bytes Ipv4() { return Node(3, 12, Bytes(23, 0)); }
inline Bytes Ipv6() { return Node(3, 13, Bytes(56, 0)); }
inline Bytes Wifi(const std::string &Ssid) {
  Bytes Data(32, 0);
  for (size_t I = 0; I < Ssid.size() && I < 32; ++I) Data[I] = (uint8_t)Ssid[I];
  return Node(3, 28, Data);
}
inline Bytes HardDrive(uint32_t Partition) { return Node(4, 1, Cat({Le32(Partition), Bytes(34, 0x22)})); }
inline Bytes File(const std::string &Name) { return Node(4, 4, Ucs2(Name)); }
inline Bytes Bbs(uint16_t DeviceType) { return Node(5, 1, Cat({Le16(DeviceType), Le16(0), {'X', 0}})); }

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &B) { return (const EFI_DEVICE_PATH_PROTOCOL *)B.data(); }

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
inline const Bytes kDiskPath = Path({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1)});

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
                                AsPath(FilePath), Optional.empty() ? nullptr : Optional.data(),
                                (UINT32)Optional.size(), nullptr);
  Out->DeviceFlags = Flags;
  return S;
}

inline std::u16string Text(const CHAR16 *String) { return String ? std::u16string((const char16_t *)String) : u"<null>"; }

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
