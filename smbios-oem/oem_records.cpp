/*
 * Builds the driver's six SMBIOS records from constant templates and run-time data. OemRecordTable
 * ties each template to its writable copy and text slots in gSmbiosOem and to its fill and release
 * steps; BuildOemRecords walks the table three times, to fill, to add and to release. String
 * number N in a template stands for Texts[N - 1], so templates, fill steps and table counts have
 * to change together. The manufacturing data and the protocols in gSmbiosOem must be in place
 * before the walk starts.
 */
#include "smbios-oem/oem_records.h"

#include "platform/companions.h"
#include "smbios-oem/field_text.h"
#include "smbios-oem/firmware_info.h"
#include "smbios-oem/maker_name.h"
#include "smbios-oem/manufacturing_data.h"
#include "smbios-oem/oem_record_layouts.h"
#include "smbios-oem/pcd_access.h"
#include "smbios-oem/record_assembly.h"
#include "smbios-oem/smbios_oem_state.h"
#include "smbios-oem/variable_texts.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

// ---- templates ----

constexpr UINT64 kFlashSize = 16ull * 1024 * 1024;

// Both ROM sizes are set by the fill step. The release numbers stay 0xFF when no firmware block is
// found.
constexpr SmbiosBiosInformation kBiosTemplate = {
    .Header = {EFI_SMBIOS_TYPE_BIOS_INFORMATION, sizeof(SmbiosBiosInformation), 0},
    .Vendor = 1,
    .BiosVersion = 2,
    .StartingAddressSegment = 0xF000,
    .ReleaseDate = 3,
    .RomSize = 0,
    // PCI, PC card, flash-upgradeable, shadowing, boot from CD, selectable boot, EDD,
    // INT 5h, INT 9h, INT 14h and INT 17h services.
    .Characteristics = 0x3C099980,
    .CharacteristicsExtension1 = 0x03,  // ACPI, USB legacy
    // BIOS boot specification, network boot by function key, targeted content
    // distribution, UEFI.
    .CharacteristicsExtension2 = 0x0F,
    .SystemBiosMajorRelease = 0xFF,
    .SystemBiosMinorRelease = 0xFF,
    .EmbeddedControllerMajorRelease = 0xFF,
    .EmbeddedControllerMinorRelease = 0xFF,
    .ExtendedRomSize = 0,
};

// The zero Uuid is what the record carries when there is no manufacturing data.
constexpr SmbiosSystemInformation kSystemTemplate = {
    .Header = {EFI_SMBIOS_TYPE_SYSTEM_INFORMATION, sizeof(SmbiosSystemInformation), 0},
    .Manufacturer = 1,
    .ProductName = 2,
    .Version = 3,
    .SerialNumber = 4,
    .Uuid = {},
    .WakeUpType = 0x06,  // power switch
    .SkuNumber = 5,
    .Family = 6,
};

// LocationInChassis is the sixth string, so the fill step has to supply Texts[5] as well.
constexpr SmbiosBaseboardInformation kBaseboardTemplate = {
    .Header = {EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION, sizeof(SmbiosBaseboardInformation), 0},
    .Manufacturer = 1,
    .Product = 2,
    .Version = 3,
    .SerialNumber = 4,
    .AssetTag = 5,
    .FeatureFlags = 0x01,  // hosting board
    .LocationInChassis = 6,
    .ChassisHandle = 0x0000,
    .BoardType = 0x0A,  // motherboard
    .ContainedObjectHandleCount = 0,
    .Trailing = {0, 0},
};

// EnclosureType is a plain value between string numbers, so Version is string 2 and not 3.
constexpr SmbiosSystemEnclosure kEnclosureTemplate = {
    .Header = {EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE, sizeof(SmbiosSystemEnclosure), 0},
    .Manufacturer = 1,
    .EnclosureType = 0x01,  // other
    .Version = 2,
    .SerialNumber = 3,
    .AssetTag = 4,
    .BootUpState = 0x03,  // safe
    .PowerSupplyState = 0x03,
    .ThermalState = 0x03,
    .SecurityStatus = 0x03,  // none
    .OemDefined = 0,
    .Height = 0,
    .NumberOfPowerCords = 0,
    .ContainedElementCount = 0,
    .ContainedElementRecordLength = 0,
    .SkuNumber = 0,  // no string
    .Trailing = {0, 0},
};

// StringCount has to equal the count in this record's OemRecordTable row.
constexpr SmbiosOemStrings kOemStringsTemplate = {
    .Header = {EFI_SMBIOS_TYPE_OEM_STRINGS, sizeof(SmbiosOemStrings), 0},
    .StringCount = 4,
};

