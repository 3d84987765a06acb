// Device models: block I/O over disk images, the partition tables in their bytes and the
// partitions found from them, and the identification data of disk information.
#include <gtest/gtest.h>

#include "tests/testbed/devices_fixture.h"

namespace devices_test {
namespace {

using Texts = std::vector<std::string>;

class StorageTest : public DevicesTest {
 protected:
  // The block size and medium ID come from the interface, so the helper works for disks,
  // partitions and optical media alike. It uses EXPECT because ASSERT macros need a function that
  // returns void.
  Bytes Read(EFI_HANDLE handle, EFI_LBA lba, size_t blocks) {
    auto *io = Get<EFI_BLOCK_IO_PROTOCOL>(handle);
    Bytes out(blocks * io->Media->BlockSize);
    EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, lba, out.size(), out.data()), EFI_SUCCESS);
    return out;
  }
  // The buffer matches the largest answer tested, NVMe's 4096 bytes. The call overwrites size with
  // the real length, and the result is cut to it, so callers can check the length.
  Bytes Identify(EFI_HANDLE handle) {
    auto *info = Get<EFI_DISK_INFO_PROTOCOL>(handle);
    Bytes out(4096);
    UINT32 size = static_cast<UINT32>(out.size());
    EXPECT_EQ(info->Identify(info, out.data(), &size), EFI_SUCCESS);
    out.resize(size);
    return out;
  }
  Bytes Inquiry(EFI_HANDLE handle) {
    auto *info = Get<EFI_DISK_INFO_PROTOCOL>(handle);
    Bytes out(256);
    UINT32 size = static_cast<UINT32>(out.size());
    EXPECT_EQ(info->Inquiry(info, out.data(), &size), EFI_SUCCESS);
    out.resize(size);
    return out;
  }
  // Reads n bytes, at most 8, with the lowest first: the bytes C0 85 give 0x85C0. The cast comes
  // before the shift, because a byte promoted to int could not be shifted by 32 or more.
  static uint64_t Le(const Bytes &b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
  }

  Desktop d = BuildDesktop(devices);
};

// ---- identification data ----

TEST_F(StorageTest, AtaIdentifyHoldsTheStringsByteSwappedAndAValidIntegrityWord) {
  devices.Attach(fw, {.connect_all = true});
  Bytes id = Identify(devices.Handle(d.sata_disk));
  ASSERT_EQ(id.size(), 512u);
  // ATA strings swap the two characters of each 16-bit word and are padded with spaces. "Generic
  // SSD 512GB" is stored as "eG", "en", "ir" and so on; its 18 characters with the first pad plus
  // 22 spaces fill the 40 bytes.
  EXPECT_EQ(Bytes(id.begin() + 54, id.begin() + 94), Ascii("eGenir cSS D15G2 B" + std::string(22, ' '), false));
  EXPECT_EQ(Bytes(id.begin() + 20, id.begin() + 40), Ascii("BTS-RE0-00 1" + std::string(8, ' '), false));
  EXPECT_EQ(Bytes(id.begin() + 46, id.begin() + 54), Ascii("WF.1 2  ", false));
  EXPECT_EQ(Le(id, 0, 2), 0x0040u);           // ATA device, not removable
  // Word numbers are doubled to get byte offsets. 0x200000 sectors also fit in 28 bits, so the
  // older field below holds the same count instead of being capped.
  EXPECT_EQ(Le(id, 2 * 100, 8), 0x200000u);   // 48-bit sector count
  EXPECT_EQ(Le(id, 2 * 60, 4), 0x200000u);    // 28-bit sector count
  EXPECT_EQ(Le(id, 2 * 217, 2), 1u);          // solid state
  // The marker 0xA5 says that the last byte is a checksum. That byte is chosen so that all 512
  // bytes add up to 0 modulo 256, which the loop below confirms.
  EXPECT_EQ(id[510], 0xA5);
  uint8_t sum = 0;
  for (uint8_t b : id) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  // An optical drive answers IDENTIFY PACKET DEVICE: ATAPI, CD-ROM command set, removable.
  Bytes packet = Identify(devices.Handle(d.sata_dvd));
  // In binary the top bits 10 mark an ATAPI device, the value 5 in bits 8 to 12 is the CD-ROM
  // command set, and bit 7 means removable.
  EXPECT_EQ(Le(packet, 0, 2), 0x85C0u);
  EXPECT_EQ(Bytes(packet.begin() + 54, packet.begin() + 68), Ascii("eGenir cVD-DWR", false));
  EXPECT_EQ(Inquiry(devices.Handle(d.sata_dvd))[0], 0x05);
}

