// Our declarations of the standard protocols and tables the drivers use, called on the
// firmware's own implementations: the test drive through block I/O, the file system and
// PCI I/O, SMBIOS records, the HII database, the DXE services table, and the device path
// text of the support library against the firmware's.
#include "e2e/app/e2e.h"

#include "platform/device_path.h"
#include "platform/dxe_services.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/component_name.h"
#include "platform/protocols/device_path_to_text.h"
#include "platform/protocols/device_path_utilities.h"
#include "platform/protocols/firmware_volume2.h"
#include "platform/protocols/form_browser2.h"
#include "platform/protocols/hii_config_routing.h"
#include "platform/protocols/hii_database.h"
#include "platform/protocols/hii_string.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/pci_root_bridge_io.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/smbios.h"
#include "support/device_path.h"
#include "support/config_table.h"
#include "support/memory.h"
#include "support/strings.h"

namespace {

// The drive run.sh builds: 16 MiB of 512-byte sectors, no partition table.
constexpr UINT64 kDriveSectors = 16u * 1024 * 1024 / 512;
// The drive check requires this value in the first 16-bit word of the controller's PCI
// configuration space, so the drive must be attached through a virtio device.
constexpr UINT16 kVirtioVendorId = 0x1AF4;

// Takes the device this application was loaded from as the test drive, by way of the loaded image
// protocol on our own image handle. Returns null when that protocol cannot be read, so callers
// assert on the result before using it.
EFI_HANDLE TestDrive(E2eContext &C) {
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
}

// One row of a lookup table: the protocol to ask for, and the ASCII name that goes into the
// failure text.
struct NamedGuid {
  const CHAR8 *Name;
  const EFI_GUID *Guid;
};

}  // namespace

// Every protocol the drivers look for that this firmware provides.
void CheckStandardProtocolsPresent(E2eContext &C) {
  // These are looked up with LocateProtocol, which hands back a single instance, so one usable
  // interface anywhere in the system is enough.
  static constexpr NamedGuid kSingletons[] = {
      {"device path to text", &gEfiDevicePathToTextProtocolGuid},
      {"device path utilities", &gEfiDevicePathUtilitiesProtocolGuid},
      {"HII database", &gEfiHiiDatabaseProtocolGuid},
      {"HII string", &gEfiHiiStringProtocolGuid},
      {"HII configuration routing", &gEfiHiiConfigRoutingProtocolGuid},
      {"form browser 2", &gEfiFormBrowser2ProtocolGuid},
      {"SMBIOS", &gEfiSmbiosProtocolGuid},
      {"PCD", &gPcdProtocolGuid},
  };
  // These sit on device, volume or driver handles, so the check asks for the handles that carry
  // them and needs at least one.
  static constexpr NamedGuid kPerDevice[] = {
      {"block I/O", &gEfiBlockIoProtocolGuid},
      {"simple file system", &gEfiSimpleFileSystemProtocolGuid},
      {"PCI I/O", &gEfiPciIoProtocolGuid},
      {"PCI root bridge I/O", &gEfiPciRootBridgeIoProtocolGuid},
      {"firmware volume 2", &gEfiFirmwareVolume2ProtocolGuid},
      {"component name 2", &gEfiComponentName2ProtocolGuid},
  };
  for (const NamedGuid &Entry : kSingletons) {
    void *Interface = nullptr;
    EFI_STATUS Status = C.BootServices->LocateProtocol(Entry.Guid, nullptr, &Interface);
    // A success status with a null interface also counts as a failure. The loop carries on after a
    // miss, so later entries are still looked up.
    if (EFI_ERROR(Status) || !Interface) {
      E2eFail(C, "LocateProtocol of ");
      E2eReasonAscii(C, Entry.Name);
      E2eReason(C, u": ");
      E2eReasonStatus(C, Status);
    }
  }
  for (const NamedGuid &Entry : kPerDevice) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EFI_STATUS Status = C.BootServices->LocateHandleBuffer(ByProtocol, Entry.Guid, nullptr, &Count, &Handles);
    // The buffer exists only when the call succeeded. Only the count matters here, so the handle
    // list can go before the result is judged.
    if (!EFI_ERROR(Status)) C.BootServices->FreePool(Handles);
    if (EFI_ERROR(Status) || Count == 0) {
      E2eFail(C, "no handle with ");
      E2eReasonAscii(C, Entry.Name);
      E2eReason(C, u": ");
      E2eReasonStatus(C, Status);
    }
  }
}

