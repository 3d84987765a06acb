// Device models: files through the simple file system and file protocols, and firmware
// volume files.
#include <gtest/gtest.h>

#include "tests/testbed/devices_fixture.h"

namespace devices_test {
namespace {

// Fixture for the file tests: the desktop machine is attached to the firmware, and each test must
// leave the pool with as many live allocations as it found. Volume, Open, ReadAll, Info and List
// wrap the protocol calls and check their statuses; the handles that Volume and Open return are
// the test's to close.
class FilesTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    devices.Attach(fw, {.connect_all = true});
    // Taken after Attach, so whatever attaching and connecting allocates belongs to the baseline
    // and only the test body is measured.
    live = fw.Memory().Stats().live_allocations;
  }
  void TearDown() override {
    // Compared before the base TearDown, because that detaches the devices and could change the
    // count.
    EXPECT_EQ(fw.Memory().Stats().live_allocations, live) << "pool not balanced";
    DevicesTest::TearDown();
  }

  // Opens the root directory of the volume on a handle. The checks are EXPECTs because the
  // function returns a value, so a missing protocol records a failure and gives back null.
  EFI_FILE_PROTOCOL *Volume(EFI_HANDLE handle) {
    auto *fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(handle);
    EFI_FILE_PROTOCOL *root = nullptr;
    EXPECT_NE(fs, nullptr);
    if (fs) EXPECT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
    return root;
  }
  // Opens for reading only. A test that wants a refusal passes the status it expects; the result
  // stays null unless the volume sets it.
  EFI_FILE_PROTOCOL *Open(EFI_FILE_PROTOCOL *from, const char16_t *name, EFI_STATUS expected = EFI_SUCCESS) {
    EFI_FILE_PROTOCOL *file = nullptr;
    EXPECT_EQ(from->Open(from, &file, name, EFI_FILE_MODE_READ, 0), expected) << Narrow(name);
    return file;
  }
  // Reads from the current position, not from the start, with a single call of at most 4096 bytes;
  // a longer remainder would be cut there. Read replaces size with the number of bytes delivered,
  // and the result is shrunk to that.
  Bytes ReadAll(EFI_FILE_PROTOCOL *file) {
    Bytes out(4096);
    UINTN size = out.size();
    EXPECT_EQ(file->Read(file, &size, out.data()), EFI_SUCCESS);
    out.resize(size);
    return out;
  }
  // Asks twice: with size 0 the call must fail and report the size needed, then a buffer of
  // exactly that size must do.
  Bytes Info(EFI_FILE_PROTOCOL *file, const EFI_GUID &type) {
    UINTN size = 0;
    EXPECT_EQ(file->GetInfo(file, &type, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(file->GetInfo(file, &type, &size, out.data()), EFI_SUCCESS);
    return out;
  }
  // Names and attributes of a directory's entries, as Read lists them.
  std::vector<std::string> List(EFI_FILE_PROTOCOL *dir) {
    std::vector<std::string> out;
    // Each Read yields one entry and moves the directory on; success with size 0 marks the end.
    // The position stays there, so a second List is empty until SetPosition rewinds to 0.
    for (;;) {
      // Room for the 80 fixed bytes and a name of up to 216 characters with its terminator: 80 + 2
      // * 216 = 512.
      Bytes buffer(512);
      UINTN size = buffer.size();
      EXPECT_EQ(dir->Read(dir, &size, buffer.data()), EFI_SUCCESS);
      if (size == 0) break;
      auto *info = reinterpret_cast<EFI_FILE_INFO *>(buffer.data());
      EXPECT_EQ(info->Size, size);
      out.push_back(Narrow(info->FileName) + ((info->Attribute & EFI_FILE_DIRECTORY) ? "/" : ""));
    }
    return out;
  }
  // The EFI partition, which BuildDesktop puts first in the disk's partition list; at() throws if
  // the disk has no partition handles.
  EFI_HANDLE Esp() { return devices.PartitionHandles(d.sata_disk).at(0); }

  // Filled while the fixture is constructed. The base class and its device model already exist by
  // then, and SetUp attaches the finished machine afterwards.
  Desktop d = BuildDesktop(devices);
  size_t live = 0;
};

TEST_F(FilesTest, FilesOpenByPathWhateverTheCaseAndReadTheirContents) {
  EFI_FILE_PROTOCOL *root = Volume(Esp());
  struct Case {
    const char16_t *path;
    const char *contents;
  };
  // The fourth path walks every special component: "." stays in EFI, "vendor\.." goes down and
  // back up, and the empty name between the doubled backslashes is skipped, leaving
  // \EFI\BOOT\BOOTX64.EFI. Paths without a leading backslash start at the directory they are
  // opened from, here the root.
  const Case cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", "MZ boot loader"},
      {u"\\efi\\boot\\bootx64.efi", "MZ boot loader"},
      {u"EFI\\Vendor\\GRUBX64.EFI", "MZ second loader"},
      {u"\\EFI\\.\\vendor\\..\\BOOT\\\\BOOTX64.EFI", "MZ boot loader"},
      {u"startup.nsh", "echo hi\r\n"},
  };
  for (const Case &c : cases) {
    EFI_FILE_PROTOCOL *file = Open(root, c.path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), Ascii(c.contents, false)) << Narrow(c.path);
    EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  }
  // Relative to an open directory; ".." climbs.
  EFI_FILE_PROTOCOL *vendor = Open(root, u"\\EFI\\vendor");
  EFI_FILE_PROTOCOL *loader = Open(vendor, u"..\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(ReadAll(loader), Ascii("MZ boot loader", false));
  // An empty name opens the directory itself through a second handle, which needs its own Close.
  // Subdirectories list "." and ".." first; the root lists neither.
  EFI_FILE_PROTOCOL *again = Open(vendor, u"");
  EXPECT_EQ(List(again), (std::vector<std::string>{"./", "../", "grubx64.efi", "empty/"}));
  for (EFI_FILE_PROTOCOL *f : {loader, again, vendor, root}) f->Close(f);
}

TEST_F(FilesTest, OpenRefusesWhatAReadOnlyVolumeCannotDo) {
  EFI_FILE_PROTOCOL *root = Volume(Esp());
  EFI_FILE_PROTOCOL *file = nullptr;
  struct Case {
    const char16_t *path;
    UINT64 mode;
    EFI_STATUS expected;
  };
  // A file used as a directory and a climb above the root both count as not found. Only read, read
  // with write, and read with write and create are valid modes; the other combinations are
  // rejected as parameters even though the file exists. Valid modes that include write fail
  // because the volume is read-only.
  const Case cases[] = {
      {u"\\missing.efi", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"\\startup.nsh\\x", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"\\..", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"\\startup.nsh", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_WRITE_PROTECTED},
      {u"\\new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_WRITE_PROTECTED},
      {u"\\startup.nsh", 0, EFI_INVALID_PARAMETER},
      {u"\\startup.nsh", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u"\\startup.nsh", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // Cleared each time, so the null check below speaks for this case alone.
    file = nullptr;
    EXPECT_EQ(root->Open(root, &file, c.path, c.mode, 0), c.expected) << Narrow(c.path) << " mode " << c.mode;
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(root->Open(root, &file, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(root->Open(root, nullptr, u"\\startup.nsh", EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  file = Open(root, u"\\startup.nsh");
  UINTN size = 4;
  // The handle was opened for reading, so Write and Flush are denied access; on a directory, Write
  // is unsupported instead.
  EXPECT_EQ(file->Write(file, &size, const_cast<char *>("abcd")), EFI_ACCESS_DENIED);
  EXPECT_EQ(file->Flush(file), EFI_ACCESS_DENIED);
  EXPECT_EQ(root->Write(root, &size, const_cast<char *>("abcd")), EFI_UNSUPPORTED);
  Bytes info = Info(file, gEfiFileInfoGuid);
  // Even writing back the unchanged information is refused.
  EXPECT_EQ(file->SetInfo(file, &gEfiFileInfoGuid, info.size(), info.data()), EFI_WRITE_PROTECTED);
  // Delete cannot delete, but closes the handle; using it afterwards is detected.
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);
  // The calls below still go through the function pointers in the closed file, so that object has
  // to stay readable after Delete. Each call must add one misuse record to the count taken here.
  size_t misuse = fw.Log().Count(testbed::CallKind::Misuse);
  EXPECT_EQ(file->Read(file, &size, info.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(file->Close(file), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.Log().Count(testbed::CallKind::Misuse), misuse + 2);
  root->Close(root);
}

TEST_F(FilesTest, FileInfoRecordsSizeTimesAttributesAndName) {
  EFI_FILE_PROTOCOL *root = Volume(Esp());
  EFI_FILE_PROTOCOL *file = Open(root, u"\\efi\\VENDOR\\grubx64.efi");
  UINTN size = 10;
  Bytes small(10);
  EXPECT_EQ(file->GetInfo(file, &gEfiFileInfoGuid, &size, small.data()), EFI_BUFFER_TOO_SMALL);
  // 80 fixed bytes plus the 11 characters of "grubx64.efi" and a terminator, two bytes each: 104.
  // The failed call reports this in size.
  EXPECT_EQ(size, 80u + 2 * 12);
  Bytes info = Info(file, gEfiFileInfoGuid);
  const auto *fi = reinterpret_cast<const EFI_FILE_INFO *>(info.data());
  EXPECT_EQ(fi->Size, 104u);
  EXPECT_EQ(fi->FileSize, 16u);
  // The 16 bytes of contents take up one whole 4096-byte block.
  EXPECT_EQ(fi->PhysicalSize, 4096u);
  EXPECT_EQ(fi->Attribute, EFI_FILE_READ_ONLY);
  EXPECT_EQ(fi->ModificationTime.Year, 2020);
  // The UEFI value for an unspecified time zone.
  EXPECT_EQ(fi->ModificationTime.TimeZone, 0x07FF);
  EXPECT_EQ(Narrow(fi->FileName), "grubx64.efi");  // the name as stored, not as asked
  // The root's name is empty; a directory's size is 0 and it is marked so.
  Bytes root_info = Info(root, gEfiFileInfoGuid);
  const auto *ri = reinterpret_cast<const EFI_FILE_INFO *>(root_info.data());
  // 80 fixed bytes and the two-byte terminator of an empty name.
  EXPECT_EQ(ri->Size, 82u);
  EXPECT_EQ(ri->FileSize, 0u);
  EXPECT_EQ(ri->Attribute, EFI_FILE_DIRECTORY);
  EXPECT_EQ(ri->FileName[0], 0);
  // The volume: read-only, its partition's size, its label.
  Bytes fs = Info(file, gEfiFileSystemInfoGuid);
  const auto *si = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(fs.data());
  // 36 fixed bytes, then "ESP" and its terminator as four two-byte characters.
  EXPECT_EQ(si->Size, 36u + 8);
  EXPECT_EQ(si->ReadOnly, TRUE);
  // The partition's 0x100000 blocks of 512 bytes, which is 512 MiB.
  EXPECT_EQ(si->VolumeSize, 0x100000ull * 512);
  EXPECT_EQ(si->BlockSize, 4096u);
  EXPECT_EQ(Narrow(si->VolumeLabel), "ESP");
  // The label alone, as little-endian UTF-16 with its terminator.
  EXPECT_EQ(Info(root, gEfiFileSystemVolumeLabelGuid), (Bytes{'E', 0, 'S', 0, 'P', 0, 0, 0}));
  EXPECT_EQ(file->GetInfo(file, &gEfiDevicePathProtocolGuid, &size, small.data()), EFI_UNSUPPORTED);
  file->Close(file);
  root->Close(root);
}

TEST_F(FilesTest, PositionsMoveWithReadsAndDirectoriesOnlyRewind) {
  EFI_FILE_PROTOCOL *root = Volume(Esp());
  EFI_FILE_PROTOCOL *file = Open(root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  Bytes buffer(5);
  UINTN size = 5;
  ASSERT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, Ascii("MZ bo", false));
  UINT64 position = 0;
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(file->SetPosition(file, 10), EFI_SUCCESS);
  // "MZ boot loader" has 14 bytes, so position 10 leaves the last four.
  EXPECT_EQ(ReadAll(file), Ascii("ader", false));
  ASSERT_EQ(file->SetPosition(file, ~0ULL), EFI_SUCCESS);  // the end
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 14u);
  // Reading exactly at the end succeeds with no bytes; only a position beyond the end makes Read
  // fail.
  EXPECT_EQ(ReadAll(file), Bytes{});
  // Seeking past the end is accepted, and the error comes with the next Read.
  ASSERT_EQ(file->SetPosition(file, 100), EFI_SUCCESS);
  // Read overwrites size, so it is set again before each use.
  size = 5;
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(file->GetPosition(file, nullptr), EFI_INVALID_PARAMETER);
  // A directory: listed entry by entry, rewound by position 0 only.
  EXPECT_EQ(List(root), (std::vector<std::string>{"EFI/", "startup.nsh"}));
  // The first listing left the directory at its end.
  EXPECT_EQ(List(root), std::vector<std::string>{});
  EXPECT_EQ(root->SetPosition(root, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(root->GetPosition(root, &position), EFI_UNSUPPORTED);
  ASSERT_EQ(root->SetPosition(root, 0), EFI_SUCCESS);
  UINTN tiny = 10;
  EXPECT_EQ(root->Read(root, &tiny, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tiny, 80u + 2 * 4);  // "EFI" and its terminator
  // The read that failed for want of space did not use up its entry: the listing still begins with
  // "EFI/".
  EXPECT_EQ(List(root), (std::vector<std::string>{"EFI/", "startup.nsh"}));
  file->Close(file);
  root->Close(root);
}

TEST_F(FilesTest, AVolumeWithoutBlockIoAndOneOnAWholeRemovableMedium) {
  EFI_HANDLE ram = devices.Handle(d.ram_disk);
  EXPECT_FALSE(fw.Protocols().Has(ram, gEfiBlockIoProtocolGuid));
  EFI_FILE_PROTOCOL *root = Volume(ram);
  EFI_FILE_PROTOCOL *file = Open(root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(ReadAll(file), Ascii("MZ ram", false));
  file->Close(file);
  root->Close(root);

  UsbStorageSettings floppy{.port = 6};
  // The file system sits on the medium itself, without partitions, so the volume appears on the
  // stick's own handle and its path has no partition node.
  floppy.media.file_system = FileSystemSettings{{{u"\\README.TXT", Ascii("whole medium", false)}}, u"FLOPPY"};
  DeviceId stick = devices.AddUsbStorage(d.xhci, floppy);
  // The stick is added after SetUp attached the machine, so the test connects it itself.
  ASSERT_EQ(Connect(devices.Handle(stick), true), EFI_SUCCESS);
  EXPECT_EQ(Text(devices.Handle(stick)), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x6,0x0)");
  root = Volume(devices.Handle(stick));
  file = Open(root, u"readme.txt");
  EXPECT_EQ(ReadAll(file), Ascii("whole medium", false));
  // Taking the medium out takes the volume; files still open answer EFI_NO_MEDIA.
  ASSERT_EQ(devices.SetMediaPresent(stick, false), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().Has(devices.Handle(stick), gEfiSimpleFileSystemProtocolGuid));
  UINTN size = 4;
  Bytes buffer(4);
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_NO_MEDIA);
  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  EXPECT_EQ(root->Close(root), EFI_SUCCESS);
  ASSERT_EQ(devices.SetMediaPresent(stick, true), EFI_SUCCESS);
  // The volume returns with the medium, without another Connect.
  EXPECT_TRUE(fw.Protocols().Has(devices.Handle(stick), gEfiSimpleFileSystemProtocolGuid));
}

TEST_F(FilesTest, FirmwareVolumeFilesAndSections) {
  EFI_HANDLE fv_handle = devices.Handle(d.fv);
  auto *fv = Get<EFI_FIRMWARE_VOLUME2_PROTOCOL>(fv_handle);
  ASSERT_NE(fv, nullptr);
  // Starts nonzero, like attributes further down, so that the later check for 0 proves the call
  // wrote it.
  UINT32 auth = 7;
  UINTN size = 0;
  void *buffer = nullptr;
  // The PE32 section, in a buffer the volume allocates.
  ASSERT_EQ(fv->ReadSection(fv, &kShellFile, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(buffer, size), Ascii("MZ shell", false));
  EXPECT_EQ(auth, 0u);
  EXPECT_TRUE(fw.Memory().IsLive(buffer));
  // A buffer the volume allocates belongs to the caller; left unfreed, it would fail the pool
  // check in TearDown.
  bs->FreePool(buffer);
  // The whole file: each section behind its header, aligned to 4 bytes.
  buffer = nullptr;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  ASSERT_EQ(fv->ReadFile(fv, &kShellFile, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // A section header is a three-byte little-endian size, header included, and a type byte. The
  // first section is 4 + 4 = 8 bytes of type 0x15, the second 4 + 8 = 12 of type 0x10. Since 8 is
  // already a multiple of 4, no padding shows between them.
  EXPECT_EQ(BytesOf(buffer, size), (Bytes{0x08, 0x00, 0x00, 0x15, 'S', 0, 0, 0, 0x0C, 0x00, 0x00, 0x10, 'M', 'Z', ' ',
                                          's', 'h', 'e', 'l', 'l'}));
  EXPECT_EQ(type, EFI_FV_FILETYPE_APPLICATION);
  EXPECT_EQ(attributes, 0u);
  bs->FreePool(buffer);
  // A raw file has no sections; ReadFile gives its bytes.
  buffer = nullptr;
  EXPECT_EQ(fv->ReadSection(fv, &kRawFile, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(fv->ReadFile(fv, &kRawFile, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(buffer, size), Ascii("raw bytes", false));
  EXPECT_EQ(type, EFI_FV_FILETYPE_RAW);
  bs->FreePool(buffer);
  // Size only; the caller's buffer, truncated with a warning; a second PE32 instance; no file.
  ASSERT_EQ(fv->ReadFile(fv, &kRawFile, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 9u);
  char mine[4] = {};
  buffer = mine;
  // On input the capacity of the caller's buffer: four of the nine bytes fit, so "raw " is copied
  // and the status is a warning, not an error.
  size = sizeof mine;
  EXPECT_EQ(fv->ReadFile(fv, &kRawFile, &buffer, &size, &type, &attributes, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(mine, 4), "raw ");
  buffer = nullptr;
  // Instances count from 0 and the file has one PE32 section, so instance 1 does not exist.
  EXPECT_EQ(fv->ReadSection(fv, &kShellFile, EFI_SECTION_PE32, 1, &buffer, &size, &auth), EFI_NOT_FOUND);
  const EFI_GUID missing = EFI_GUID_INIT(0xDEAD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(fv->ReadFile(fv, &missing, &buffer, &size, &type, &attributes, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadFile(fv, &kRawFile, &buffer, nullptr, &type, &attributes, &auth), EFI_INVALID_PARAMETER);
  // An FvFile path reaches the volume with the file node left over.
  Bytes path = DevicePath({node::Fv(kFvName), node::FvFile(kShellFile)});
  size_t used = 0;
  EXPECT_EQ(Locate(gEfiFirmwareVolume2ProtocolGuid, path, &used), fv_handle);
  // The firmware volume node is a 4-byte header and a 16-byte GUID; the file node after it is left
  // unmatched.
  EXPECT_EQ(used, 20u);
  EXPECT_EQ(Text(path), "Fv(F0F0F0F0-0001-4000-8000-465600000001)/FvFile(F11E0001-0001-4000-8000-000000000001)");
}

// Needs no firmware: the paths are checked when the device is added, before any attach.
TEST(FileSystemSettings, PathsNoVolumeCouldHoldAreRefused) {
  // Stored paths are stricter than opened ones: ".." is refused here, while Open resolves it.
  const std::vector<std::vector<FileSettings>> cases = {
      {{u"\\a", {}}, {u"\\A", {}}},    // the same name twice, whatever the case
      {{u"\\a", {}}, {u"\\a\\b", {}}},  // a file used as a directory
      {{u"\\", {}}},                    // no name
      {{u"\\a\\..\\b", {}}},
  };
  DeviceModel model;
  for (const auto &files : cases) {
    RamDiskSettings ram;
    ram.file_system.files = files;
    EXPECT_THROW(model.AddRamDisk(ram), std::invalid_argument) << Narrow(files.back().path);
  }
  // The same model went through every case, so a refused disk leaves no device behind.
  EXPECT_EQ(model.DeviceCount(), 0u);
}

}  // namespace
}  // namespace devices_test