TEST_F(StorageTest, EachKindOfDiskSaysWhichCommandSetItsDataComesIn) {
  devices.Attach(fw, {.connect_all = true});
  struct Case {
    DeviceId device;
    const EFI_GUID &interface;
    size_t identify;  // 0: no such data
    size_t inquiry;
  };
  // Optical drives fill both columns, as they speak SCSI commands over an ATA link. The plain SATA
  // disk and the NVMe namespace have only identify data, the SCSI disk and the USB stick only
  // inquiry data.
  const Case cases[] = {
      {d.sata_disk, gEfiDiskInfoAhciInterfaceGuid, 512, 0},
      {d.sata_dvd, gEfiDiskInfoAhciInterfaceGuid, 512, 36},
      {d.ide_dvd, gEfiDiskInfoIdeInterfaceGuid, 512, 36},
      {d.scsi_disk, gEfiDiskInfoScsiInterfaceGuid, 0, 96},
      {d.nvme_ns, gEfiDiskInfoNvmeInterfaceGuid, 4096, 0},
      {d.usb_stick, gEfiDiskInfoUsbInterfaceGuid, 0, 36},
  };
  for (const Case &c : cases) {
    auto *info = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(c.device));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(SameGuid(info->Interface, c.interface)) << c.device;
    Bytes buffer(4096);
    for (bool identify : {true, false}) {
      const size_t expected = identify ? c.identify : c.inquiry;
      // The size is set again in each pass because the calls write to it. Eight bytes is less than
      // any of the answers in the table.
      UINT32 size = 8;
      EFI_STATUS s = identify ? info->Identify(info, buffer.data(), &size) : info->Inquiry(info, buffer.data(), &size);
      // Absent data must give EFI_NOT_FOUND even with this short buffer, so the kind of data is
      // judged before the size.
      if (expected == 0) {
        EXPECT_EQ(s, EFI_NOT_FOUND) << c.device;
        continue;
      }
      // Too small a buffer: the size it needs.
      EXPECT_EQ(s, EFI_BUFFER_TOO_SMALL) << c.device;
      EXPECT_EQ(size, expected) << c.device;
      EXPECT_EQ(identify ? info->Identify(info, buffer.data(), nullptr) : info->Inquiry(info, buffer.data(), nullptr),
                EFI_INVALID_PARAMETER);
      // By now size holds the amount the device asked for, so the null buffer is the one thing
      // wrong with this call.
      EXPECT_EQ(identify ? info->Identify(info, nullptr, &size) : info->Inquiry(info, nullptr, &size),
                EFI_INVALID_PARAMETER);
    }
  }
}

TEST_F(StorageTest, InquiryDataHoldsPeripheralTypeAndPaddedIdentification) {
  devices.Attach(fw, {.connect_all = true});
  Bytes scsi = Inquiry(devices.Handle(d.scsi_disk));
  ASSERT_EQ(scsi.size(), 96u);
  // The fifth byte counts what follows it: 96 - 5 = 91. For the stick below it is 36 - 5 = 31, and
  // its second byte, 0x80, marks a removable medium.
  EXPECT_EQ(Bytes(scsi.begin(), scsi.begin() + 5), (Bytes{0x00, 0x00, 0x05, 0x02, 91}));
  // The 28 bytes are three fields padded with spaces: 8 for the vendor, 16 for the product and 4
  // for the revision. These strings are not byte-swapped, unlike ATA ones.
  EXPECT_EQ(Bytes(scsi.begin() + 8, scsi.begin() + 36), Ascii("GENERIC VIRTUAL DISK    0001", false));
  EXPECT_EQ(Bytes(scsi.begin() + 36, scsi.end()), Bytes(60, 0));
  Bytes usb = Inquiry(devices.Handle(d.usb_stick));
  ASSERT_EQ(usb.size(), 36u);
  EXPECT_EQ(Bytes(usb.begin(), usb.begin() + 5), (Bytes{0x00, 0x80, 0x04, 0x02, 31}));
  EXPECT_EQ(Bytes(usb.begin() + 8, usb.end()), Ascii("GENERIC USB FLASH DISK  1.00", false));
}