// Finds the table through the system configuration table, checks its header, then its service
// pointers, and finally calls one service to show that the slot order matches our declaration.
void CheckDxeServicesTable(E2eContext &C) {
  EFI_DXE_SERVICES *Dxe = nullptr;
  void *Table = nullptr;
  E2E_ASSERT_SUCCESS(C, FindConfigTable(&gEfiDxeServicesTableGuid, &Table));
  Dxe = static_cast<EFI_DXE_SERVICES *>(Table);
  E2E_ASSERT_EQ(C, Dxe->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  // This has to come before the slot walk, which reads as many bytes as our declaration has. A
  // shorter table would be read past its end.
  E2E_ASSERT_GE(C, Dxe->Hdr.HeaderSize, sizeof(EFI_DXE_SERVICES));
  // After the common table header the structure is treated as a plain array of pointers, so the
  // services can be checked without naming each one.
  const void *const *Slots = (const void *const *)((const UINT8 *)Dxe + sizeof(EFI_TABLE_HEADER));
  UINTN Nulls = 0;
  for (UINTN Index = 0; Index < (sizeof(EFI_DXE_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); ++Index) {
    // The comparison adds 1 for a null slot and 0 otherwise, so a single assert after the loop
    // covers the whole table.
    Nulls += Slots[Index] == nullptr;
  }
  E2E_ASSERT_EQ(C, Nulls, 0);
  // Everything in the flash image has long been dispatched: the dispatcher finds nothing new.
  E2E_ASSERT_STATUS(C, Dxe->Dispatch(), EFI_NOT_FOUND);
}

// Checks the media description against the drive's known geometry, then reads sector 0 and one
// sector beyond the end. Results are kept in locals so that the page can be freed before the
// asserts on them.
void CheckBlockIoRead(E2eContext &C) {
  EFI_HANDLE Drive = TestDrive(C);
  E2E_ASSERT_TRUE(C, Drive != nullptr);
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(Drive, &gEfiBlockIoProtocolGuid, &Interface));
  EFI_BLOCK_IO_PROTOCOL *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  E2E_ASSERT_GE(C, BlockIo->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION);
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  E2E_ASSERT_TRUE(C, Media != nullptr);
  E2E_ASSERT_EQ(C, Media->MediaPresent, TRUE);
  // The drive has no partition table, so the file system sits directly on the whole disk and not
  // on a partition handle.
  E2E_ASSERT_EQ(C, Media->LogicalPartition, FALSE);
  E2E_ASSERT_EQ(C, Media->BlockSize, 512);
  // LastBlock is the address of the last sector, not a count: 16 MiB in 512-byte sectors is 32768
  // sectors, so the value is 32767.
  E2E_ASSERT_EQ(C, Media->LastBlock, kDriveSectors - 1);
  // The read buffer is one page from AllocatePages, aligned to 4096 bytes. It suits the device
  // only if the required alignment is no larger than that.
  E2E_ASSERT_TRUE(C, Media->IoAlign <= 4096);
  EFI_PHYSICAL_ADDRESS Page = 0;
  E2E_ASSERT_SUCCESS(C, C.BootServices->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page));
  UINT8 *Sector = (UINT8 *)Page;
  EFI_STATUS Read = BlockIo->ReadBlocks(BlockIo, Media->MediaId, 0, 512, Sector);
  // Offset 11 of a FAT boot sector holds the bytes-per-sector field. The offset is odd, hence the
  // unaligned read.
  UINT16 BytesPerSector = ReadUnaligned16(Sector + 11);
  // The boot sector signature bytes are saved now because the next read is given the same buffer.
  UINT8 Signature0 = Sector[510], Signature1 = Sector[511];
  // A read past the end is refused: the LBA really is the third argument.
  EFI_STATUS PastEnd = BlockIo->ReadBlocks(BlockIo, Media->MediaId, kDriveSectors, 512, Sector);
  // Freed ahead of the asserts, so a failing one cannot leave the page allocated.
  C.BootServices->FreePages(Page, 1);
  E2E_ASSERT_SUCCESS(C, Read);
  E2E_ASSERT_EQ(C, Signature0, 0x55);
  E2E_ASSERT_EQ(C, Signature1, 0xAA);
  E2E_ASSERT_EQ(C, BytesPerSector, 512);
  E2E_ASSERT_TRUE(C, EFI_ERROR(PastEnd));
}