// InstallableLanguages has to match kLanguageCount and the table's count of 15. CurrentLanguage 1
// is the fallback, the first code of the list.
constexpr SmbiosBiosLanguageInformation kLanguageTemplate = {
    .Header = {EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION, sizeof(SmbiosBiosLanguageInformation), 0},
    .InstallableLanguages = 15,
    .Flags = 0x01,  // abbreviated format
    .Reserved = {},
    .CurrentLanguage = 1,
};

// The order matters: the index reported by LanguageIndexProtocol, plus one, becomes the string
// number, so index 3 gives 4, "itIT".
constexpr const CHAR8 *kLanguageCodes[] = {"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK",
                                           "svSE", "nlBE", "noNO", "fiFI", "zhCN", "zhTW", "ruRU"};
constexpr UINTN kLanguageCount = sizeof(kLanguageCodes) / sizeof(kLanguageCodes[0]);
static_assert(kLanguageCount == 15);

// ---- fill steps ----

CHAR8 *Blank() { return AsciiCopy(" "); }

// Besides filling the record, this step publishes the maker name, the version and the build number
// as PCD entries.
void FillBiosInformation(void *RecordCopy, const CHAR8 **Texts) {
  auto *Record = static_cast<SmbiosBiosInformation *>(RecordCopy);
  // 16 MiB / 64 KiB = 256, less one is 255 or 0xFF, the value that sends the reader to
  // ExtendedRomSize.
  Record->RomSize = (UINT8)(kFlashSize / (64 * 1024) - 1);
  // 16 MiB / 1 MiB = 16, and the mask keeps the size out of the two unit bits.
  Record->ExtendedRomSize = (UINT16)((kFlashSize / (1024 * 1024)) & 0x3FFF);  // unit bits 00: megabytes

  // Taken as UCS-2 and not through MakerNameAscii, because the PCD entry needs the wide text and
  // the record the narrow one.
  PoolPtr<CHAR16> Maker(MakerNameLookup());
  if (Maker) {
    PcdWriteBuffer(kPcdMakerName, StrSize(Maker.Get()), Maker.Get());
    Texts[0] = AsciiFromUcs2(Maker.Get());
  }
  FirmwareInfo Info;
  // Leaving here keeps the maker name; the version and date slots stay unwritten, and a null slot
  // becomes " " when the record is assembled.
  if (!ReadFirmwareInfo(&Info)) return;
  PublishFirmwareVersion(Info);
  // The record has one byte for each number, so only the low 8 bits go in. The leading version has
  // no field here and appears only in the version text.
  Record->SystemBiosMajorRelease = (UINT8)Info.MajorVersion;
  Record->SystemBiosMinorRelease = (UINT8)Info.MinorVersion;
  Texts[1] = FirmwareVersionText(Info);
  Texts[2] = FirmwareReleaseDateText(Info);
  PublishBuildNumber(Info);
}

void FillSystemInformation(void *RecordCopy, const CHAR8 **Texts) {
  auto *Record = static_cast<SmbiosSystemInformation *>(RecordCopy);
  Texts[0] = MakerNameAscii();
  Texts[1] = ManufacturingFieldText(kMudProductName);
  Texts[2] = AsciiCopy("DBXEnabled");
  Texts[3] = ManufacturingFieldText(kMudSystemSerialNumber);
  Texts[4] = ManufacturingFieldText(kMudSkuNumber);
  Texts[5] = ManufacturingFieldText(kMudFamily);
  // Writes straight into the record copy, and may also assign the UUID and store QX_MUD.
  ResolveSystemUuid(Record->Uuid);
}

CHAR8 *BaseboardProductText() {
  const UINT16 Product = PcdRead16(kPcdBaseboardProduct);
  // 0 means no product value, and is also what PcdRead16 gives without the PCD protocol.
  if (Product == 0) return Blank();
  constexpr UINTN kSize = 200;
  CHAR8 *Text = static_cast<CHAR8 *>(PoolAllocZero(kSize));
  // Lower-case hex padded to four digits: 0x1A gives "001a".
  if (Text) FormatAscii(Text, kSize, "%04x", (unsigned)Product);
  return Text;
}

// The record copy needs no change, as the template already holds its final values; only the texts
// are supplied.
void FillBaseboardInformation(void *, const CHAR8 **Texts) {
  Texts[0] = MakerNameAscii();
  Texts[1] = BaseboardProductText();
  Texts[2] = Blank();
  Texts[3] = ManufacturingFieldText(kMudBaseboardSerialNumber);
  Texts[4] = Blank();
  Texts[5] = Blank();
}

