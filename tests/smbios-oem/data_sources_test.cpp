// The data sources: fields of fixed length, the UUID steps, runtime-writable variables
// read within their bounds, the flash information block and the values published from it.
#include "smbios-oem/field_text.h"
#include "smbios-oem/smbios_oem_state.h"
#include "support/pool.h"
#include "support/services.h"
#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

// ---- FieldToAscii, called directly ----

class FieldText : public ::testing::Test {
 protected:
  // FieldToAscii is called here without booting the driver, so the fixture does the preparation
  // itself: it clears the module's state and then stores this firmware's system table, through
  // which the pool allocations are served.
  void SetUp() override {
    SmbiosOemStateReset();
    ServicesStore(Fw.CoreImageHandle(), Fw.SystemTable());
  }
  // Counts what is still allocated after each test, so a buffer leaked by FieldToAscii and one the
  // test forgot to free both fail here. The stored services are dropped last, before `Fw` itself
  // is destroyed.
  void TearDown() override {
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, 0u);
    ServicesReset();
  }
  testbed::Firmware Fw;
};

TEST_F(FieldText, Cases) {
  struct Case {
    const char *Name;
    // Fields with zeros inside are built with an explicit count, since a plain literal would stop
    // at the first zero. "Model Q\0junk" is 7 + 1 + 4 = 12 characters.
    std::u16string Field;  // the field's characters, zeros included
    bool Missing;
    // Bounds the text in characters: 8 characters with Length 5 give "ABCDE". Length 0 means no
    // bound, and the text runs to its zero. The check for an empty field counts bytes instead: 17
    // zero characters are 34 bytes, enough to cover 33.
    UINTN Length;
    // A blank result is one space and not an empty string, because in an SMBIOS record an empty
    // string would end the string set.
    std::string Text;
  } Cases[] = {
      {"missing field", u"", true, 33, " "},
      {"text up to its zero", std::u16string(u"Model Q\0junk", 12), false, 41, "Model Q"},
      {"first N bytes zero", std::u16string(u"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0XYZ", 20), false, 33, " "},
      // The byte-wise test sees a non-zero byte, but the text would be empty.
      {"first character zero", std::u16string(u"\0AB", 3), false, 33, " "},
      {"fills its whole length", u"ABCDEFGH", false, 5, "ABCDE"},
      {"characters cut to 8 bits", u"\u0141\u00E9z", false, 10, "A\xE9z"},
      // A character whose low byte is zero would end the text where it stands.
      {"first character's low byte zero", u"\u0100AB", false, 33, " "},
      {"a low byte zero ends the text", u"AB\u0200CD", false, 33, "AB"},
      {"length 0, text", u"abc", false, 0, "abc"},
      {"length 0, empty text", std::u16string(u"\0", 1), false, 0, " "},
  };
  for (const Case &C : Cases) {
    // A copy, as the row is const. The added zero ends the text in the Length 0 cases, which have
    // no count to stop them.
    std::u16string Field = C.Field;
    Field.push_back(0);
    CHAR8 *Text = nullptr;
    EXPECT_EQ(FieldToAscii(C.Missing ? nullptr : Field.data(), C.Length, &Text), EFI_SUCCESS) << C.Name;
    // Fatal, because building a std::string from a null pointer on the next line would be
    // undefined.
    ASSERT_NE(Text, nullptr) << C.Name;
    EXPECT_EQ(std::string(Text), C.Text) << C.Name;
    PoolFree(Text);
  }
}

TEST_F(FieldText, OutOfMemoryGivesNoText) {
  // Covers the missing field as well as real text, since the single space is allocated too. The
  // cast gives both list elements one type, which a bare nullptr would not.
  for (const CHAR16 *Field : {static_cast<const CHAR16 *>(nullptr), u"abc"}) {
    // Starts as a non-null value, so the check for null below proves that the function cleared the
    // output itself when it failed.
    CHAR8 *Text = reinterpret_cast<CHAR8 *>(1);
    Fw.Memory().FailNthAllocation(1);
    EXPECT_EQ(FieldToAscii(Field, 3, &Text), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Text, nullptr);
  }
}

