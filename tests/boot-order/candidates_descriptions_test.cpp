// Descriptions of boot candidates: what each getter answers for each kind of device, which
// one wins, the generic names by device path, and the cleaning of the texts.
#include <deque>
#include <optional>

#include "platform/protocols/block_io.h"
#include "platform/protocols/usb_io.h"
#include "testbed/devices/identity.h"
#include "tests/boot-order/candidates_fixture.h"

namespace candidates_test {
namespace {

class DescriptionsTest : public DeviceFixture {
 public:
  // What every getter answers for a device's handle, in table order, and the winner.
  struct Answers {
    std::string Usb, DiskInfo, Nvme, Published, Generic, Chosen;
    // Compares all six texts at once, so a case also fails when a getter that should stay silent
    // answers, even if the winner is right.
    bool operator==(const Answers &) const = default;
  };

 protected:
  // Stay kNoDevice until a test calls Controllers() or sets the ones it needs; devices can be
  // added below a controller only after that.
  DeviceId Root = kNoDevice, Ahci = kNoDevice, Ide = kNoDevice, Scsi = kNoDevice, Xhci = kNoDevice;

  // Builds the part of the device tree the storage tests share. Nothing has a handle yet: tests
  // add their drives below these controllers and then attach the whole tree once.
  void Controllers() {
    Root = Devices.AddRootBridge({});
    Ahci = Devices.AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
    Ide = Devices.AddPci(Root, {.device = 0x01, .function = 1, .kind = ControllerKind::Ide});
    Scsi = Devices.AddPci(Root, {.device = 0x03, .kind = ControllerKind::Scsi});
    Xhci = Devices.AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  }

  Answers AnswersFor(DeviceId Device) {
    // Handles exist once the model is attached, so this must run after Attach; the check catches a
    // device that was never connected.
    EFI_HANDLE H = Devices.Handle(Device);
    EXPECT_NE(H, nullptr);
    return {Take(UsbDescription(H)),       Take(DiskInfoDescription(H)), Take(NvmeDescription(H)),
            Take(PublishedDescription(H)), Take(GenericDescription(H)),  Describe(H)};
  }
};

// Lets a failed comparison print the six texts by name instead of as raw bytes.
std::ostream &operator<<(std::ostream &Out, const DescriptionsTest::Answers &A) {
  return Out << "{usb \"" << A.Usb << "\", disk info \"" << A.DiskInfo << "\", nvme \"" << A.Nvme << "\", published \""
             << A.Published << "\", generic \"" << A.Generic << "\" -> \"" << A.Chosen << "\"}";
}

// ---- USB ----

TEST_F(DescriptionsTest, UsbStringsJoinedAndSqueezedOrTheGenericName) {
  Controllers();
  struct Case {
    const char *Name;
    std::optional<std::u16string> Manufacturer, Product, Serial;
    // Keyed by string index: 1 is the manufacturer, 2 the product, 3 the serial number.
    std::map<uint8_t, EFI_STATUS> Failing;
    std::vector<uint16_t> Languages;
    std::optional<uint8_t> Unit;
    Answers Expected;
    // Filled in when the device is added, and used after Attach to find its handle.
    DeviceId Id = kNoDevice;
  };
  // The three strings are joined with one space between neighbours, then squeezed. "  Acme ",
  // "Stick   2" and no serial number give "  Acme  Stick   2 ", which becomes "Acme Stick 2 ".
  // With the product unreadable, "Acme", "" and "77" give "Acme  77" and then "Acme 77". With no
  // string readable the getter answers null, while blank strings give an empty text; in both cases
  // the generic name wins.
  std::vector<Case> Cases = {
      {"the stick with spaces: the separator before the empty serial number stays",
       u"  Acme ",
       u"Stick   2",
       std::nullopt,
       {},
       {0x0409},
       std::nullopt,
       {"Acme Stick 2 ", "<null>", "<null>", "<null>", "USB Device", "Acme Stick 2 "}},
      {"all three strings",
       u"Generic",
       u"USB Flash Disk",
       u"TBUSB0000001",
       {},
       {0x0409},
       std::nullopt,
       {"Generic USB Flash Disk TBUSB0000001", "<null>", "<null>", "<null>", "USB Device",
        "Generic USB Flash Disk TBUSB0000001"}},
      {"only a serial number",
       std::nullopt,
       std::nullopt,
       u"SN-42",
       {},
       {0x0409},
       std::nullopt,
       {"SN-42", "<null>", "<null>", "<null>", "USB Device", "SN-42"}},
      {"a failed read counts as empty",
       u"Acme",
       u"Stick",
       u"77",
       {{2, EFI_DEVICE_ERROR}},
       {0x0409},
       std::nullopt,
       {"Acme 77", "<null>", "<null>", "<null>", "USB Device", "Acme 77"}},
      {"all three reads fail: on through disk information (USB) to the generic name",
       u"Acme",
       u"Stick",
       u"77",
       {{1, EFI_DEVICE_ERROR}, {2, EFI_TIMEOUT}, {3, EFI_DEVICE_ERROR}},
       {0x0409},
       std::nullopt,
       {"<null>", "<null>", "<null>", "<null>", "USB Device", "USB Device"}},
      {"no strings at all",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       {0x0409},
       std::nullopt,
       {"<null>", "<null>", "<null>", "<null>", "USB Device", "USB Device"}},
      {"strings only in another language",
       u"Acme",
       u"Stick",
       u"77",
       {},
       {0x0407},
       std::nullopt,
       {"<null>", "<null>", "<null>", "<null>", "USB Device", "USB Device"}},
      {"blank strings leave an empty text, which names nothing",
       u"   ",
       u" ",
       std::nullopt,
       {},
       {0x0409},
       std::nullopt,
       {"", "<null>", "<null>", "<null>", "USB Device", "USB Device"}},
      {"a disk behind a logical unit: the device the path passes through",
       u"Acme",
       u"Card Reader",
       std::nullopt,
       {},
       {0x0409},
       uint8_t{1},
       {"Acme Card Reader ", "<null>", "<null>", "<null>", "USB Device", "Acme Card Reader "}},
  };
  // Gives each device its own port on the one host controller, so that their device paths differ.
  uint8_t Port = 1;
  for (Case &C : Cases) {
    UsbStorageSettings S{.port = Port++};
    S.manufacturer = C.Manufacturer;
    S.product = C.Product;
    S.serial_number = C.Serial;
    S.failing_strings = C.Failing;
    S.languages = C.Languages;
    S.logical_unit = C.Unit;
    C.Id = Devices.AddUsbStorage(Xhci, S);
  }
  // All devices are added before this single attach; the answers are read in a second loop, when
  // every handle is there.
  Devices.Attach(Fw, {.connect_all = true});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(AnswersFor(C.Id), C.Expected);
  }
}

// String descriptors as a USB driver may hand them out: exactly as long as the descriptor
// allows, without a terminator. The description stops at the end of each.
struct UnterminatedUsb {
  // The protocols are plain members that the test installs by address, so the object must outlive
  // the use of its handle.
  EFI_USB_IO_PROTOCOL UsbIo{};
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  static inline UnterminatedUsb *Live = nullptr;