TEST_F(StorageTest, NvmeIdentifyNamespaceGivesSizeFormatAndEui64) {
  devices.Attach(fw, {.connect_all = true});
  Bytes id = Identify(devices.Handle(d.nvme_ns));
  EXPECT_EQ(Le(id, 0, 8), 0x1000u);   // NSZE
  EXPECT_EQ(Le(id, 8, 8), 0x1000u);   // NCAP
  // The bytes are in the same order as in the namespace's device path node, not in the reversed
  // order of its text.
  EXPECT_EQ(Bytes(id.begin() + 120, id.begin() + 128), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  // The format stores the block size as a power of two: 2 to the 9th is 512. With 0x1000 blocks
  // the namespace holds 2 MiB.
  EXPECT_EQ(id[130], 9);  // LBA format 0: 512-byte blocks
}

TEST_F(StorageTest, ConfiguredDataAndFailuresReplaceTheBuiltOnes) {
  // Three extra drives cover one override each: supplied identify bytes with a failing inquiry, a
  // failing identify, and no disk information at all. They are added before Attach, so one connect
  // brings them up together.
  SataDriveSettings odd{.port = 5};
  odd.drive.media.block_count = 64;
  odd.drive.disk_info.identify = Bytes(512, 0x41);
  odd.drive.disk_info.inquiry_status = EFI_DEVICE_ERROR;
  DeviceId odd_disk = devices.AddSataDrive(d.ahci, odd);
  SataDriveSettings failing{.port = 6};
  failing.drive.media.block_count = 64;
  failing.drive.disk_info.identify_status = EFI_DEVICE_ERROR;
  DeviceId failing_disk = devices.AddSataDrive(d.ahci, failing);
  SataDriveSettings bare{.port = 7};
  bare.drive.media.block_count = 64;
  bare.drive.disk_info.installed = false;
  DeviceId bare_disk = devices.AddSataDrive(d.ahci, bare);
  devices.Attach(fw, {.connect_all = true});
  // The supplied bytes come back untouched, with no strings or checksum filled in, and the inquiry
  // failure set on the same drive does not affect them.
  EXPECT_EQ(Identify(devices.Handle(odd_disk)), Bytes(512, 0x41));
  auto *info = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(odd_disk));
  Bytes buffer(512);
  UINT32 size = 512;
  EXPECT_EQ(info->Inquiry(info, buffer.data(), &size), EFI_DEVICE_ERROR);
  info = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(failing_disk));
  EXPECT_EQ(info->Identify(info, buffer.data(), &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(bare_disk)), nullptr);
  // Leaving out disk information must not cost the drive its block I/O; code that meets such a
  // disk can still read it.
  EXPECT_NE(Get<EFI_BLOCK_IO_PROTOCOL>(devices.Handle(bare_disk)), nullptr);
}

TEST_F(StorageTest, WhichIdeAnswersOnlyForIdeDrives) {
  devices.Attach(fw, {.connect_all = true});
  auto *ide = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(d.ide_dvd));
  // Neither 9 is a possible answer, so the values checked below must have been written by the
  // call.
  UINT32 channel = 9, device = 9;
  ASSERT_EQ(ide->WhichIde(ide, &channel, &device), EFI_SUCCESS);
  // Channel 1 and device 0 are the Secondary and Master of this drive's device path.
  EXPECT_EQ(channel, 1u);
  EXPECT_EQ(device, 0u);
  auto *sata = Get<EFI_DISK_INFO_PROTOCOL>(devices.Handle(d.sata_disk));
  EXPECT_EQ(sata->WhichIde(sata, &channel, &device), EFI_UNSUPPORTED);
  UINT8 count = 0;
  EXPECT_EQ(sata->SenseData(sata, nullptr, nullptr, &count), EFI_INVALID_PARAMETER);
}

// ---- block I/O ----

TEST_F(StorageTest, MediaDescribeTheDiskOrThePartition) {
  devices.Attach(fw, {.connect_all = true});
  struct Case {
    EFI_HANDLE handle;
    BOOLEAN removable, logical;
    UINT32 block_size;
    EFI_LBA last;
  };
  // The last block is counted from the start of the handle's own range, so it is the size less
  // one. The system partition has 0x100000 blocks and ends at 0xFFFFF, and the DVD has 1000 blocks
  // of 2048 bytes.
  const Case cases[] = {
      {devices.Handle(d.sata_disk), FALSE, FALSE, 512, 0x1FFFFF},
      {devices.PartitionHandles(d.sata_disk)[0], FALSE, TRUE, 512, 0xFFFFF},
      {devices.PartitionHandles(d.sata_disk)[1], FALSE, TRUE, 512, 0x7FFFF},
      {devices.Handle(d.sata_dvd), TRUE, FALSE, 2048, 999},
      {devices.Handle(d.usb_stick), TRUE, FALSE, 512, 0xFFFFF},
      {devices.PartitionHandles(d.usb_stick)[0], TRUE, TRUE, 512, 0xFFFF},
  };
  for (const Case &c : cases) {
    auto *io = Get<EFI_BLOCK_IO_PROTOCOL>(c.handle);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
    EXPECT_EQ(io->Media->MediaId, 0u);
    EXPECT_EQ(io->Media->MediaPresent, TRUE);
    EXPECT_EQ(io->Media->RemovableMedia, c.removable) << Text(c.handle);
    EXPECT_EQ(io->Media->LogicalPartition, c.logical) << Text(c.handle);
    EXPECT_EQ(io->Media->BlockSize, c.block_size) << Text(c.handle);
    EXPECT_EQ(io->Media->LastBlock, c.last) << Text(c.handle);
  }
}