// ---- the UUID ----

class UuidBoot : public SmbiosBoot {};

Bytes Repeat(uint8_t Value, size_t Count = 16) { return Bytes(Count, Value); }

TEST(Uuid, Cases) {
  // The values tell the sources apart: 0x1x was stored, 0xAx comes from platform services, 0x5x
  // from the override. Sixteen 0xFF bytes mark a UUID as unassigned.
  const Bytes Unassigned = Repeat(0xFF);
  const Bytes Stored = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  const Bytes Assigned = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  const Bytes Override = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
  Bytes LongOverride = Override;
  LongOverride.insert(LongOverride.end(), {1, 2, 3, 4});
  // Platform services can assign a UUID, be installed without the member that does so, or not be
  // installed at all. The last two must end alike.
  enum ServicesKind { Member, EmptyMember, NoProtocol };
  struct Case {
    const char *Name;
    bool WithMud;
    Bytes MudUuid;
    bool WithOverride;
    Bytes OverrideBytes;
    ServicesKind Services;
    Bytes RecordUuid;
    // True just where platform services assigned the UUID. The override changes the record but
    // never the stored variable, so StoredUuidAfter can differ from RecordUuid, as in the first
    // row.
    bool WrittenBack;
    Bytes StoredUuidAfter;
  } Cases[] = {
      {"unassigned, override wins, QX_MUD still written", true, Unassigned, true, Override, Member, Override, true,
       Assigned},
      {"unassigned, platform services assign it", true, Unassigned, false, {}, Member, Assigned, true, Assigned},
      // Nothing assigned the UUID: QX_MUD would be written back with the bytes it holds, so it is
      // not written at all.
      {"unassigned, empty member", true, Unassigned, false, {}, EmptyMember, Unassigned, false, Unassigned},
      {"unassigned, no platform services", true, Unassigned, false, {}, NoProtocol, Unassigned, false, Unassigned},
      {"assigned, override all 0xFF", true, Stored, true, Repeat(0xFF), Member, Stored, false, Stored},
      {"assigned, override shorter than a UUID", true, Stored, true, Bytes(Override.begin(), Override.begin() + 8),
       Member, Stored, false, Stored},
      {"assigned, override longer than a UUID", true, Stored, true, LongOverride, Member, Override, false, Stored},
      {"no manufacturing data, override ignored", false, {}, true, Override, Member, Repeat(0), false, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    P.WithPlatformServices = C.Services != NoProtocol;
    P.Services.SetUuidMemberPresent(C.Services == Member);
    // The same bytes as `Assigned` above; the two have to be changed together.
    P.Services.uuid = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    ManufacturingData Mud;
    Mud.SystemSerial = u"S1";
    if (C.WithMud) {
      Mud.Uuid = C.MudUuid;
      P.PutManufacturing(u"QX_MUD", Mud.Encode());
    }
    // The override counts when it has at least 16 bytes that are not all 0xFF, and then its first
    // 16 are used: 8 bytes are ignored, while 20 give the same record as 16.
    if (C.WithOverride) P.PutManufacturing(u"E83D2AA9", C.OverrideBytes);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);

    Bytes Record = P.Added(1);
    // The UUID takes bytes 8 to 23 of the type 1 record, so 0x18 (24) bytes must exist before the
    // slice below is taken.
    ASSERT_GE(Record.size(), 0x18u);
    EXPECT_EQ(Bytes(Record.begin() + 8, Record.begin() + 24), C.RecordUuid);
    EXPECT_EQ(P.Variables().CountersFor(u"QX_MUD", gManufacturingVariableGuid).writes, C.WrittenBack ? 1u : 0u);
    EXPECT_EQ(P.Variables().CountersFor(u"QX_MUD", gManufacturingVariableGuid).unchanged_writes, 0u);
    if (C.WithMud) {
      const testbed::Variable *Stored = P.Variables().Find(u"QX_MUD", gManufacturingVariableGuid);
      ASSERT_NE(Stored, nullptr);
      // `Mud` still holds the values that were stored, so changing its UUID alone gives the full
      // expected variable. The serial "S1" makes a write that lost the other fields visible.
      // `Stored` here hides the Bytes constant of that name.
      Mud.Uuid = C.StoredUuidAfter;
      EXPECT_EQ(Stored->data, Mud.Encode()) << "QX_MUD is written back whole, only its UUID changed";
      if (C.WrittenBack) EXPECT_EQ(Stored->attributes, kNvBsRt);
    }
    // Platform services are asked once when the UUID is unassigned, even if an override wins, and
    // not at all when it is assigned or there is no manufacturing data.
    EXPECT_EQ(P.Services.UuidRequests().size(), C.WrittenBack && C.Services == Member ? 1u : 0u);
    for (const auto &Request : P.Services.UuidRequests()) {
      EXPECT_EQ(Request.size, 16u);
      EXPECT_EQ(Request.field_before, Unassigned);
    }
  }
}