void FillSystemEnclosure(void *, const CHAR8 **Texts) {
  Texts[0] = MakerNameAscii();
  Texts[1] = Blank();
  // The enclosure carries the system's serial number, the same field as in the system record.
  Texts[2] = ManufacturingFieldText(kMudSystemSerialNumber);
  Texts[3] = AssetTagText();
}

void FillOemStrings(void *, const CHAR8 **Texts) {
  Texts[0] = OemVariableText(u"FBYTE#", u"FactoryConfig");
  Texts[1] = OemVariableText(u"BUILDID#", u"BuildId");
  // Even constant texts are copied to the pool, because ReleaseTexts frees the slots of this
  // record.
  Texts[2] = AsciiCopy("EDK2_1");
  Texts[3] = AsciiCopy("Buff=2");
}

void FillBiosLanguageInformation(void *RecordCopy, const CHAR8 **Texts) {
  auto *Record = static_cast<SmbiosBiosLanguageInformation *>(RecordCopy);
  // These slots point at the constants themselves, which is why this record's table row has no
  // release step.
  for (UINTN Index = 0; Index < kLanguageCount; ++Index) Texts[Index] = kLanguageCodes[Index];
  LanguageIndexProtocol *Languages = LocateProtocol<LanguageIndexProtocol>();
  if (!Languages) return;
  UINT8 Index = 0;
  // The current language is a string number of the set: an index past the last language would
  // name a string that does not exist (or wrap to 0, no string), so it keeps the first.
  if (!EFI_ERROR(Languages->GetLanguageIndex(&Index)) && Index < kLanguageCount)
    Record->CurrentLanguage = (UINT8)(Index + 1);
}

void ReleaseTexts(const CHAR8 **Texts, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    PoolFree(const_cast<CHAR8 *>(Texts[Index]));
    // Clearing the slot keeps a later build from finding a freed pointer where a fill step writes
    // nothing.
    Texts[Index] = nullptr;
  }
}

}  // namespace

// Each count has to match the slots its fill step serves, since adding and releasing both go by
// it. Only the BIOS and system rows are marked sole, so existing structures of those two types are
// removed first. The last row's null Template stops the loops.
constinit const OemRecordEntry OemRecordTable[] = {
    {&kBiosTemplate, &gSmbiosOem.Records.Bios, gSmbiosOem.Texts.Bios, 3, FillBiosInformation, ReleaseTexts, TRUE},
    {&kSystemTemplate, &gSmbiosOem.Records.System, gSmbiosOem.Texts.System, 6, FillSystemInformation, ReleaseTexts,
     TRUE},
    {&kBaseboardTemplate, &gSmbiosOem.Records.Baseboard, gSmbiosOem.Texts.Baseboard, 6, FillBaseboardInformation,
     ReleaseTexts, FALSE},
    {&kEnclosureTemplate, &gSmbiosOem.Records.Enclosure, gSmbiosOem.Texts.Enclosure, 4, FillSystemEnclosure,
     ReleaseTexts, FALSE},
    {&kOemStringsTemplate, &gSmbiosOem.Records.OemStrings, gSmbiosOem.Texts.OemStrings, 4, FillOemStrings,
     ReleaseTexts, FALSE},
    {&kLanguageTemplate, &gSmbiosOem.Records.Language, gSmbiosOem.Texts.Language, 15, FillBiosLanguageInformation,
     nullptr, FALSE},
    {nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE},
};

void BuildOemRecords() {
  for (const OemRecordEntry *Entry = OemRecordTable; Entry->Template; ++Entry) {
    // Copying the whole template first resets the record, so values from an earlier build do not
    // survive where a fill step leaves a field alone.
    MemCopy(Entry->Record, Entry->Template, static_cast<const EFI_SMBIOS_TABLE_HEADER *>(Entry->Template)->Length);
    Entry->Fill(Entry->Record, Entry->Texts);
  }
  for (const OemRecordEntry *Entry = OemRecordTable; Entry->Template; ++Entry)
    AddSmbiosRecord(Entry->Record, Entry->Texts, Entry->StringCount, Entry->Sole);
  // The texts can go only now: AddSmbiosRecord copies them into its own buffer while adding.
  for (const OemRecordEntry *Entry = OemRecordTable; Entry->Template; ++Entry)
    if (Entry->Release) Entry->Release(Entry->Texts, Entry->StringCount);
}
