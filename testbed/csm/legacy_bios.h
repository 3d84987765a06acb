// The compatibility support module as the drivers see it: EFI_LEGACY_BIOS_PROTOCOL with a
// configurable BBS table (GetBbsInfo) and option ROM check (CheckPciRom), and the memory below
// 1 MiB, mapped in the machine's hardware model, where the legacy BIOS keeps the strings that
// the table points to at segment:offset addresses.
//
//   testbed::csm::LegacyBios csm(fw.Hardware());
//   auto mfg = csm.PutString(0xF000, 0x1000, "Maker");
//   csm.table.push_back(csm::BbsEntry({.device_type = BBS_HARDDISK, .mfg = mfg}));
//   csm.Install(fw);
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/protocols/legacy_bios.h"
#include "testbed/firmware.h"
#include "testbed/hardware_model.h"
#include "testbed/protocol_binding.h"

namespace testbed::csm {

// A real-mode address.
struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint32_t Linear() const { return uint32_t{segment} * 16u + offset; }
};

// The fields of one BBS table entry that matter to the drivers; the rest stay zero.
struct BbsEntrySettings {
  uint16_t boot_priority = BBS_UNPRIORITIZED_ENTRY;
  uint32_t bus = 0, device = 0, function = 0;
  uint8_t class_code = 0, sub_class = 0;
  FarPointer mfg{};
  uint16_t device_type = BBS_HARDDISK;
  uint16_t status_flags = BBS_STATUS_ENABLED;
  FarPointer desc{};
  uint32_t ibv1 = 0, ibv2 = 0;
};
BBS_TABLE BbsEntry(const BbsEntrySettings &settings);

// What CheckPciRom was asked, and what it answered.
struct CheckPciRomCall {
  EFI_HANDLE handle;
  bool rom_image, rom_size, flags;  // which out-pointers were given
  EFI_STATUS status = EFI_SUCCESS;
  UINTN flags_written = 0;  // the value written through Flags (0 when none was)
};

class LegacyBios {
 public:
  using Binding = ProtocolBinding<EFI_LEGACY_BIOS_PROTOCOL, LegacyBios>;
  static constexpr EFI_PHYSICAL_ADDRESS kLowMemorySize = 0x100000;

  // Maps [0, 1 MiB) in the hardware model (zero-filled) unless already mapped there.
  explicit LegacyBios(HardwareModel &hardware);
  LegacyBios(const LegacyBios &) = delete;
  LegacyBios &operator=(const LegacyBios &) = delete;

  // Installs the protocol on a new handle of this boot.
  EFI_STATUS Install(Firmware &fw);
  EFI_LEGACY_BIOS_PROTOCOL *Interface() { return binding_.Interface(); }
  EFI_HANDLE Handle() const { return handle_; }

  // The first MiB, as the legacy BIOS's memory.
  std::span<uint8_t> LowMemory();
  // Writes the bytes at the address (clipped at 1 MiB); a string gets its NUL unless
  // `terminated` is false. Returns the address.
  FarPointer PutBytes(FarPointer at, const std::vector<uint8_t> &bytes);
  FarPointer PutString(FarPointer at, const std::string &text, bool terminated = true);

  // What GetBbsInfo reports: the table (a table of zero entries is a valid answer), and the
  // status; on an error nothing is written. The table's storage is handed out as it is, so a
  // driver that wrote into it would be seen in `table`.
  std::vector<BBS_TABLE> table;
  EFI_STATUS bbs_status = EFI_SUCCESS;
  size_t GetBbsInfoCalls() const { return get_bbs_calls_; }

  // CheckPciRom: by default, a handle whose PCI I/O has an option ROM image (55 AA) answers
  // bit 0; with a PCI data structure of code type 0 (x86) also bit 1 and EFI_SUCCESS. Other
  // handles get EFI_UNSUPPORTED. A set hook answers instead (flags written on success).
  std::function<EFI_STATUS(EFI_HANDLE handle, UINTN *flags)> check_pci_rom;
  const std::vector<CheckPciRomCall> &CheckPciRomCalls() const { return rom_calls_; }

 private:
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, void **RomImage,
                                       UINTN *RomSize, UINTN *Flags);
  EFI_STATUS DefaultRomCheck(EFI_HANDLE handle, void **rom_image, UINTN *rom_size, UINTN *flags);

  HardwareModel &hardware_;
  Firmware *fw_ = nullptr;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  size_t get_bbs_calls_ = 0;
  std::vector<CheckPciRomCall> rom_calls_;
};

}  // namespace testbed::csm