// ---- runtime-writable variables and the flash block, read within their bounds ----

TEST(UntrustedSources, ReadWithinTheirBounds) {
  // No field has room for a terminator, so a read that ignored the field length would run into the
  // next field, whose different letter would show up in the string.
  ManufacturingData Whole;
  Whole.SystemSerial = std::u16string(33, u'S');  // every field fills its length
  Whole.Sku = std::u16string(49, u'K');
  Whole.Family = std::u16string(49, u'F');
  Whole.BaseboardSerial = std::u16string(15, u'B');
  Whole.Product = std::u16string(41, u'P');
  Whole.Uuid = Bytes(16, 0x77);
  ManufacturingData Serial;
  Serial.SystemSerial = u"SER";
  Serial.Sku = u"SKU";
  Bytes Short = Serial.Encode();
  // The serial takes 33 characters, 66 bytes, so both "SER" and "SKU" lie inside the 100 bytes and
  // are still used. The fields past the end read as blank.
  Short.resize(100);  // ends inside the SKU field's tail
  // One byte too many is treated differently from too few: the whole variable is refused and its
  // fields become blank.
  Bytes TooLong = Serial.Encode();
  TooLong.push_back(0);
  Bytes FirstZero = Serial.Encode();
  FirstZero[0] = FirstZero[1] = 0;  // "\0ER": the text would be empty
  // Seven bytes: three characters and half of another. The odd byte is dropped, giving "XYZ".
  Bytes OddConfig = Ucs2(u"XYZ", false);
  OddConfig.push_back('!');
  Bytes FullTags = Ucs2(std::u16string(162, u'T'), false);  // 324 bytes, no terminator
  Bytes BigTags = Ucs2(u"Big");
  // 325 bytes is one more than the 324 that FullTags shows to be accepted, so the tag stays blank
  // although "Big" is at its start.
  BigTags.resize(325, 0);

  struct Case {
    const char *Name;
    std::vector<std::pair<std::u16string, Bytes>> Manufacturing;
    std::vector<std::pair<std::u16string, Bytes>> Platform;
    uint8_t Type;
    // The record's full string list in order. Missing values appear as " ", so the positions of
    // the others do not move.
    std::vector<std::string> Strings;
  } Cases[] = {
      {"fields that fill their length",
       {{u"QX_MUD", Whole.Encode()}},
       {},
       1,
       {"QX", std::string(41, 'P'), "DBXEnabled", std::string(33, 'S'), std::string(49, 'K'), std::string(49, 'F')}},
      {"baseboard serial that fills its length", {{u"QX_MUD", Whole.Encode()}}, {}, 2,
       {"QX", " ", " ", std::string(15, 'B'), " ", " "}},
      {"QX_MUD shorter than its layout", {{u"QX_MUD", Short}}, {}, 1, {"QX", " ", "DBXEnabled", "SER", "SKU", " "}},
      {"QX_MUD larger than its layout", {{u"QX_MUD", TooLong}}, {}, 1, {"QX", " ", "DBXEnabled", " ", " ", " "}},
      {"serial whose first character is zero", {{u"QX_MUD", FirstZero}}, {}, 3, {"QX", " ", " ", " "}},
      {"variable texts without terminators",
       {{u"FactoryConfig", Ucs2(u"XYZ", false)}, {u"BuildId", OddConfig}},
       {},
       11,
       {"FBYTE#XYZ;", "BUILDID#XYZ;", "EDK2_1", "Buff=2"}},
      {"variable text with a zero inside", {{u"FactoryConfig", Ucs2(std::u16string(u"A\0B", 3))}}, {}, 11,
       {"FBYTE#A;", "BUILDID#;", "EDK2_1", "Buff=2"}},
      {"asset tag that fills its buffer", {}, {{u"QX_TAGS", FullTags}}, 3, {"QX", " ", " ", std::string(81, 'T')}},
      {"asset tag variable larger than its buffer", {}, {{u"QX_TAGS", BigTags}}, 3, {"QX", " ", " ", " "}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    for (const auto &[Name, Data] : C.Manufacturing) P.PutManufacturing(Name, Data);
    for (const auto &[Name, Data] : C.Platform) P.PutPlatform(Name, Data);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    EXPECT_EQ(P.StringsOf(C.Type), C.Strings);
  }
}

TEST_F(UuidBoot, ShortManufacturingDataIsNotWrittenBack) {
  // A variable that ends before the UUID leaves the field zero: assigned, not 0xFF.
  Bytes Short(200, 0);
  // The 200 bytes must come back unchanged in length as well as content; the vector comparison
  // below covers both.
  PutManufacturing(u"QX_MUD", Short);
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  EXPECT_EQ(Variables().CountersFor(u"QX_MUD", gManufacturingVariableGuid).writes, 0u);
  EXPECT_EQ(Variables().Find(u"QX_MUD", gManufacturingVariableGuid)->data, Short);
}

TEST(MakerName, PlatformLangOfAnyShape) {
  // The second tag carries its zero inside the variable, which needs the explicit count of 6. The
  // empty tag stands for no variable at all, as nothing is stored for it.
  for (const std::string Tag : {std::string("en-US"), std::string("fr-FR\0", 6), std::string("zz"), std::string()}) {
    SCOPED_TRACE(Tag);
    SmbiosPlatform P;
    if (!Tag.empty()) P.PutPlatformLang(Tag);  // stored without a terminator
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    EXPECT_EQ(P.StringsOf(0).front(), "QX");
    ASSERT_EQ(P.Pcd.Writes().size(), 1u);
    EXPECT_EQ(P.Pcd.Writes()[0].buffer, Ucs2(u"QX"));
    // Four records name the maker; the language is read for the first of them only.
    EXPECT_EQ(P.StringsOf(1).front(), "QX");
    EXPECT_EQ(P.StringsOf(2).front(), "QX");
    EXPECT_EQ(P.StringsOf(3).front(), "QX");
    // Holds for the absent variable too: a failed lookup counts as a read and is not repeated for
    // the later records.
    EXPECT_EQ(P.Variables().CountersFor(u"PlatformLang", gEfiGlobalVariableGuid).reads, 1u);
  }
}

// ---- the flash block and what is published from it ----

TEST(FirmwareValues, Cases) {
  struct Case {
    const char *Name;
    std::string FirmwareName;
    uint16_t Leading, Major, Minor, Build;
    std::string Version;
    // Leading << 16, Major << 8 and Minor combined. In the wide row bit 8 of Major falls on a bit
    // already set by Leading, so the result is 0x01FF020A; plain addition would carry to
    // 0x0200020A.
    uint32_t Packed;
    // Padded to four digits and cut after four: 345 gives "0345" and 12345 gives "1234", the
    // leading digits.
    std::u16string BuildText;
    // The low bytes of Major and Minor, so 0x102 is stored as 2, while the version text prints it
    // whole as 258.
    uint8_t MajorRelease, MinorRelease;
  } Cases[] = {
      {"plain", "QXFW", 1, 2, 7, 345, "QXFW Ver. 01.02.07", 0x010207, u"0345", 2, 7},
      {"five-digit build number keeps four", "QXFW", 1, 2, 7, 12345, "QXFW Ver. 01.02.07", 0x010207, u"1234", 2, 7},
      {"name that fills its field", "ABCDEFGHIJKLMNOP", 3, 4, 5, 6, "ABCDEFGHIJKLMNOP Ver. 03.04.05", 0x030405, u"0006",
       4, 5},
      {"wide version numbers", "W", 0x1FF, 0x102, 0x0A, 9999, "W Ver. 511.258.10", 0x01FF020Au, u"9999", 2, 10},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    testbed::FlashInfoBlock Flash;
    Flash.firmware_name = C.FirmwareName;
    Flash.release_year = 2031;
    Flash.release_month = 12;
    Flash.release_day = 1;
    Flash.leading_version = C.Leading;
    Flash.major_version = C.Major;
    Flash.minor_version = C.Minor;
    Flash.build_number = C.Build;
    Flash.filler = 0x5A;  // the name's neighbours are not zero
    P.MapFlash(Flash);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);

    EXPECT_EQ(P.StringsOf(0), (std::vector<std::string>{"QX", C.Version, "12/01/2031"}));
    Bytes Bios = P.Added(0);
    ASSERT_EQ(Bios.size() > 0x15, true);
    EXPECT_EQ(Bios[0x14], C.MajorRelease);
    EXPECT_EQ(Bios[0x15], C.MinorRelease);
    // These two values keep all 16 bits, unlike the release bytes in the record: the wide row
    // expects 0x1FF and 0x102 here.
    EXPECT_EQ(P.Pcd.Value(498), C.Leading);
    EXPECT_EQ(P.Pcd.Value(499), C.Major);
    EXPECT_EQ(P.Pcd.Value(740), C.Packed);
    Bytes Text = Ucs2(C.BuildText);
    // Four digits and the terminator are already 5 * 2 = 10 bytes, so this fixes the expected
    // buffer size without changing the content.
    Text.resize(10, 0);
    ASSERT_NE(P.Pcd.Buffer(478), nullptr);
    EXPECT_EQ(*P.Pcd.Buffer(478), Text);
    EXPECT_EQ(P.Registry.Texts(127), (std::vector<std::u16string>{C.BuildText}));
  }
}