// Reads a driver image back through the file system protocol.
void CheckSimpleFileSystemRead(E2eContext &C) {
  // Opens a file that exists and one that does not, queries the file's information, then reads at
  // two positions. Statuses are collected first and asserted after both handles are closed.
  EFI_HANDLE Drive = TestDrive(C);
  E2E_ASSERT_TRUE(C, Drive != nullptr);
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(Drive, &gEfiSimpleFileSystemProtocolGuid, &Interface));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  E2E_ASSERT_SUCCESS(C, FileSystem->OpenVolume(FileSystem, &Root));
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Open = Root->Open(Root, &File, u"\\e2e\\BootOrderDxe.efi", EFI_FILE_MODE_READ, 0);
  EFI_FILE_PROTOCOL *Missing = nullptr;
  EFI_STATUS OpenMissing = Root->Open(Root, &Missing, u"\\e2e\\NoSuchFile.efi", EFI_FILE_MODE_READ, 0);
  // Should the missing file open after all, its handle is closed here; the assert on OpenMissing
  // further down reports the failure.
  if (!EFI_ERROR(OpenMissing)) Missing->Close(Missing);
  // If the open failed there is no file to work with and the assert below ends the check, so the
  // volume is closed here. On success the root stays open until the file is closed.
  if (EFI_ERROR(Open)) Root->Close(Root);
  E2E_ASSERT_SUCCESS(C, Open);

  // Room for the fixed part of the file information plus a name of up to 63 characters and its
  // terminator. The expected name needs 17 CHAR16, or 34 bytes. The alignment suits the 64-bit
  // fields read through the cast.
  UINT8 InfoBuffer[SIZE_OF_EFI_FILE_INFO + 64 * sizeof(CHAR16)] __attribute__((aligned(8)));
  UINTN InfoSize = 0;
  // A zero size makes the call fail with the size it needs stored in InfoSize.
  EFI_STATUS Probe = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  // Saved because InfoSize is about to be set to the buffer's capacity. The second call must then
  // report the same size as this probe.
  UINTN ProbedSize = InfoSize;
  InfoSize = sizeof(InfoBuffer);
  EFI_STATUS Info = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  const EFI_FILE_INFO *FileInfo = reinterpret_cast<const EFI_FILE_INFO *>(InfoBuffer);
  UINT8 Head[2] = {};
  // Read takes the wanted size and replaces it with the number of bytes read, which is asserted to
  // be 2 below.
  UINTN HeadSize = sizeof(Head);
  EFI_STATUS Read = File->Read(File, &HeadSize, Head);
  UINT64 Position = 0;
  EFI_STATUS GetPosition = File->GetPosition(File, &Position);
  // Offset 0x3C of a DOS header holds the 32-bit file offset of the PE header. Reading a plausible
  // value there shows that the seek took effect.
  EFI_STATUS SetPosition = File->SetPosition(File, 0x3C);
  UINT32 PeOffset = 0;
  UINTN PeOffsetSize = sizeof(PeOffset);
  EFI_STATUS ReadOffset = File->Read(File, &PeOffsetSize, &PeOffset);
  // The file goes before the volume it was opened from, and both before the asserts.
  File->Close(File);
  Root->Close(Root);

  E2E_ASSERT_STATUS(C, OpenMissing, EFI_NOT_FOUND);
  E2E_ASSERT_STATUS(C, Probe, EFI_BUFFER_TOO_SMALL);
  E2E_ASSERT_SUCCESS(C, Info);
  E2E_ASSERT_EQ(C, InfoSize, ProbedSize);
  E2E_ASSERT_EQ(C, FileInfo->Size, InfoSize);
  E2E_ASSERT_GE(C, FileInfo->FileSize, 1024);
  E2E_ASSERT_EQ(C, FileInfo->Attribute & EFI_FILE_DIRECTORY, 0);
  E2E_ASSERT_EQ(C, StrCompare(FileInfo->FileName, u"BootOrderDxe.efi"), 0);
  // FAT dates start in 1980, so an earlier year means the field was misread or left unfilled.
  E2E_ASSERT_GE(C, FileInfo->ModificationTime.Year, 1980);
  E2E_ASSERT_SUCCESS(C, Read);
  E2E_ASSERT_EQ(C, HeadSize, 2);
  E2E_ASSERT_EQ(C, Head[0], 'M');
  E2E_ASSERT_EQ(C, Head[1], 'Z');
  E2E_ASSERT_SUCCESS(C, GetPosition);
  E2E_ASSERT_EQ(C, Position, 2);
  E2E_ASSERT_SUCCESS(C, SetPosition);
  E2E_ASSERT_SUCCESS(C, ReadOffset);
  // The PE header cannot start inside the 64-byte DOS header (0x40), and it must lie within the
  // file.
  E2E_ASSERT_TRUE(C, PeOffset >= 0x40 && PeOffset < FileInfo->FileSize);
}