  static EFI_STATUS EFIAPI DeviceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_DESCRIPTOR *Out) {
    *Out = {};
    Out->Length = sizeof *Out;
    // Nonzero indexes announce that the strings exist; in a USB descriptor 0 would mean that there
    // is none.
    Out->StrManufacturer = 1;
    Out->StrProduct = 2;
    Out->StrSerialNumber = 3;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StringDescriptor(EFI_USB_IO_PROTOCOL *, UINT16, UINT8 Index, CHAR16 **Out) {
    // The full length, with no room for a terminator: a reader that looks for a NUL would run past
    // the end of the buffer.
    const UINTN Characters = USB_STRING_MAX_CHARACTERS;
    void *Buffer = nullptr;
    // Taken from the firmware's pool because the caller of UsbGetStringDescriptor owns the string
    // and frees it there.
    testbed::Firmware::Live().Memory().AllocatePool(EfiBootServicesData, Characters * sizeof(CHAR16), &Buffer);
    CHAR16 *Text = static_cast<CHAR16 *>(Buffer);
    // Index 1 gives a run of A, 2 of B and 3 of C, so the expected text shows which string each
    // part came from.
    for (UINTN I = 0; I < Characters; ++I) Text[I] = (CHAR16)(u'A' + Index - 1);
    *Out = Text;
    return EFI_SUCCESS;
  }
};

TEST_F(DescriptionsTest, UsbStringsWithoutTerminatorAreReadToTheirLongestSize) {
  UnterminatedUsb Fake;
  Fake.UsbIo.UsbGetDeviceDescriptor = UnterminatedUsb::DeviceDescriptor;
  Fake.UsbIo.UsbGetStringDescriptor = UnterminatedUsb::StringDescriptor;
  Fake.Media.RemovableMedia = TRUE;
  Fake.BlockIo.Media = &Fake.Media;
  // Installing an interface stores the pointer, not a copy, so these bytes have to stay alive as
  // long as the handle is used.
  const Bytes Usb = DevicePath({options_test::PciRoot(), options_test::Pci(0x14, 0), options_test::Usb(1)});
  EFI_HANDLE H = nullptr;
  // The three protocols sit on one handle: the path places the device on a USB port, USB I/O
  // supplies the strings and block I/O makes it a removable disk.
  ASSERT_EQ(Fw.BootServices()->InstallMultipleProtocolInterfaces(&H, &gEfiDevicePathProtocolGuid, Usb.data(),
                                                                 &gEfiUsbIoProtocolGuid, &Fake.UsbIo,
                                                                 &gEfiBlockIoProtocolGuid, &Fake.BlockIo, nullptr),
            EFI_SUCCESS);
  // 126 characters are what fits into a descriptor of at most 255 bytes after its two header
  // bytes: (255 - 2) / 2, rounded down.
  const std::string Expected = std::string(126, 'A') + " " + std::string(126, 'B') + " " + std::string(126, 'C');
  EXPECT_EQ(Take(UsbDescription(H)), Expected);
}

// ---- ATA and SCSI identification ----

Bytes IdentifyWithModel(const std::string &Model, size_t Size = 512) {
  // The model starts at word 27, which is byte 54, and takes 40 characters. Cutting the data to
  // Size afterwards simulates a device that returns less: 58 bytes keep just the first four
  // characters.
  Bytes Data(512, 0);
  PutAtaString(Data, 27, Model, 40);
  Data.resize(Size);
  return Data;
}

Bytes InquiryWith(const Bytes &Vendor, const Bytes &Product, size_t Size = 96) {
  // The vendor field is bytes 8 to 15 and the product field bytes 16 to 31. The zero fill means
  // that a shorter text is followed by NULs instead of the usual spaces. A Size of 20 leaves four
  // characters of the product.
  Bytes Data(96, 0);
  std::copy(Vendor.begin(), Vendor.end(), Data.begin() + 8);
  std::copy(Product.begin(), Product.end(), Data.begin() + 16);
  Data.resize(Size);
  return Data;
}

TEST_F(DescriptionsTest, AtaModelAndScsiIdentificationOrTheGenericName) {
  Controllers();
  struct Case {
    const char *Name;
    DeviceId Id;
    Answers Expected;
  };
  // Each case adds its device while the list is being built; the getters are asked only after the
  // attach at the end.
  std::vector<Case> Cases;
  // Drive is passed by value, so a settings object can be changed or copied for a later case
  // without touching a drive already described. Each call uses a port of its own.
  auto Sata = [&](uint16_t Port, AtaDriveSettings Drive) {
    return Devices.AddSataDrive(Ahci, {.port = Port, .drive = Drive});
  };

  // The model has 17 characters in a field of 40 that ATA pads with spaces. Squeezing shortens the
  // padding to one space but does not remove it, which is why the expected text ends in a space.
  AtaDriveSettings Disk;
  Disk.identity.model = "Generic SSD 512GB";
  Cases.push_back({"SATA disk: the model with one trailing space left",
                   Sata(0, Disk),
                   {"<null>", "Generic SSD 512GB ", "<null>", "<null>", "Hard Drive", "Generic SSD 512GB "}});
  AtaDriveSettings Spaced;
  Spaced.identity.model = "  Big    Disk  ";
  Cases.push_back({"runs of spaces in the model",
                   Sata(1, Spaced),
                   {"<null>", "Big Disk ", "<null>", "<null>", "Hard Drive", "Big Disk "}});
  // With no padding in the field there is no trailing space either, and no character may be lost
  // at the end.
  AtaDriveSettings Full;
  Full.identity.model = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  Cases.push_back({"a model that fills all 40 characters",
                   Sata(2, Full),
                   {"<null>", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "<null>", "<null>", "Hard Drive",
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"}});
  // An optical drive takes the same route to its model as a disk; what differs is the generic
  // name, which the later failing case falls back to.
  AtaDriveSettings Dvd;
  Dvd.atapi = true;
  Dvd.identity.model = "Generic DVD-RW";
  Cases.push_back({"SATA optical drive",
                   Sata(3, Dvd),
                   {"<null>", "Generic DVD-RW ", "<null>", "<null>", "DVD/CDROM", "Generic DVD-RW "}});
  AtaDriveSettings Failing;
  Failing.disk_info.identify_status = EFI_DEVICE_ERROR;
  Cases.push_back({"identify fails: the generic name of a fixed SATA disk",
                   Sata(4, Failing),
                   {"<null>", "<null>", "<null>", "<null>", "Hard Drive", "Hard Drive"}});
  // Copied from the working optical drive, so it stays an ATAPI device with a model and differs in
  // the failing identify alone.
  AtaDriveSettings FailingDvd = Dvd;
  FailingDvd.disk_info.identify_status = EFI_DEVICE_ERROR;
  Cases.push_back({"identify fails on an optical drive",
                   Sata(5, FailingDvd),
                   {"<null>", "<null>", "<null>", "<null>", "DVD/CDROM", "DVD/CDROM"}});
  // 58 bytes minus the model's start at byte 54 leave "ABCD" of "ABCDEFGH". The rest must not be
  // filled from beyond the returned data.
  AtaDriveSettings Short;
  Short.disk_info.identify = IdentifyWithModel("ABCDEFGH", 58);
  Cases.push_back({"identify data that ends inside the model: only what the device returned",
                   Sata(6, Short),
                   {"<null>", "ABCD", "<null>", "<null>", "Hard Drive", "ABCD"}});
  // The disk information getter answers with an empty text here, not null, and the choice still
  // moves on to the generic name.
  AtaDriveSettings Blank;
  Blank.identity.model = "";
  Cases.push_back(
      {"a blank model names nothing", Sata(7, Blank), {"<null>", "", "<null>", "<null>", "Hard Drive", "Hard Drive"}});
  AtaDriveSettings NoInfo;
  NoInfo.disk_info.installed = false;
  Cases.push_back(
      {"no disk information", Sata(8, NoInfo), {"<null>", "<null>", "<null>", "<null>", "Hard Drive", "Hard Drive"}});
  // Identify has to fail for this case: the disk information getter comes before the published
  // description, so a readable model would have answered first.
  AtaDriveSettings Published;
  Published.disk_info.identify_status = EFI_DEVICE_ERROR;
  const DeviceId WithDescription = Sata(9, Published);
  Devices.SetDescription(WithDescription, u"Maker's Disk");
  Cases.push_back({"a published description after identify failed",
                   WithDescription,
                   {"<null>", "<null>", "<null>", "Maker's Disk", "Hard Drive", "Maker's Disk"}});

  // The same ATA model handling reached through an IDE controller, again with one space left of
  // the padding.
  IdeDriveSettings IdeDvd{.channel = 1, .device = 0};
  IdeDvd.drive.atapi = true;
  IdeDvd.drive.identity.model = "IDE CD-ROM";
  Cases.push_back({"IDE optical drive",
                   Devices.AddIdeDrive(Ide, IdeDvd),
                   {"<null>", "IDE CD-ROM ", "<null>", "<null>", "DVD/CDROM", "IDE CD-ROM "}});

  // Sets the target number on its own copy of the settings, so each disk has a separate address on
  // the one SCSI controller.
  auto ScsiDisk = [&](uint16_t Pun, ScsiDiskSettings S) {
    S.pun = Pun;
    return Devices.AddScsiDisk(Scsi, S);
  };
  // "GENERIC" fills 7 of 8 vendor characters and "VIRTUAL DISK" 12 of 16 product characters. The
  // padding and the added separator shrink to single spaces, one of them at the end.
  ScsiDiskSettings Virtual;
  Virtual.identity = {0x00, "GENERIC", "VIRTUAL DISK", "0001"};
  Cases.push_back({"SCSI vendor, a space, product",
                   ScsiDisk(0, Virtual),
                   {"<null>", "GENERIC VIRTUAL DISK ", "<null>", "<null>", "SCSI Device", "GENERIC VIRTUAL DISK "}});
  // The NULs after "ABC" end the joined text inside the vendor field, so neither the separator nor
  // the product is seen.
  ScsiDiskSettings ShortVendor;
  ShortVendor.disk_info.inquiry = InquiryWith(Ascii("ABC", false), Ascii("PRODUCT", false));
  Cases.push_back({"a vendor shorter than its field ends the text before the space",
                   ScsiDisk(1, ShortVendor),
                   {"<null>", "ABC", "<null>", "<null>", "SCSI Device", "ABC"}});
  // 8 and 16 characters fill both fields exactly, so the reader must stop by field length and
  // supply the space between them itself.
  ScsiDiskSettings Unterminated;
  Unterminated.disk_info.inquiry = InquiryWith(Ascii("VENDOR12", false), Ascii("PRODUCT-SIXTEEN!", false));
  Cases.push_back(
      {"both fields full, no NUL anywhere",
       ScsiDisk(2, Unterminated),
       {"<null>", "VENDOR12 PRODUCT-SIXTEEN!", "<null>", "<null>", "SCSI Device", "VENDOR12 PRODUCT-SIXTEEN!"}});
  // 20 bytes end four characters into the product, which starts at byte 16, leaving "PROD".
  ScsiDiskSettings Truncated;
  Truncated.disk_info.inquiry = InquiryWith(Ascii("VENDOR12", false), Ascii("PRODUCT-SIXTEEN!", false), 20);
  Cases.push_back({"inquiry data that ends inside the product",
                   ScsiDisk(3, Truncated),
                   {"<null>", "VENDOR12 PROD", "<null>", "<null>", "SCSI Device", "VENDOR12 PROD"}});
  ScsiDiskSettings FailingInquiry;
  FailingInquiry.disk_info.inquiry_status = EFI_DEVICE_ERROR;
  Cases.push_back({"inquiry fails",
                   ScsiDisk(4, FailingInquiry),
                   {"<null>", "<null>", "<null>", "<null>", "SCSI Device", "SCSI Device"}});

  Devices.Attach(Fw, {.connect_all = true});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(AnswersFor(C.Id), C.Expected);
  }
}

// ---- NVMe ----

TEST_F(DescriptionsTest, NvmeControllerNameRearrangedOrFallingThrough) {
  Root = Devices.AddRootBridge({});
  struct Case {
    const char *Name;
    std::u16string ControllerName;
    std::u16string Published;
    Answers Expected;
    DeviceId Id = kNoDevice;
  };
  // The result is up to 39 characters after the first dash, a dash, then the first 19 characters
  // of the whole name. Here those 19 are "A-" and 17 B's, so both limits show in one name.
  const std::u16string Long = u"A-" + std::u16string(50, u'B');
  // The dash is the first character past the reading limit, so the name counts as having none.
  const std::u16string FarDash = std::u16string(CONTROLLER_NAME_MAX_CHARACTERS, u'N') + u"-SERIAL";
  // Trace of the driver's own name, "Generic NVMe 1TB-TBNV-SER-77": the first dash splits it, and
  // "TBNV-SER-77" follows whole, its later dashes included. The first 19 characters are the 16 of
  // the model plus "-TB", which gives "TBNV-SER-77-Generic NVMe 1TB-TB". Padding is trimmed from
  // both parts, so "ABC-XYZ  " becomes "XYZ-ABC-XYZ".
  std::vector<Case> Cases = {
      {"a dash and two trailing spaces",
       u"ABC-XYZ  ",
       u"",
       {"<null>", "<null>", "XYZ-ABC-XYZ", "<null>", "Misc Device", "XYZ-ABC-XYZ"}},
      {"the driver's model-serial name: serial first, then the first 19 characters",
       u"",
       u"",
       {"<null>", "<null>", "TBNV-SER-77-Generic NVMe 1TB-TB", "<null>", "Misc Device",
        "TBNV-SER-77-Generic NVMe 1TB-TB"}},
      {"padded model and serial",
       u"Fast NVMe Disk 2TB                      -SN0042              ",
       u"",
       {"<null>", "<null>", "SN0042-Fast NVMe Disk 2TB", "<null>", "Misc Device", "SN0042-Fast NVMe Disk 2TB"}},
      {"at most 39 characters after the dash",
       Long,
       u"",
       {"<null>", "<null>", std::string(39, 'B') + "-A-" + std::string(17, 'B'), "<null>", "Misc Device",
        std::string(39, 'B') + "-A-" + std::string(17, 'B')}},
      {"no dash: the published description",
       u"NODASH",
       u"Maker's NVMe",
       {"<null>", "<null>", "<null>", "Maker's NVMe", "Misc Device", "Maker's NVMe"}},
      {"no dash, nothing published: the generic name",
       u"NODASH",
       u"",
       {"<null>", "<null>", "<null>", "<null>", "Misc Device", "Misc Device"}},
      {"a dash beyond the longest name read",
       FarDash,
       u"",
       {"<null>", "<null>", "<null>", "<null>", "Misc Device", "Misc Device"}},
  };
  uint8_t Slot = 0x10;
  for (Case &C : Cases) {
    PciSettings Controller{.device = Slot++, .kind = ControllerKind::Nvme};
    // Model and serial number matter in the case with an empty ControllerName, where the driver
    // builds the name from them.
    Controller.nvme = {"Generic NVMe 1TB", "TBNV-SER-77", "2.0"};
    const DeviceId Pci = Devices.AddPci(Root, Controller);
    C.Id = Devices.AddNvmeNamespace(Pci, {.namespace_id = 1, .controller_name = C.ControllerName});
    if (!C.Published.empty()) Devices.SetDescription(C.Id, C.Published);
  }
  Devices.Attach(Fw, {.connect_all = true});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(AnswersFor(C.Id), C.Expected);
  }
}

TEST_F(DescriptionsTest, NvmeNameThroughEitherComponentNameProtocol) {
  struct Case {
    const char *Name;
    bool Name2, Name1;
    // The two protocols write their lists differently: Component Name 2 separates language tags
    // with semicolons, while the older one strings three-letter codes together without a
    // separator.
    std::string Languages2, Languages1;
    std::string Expected;
  } Cases[] = {
      {"component name 2", true, true, "en", "eng", "SN1-Disk-SN1"},
      {"only the older component name", false, true, "en", "eng", "SN1-Disk-SN1"},
      {"a list of languages: the first one is asked", true, false, "en-US;fr-FR", "", "SN1-Disk-SN1"},
      {"the older protocol's codes one after the other", false, true, "", "engfra", "SN1-Disk-SN1"},
      {"no component name: no controller name", false, false, "en", "eng", "<null>"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A model for each case, not the fixture's, because the driver settings must be in place
    // before the attach and must not carry over into the next case.
    DeviceModel Model;
    const DeviceId R = Model.AddRootBridge({});
    const DeviceId Pci = Model.AddPci(R, {.device = 4, .kind = ControllerKind::Nvme});
    const DeviceId Ns = Model.AddNvmeNamespace(Pci, {.controller_name = u"Disk-SN1"});
    DriverSettings &Driver = Model.Driver(DriverKind::Nvme);
    Driver.component_name2 = C.Name2;
    Driver.component_name = C.Name1;
    Driver.languages2 = C.Languages2;
    Driver.languages = C.Languages1;
    Model.Attach(Fw, {.connect_all = true});
    EXPECT_EQ(Take(NvmeDescription(Model.Handle(Ns))), C.Expected);
    // Takes this case's devices and driver out of the shared firmware before the next model is
    // attached to it.
    Model.Detach();
  }
}

TEST_F(DescriptionsTest, NvmeDiskInfoTest) {
  Controllers();
  const DeviceId NvmePci = Devices.AddPci(Root, {.device = 0x1D, .kind = ControllerKind::Nvme});
  const DeviceId Ns = Devices.AddNvmeNamespace(NvmePci, {});
  const DeviceId Sata = Devices.AddSataDrive(Ahci, {});
  // Port 1 keeps this drive apart from the one above on the same controller.
  SataDriveSettings Bare{.port = 1};
  Bare.drive.disk_info.installed = false;
  const DeviceId NoInfo = Devices.AddSataDrive(Ahci, Bare);
  Devices.Attach(Fw, {.connect_all = true});

  EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  EXPECT_EQ(IsNvmeDiskInfo(Devices.Handle(Ns), &Found), EFI_SUCCESS);
  EXPECT_EQ(PathText(Found), PathText(Devices.DevicePath(Ns)));
  // The statuses tell two failures apart: EFI_NOT_FOUND for disk information of another kind,
  // EFI_UNSUPPORTED for a handle that has no disk information.
  EXPECT_EQ(IsNvmeDiskInfo(Devices.Handle(Sata), &Found), EFI_NOT_FOUND);
  EXPECT_EQ(IsNvmeDiskInfo(Devices.Handle(NoInfo), &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(IsNvmeDiskInfo(nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IsNvmeDiskInfo(Devices.Handle(Ns), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Take(NvmeControllerName(Devices.Handle(Sata))), "<null>");
}

// ---- network ----

TEST_F(DescriptionsTest, LoadFileControllerNameIsTheNicDriversNameOfTheParent) {
  Root = Devices.AddRootBridge({});
  const DeviceId Nic =
      Devices.AddPci(Root, {.device = 0x19, .kind = ControllerKind::Nic, .controller_name = u"Gigabit Port"});
  // The network boot devices are children of the card, so the name asked for below belongs to
  // their parent and both kinds of boot on one card share it.
  const DeviceId Pxe = Devices.AddNetworkBoot(Nic, {});
  const DeviceId Http = Devices.AddNetworkBoot(Nic, {.uri = "http://boot/image.efi"});
  PciSettings Wireless{.device = 0x1A, .kind = ControllerKind::Nic, .controller_name = u"Wireless Adapter"};
  Wireless.nic.wireless = true;
  // A second card with its own address, so that its boot device has a path distinct from the first
  // card's.
  Wireless.nic.mac = {2, 0, 0, 0, 0, 2};
  const DeviceId Wifi = Devices.AddPci(Root, Wireless);
  const DeviceId WifiBoot = Devices.AddNetworkBoot(Wifi, {.ip = IpVersion::V6, .wifi_ssid = "HomeNet"});
  Devices.Attach(Fw, {.connect_all = true});

  EXPECT_EQ(Narrow(LoadFileControllerName(Devices.Handle(Pxe))), "Gigabit Port");
  EXPECT_EQ(Narrow(LoadFileControllerName(Devices.Handle(Http))), "Gigabit Port");
  EXPECT_EQ(Narrow(LoadFileControllerName(Devices.Handle(WifiBoot))), "Wireless Adapter");
  EXPECT_EQ(Take(GenericDescription(Devices.Handle(Pxe))), "IPV4 Network");
  // The URI node names the device even though the path also runs through the network card.
  EXPECT_EQ(Take(GenericDescription(Devices.Handle(Http))), "Http");
  EXPECT_EQ(Take(GenericDescription(Devices.Handle(WifiBoot))), "Wi-Fi IPV6 Network");
}

// ---- the generic name by device path ----

class GenericNameTest : public DeviceFixture {
 protected:
  // Holds what one handle's protocols point to. BlockIo.Media points into the same object, so a
  // Fake must not be copied or moved once it is set up.
  struct Fake {
    Bytes PathBytes;
    EFI_BLOCK_IO_MEDIA Media{};
    EFI_BLOCK_IO_PROTOCOL BlockIo{};
  };
  // A handle with the path and, when Removable is set, a block device of that kind.
  EFI_HANDLE Make(const Bytes &P, std::optional<bool> Removable) {
    Fake &F = Fakes.emplace_back();
    F.PathBytes = P;
    EFI_HANDLE H = nullptr;
    // A null handle makes the firmware create a new one; the block I/O install below then adds to
    // that same handle.
    EXPECT_EQ(Fw.BootServices()->InstallProtocolInterface(&H, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                          F.PathBytes.data()),
              EFI_SUCCESS);
    if (Removable) {
      F.Media.RemovableMedia = *Removable ? TRUE : FALSE;
      F.BlockIo.Media = &F.Media;
      EXPECT_EQ(
          Fw.BootServices()->InstallProtocolInterface(&H, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE, &F.BlockIo),
          EFI_SUCCESS);
    }
    return H;
  }
  // A deque because emplace_back leaves existing elements where they are. In a vector, growth
  // would move them and the installed protocols would point to freed memory.
  std::deque<Fake> Fakes;
};

// Nodes the testbed's models never make.
Bytes Ctrl(uint32_t N) { return Node(1, 5, Le32(N)); }
// The three numbers are the hardware, unique and compatible IDs; the three zero bytes after them
// are the empty strings that end the node.
Bytes AcpiEx(uint32_t Hid) { return Node(2, 2, Cat({Le32(Hid), Le32(0), Le32(0), {0, 0, 0}})); }
Bytes Vlan() { return Node(3, 20, {5, 0}); }
Bytes VendorMessaging() { return Node(3, 10, Bytes(16, 0x5A)); }

TEST_F(GenericNameTest, TheFirstDecidingNodeNamesTheDevice) {
  using namespace options_test;
  // A PCI root and one device, which decide nothing themselves, so the nodes appended in the table
  // account for the answer.
  const Bytes Base = Cat({PciRoot(), Pci(2, 0)});
  // A controller or floppy node decides at once, wherever it stands. A messaging node decides when
  // the end follows it, with logical units skipped over: USB then SATA is a "Hard Drive", and SATA
  // followed by a partition is a "Misc Device". Whether the medium is removable picks between
  // "DVD/CDROM" and "Hard Drive", so without block I/O the answer is "Misc Device". A Wi-Fi node
  // earlier in the path just changes the name of the IP node.
  struct Case {
    const char *Name;
    Bytes P;
    std::optional<bool> Removable;
    const char *Expected;
  } Cases[] = {
      {"empty path", kEnd, true, "Misc Device"},
      {"End Instance ends the walk too", Cat({PciRoot(), kEndInstance, Usb(1), kEnd}), true, "Misc Device"},
      {"controller, removable block device", DevicePath({PciRoot(), Pci(2, 0), Ctrl(0)}), true, "Removable Disk"},
      {"controller, fixed block device", DevicePath({PciRoot(), Pci(2, 0), Ctrl(0)}), false, "Hard Drive"},
      {"controller without block I/O", DevicePath({PciRoot(), Pci(2, 0), Ctrl(0)}), std::nullopt, "Misc Device"},
      {"the controller decides before later nodes", DevicePath({PciRoot(), Ctrl(1), Usb(3)}), false, "Hard Drive"},
      {"floppy", DevicePath({node::Acpi(0x060441D0, 0)}), true, "Floppy"},
      {"floppy in an expanded ACPI node", DevicePath({AcpiEx(0x060441D0)}), true, "Floppy"},
      {"ATAPI last, removable", Cat({Base, node::Atapi(0, 0, 0), kEnd}), true, "DVD/CDROM"},
      {"ATAPI last, fixed", Cat({Base, node::Atapi(0, 0, 0), kEnd}), false, "Hard Drive"},
      {"SATA last, removable", Cat({Base, Sata(0), kEnd}), true, "DVD/CDROM"},
      {"SATA last, fixed", Cat({Base, Sata(0), kEnd}), false, "Hard Drive"},
      {"SATA then logical units", Cat({Base, Sata(0), node::LogicalUnit(0), node::LogicalUnit(0), kEnd}), false,
       "Hard Drive"},
      {"SATA without block I/O", Cat({Base, Sata(0), kEnd}), std::nullopt, "Misc Device"},
      {"SATA not last: a partition follows", Cat({Base, Sata(0), HardDrive(1), kEnd}), false, "Misc Device"},
      {"SCSI", Cat({Base, node::Scsi(1, 0), kEnd}), false, "SCSI Device"},
      {"USB", Cat({Base, Usb(1), kEnd}), true, "USB Device"},
      {"USB hub, then the device: the last USB node decides", Cat({Base, Usb(1), Usb(4), kEnd}), true, "USB Device"},
      {"USB, then SATA last", Cat({Base, Usb(1), Sata(2), kEnd}), false, "Hard Drive"},
      {"MAC", Cat({Base, Mac(1), kEnd}), std::nullopt, "Misc Device"},
      {"VLAN", Cat({Base, Mac(1), Vlan(), kEnd}), std::nullopt, "Misc Device"},
      {"NVMe namespace", Cat({Base, Nvme(1), kEnd}), false, "Misc Device"},
      {"IPv4", Cat({Base, Mac(1), Ipv4(), kEnd}), std::nullopt, "IPV4 Network"},
      {"IPv6", Cat({Base, Mac(1), Ipv6(), kEnd}), std::nullopt, "IPV6 Network"},
      {"Wi-Fi and IPv4: the Wi-Fi network", Cat({Base, Mac(1), Wifi("HomeNet"), Ipv4(), kEnd}), std::nullopt,
       "Wi-Fi IPV4 Network"},
      {"Wi-Fi and IPv6", Cat({Base, Mac(1), Wifi("HomeNet"), Ipv6(), kEnd}), std::nullopt, "Wi-Fi IPV6 Network"},
      {"URI", Cat({Base, Mac(1), Ipv4(), node::Uri("http"), kEnd}), std::nullopt, "Http"},
      {"a messaging node of another kind last", Cat({Base, VendorMessaging(), kEnd}), false, "Misc Device"},
      {"media nodes only", DevicePath({HardDrive(1), File("x")}), false, "Misc Device"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EFI_HANDLE H = Make(C.P, C.Removable);
    EXPECT_EQ(Take(GenericDescription(H)), C.Expected);
    // These handles carry no USB I/O, disk information or published description, so the choice has
    // to arrive at the generic name as well.
    EXPECT_EQ(Describe(H), C.Expected);
  }
}

// ---- cleaning ----

TEST(DescriptionCleaningTest, SqueezeSpaces) {
  // A leading run disappears, while an inner or trailing run shrinks to one space: "  a  b   c  "
  // becomes "a b c ". The trailing space is kept on purpose, as the device descriptions above
  // expect it.
  struct Case {
    std::u16string In, Out;
  } Cases[] = {
      {u"", u""},          {u"   ", u""}, {u"a", u"a"},   {u"  a  b   c  ", u"a b c "}, {u"a b", u"a b"},
      {u"a    b", u"a b"}, {u" a", u"a"}, {u"a ", u"a "}, {u"a\tb", u"a\tb"},  // only spaces count
  };
  for (const Case &C : Cases) {
    // The text is changed in place, so each case works on a copy and In stays whole for the
    // failure message.
    std::u16string Buffer = C.In;
    SqueezeSpaces(Buffer.data());
    EXPECT_EQ(std::u16string(Buffer.c_str()), C.Out) << Narrow((const CHAR16 *)C.In.c_str());
  }
  // Null is accepted and does nothing; reaching the end of the test without a fault is the check.
  SqueezeSpaces(nullptr);
}

TEST(DescriptionCleaningTest, TrimTrailingSpaces) {
  struct Case {
    std::u16string In;
    // Counts characters including the terminator: "abc  " has five, so 6 covers all of it.
    UINTN Capacity;
    std::u16string Out;
  } Cases[] = {
      {u"abc  ", 6, u"abc"}, {u"   ", 4, u""},        {u"a b ", 5, u"a b"},
      {u"abc", 4, u"abc"},   {u"abc  ", 0, u"abc  "},  // capacity 0: nothing happens
      {u"ab  cd", 4, u"ab"},                           // no NUL within 4: the text is taken to end there
      {u" x  ", 2, u" x  "},                           // the end is looked for within 2: "x" is last
  };
  for (const Case &C : Cases) {
    std::u16string Buffer = C.In;
    TrimTrailingSpaces(Buffer.data(), C.Capacity);
    // Trimming writes a NUL into the buffer but cannot change the string's size, so the result is
    // read up to the first NUL before comparing.
    EXPECT_EQ(std::u16string(Buffer.c_str()), C.Out) << Narrow((const CHAR16 *)C.In.c_str()) << " " << C.Capacity;
  }
}

}  // namespace
}  // namespace candidates_test
