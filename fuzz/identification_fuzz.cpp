// Identification data as the devices give it: ATA IDENTIFY data of a SATA drive, SCSI
// INQUIRY data of a SCSI disk, the string descriptors of a USB stick, the controller name of
// an NVMe drive. Every getter's answer is a terminated text of bounded length.
#include <string>

#include "boot-order/core/start_up.h"
#include "boot-order/options/candidates.h"
#include "fuzz/fuzz_support.h"
#include "support/pool.h"
#include "testbed/devices/device_model.h"

namespace {

using namespace testbed::devices;

std::u16string Wide(const fuzz::Bytes &B) {
  std::u16string S;
  for (size_t I = 0; I + 1 < B.size(); I += 2) S.push_back((char16_t)(B[I] | (B[I + 1] << 8)));
  return S;
}

// Long enough for any description the getters build; a longer one lost its terminator.
constexpr size_t kLongestText = 1024;

void Check(CHAR16 *Text) {
  if (!Text) return;
  size_t Length = 0;
  while (Text[Length] && Length <= kLongestText) ++Length;
  if (Length > kLongestText) fuzz::Fail("a description without its end");
  PoolFree(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin(/*Fresh=*/true);
  {
    fuzz::Input In(Data, Size);
    DeviceModel Devices;
    const DeviceId Root = Devices.AddRootBridge({});
    const DeviceId Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    const DeviceId Scsi = Devices.AddPci(Root, {.device = 0x03, .kind = ControllerKind::Scsi});
    const DeviceId Xhci = Devices.AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
    const DeviceId Nvme = Devices.AddPci(Root, {.device = 0x04, .kind = ControllerKind::Nvme});
    const uint8_t Switches = In.Byte();
    AtaDriveSettings Drive;
    Drive.atapi = Switches & 1;
    Drive.disk_info.identify = In.Piece(1024);
    ScsiDiskSettings Disk;
    Disk.disk_info.inquiry = In.Piece(256);
    UsbStorageSettings Stick;
    Stick.manufacturer = Wide(In.Piece(600));
    Stick.product = Wide(In.Piece(600));
    Stick.serial_number = Wide(In.Piece(600));
    if (Switches & 2) Stick.logical_unit = 0;
    NvmeNamespaceSettings Namespace;
    Namespace.controller_name = Wide(In.Rest());
    const DeviceId Ids[] = {Devices.AddSataDrive(Ahci, {.port = 0, .drive = Drive}), Devices.AddScsiDisk(Scsi, Disk),
                            Devices.AddUsbStorage(Xhci, Stick), Devices.AddNvmeNamespace(Nvme, Namespace)};
    Devices.Attach(Bed.Fw());
    for (EFI_HANDLE H : Bed.Fw().Protocols().Handles())
      if (Bed.Fw().Protocols().IsHandle(H)) Bed.Fw().BootServices()->ConnectController(H, nullptr, nullptr, TRUE);
    for (DeviceId Id : Ids) {
      EFI_HANDLE H = Devices.Handle(Id);
      if (!H) continue;
      Check(UsbDescription(H));
      Check(DiskInfoDescription(H));
      Check(NvmeDescription(H));
      NvmeControllerName(H);  // the NVMe driver's own string, as long as the device made it
      Check(PublishedDescription(H));
      Check(DescribeCandidate(H));
    }
    Devices.Detach();
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