// The PCI function behind the drive, found the way the drivers find a device's controller.
void CheckPciIoOfDrive(E2eContext &C) {
  // Goes from the drive's device path to the PCI I/O instance above it, reads its IDs in two
  // widths, and compares its reported location with the device path.
  EFI_HANDLE Drive = TestDrive(C);
  E2E_ASSERT_TRUE(C, Drive != nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Drive);
  E2E_ASSERT_TRUE(C, Path != nullptr);
  // LocateDevicePath moves the pointer it is given past the part it matched. A copy is passed so
  // that Path still points at the first node for the walk at the end.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE PciHandle = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &PciHandle));
  // An unmoved pointer would mean that no node of the path was matched.
  E2E_ASSERT_TRUE(C, Remaining != Path);
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, &Interface));
  EFI_PCI_IO_PROTOCOL *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  UINT16 Ids[2] = {};
  // Two 16-bit units from offset 0: the vendor ID, then the device ID.
  E2E_ASSERT_SUCCESS(C, PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, 0, 2, Ids));
  E2E_ASSERT_EQ(C, Ids[0], kVirtioVendorId);
  UINT32 Both = 0;
  E2E_ASSERT_SUCCESS(C, PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Both));
  // The same four bytes read as one little-endian value: the vendor ID is the low half and the
  // device ID the high half. Vendor 0x1AF4 with device 0x1001, for example, gives 0x10011AF4. A
  // mismatch would point to wrong width or count arguments.
  E2E_ASSERT_EQ(C, Both, (UINT32)Ids[0] | ((UINT32)Ids[1] << 16));
  // 99 is not a valid device or function number and differs from the zeros expected below, so an
  // output the call leaves unwritten fails the check.
  UINTN Segment = 99, Bus = 99, Device = 99, Function = 99;
  E2E_ASSERT_SUCCESS(C, PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function));
  E2E_ASSERT_EQ(C, Segment, 0);
  E2E_ASSERT_EQ(C, Bus, 0);
  E2E_ASSERT_EQ(C, Function, 0);
  // The path's last PCI node names the same device and function.
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  const PCI_DEVICE_PATH *LastPci = nullptr;
  // The guard stops the walk after 64 nodes in case the path has no end node. Later matches
  // replace earlier ones, because PCI nodes for bridges come before the one for the device itself.
  for (UINTN Guard = 0; !IsDevicePathEnd(Node) && Guard < 64; ++Guard, Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_PCI_DP) {
      LastPci = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
    }
  }
  E2E_ASSERT_TRUE(C, LastPci != nullptr);
  E2E_ASSERT_EQ(C, LastPci->Device, Device);
  E2E_ASSERT_EQ(C, LastPci->Function, Function);
}

// The support library's text form of every device path in the system against the firmware's.
void CheckDevicePathTextMatchesFirmware(E2eContext &C) {
  // Converts the path of each handle with both implementations and compares the strings. The first
  // mismatch is printed in full, further ones are only counted.
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface));
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count,
                                                           &Handles));
  UINTN Compared = 0, Differ = 0, Unrendered = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    if (!Path) continue;
    // Both flags are false: the complete text is wanted, not the shorter display form, and no
    // shortcut notation.
    CHAR16 *Theirs = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
    CHAR16 *Ours = DevicePathText(Path);
    if (!Theirs) {
      // Nothing to compare against.
    } else if (!Ours) {
      // The firmware has a text for this path and the support library has none. This is counted
      // apart from differing text and asserted to be zero at the end.
      ++Unrendered;
    } else {
      ++Compared;
      if (StrCompare(Theirs, Ours) != 0) {
        // The post-increment makes this true for the first mismatch only. With three mismatches
        // the reason shows the first pair of texts, followed by " (and 2 more)".
        if (Differ++ == 0) {
          E2eFail(C, "text differs: firmware ");
          E2eReason(C, Theirs);
          E2eReason(C, u" ours ");
          E2eReason(C, Ours);
        }
      }
    }
    // Both texts are pool memory that the caller must free, including when only one of the two was
    // produced.
    if (Theirs) C.BootServices->FreePool(Theirs);
    if (Ours) C.BootServices->FreePool(Ours);
  }
  C.BootServices->FreePool(Handles);
  if (Differ > 1) {
    E2eReason(C, u" (and ");
    E2eReasonDecimal(C, Differ - 1);
    E2eReason(C, u" more)");
  }
  // A text mismatch is already recorded with its reason, so the closing asserts are left out.
  if (C.Failed) return;
  E2E_ASSERT_EQ(C, Unrendered, 0);
  // A minimum number of comparisons, so the check cannot pass merely because nothing was compared.
  E2E_ASSERT_GE(C, Compared, 4);
}