TEST(FirmwareValues, BaseboardProductAndCurrentLanguage) {
  struct Case {
    const char *Name;
    uint16_t Product;
    EFI_STATUS LanguageStatus;
    // The index counts from 0 and the record's string number from 1, so 4 gives 5 and 14 gives 15.
    // Adding 1 to 255 in eight bits would give 0, which in SMBIOS means no string; 1 is expected
    // instead.
    uint8_t Index;
    std::string ProductText;
    uint8_t CurrentLanguage;
  } Cases[] = {
      {"product 1A2B, index 4", 0x1A2B, EFI_SUCCESS, 4, "1A2B", 5},
      {"four digits at least", 0x00AB, EFI_SUCCESS, 14, "00AB", 15},
      {"no product, index query fails", 0, EFI_DEVICE_ERROR, 4, " ", 1},
      // Only the indexes of the 15 language strings name one; any other keeps the first.
      {"index 15 past the last language", 0x1A2B, EFI_SUCCESS, 15, "1A2B", 1},
      {"index 255 does not wrap to 0", 0x1A2B, EFI_SUCCESS, 255, "1A2B", 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    P.Pcd.SetValue(409, C.Product);
    P.Language.index = C.Index;
    P.Language.status = C.LanguageStatus;
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    // The product value is published as upper-case hexadecimal with at least four digits, and 0 as
    // a blank. `at` throws if the record has too few strings, where an unchecked index would read
    // past the end.
    EXPECT_EQ(P.StringsOf(2).at(1), C.ProductText);
    EXPECT_EQ(P.Added(13).at(0x15), C.CurrentLanguage);
  }
}

}  // namespace
}  // namespace smbios_oem_test