TEST_F(StorageTest, ReadBlocksChecksItsArgumentsAsTheStandardOrdersThem) {
  devices.Attach(fw, {.connect_all = true});
  // The system partition is used because the disk goes on behind it. A read past its last block
  // would reach real disk blocks if only the disk's size were checked.
  EFI_HANDLE esp = devices.PartitionHandles(d.sata_disk)[0];
  auto *io = Get<EFI_BLOCK_IO_PROTOCOL>(esp);
  Bytes buffer(4096);
  struct Case {
    const char *what;
    UINT32 media_id;
    EFI_LBA lba;
    UINTN size;
    bool buffer;
    EFI_STATUS expected;
  };
  // Each failing row breaks one rule and keeps the other arguments valid, so its status has one
  // cause. In "runs past the end" the first block is still valid, but 1024 bytes need two blocks
  // and only one is left.
  const Case cases[] = {
      {"last block", 0, 0xFFFFF, 512, true, EFI_SUCCESS},
      {"nothing to read", 0, 0, 0, true, EFI_SUCCESS},
      {"past the last block", 0, 0x100000, 512, true, EFI_INVALID_PARAMETER},
      {"runs past the end", 0, 0xFFFFF, 1024, true, EFI_INVALID_PARAMETER},
      {"not whole blocks", 0, 0, 100, true, EFI_BAD_BUFFER_SIZE},
      {"another medium", 1, 0, 512, true, EFI_MEDIA_CHANGED},
      {"no buffer", 0, 0, 512, false, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases)
    EXPECT_EQ(io->ReadBlocks(io, c.media_id, c.lba, c.size, c.buffer ? buffer.data() : nullptr), c.expected)
        << c.what;
  // A foreign This is detected, not followed.
  EFI_BLOCK_IO_PROTOCOL copy = *io;
  // The count is taken first because the log covers the whole boot; the test then asks for exactly
  // one more entry.
  size_t misuse = fw.Log().Count(testbed::CallKind::Misuse);
  // The copy has the same function pointers and the same media, so it can be told apart only by
  // its address.
  EXPECT_EQ(copy.ReadBlocks(&copy, 0, 0, 512, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.Log().Count(testbed::CallKind::Misuse), misuse + 1);
}

TEST_F(StorageTest, APartitionReadsItsPartOfTheDiskAndWritesLandInTheImage) {
  devices.Attach(fw, {.connect_all = true});
  EFI_HANDLE disk = devices.Handle(d.sata_disk);
  EFI_HANDLE data = devices.PartitionHandles(d.sata_disk)[1];
  auto *io = Get<EFI_BLOCK_IO_PROTOCOL>(data);
  Bytes pattern(1024);
  // The multiplied index is cut to a byte, so 37 * 7 = 259 is stored as 3.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  // Block 3 of the data partition is disk block 0x100800 + 3. The same bytes are then looked for
  // in three ways: through the disk, in the image itself and through the partition.
  ASSERT_EQ(io->WriteBlocks(io, 0, 3, pattern.size(), pattern.data()), EFI_SUCCESS);
  EXPECT_EQ(Read(disk, 0x100800 + 3, 2), pattern);
  EXPECT_EQ(devices.Disk(d.sata_disk).Bytes((0x100800 + 3) * 512, 1024), pattern);
  EXPECT_EQ(Read(data, 3, 2), pattern);
  // Block 5 directly follows the two written blocks, 3 and 4, so this also shows that the write
  // did not run over.
  EXPECT_EQ(Read(data, 5, 1), Bytes(512, 0));  // never written: zeros
  // A read-only medium refuses writes.
  UsbStorageSettings locked{.port = 7};
  locked.media.read_only = true;
  locked.media.block_count = 16;
  DeviceId locked_stick = devices.AddUsbStorage(d.xhci, locked);
  ASSERT_EQ(Connect(devices.Handle(locked_stick), true), EFI_SUCCESS);
  auto *ro = Get<EFI_BLOCK_IO_PROTOCOL>(devices.Handle(locked_stick));
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(ro->Media->ReadOnly, TRUE);
  EXPECT_EQ(ro->WriteBlocks(ro, 0, 0, 512, pattern.data()), EFI_WRITE_PROTECTED);
}

TEST_F(StorageTest, ARemovedMediumAnswersNoMediaAndANewOneHasANewMediaId) {
  devices.Attach(fw, {.connect_all = true});
  EFI_HANDLE stick = devices.Handle(d.usb_stick);
  // This pointer is used through the whole test: the disk's interface stays in place while the
  // medium goes and comes, and its Media fields follow the change.
  auto *io = Get<EFI_BLOCK_IO_PROTOCOL>(stick);
  Bytes buffer(512);
  ASSERT_EQ(devices.SetMediaPresent(d.usb_stick, false), EFI_SUCCESS);
  EXPECT_EQ(io->Media->MediaPresent, FALSE);
  EXPECT_EQ(io->ReadBlocks(io, 0, 0, 512, buffer.data()), EFI_NO_MEDIA);
  // Drivers above the medium stopped: no partition, no volume.
  EXPECT_EQ(devices.PartitionHandles(d.usb_stick).size(), 0u);
  // The stick's volume is gone, leaving the RAM disk's and the system partition's.
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid).size(), 2u);
  ASSERT_EQ(devices.SetMediaPresent(d.usb_stick, true), EFI_SUCCESS);
  EXPECT_EQ(io->Media->MediaId, 1u);
  // A caller still holding the old ID 0 is turned away until it reads the new one from Media. This
  // keeps it from treating a new medium as the one it knew.
  EXPECT_EQ(io->ReadBlocks(io, 0, 0, 512, buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(io->ReadBlocks(io, 1, 0, 512, buffer.data()), EFI_SUCCESS);
  // The reinstalled interface was connected again.
  ASSERT_EQ(devices.PartitionHandles(d.usb_stick).size(), 1u);
  // The partition was made anew from the changed medium and carries the new ID as well, so readers
  // of the partition notice the change too.
  EXPECT_EQ(Get<EFI_BLOCK_IO_PROTOCOL>(devices.PartitionHandles(d.usb_stick)[0])->Media->MediaId, 1u);
  EXPECT_EQ(TextsWith(gEfiSimpleFileSystemProtocolGuid).size(), 3u);
  // The SATA disk is a fixed one, and the model refuses to take its medium out.
  EXPECT_THROW(devices.SetMediaPresent(d.sata_disk, false), std::invalid_argument);
}

// ---- partition tables ----

TEST_F(StorageTest, TheGptIsInTheDiskBytes) {
  // Nothing is attached here: building the model already wrote the tables into the image, so they
  // can be checked without any firmware.
  DiskImage &disk = devices.Disk(d.sata_disk);
  // The end address below can be worked out from block 0x1FFFFF, or 2097151. Divided by 63 it
  // gives 33288, remainder 7, so sector 8; 33288 divided by 255 gives cylinder 130 (0x82),
  // remainder head 138 (0x8A).
  Bytes mbr = disk.Block(0);
  // Protective entry: CHS of block 1 and of the last block, type 0xEE, the whole disk.
  EXPECT_EQ(Bytes(mbr.begin() + 446, mbr.begin() + 462),
            (Bytes{0x00, 0x00, 0x02, 0x00, 0xEE, 0x8A, 0x08, 0x82, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x1F, 0x00}));
  EXPECT_EQ(Bytes(mbr.begin() + 462, mbr.begin() + 510), Bytes(48, 0));
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  // Both headers go through the same checks. They mirror each other: each names its own block and
  // the other's, and each has its own copy of the entry array.
  for (EFI_LBA lba : {EFI_LBA{1}, EFI_LBA{0x1FFFFF}}) {
    Bytes h = disk.Block(lba);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), Ascii("EFI PART", false));
    EXPECT_EQ(Le(h, 8, 4), 0x00010000u);
    EXPECT_EQ(Le(h, 12, 4), 92u);
    EXPECT_EQ(Le(h, 24, 8), lba);                           // MyLBA
    EXPECT_EQ(Le(h, 32, 8), lba == 1 ? 0x1FFFFFu : 1u);     // AlternateLBA
    // The array takes 128 * 128 / 512 = 32 blocks from block 2, so block 34 is the first one free.
    // At the far end 32 array blocks and one header give 0x1FFFFF - 33 = 0x1FFFDE.
    EXPECT_EQ(Le(h, 40, 8), 34u);                           // FirstUsableLBA
    EXPECT_EQ(Le(h, 48, 8), 0x1FFFDEu);                     // LastUsableLBA
    EXPECT_EQ(Bytes(h.begin() + 56, h.begin() + 72), BytesOf(&kDiskGuid, 16));
    EXPECT_EQ(Le(h, 72, 8), lba == 1 ? 2u : 0x1FFFDFu);     // PartitionEntryLBA
    EXPECT_EQ(Le(h, 80, 4), 128u);
    EXPECT_EQ(Le(h, 84, 4), 128u);
    // The array is found through the header's own pointer, so the second pass reads the backup
    // copy just before the last block. Its CRC covers unused entries too.
    Bytes entries = disk.Bytes(Le(h, 72, 8) * 512, 128 * 128);
    EXPECT_EQ(Le(h, 88, 4), GptCrc32(entries.data(), entries.size()));
    uint32_t crc = static_cast<uint32_t>(Le(h, 16, 4));
    // A header's CRC is computed with the CRC field set to zero, so the stored value is saved
    // first and the field cleared afterwards. Only the 92 header bytes count, not the whole block.
    std::fill(h.begin() + 16, h.begin() + 20, 0);
    EXPECT_EQ(crc, GptCrc32(h.data(), 92));
    // Entry 1: the system partition type, its GUID, first and last block, name.
    EXPECT_EQ(Bytes(entries.begin(), entries.begin() + 16), BytesOf(&kEspTypeGuid, 16));
    EXPECT_EQ(Bytes(entries.begin() + 16, entries.begin() + 32), BytesOf(&kEspGuid, 16));
    EXPECT_EQ(Le(entries, 32, 8), 0x800u);
    // The last block is inclusive: 0x800 + 0x100000 - 1 = 0x1007FF.
    EXPECT_EQ(Le(entries, 40, 8), 0x1007FFu);
    EXPECT_EQ(Bytes(entries.begin() + 56, entries.begin() + 62), (Bytes{'E', 0, 'F', 0, 'I', 0}));
    // Two entries of 128 bytes are in use, so the other 126 must be zero.
    EXPECT_EQ(Bytes(entries.begin() + 256, entries.end()), Bytes(126 * 128, 0));
  }
  // The standard CRC32: the check value of "123456789".
  EXPECT_EQ(GptCrc32("123456789", 9), 0xCBF43926u);
}