// Reads an existing record first, then takes a record of our own through add, string update,
// lookup and removal. The record is removed before the asserts on those steps, so a failure there
// does not leave it in the table.
void CheckSmbiosRecords(E2eContext &C) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, &Interface));
  Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  E2E_ASSERT_GE(C, Smbios->MajorVersion, 2);
  // The firmware's own BIOS information record, found with a type filter.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE Type = EFI_SMBIOS_TYPE_BIOS_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // The handle is both input and output: the reserved value starts the search at the beginning,
  // and the call replaces it with the handle of the record found.
  E2E_ASSERT_SUCCESS(C, Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr));
  E2E_ASSERT_TRUE(C, Record != nullptr);
  E2E_ASSERT_EQ(C, Record->Type, EFI_SMBIOS_TYPE_BIOS_INFORMATION);
  E2E_ASSERT_GE(C, Record->Length, 0x12);
  E2E_ASSERT_EQ(C, Record->Handle, Handle);

  // Add an OEM strings record of our own, change its string, find it, remove it: the calls
  // the SMBIOS driver makes.
  struct EFI_PACKED {
    EFI_SMBIOS_TABLE_HEADER Header;
    UINT8 Count;
    // The string area of a record ends with two zero bytes. The literal has nine characters, the
    // written zero and the implied one, 11 bytes in all, and the twelfth is zero-filled.
    CHAR8 Strings[12];
  } Oem = {{EFI_SMBIOS_TYPE_OEM_STRINGS, 5, 0}, 1, "e2e-probe\0"};
  // 4 bytes of header, 1 of count and 12 of strings. The header's Length of 5 covers only the
  // first two, so the strings must start at offset 5 with no padding.
  static_assert(sizeof(Oem) == 17);
  // The reserved value asks the firmware to pick a free handle, which it stores here. That it
  // changed is asserted below.
  EFI_SMBIOS_HANDLE Added = SMBIOS_HANDLE_PI_RESERVED;
  E2E_ASSERT_SUCCESS(C, Smbios->Add(Smbios, C.ImageHandle, &Added, &Oem.Header));
  // SMBIOS numbers a record's strings from 1.
  UINTN StringNumber = 1;
  CHAR8 NewText[] = "e2e-probe-2";
  EFI_STATUS Update = Smbios->UpdateString(Smbios, &Added, &StringNumber, NewText);
  BOOLEAN Found = FALSE, TextUpdated = FALSE, ProducerIsUs = FALSE;
  EFI_SMBIOS_HANDLE Walk = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE OemType = EFI_SMBIOS_TYPE_OEM_STRINGS;
  EFI_HANDLE Producer = nullptr;
  // Each call continues after the handle in Walk and returns only OEM strings records. Other such
  // records may exist, so ours is recognised by its handle.
  while (Smbios->GetNext(Smbios, &Walk, &OemType, &Record, &Producer) == EFI_SUCCESS) {
    if (Walk != Added) continue;
    Found = TRUE;
    ProducerIsUs = Producer == C.ImageHandle;
    // Length counts only the formatted part of the record, so the first string starts right behind
    // it.
    const CHAR8 *Text = reinterpret_cast<const CHAR8 *>(Record) + Record->Length;
    TextUpdated = AsciiStrCompare(Text, "e2e-probe-2") == 0;
  }
  EFI_STATUS Removed = Smbios->Remove(Smbios, Added);
  BOOLEAN StillThere = FALSE;
  // Reset so that the second walk starts from the first record again.
  Walk = SMBIOS_HANDLE_PI_RESERVED;
  while (Smbios->GetNext(Smbios, &Walk, &OemType, &Record, nullptr) == EFI_SUCCESS) StillThere |= Walk == Added;
  E2E_ASSERT_TRUE(C, Added != SMBIOS_HANDLE_PI_RESERVED);
  E2E_ASSERT_SUCCESS(C, Update);
  E2E_ASSERT_TRUE(C, Found);
  E2E_ASSERT_TRUE(C, ProducerIsUs);
  E2E_ASSERT_TRUE(C, TextUpdated);
  E2E_ASSERT_SUCCESS(C, Removed);
  E2E_ASSERT_TRUE(C, !StillThere);
}

