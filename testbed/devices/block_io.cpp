// Block I/O over a disk image (whole media and partitions) and the disk information
// protocol of storage devices.
#include <cstring>

#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// The checks of ReadBlocks and WriteBlocks, in the order the UEFI specification lists them.
EFI_STATUS CheckTransfer(const char *service, const BlockIoObject &o, UINT32 media_id, EFI_LBA lba, UINTN size,
                         const void *buffer) {
  const EFI_BLOCK_IO_MEDIA &m = o.media;
  if (!buffer) return Failed(service, EFI_INVALID_PARAMETER, "Buffer is null");
  if (!m.MediaPresent) return Failed(service, EFI_NO_MEDIA);
  if (media_id != m.MediaId)
    return Failed(service, EFI_MEDIA_CHANGED, "MediaId " + std::to_string(media_id) + ", medium " + std::to_string(m.MediaId));
  // An empty transfer succeeds before the range and alignment checks, so its LBA is not looked at.
  if (size == 0) return EFI_SUCCESS;
  if (size % m.BlockSize != 0) return Failed(service, EFI_BAD_BUFFER_SIZE, "not a multiple of the block size");
  const UINT64 blocks = size / m.BlockSize;
  // Testing lba first keeps LastBlock - lba from wrapping, and comparing blocks - 1 avoids an
  // overflowing sum. With LastBlock 99 and lba 98, two blocks pass (1 > 1 is false) and three fail
  // (2 > 1).
  if (lba > m.LastBlock || blocks - 1 > m.LastBlock - lba)
    return Failed(service, EFI_INVALID_PARAMETER, "LBA " + std::to_string(lba) + " + " + std::to_string(blocks) +
                                                      " blocks beyond the last block " + std::to_string(m.LastBlock));
  // IoAlign values 0 and 1 both mean that any buffer address will do.
  if (m.IoAlign > 1 && reinterpret_cast<uintptr_t>(buffer) % m.IoAlign != 0)
    return Failed(service, EFI_INVALID_PARAMETER, "buffer not aligned");
  return EFI_SUCCESS;
}

EFI_STATUS ReadImpl(EFI_BLOCK_IO_PROTOCOL *self, UINT32 media_id, EFI_LBA lba, UINTN size, void *buffer) {
  const char *service = "BlockIo.ReadBlocks";
  auto *o = Lookup<BlockIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  EFI_STATUS s = CheckTransfer(service, *o, media_id, lba, size, buffer);
  if (EFI_ERROR(s) || size == 0) return s;
  // LBAs are relative to the object's first block: for a partition starting at block 2048 with
  // 512-byte blocks, LBA 1 is byte 2049 * 512 = 1049088 of the image.
  const UINT64 offset = (o->first_block + lba) * o->media.BlockSize;
  if (!o->image->Read(offset, {static_cast<uint8_t *>(buffer), size})) return Failed(service, EFI_DEVICE_ERROR);
  return EFI_SUCCESS;
}

EFI_STATUS WriteImpl(EFI_BLOCK_IO_PROTOCOL *self, UINT32 media_id, EFI_LBA lba, UINTN size, void *buffer) {
  const char *service = "BlockIo.WriteBlocks";
  auto *o = Lookup<BlockIoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  // Write protection is reported ahead of size and range errors, but only once the buffer, medium
  // and MediaId have passed, so a null buffer, an absent medium or a stale MediaId still get their
  // own status from CheckTransfer.
  if (o->media.ReadOnly && buffer && o->media.MediaPresent && media_id == o->media.MediaId)
    return Failed(service, EFI_WRITE_PROTECTED);
  EFI_STATUS s = CheckTransfer(service, *o, media_id, lba, size, buffer);
  if (EFI_ERROR(s) || size == 0) return s;
  const UINT64 offset = (o->first_block + lba) * o->media.BlockSize;
  if (!o->image->Write(offset, {static_cast<const uint8_t *>(buffer), size})) return Failed(service, EFI_DEVICE_ERROR);
  return EFI_SUCCESS;
}