TEST_F(StorageTest, TheMbrIsInTheDiskBytes) {
  Bytes mbr = devices.Disk(d.usb_stick).Block(0);
  // For the entry below, block 0x800 is 2048 = 32 * 63 + 32, which gives head 32 (0x20) and sector
  // 33 (0x21), as sectors count from 1. Block 0x107FF works out to cylinder 4, head 52 (0x34),
  // sector 48 (0x30).
  EXPECT_EQ(Le(mbr, 440, 4), 0x1234ABCDu);
  // CHS of blocks 0x800 and 0x107FF with 255 heads and 63 sectors, type 0x0C.
  EXPECT_EQ(Bytes(mbr.begin() + 446, mbr.begin() + 462),
            (Bytes{0x00, 0x20, 0x21, 0x00, 0x0C, 0x34, 0x30, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
}

// A disk whose first blocks a test writes itself; the partition driver finds what is there.
class PartitionDiscoveryTest : public StorageTest {
 protected:
  // The bytes go onto the disk as they are, with no table built or checked, so a test can present
  // tables that the builder would refuse. Each disk in a test needs its own port.
  DeviceId AddRawDisk(const Bytes &contents, uint16_t port = 9, uint64_t blocks = 0x10000) {
    SataDriveSettings s{.port = port};
    s.drive.media.block_count = blocks;
    s.drive.media.contents = contents;
    return devices.AddSataDrive(d.ahci, s);
  }
  // An entry is its type, first block and block count. Without slots they fill the table from the
  // front; if slots are given, there must be one for each entry, from 0 to 3.
  static Bytes Mbr(std::initializer_list<std::array<uint32_t, 3>> entries, uint32_t signature = 0xCAFEF00D,
                   std::vector<int> slots = {}) {
    Bytes b(512, 0);
    for (int i = 0; i < 4; ++i) b[440 + i] = static_cast<uint8_t>(signature >> (8 * i));
    int k = 0;
    for (const auto &e : entries) {
      int slot = slots.empty() ? k : slots[k];
      // Slots are 16 bytes apart, so slot 2 starts at 446 + 32 = 478. Slot 4 would start at 510,
      // on top of the boot signature, and run off the block.
      uint8_t *p = &b[446 + 16 * slot];
      p[4] = static_cast<uint8_t>(e[0]);
      for (int i = 0; i < 4; ++i) {
        p[8 + i] = static_cast<uint8_t>(e[1] >> (8 * i));
        p[12 + i] = static_cast<uint8_t>(e[2] >> (8 * i));
      }
      ++k;
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
  }
};

TEST_F(PartitionDiscoveryTest, MbrPartitionsAreNumberedBySlot) {
  struct Case {
    const char *what;
    Bytes mbr;
    Texts expected;  // the partitions' Hard Drive nodes
  };
  // In the overlap row the first entry runs from 0x100 up to 0x300, past the second's start at
  // 0x200. In the row beyond the disk, 0x100 + 0x10000 exceeds its 0x10000 blocks. One bad entry
  // voids the whole table, while an extended one is merely passed over.
  const Case cases[] = {
      {"two primaries", Mbr({{0x83, 0x800, 0x1000}, {0x07, 0x1800, 0x800}}),
       {"HD(1,MBR,0xCAFEF00D,0x800,0x1000)", "HD(2,MBR,0xCAFEF00D,0x1800,0x800)"}},
      {"empty slots keep their numbers", Mbr({{0x0C, 0x100, 0x100}}, 0x1, {2}), {"HD(3,MBR,0x00000001,0x100,0x100)"}},
      {"extended partitions are skipped", Mbr({{0x0C, 0x100, 0x100}, {0x05, 0x200, 0x400}}),
       {"HD(1,MBR,0xCAFEF00D,0x100,0x100)"}},
      {"overlapping entries: no table", Mbr({{0x0C, 0x100, 0x200}, {0x0C, 0x200, 0x100}}), {}},
      {"beyond the disk: no table", Mbr({{0x0C, 0x100, 0x10000}}), {}},
      {"no boot signature", [] {
         Bytes b = Mbr({{0x0C, 0x100, 0x100}});
         b[511] = 0;
         return b;
       }(),
       {}},
  };
  std::vector<DeviceId> disks;
  uint16_t port = 9;
  // Each case gets its own disk and port, from 9 upwards, so a single connect runs the partition
  // driver over the whole table of cases.
  for (const Case &c : cases) disks.push_back(AddRawDisk(c.mbr, port++));
  devices.Attach(fw, {.connect_all = true});
  for (size_t i = 0; i < disks.size(); ++i) {
    Texts found;
    for (EFI_HANDLE h : devices.PartitionHandles(disks[i])) {
      std::string t = Text(h);
      // The part before the Hard Drive node differs by port, so it is cut off before comparing.
      found.push_back(t.substr(t.find("HD(")));
    }
    EXPECT_EQ(found, cases[i].expected) << cases[i].what;
  }
}

TEST_F(PartitionDiscoveryTest, ABadPrimaryGptFallsBackToTheBackupAndTwoBadOnesToNothing) {
  PartitionTableSettings gpt{PartitionScheme::Gpt, 0, kDiskGuid, {{.start_lba = 100, .block_count = 50, .unique_guid = kEspGuid}}};
  // The disk has 1000 blocks, so the backup header is in block 999, where the test later spoils
  // it.
  auto add = [&](uint16_t port) {
    SataDriveSettings s{.port = port};
    s.drive.media.block_count = 1000;
    s.drive.media.partitions = gpt;
    return devices.AddSataDrive(d.ahci, s);
  };
  DeviceId good = add(10), bad_header = add(11), bad_entries = add(12), both = add(13);
  devices.Disk(bad_header).Write(512 + 20, Bytes{0xFF});          // a reserved header byte: CRC fails
  // Offset 200 lies in the second entry, which is unused. The damage still matters because the CRC
  // is taken over the whole array, not just the entries in use.
  devices.Disk(bad_entries).Write(2 * 512 + 200, Bytes{0x01});    // an entry byte: array CRC fails
  devices.Disk(both).Write(512, Ascii("NOT PART", false));
  devices.Disk(both).Write(999 * 512, Ascii("NOT PART", false));
  devices.Attach(fw, {.connect_all = true});
  // The numbers are the table's own in hexadecimal: block 100 is 0x64 and 50 blocks are 0x32. The
  // result must be the same whether it came from the primary or the backup.
  const std::string hd = "HD(1,GPT,11111111-2222-4333-8444-555555555555,0x64,0x32)";
  for (DeviceId disk : {good, bad_header, bad_entries}) {
    ASSERT_EQ(devices.PartitionHandles(disk).size(), 1u) << disk;
    std::string t = Text(devices.PartitionHandles(disk)[0]);
    EXPECT_EQ(t.substr(t.find("HD(")), hd);
  }
  EXPECT_EQ(devices.PartitionHandles(both).size(), 0u);
  // The handles cannot show which copy was used, so the image is parsed directly to learn it.
  EXPECT_TRUE(ReadPartitionTable(devices.Disk(bad_header)).used_backup_gpt);
  EXPECT_FALSE(ReadPartitionTable(devices.Disk(good)).used_backup_gpt);
  EXPECT_EQ(ReadPartitionTable(devices.Disk(both)).scheme, PartitionScheme::None);
}

TEST_F(PartitionDiscoveryTest, GptOnFourKilobyteBlocksAndTheSystemPartitionMarker) {
  SataDriveSettings s{.port = 14};
  s.drive.media.block_size = 4096;
  s.drive.media.block_count = 1000;
  // The first partition begins on the first usable block, 6, and the second follows at 6 + 10 = 16
  // without a gap, so both limits are met exactly.
  s.drive.media.partitions = {PartitionScheme::Gpt, 0, kDiskGuid,
                              {{.start_lba = 6, .block_count = 10, .unique_guid = kEspGuid},
                               {.start_lba = 16, .block_count = 10, .type_guid = kLinuxDataType, .unique_guid = kDataGuid}}};
  DeviceId disk = devices.AddSataDrive(d.ahci, s);
  Bytes h = devices.Disk(disk).Block(1);
  EXPECT_EQ(Le(h, 40, 8), 6u);    // 128 entries of 128 bytes take 4 blocks
  // The disk's last block is 999. One header and four array blocks at the end leave 999 - 5 = 994.
  EXPECT_EQ(Le(h, 48, 8), 994u);
  devices.Attach(fw, {.connect_all = true});
  std::vector<EFI_HANDLE> parts = devices.PartitionHandles(disk);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(fw.Protocols().Has(parts[0], kEspTypeGuid));
  // The marker has no interface behind it, so asking for the interface returns null even where the
  // marker is present. Its presence has to be tested with Has.
  EXPECT_EQ(fw.Protocols().Interface(parts[0], kEspTypeGuid), nullptr);
  EXPECT_FALSE(fw.Protocols().Has(parts[1], kEspTypeGuid));
  EXPECT_EQ(Get<EFI_BLOCK_IO_PROTOCOL>(parts[1])->Media->BlockSize, 4096u);
}

TEST_F(PartitionDiscoveryTest, TablesNoDiskCouldHoldAreRefused) {
  struct Case {
    const char *what;
    PartitionTableSettings table;
  };
  // The GPT rows follow from a disk of 1000 blocks, with 34 to 966 usable: 100 + 50 passes the
  // second start at 120, block 20 lies within the entry array, and 100 + 900 ends at block 999,
  // the backup header. An MBR has four slots, so a fifth primary has no place.
  const Case cases[] = {
      {"overlap", {PartitionScheme::Gpt, 0, {}, {{.start_lba = 100, .block_count = 50}, {.start_lba = 120, .block_count = 5}}}},
      {"in the GPT's own blocks", {PartitionScheme::Gpt, 0, {}, {{.start_lba = 20, .block_count = 50}}}},
      {"past the backup", {PartitionScheme::Gpt, 0, {}, {{.start_lba = 100, .block_count = 900}}}},
      {"five primaries",
       {PartitionScheme::Mbr, 0, {}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}}},
      {"no blocks", {PartitionScheme::Mbr, 0, {}, {{.start_lba = 10, .block_count = 0}}}},
      {"no scheme", {PartitionScheme::None, 0, {}, {{.start_lba = 10, .block_count = 1}}}},
  };
  for (const Case &c : cases) {
    SataDriveSettings s{.port = 20};
    s.drive.media.block_count = 1000;
    s.drive.media.partitions = c.table;
    // The refusal comes when the drive is added, before anything is attached, so a mistaken test
    // setup fails at the line that describes it.
    EXPECT_THROW(devices.AddSataDrive(d.ahci, s), std::invalid_argument) << c.what;
  }
}

}  // namespace
}  // namespace devices_test
