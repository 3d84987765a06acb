// The six records byte for byte: with every source present, and with none.
#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

class Records : public SmbiosBoot {
 protected:
  // Only arranges the sources, so it has to run before BootDriver.
  void PutFullSet() {
    PutFullSources();
    PutPlatformLang("en-US");
  }
};

TEST_F(Records, FullSetOfSources) {
  PutFullSet();
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  // The order counts as well as the set: handles follow it, so type 11 carries handle 4 and type
  // 13 handle 5 in the bytes below.
  EXPECT_EQ(AddedTypes(), (std::vector<uint8_t>{0, 1, 2, 3, 11, 13}));

  // The segment bytes 0x00, 0xF0 read as 0xF000, which is address 0xF0000. The ROM size byte 0xFF
  // defers to the last word, 0x0010, meaning 16 MB. Bytes 0x02, 0x07 are BIOS revision 2.7.
  EXPECT_EQ(Added(0), Structure({0x00, 0x1A, 0x00, 0x00,                          // type, length, handle
                                 0x01, 0x02, 0x00, 0xF0, 0x03, 0xFF,              // strings, segment, ROM size
                                 0x80, 0x99, 0x09, 0x3C, 0x00, 0x00, 0x00, 0x00,  // characteristics
                                 0x03, 0x0F, 0x02, 0x07, 0xFF, 0xFF, 0x10, 0x00},
                                {"QX", "QXFW Ver. 01.02.07", "03/09/2024"}));
  // Four string numbers fill bytes 4 to 7, so the UUID takes bytes 8 to 23. After it come wake-up
  // type 6 (power switch) and the numbers of the SKU and family strings, 5 and 6.
  EXPECT_EQ(Added(1), Structure({0x01, 0x1B, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04,  //
                                 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,  // UUID
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
                                 0x06, 0x05, 0x06},
                                {"QX", "Model Q", "DBXEnabled", "SN-0042", "SKU-7", "Workstation"}));
  // Strings without a source hold a single space. Leaving one out would renumber those after it,
  // so "BB-9" would no longer be string 4, and an empty one would end the set early. The product
  // "1A2B" is the value of PCD 409 in hex digits.
  EXPECT_EQ(Added(2), Structure({0x02, 0x11, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00, 0x0A,
                                 0x00, 0x00, 0x00},
                                {"QX", "1A2B", " ", "BB-9", " ", " "}));
  // The second 0x01 after the handle is the chassis type, Other, not a string number. The serial
  // number is the same as in the system record.
  EXPECT_EQ(Added(3), Structure({0x03, 0x18, 0x03, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03,
                                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                {"QX", " ", "SN-0042", "Asset-1"}));
  // The last byte is the number of strings and has to match the set: four here.
  EXPECT_EQ(Added(11), Structure({0x0B, 0x05, 0x04, 0x00, 0x04}, {"FBYTE#ABC;", "BUILDID#B17;", "EDK2_1", "Buff=2"}));
  // 0x0F counts the 15 languages and 0x01 marks the abbreviated format. After 15 reserved bytes,
  // the final 0x05 selects the fifth string, frFR.
  EXPECT_EQ(Added(13), Structure({0x0D, 0x16, 0x05, 0x00, 0x0F, 0x01,                          //
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x05},
                                 {"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                  "noNO", "fiFI", "zhCN", "zhTW", "ruRU"}));
  for (const testbed::SmbiosStructure &S : Smbios.Structures())
    EXPECT_EQ(S.producer, Fw.Drivers().front()->handle) << "the image is the producer";
  EXPECT_EQ(ReadyMarkers(), 1u);
}

TEST_F(Records, FullSetPublishesFirmwareValues) {
  PutFullSet();
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  using Call = testbed::PcdDatabase::Call;
  // Turns calls into text so that they compare as plain strings and a mismatch prints readably.
  // The buffer is added only when there is one, which leaves the integer calls without a tail.
  auto Describe = [](const std::vector<Call> &Calls) {
    std::vector<std::string> Out;
    for (const Call &C : Calls) {
      std::string Line = C.member + " " + std::to_string(C.token) + " " + std::to_string(C.value);
      if (!C.buffer.empty()) Line += " " + testing::PrintToString(C.buffer);
      Out.push_back(Line);
    }
    return Out;
  };
  // Builds each expected line through Describe as well, so both sides share one format.
  auto Line = [&](const char *Member, UINTN Token, uint64_t Value, Bytes Buffer = {}) {
    return Describe({Call{Member, Token, Value, std::move(Buffer)}}).front();
  };
  // Calls holds reads as well as writes, so this fixes the whole sequence: five writes, then the
  // read of 409. For SetPtr the value is the size in bytes with the terminator: "QX" is 3 units of
  // 2 bytes, 6, and "0345" is 5 units, 10. Token 740 packs 1, 2 and 7 into 0x010207, the numbers
  // that the BIOS version text shows as 01.02.07.
  EXPECT_EQ(Describe(Pcd.Calls()), (std::vector<std::string>{
                                       Line("SetPtr", 479, 6, Ucs2(u"QX")),
                                       Line("Set16", 498, 1),
                                       Line("Set16", 499, 2),
                                       Line("Set32", 740, 0x010207),
                                       Line("SetPtr", 478, 10, Ucs2(u"0345")),
                                       Line("Get16", 409, 0x1A2B),
                                   }));
  EXPECT_EQ(Registry.Texts(127), (std::vector<std::u16string>{u"0345"}));
  // One text could also result from repeated calls, so the calls are counted too.
  EXPECT_EQ(Registry.Calls().size(), 1u);
  // The UUID was assigned already: QX_MUD is only read.
  EXPECT_EQ(Variables().CountersFor(u"QX_MUD", gManufacturingVariableGuid).writes, 0u);
  EXPECT_TRUE(Services.UuidRequests().empty());
}

// No variables, no flash block, PCD 409 unset, no companions: every text that depends on
// a source is " ", the UUID stays zero, and all six records are still added.
TEST_F(Records, NoSourcesAtAll) {
  // HII and PCD stay available, which is why the maker name still appears in the records and is
  // published below. The flags must be set before the boot.
  WithPlatformServices = WithLanguageIndex = WithStringRegistry = false;
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  EXPECT_EQ(AddedTypes(), (std::vector<uint8_t>{0, 1, 2, 3, 11, 13}));
  // Without the flash block the revision bytes are 0xFF, 0xFF instead of 0x02, 0x07, and the
  // version and date are spaces. The rest of the formatted area matches the full set.
  EXPECT_EQ(Added(0), Structure({0x00, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0xFF,  //
                                 0x80, 0x99, 0x09, 0x3C, 0x00, 0x00, 0x00, 0x00,              //
                                 0x03, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00},
                                {"QX", " ", " "}));
  // "DBXEnabled" stays even with no sources, and the string numbers are those of the full set.
  EXPECT_EQ(Added(1), Structure({0x01, 0x1B, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04,  //
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                 0x06, 0x05, 0x06},
                                {"QX", " ", "DBXEnabled", " ", " ", " "}));
  // An unset PCD 409 gives a space for the product, not "0000".
  EXPECT_EQ(Added(2), Structure({0x02, 0x11, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00, 0x0A,
                                 0x00, 0x00, 0x00},
                                {"QX", " ", " ", " ", " ", " "}));
  EXPECT_EQ(Added(3), Structure({0x03, 0x18, 0x03, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03,
                                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                {"QX", " ", " ", " "}));
  // Here a missing source leaves nothing between the "#" and the ";", not a space, so the prefixes
  // remain readable.
  EXPECT_EQ(Added(11), Structure({0x0B, 0x05, 0x04, 0x00, 0x04}, {"FBYTE#;", "BUILDID#;", "EDK2_1", "Buff=2"}));
  // The current language falls back to 1, the first string, enUS.
  EXPECT_EQ(Added(13), Structure({0x0D, 0x16, 0x05, 0x00, 0x0F, 0x01,                          //
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
                                 {"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                  "noNO", "fiFI", "zhCN", "zhTW", "ruRU"}));
  // Only the maker name is published: nothing else has a source.
  ASSERT_EQ(Pcd.Writes().size(), 1u);
  // Indexing is in bounds because the size was asserted just before.
  EXPECT_EQ(Pcd.Writes()[0].token, 479u);
  EXPECT_EQ(ReadyMarkers(), 1u);
}

// Without the HII protocols there is no maker name either; its strings become " " so that
// the later strings keep their numbers.
TEST_F(Records, NoSourcesAndNoMakerName) {
  // PCD is off as well, so this test looks only at records and the ready marker, not at published
  // values.
  WithHii = WithPcd = WithPlatformServices = WithLanguageIndex = WithStringRegistry = false;
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  EXPECT_EQ(AddedTypes(), (std::vector<uint8_t>{0, 1, 2, 3, 11, 13}));
  // From here to type 3, each record differs from the one in NoSourcesAtAll only in string 1,
  // which is a space where that test has "QX".
  EXPECT_EQ(Added(0), Structure({0x00, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0xFF,  //
                                 0x80, 0x99, 0x09, 0x3C, 0x00, 0x00, 0x00, 0x00,              //
                                 0x03, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00},
                                {" ", " ", " "}));
  EXPECT_EQ(Added(1), Structure({0x01, 0x1B, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04,  //
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                 0x06, 0x05, 0x06},
                                {" ", " ", "DBXEnabled", " ", " ", " "}));
  EXPECT_EQ(Added(2), Structure({0x02, 0x11, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00, 0x0A,
                                 0x00, 0x00, 0x00},
                                {" ", " ", " ", " ", " ", " "}));
  EXPECT_EQ(Added(3), Structure({0x03, 0x18, 0x03, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03,
                                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                {" ", " ", " ", " "}));
  EXPECT_EQ(ReadyMarkers(), 1u);
}

}  // namespace
}  // namespace smbios_oem_test