// ReadImpl has returned, and its locals are destroyed, before Leave runs; work with destructors
// therefore belongs in the Impl function, not here.
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 media_id, EFI_LBA lba, UINTN size, void *buffer) {
  return Leave(ReadImpl(self, media_id, lba, size, buffer));
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 media_id, EFI_LBA lba, UINTN size, void *buffer) {
  return Leave(WriteImpl(self, media_id, lba, size, buffer));
}

// There is no device state to reset, so a live interface is the whole test; the BOOLEAN argument
// is ignored.
EFI_STATUS EFIAPI ResetBlocks(EFI_BLOCK_IO_PROTOCOL *self, BOOLEAN) {
  return Leave(Lookup<BlockIoObject>(self, "BlockIo.Reset") ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *self) {
  auto *o = Lookup<BlockIoObject>(self, "BlockIo.FlushBlocks");
  if (!o) return Leave(EFI_INVALID_PARAMETER);
  // Writes go to the image in WriteBlocks itself, so a flush has nothing to carry out and only
  // reports a missing medium.
  return Leave(o->media.MediaPresent ? EFI_SUCCESS : Failed("BlockIo.FlushBlocks", EFI_NO_MEDIA));
}

// ---- disk information ----

// Copies data the way Inquiry and Identify hand it out: the size first, then the bytes.
EFI_STATUS Answer(const char *service, const std::vector<uint8_t> &data, void *out, UINT32 *size) {
  if (data.empty()) return Failed(service, EFI_NOT_FOUND, "the device has no such data");
  // Sizes are compared before the buffer is checked, so a caller may pass a null buffer with *size
  // 0 to learn the length: for 96 bytes of data, *size becomes 96 with EFI_BUFFER_TOO_SMALL.
  if (*size < data.size()) {
    *size = static_cast<UINT32>(data.size());
    return Failed(service, EFI_BUFFER_TOO_SMALL, "needs " + std::to_string(data.size()) + " bytes");
  }
  if (!out) return Failed(service, EFI_INVALID_PARAMETER, "data buffer is null");
  std::memcpy(out, data.data(), data.size());
  *size = static_cast<UINT32>(data.size());
  return EFI_SUCCESS;
}

// Common body of Inquiry and Identify. A configured failure wins, then data given in the settings,
// then the device's own data.
EFI_STATUS InquiryImpl(EFI_DISK_INFO_PROTOCOL *self, void *data, UINT32 *size, bool identify) {
  const char *service = identify ? "DiskInfo.Identify" : "DiskInfo.Inquiry";
  auto *o = Lookup<DiskInfoObject>(self, service);
  if (!o) return EFI_INVALID_PARAMETER;
  if (!size) return Failed(service, EFI_INVALID_PARAMETER, "size is null");
  const DeviceModel::Device &d = DeviceOf(*o->owner);
  // disk_info is set here because AddStorage makes a DiskInfoObject only for a device that has it.
  const DiskInfoSettings &s = *d.disk_info;
  EFI_STATUS fault = identify ? s.identify_status : s.inquiry_status;
  if (EFI_ERROR(fault)) return Failed(service, fault, "configured failure");
  // An override that is present but empty differs from none: it hides the device's data and makes
  // Answer return EFI_NOT_FOUND.
  const std::optional<std::vector<uint8_t>> &given = identify ? s.identify : s.inquiry;
  return Answer(service, given ? *given : (identify ? d.identify : d.inquiry), data, size);
}

EFI_STATUS EFIAPI DiskInquiry(EFI_DISK_INFO_PROTOCOL *self, void *data, UINT32 *size) {
  return Leave(InquiryImpl(self, data, size, false));
}
EFI_STATUS EFIAPI DiskIdentify(EFI_DISK_INFO_PROTOCOL *self, void *data, UINT32 *size) {
  return Leave(InquiryImpl(self, data, size, true));
}

EFI_STATUS EFIAPI DiskSenseData(EFI_DISK_INFO_PROTOCOL *self, void *, UINT32 *size, UINT8 *number) {
  const char *service = "DiskInfo.SenseData";
  if (!Lookup<DiskInfoObject>(self, service)) return Leave(EFI_INVALID_PARAMETER);
  if (!size || !number) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  return Leave(Failed(service, EFI_NOT_FOUND, "no sense data kept"));
}

EFI_STATUS EFIAPI DiskWhichIde(EFI_DISK_INFO_PROTOCOL *self, UINT32 *channel, UINT32 *device) {
  const char *service = "DiskInfo.WhichIde";
  auto *o = Lookup<DiskInfoObject>(self, service);
  if (!o) return Leave(EFI_INVALID_PARAMETER);
  if (!channel || !device) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  const DeviceModel::Device &d = DeviceOf(*o->owner);
  // Other device kinds leave both outputs untouched.
  if (d.kind != DeviceKind::IdeDrive) return Leave(Failed(service, EFI_UNSUPPORTED, "not an IDE device"));
  *channel = d.ide.channel;
  *device = d.ide.device;
  return Leave(EFI_SUCCESS);
}

}  // namespace