// The entry point the firmware publishes for the operating system: anchor and checksum.
void CheckSmbiosEntryPoint(E2eContext &C) {
  // Accepts either format: the 3.0 entry point is checked if the firmware publishes it, otherwise
  // the older one must be there.
  void *Table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gEfiSmbios3TableGuid, &Table))) {
    const SMBIOS_TABLE_3_0_ENTRY_POINT *Entry = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(Table);
    E2E_ASSERT_EQ(C, MemCompare(Entry->AnchorString, "_SM3_", 5), 0);
    E2E_ASSERT_EQ(C, Entry->EntryPointLength, sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT));
    UINT8 Sum = 0;
    // The sum is kept in 8 bits and wraps. The checksum byte is chosen so that all bytes of the
    // entry point add up to 0 modulo 256. The length was asserted above, so the loop stays inside
    // the structure.
    for (UINTN Index = 0; Index < Entry->EntryPointLength; ++Index) Sum += ((const UINT8 *)Entry)[Index];
    E2E_ASSERT_EQ(C, Sum, 0);
    E2E_ASSERT_TRUE(C, Entry->TableAddress != 0);
    return;
  }
  E2E_ASSERT_SUCCESS(C, FindConfigTable(&gEfiSmbiosTableGuid, &Table));
  const SMBIOS_TABLE_ENTRY_POINT *Entry = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(Table);
  E2E_ASSERT_EQ(C, MemCompare(Entry->AnchorString, "_SM_", 4), 0);
  // The older entry point carries a second anchor in its middle, in front of the fields that
  // describe the structure table.
  E2E_ASSERT_EQ(C, MemCompare(Entry->IntermediateAnchorString, "_DMI_", 5), 0);
  E2E_ASSERT_EQ(C, Entry->EntryPointLength, sizeof(SMBIOS_TABLE_ENTRY_POINT));
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Entry->EntryPointLength; ++Index) Sum += ((const UINT8 *)Entry)[Index];
  E2E_ASSERT_EQ(C, Sum, 0);
  E2E_ASSERT_GE(C, Entry->NumberOfSmbiosStructures, 2);
}

// Lists the registered package lists with the usual two calls, one for the size and one for the
// data, then queries the first list for its export size and its driver handle.
void CheckHiiDatabaseLists(E2eContext &C) {
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface));
  EFI_HII_DATABASE_PROTOCOL *Hii = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  // The firmware's own forms and strings are registered by now.
  UINTN Length = 0;
  E2E_ASSERT_STATUS(C, Hii->ListPackageLists(Hii, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  // At least one handle, which the use of Handles[0] below depends on.
  E2E_ASSERT_GE(C, Length, sizeof(EFI_HII_HANDLE));
  E2E_ASSERT_EQ(C, Length % sizeof(EFI_HII_HANDLE), 0);
  EFI_HII_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->AllocatePool(EfiBootServicesData, Length, (void **)&Handles));
  EFI_STATUS Listed = Hii->ListPackageLists(Hii, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, Handles);
  UINTN ExportSize = 0;
  // If the listing failed, the pool buffer holds no valid handles. The error is passed on and
  // Handles[0] is not used.
  EFI_STATUS Export = EFI_ERROR(Listed) ? Listed : Hii->ExportPackageLists(Hii, Handles[0], &ExportSize, nullptr);
  EFI_HANDLE Driver = nullptr;
  EFI_STATUS Owner = EFI_ERROR(Listed) ? Listed : Hii->GetPackageListHandle(Hii, Handles[0], &Driver);
  // Frees only our array of handles; the package lists stay in the database.
  C.BootServices->FreePool(Handles);
  E2E_ASSERT_SUCCESS(C, Listed);
  E2E_ASSERT_STATUS(C, Export, EFI_BUFFER_TOO_SMALL);
  E2E_ASSERT_GE(C, ExportSize, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  // Lists may be registered without a driver handle, so only the call itself is checked.
  E2E_ASSERT_SUCCESS(C, Owner);
}
