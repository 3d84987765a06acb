/*
 * Serves EFI_LEGACY_BIOS_PROTOCOL from a configurable model. The constructor makes sure the first
 * MiB is mapped and fills in two protocol members; Install then publishes the interface on a fresh
 * handle and remembers the firmware, which the default ROM check needs to look up PCI I/O. The
 * static members turn the This pointer back into the model, record the calls they accept, and call
 * LeaveToDriver last, just before returning.
 */
#include "testbed/csm/legacy_bios.h"

#include <algorithm>
#include <cstring>

#include "platform/protocols/pci_io.h"

namespace testbed::csm {

BBS_TABLE BbsEntry(const BbsEntrySettings &s) {
  BBS_TABLE e;
  // Zeroes the fields that have no setting as well, so an entry never carries leftover stack
  // contents.
  std::memset(&e, 0, sizeof e);
  e.BootPriority = s.boot_priority;
  e.Bus = s.bus;
  e.Device = s.device;
  e.Function = s.function;
  e.Class = s.class_code;
  e.SubClass = s.sub_class;
  e.MfgStringOffset = s.mfg.offset;
  e.MfgStringSegment = s.mfg.segment;
  e.DeviceType = s.device_type;
  e.StatusFlags = s.status_flags;
  e.DescStringOffset = s.desc.offset;
  e.DescStringSegment = s.desc.segment;
  e.IBV1 = s.ibv1;
  e.IBV2 = s.ibv2;
  return e;
}

LegacyBios::LegacyBios(HardwareModel &hardware) : hardware_(hardware) {
  if (!hardware_.PhysicalToPointer(0, kLowMemorySize)) hardware_.MapMemory(0, kLowMemorySize);
  binding_.Interface()->CheckPciRom = CheckPciRom;
  binding_.Interface()->GetBbsInfo = GetBbsInfo;
}

EFI_STATUS LegacyBios::Install(Firmware &fw) {
  fw_ = &fw;
  // A handle from an earlier boot must not be reused; null asks for a new one.
  handle_ = nullptr;
  return binding_.Install(fw, &handle_);
}

std::span<uint8_t> LegacyBios::LowMemory() {
  auto *base = static_cast<uint8_t *>(const_cast<void *>(hardware_.PhysicalToPointer(0, kLowMemorySize)));
  return {base, base ? static_cast<size_t>(kLowMemorySize) : 0};
}

FarPointer LegacyBios::PutBytes(FarPointer at, const std::vector<uint8_t> &bytes) {
  std::span<uint8_t> memory = LowMemory();
  // Bytes that would land at or above 1 MiB are dropped: four bytes at F000:FFFE (linear 0xFFFFE)
  // store two. Unmapped low memory gives an empty span, so nothing is written.
  for (size_t i = 0; i < bytes.size() && at.Linear() + i < memory.size(); ++i) memory[at.Linear() + i] = bytes[i];
  return at;
}

FarPointer LegacyBios::PutString(FarPointer at, const std::string &text, bool terminated) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return PutBytes(at, bytes);
}

EFI_STATUS EFIAPI LegacyBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                         UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  Firmware &fw = Firmware::Live();
  LegacyBios *model = Binding::ModelOf(This, "LegacyBios.GetBbsInfo");
  if (!model || !HddCount || !HddInfo || !BbsCount || !BbsTable) {
    EFI_STATUS status = model ? fw.Result("LegacyBios.GetBbsInfo", EFI_INVALID_PARAMETER) : EFI_INVALID_PARAMETER;
    fw.LeaveToDriver();
    return status;
  }
  LegacyBios &self = *model;
  // Counts only calls with valid arguments, including those that bbs_status then makes fail.
  ++self.get_bbs_calls_;
  EFI_STATUS status = self.bbs_status;
  if (!EFI_ERROR(status)) {
    *HddCount = 0;
    *HddInfo = nullptr;
    *BbsCount = static_cast<UINT16>(std::min<size_t>(self.table.size(), 0xFFFF));
    *BbsTable = self.table.empty() ? nullptr : self.table.data();
  }
  status = fw.Result("LegacyBios.GetBbsInfo", status);
  fw.LeaveToDriver();
  return status;
}

EFI_STATUS LegacyBios::DefaultRomCheck(EFI_HANDLE handle, void **rom_image, UINTN *rom_size, UINTN *flags) {
  void *iface = fw_ ? fw_->Protocols().Interface(handle, gEfiPciIoProtocolGuid) : nullptr;
  if (!iface) return EFI_UNSUPPORTED;
  auto *pci = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  const auto *rom = static_cast<const uint8_t *>(pci->RomImage);
  const size_t size = rom ? static_cast<size_t>(pci->RomSize) : 0;
  UINTN found = 0;
  if (size >= 2 && rom[0] == 0x55 && rom[1] == 0xAA) {
    found |= 1;
    // The PCI data structure: its offset at 0x18, "PCIR", code type at +0x14 (0 = x86).
    if (size >= 0x1A) {
      const size_t pcir = rom[0x18] | (rom[0x19] << 8);
      // The bound covers the code type byte at pcir + 0x14: with pcir 0x1C the image needs at
      // least 0x31 bytes.
      if (pcir + 0x15 <= size && std::memcmp(rom + pcir, "PCIR", 4) == 0 && rom[pcir + 0x14] == 0) found |= 2;
    }
  }
  // Flags are reported even when the check fails, so a 55 AA image without an x86 structure yields
  // 1 with EFI_UNSUPPORTED.
  if (flags) *flags = found;
  if (!(found & 2)) return EFI_UNSUPPORTED;
  if (rom_image) *rom_image = pci->RomImage;
  if (rom_size) *rom_size = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBios::CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, void **RomImage,
                                          UINTN *RomSize, UINTN *Flags) {
  Firmware &fw = Firmware::Live();
  LegacyBios *model = Binding::ModelOf(This, "LegacyBios.CheckPciRom");
  if (!model) {
    fw.LeaveToDriver();
    return EFI_INVALID_PARAMETER;
  }
  LegacyBios &self = *model;
  // Recorded before the hook or the default check runs; status and flags are filled in afterwards.
  self.rom_calls_.push_back({PciHandle, RomImage != nullptr, RomSize != nullptr, Flags != nullptr});
  UINTN written = 0;
  EFI_STATUS status;
  if (self.check_pci_rom) {
    UINTN flags = 0;
    status = self.check_pci_rom(PciHandle, &flags);
    if (!EFI_ERROR(status)) written = flags;
  } else {
    status = self.DefaultRomCheck(PciHandle, RomImage, RomSize, &written);
  }
  // A failing hook leaves the caller's Flags untouched, while the default check's bits are stored
  // on failure too.
  if (Flags && (!self.check_pci_rom || !EFI_ERROR(status))) *Flags = written;
  self.rom_calls_.back().status = status;
  self.rom_calls_.back().flags_written = Flags ? written : 0;
  status = fw.Result("LegacyBios.CheckPciRom", status);
  fw.LeaveToDriver();
  return status;
}

}  // namespace testbed::csm