void FillBlockIo(EFI_BLOCK_IO_PROTOCOL &p) {
  p.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  p.Reset = ResetBlocks;
  p.ReadBlocks = ReadBlocks;
  p.WriteBlocks = WriteBlocks;
  p.FlushBlocks = FlushBlocks;
}

void FillDiskInfo(EFI_DISK_INFO_PROTOCOL &p) {
  p.Inquiry = DiskInquiry;
  p.Identify = DiskIdentify;
  p.SenseData = DiskSenseData;
  p.WhichIde = DiskWhichIde;
}

std::unique_ptr<BlockIoObject> BootState::NewBlockIo(LiveHandle &h, DiskImage *image, const MediaSettings &media,
                                                     uint64_t first_block, uint64_t blocks, bool partition) {
  auto o = std::make_unique<BlockIoObject>();
  o->owner = &h;
  o->image = image;
  o->first_block = first_block;
  FillBlockIo(o->protocol);
  // Media points into the object itself, so the object must stay at one address; moving the
  // unique_ptr that owns it is fine.
  o->protocol.Media = &o->media;
  o->media.MediaId = media.media_id;
  o->media.RemovableMedia = media.removable ? TRUE : FALSE;
  o->media.MediaPresent = media.present ? TRUE : FALSE;
  o->media.LogicalPartition = partition ? TRUE : FALSE;
  o->media.ReadOnly = media.read_only ? TRUE : FALSE;
  o->media.BlockSize = media.block_size;
  // LastBlock is an inclusive index: 100 blocks give 99. blocks must be at least 1, or the
  // subtraction wraps.
  o->media.LastBlock = blocks - 1;
  o->media.LogicalBlocksPerPhysicalBlock = 1;
  return o;
}

// Only builds the objects and queues their protocols in h.installed; the caller installs them,
// either through InstallHandle or, for a USB drive without a logical unit setting, through
// AddProtocols. The device must have media settings.
void BootState::AddStorage(LiveHandle &h) {
  const DeviceModel::Device &d = DeviceOf(h);
  h.block_io = NewBlockIo(h, d.image.get(), *d.media, 0, d.media->block_count, false);
  h.installed.push_back({&gEfiBlockIoProtocolGuid, &h.block_io->protocol, std::nullopt});
  if (d.disk_info && d.disk_info->installed) {
    h.disk_info = std::make_unique<DiskInfoObject>();
    h.disk_info->owner = &h;
    FillDiskInfo(h.disk_info->protocol);
    h.disk_info->protocol.Interface = d.disk_info_interface;
    h.installed.push_back({&gEfiDiskInfoProtocolGuid, &h.disk_info->protocol, std::nullopt});
  }
}

}  // namespace testbed::devices
