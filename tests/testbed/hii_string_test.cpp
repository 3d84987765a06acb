// The testbed's HII database and HII string protocol, called through their protocol tables
// as drivers call them; package lists compared byte for byte with hand-written ones.
#include "testbed/hii_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/firmware.h"
#include "testbed/hii_database.h"
#include "tests/testbed/hii_package_builder.h"
#include "tests/testbed/test_guids.h"

namespace {

using namespace hii_test;

// Drives the HII database and string models through their protocol tables and compares the
// exported lists byte for byte with lists built by hand. A test registers a list, keeps the handle
// it gets, changes strings or packages through that handle, then exports the list or reads strings
// back. The fixture builds a fresh firmware, database and string model for each test, and the
// string model works on the very database the lists go into. The helpers wrap the calls that first
// ask for a size and then fetch the data.
class HiiTestbedTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on protocols that did not
  // install.
  void SetUp() override {
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
  }

  // Hands the status back unchecked, for the tests that expect a refusal. The null argument is the
  // driver handle, which a later test reads back.
  EFI_STATUS Register(const Bytes &List, EFI_HII_HANDLE *Handle) {
    return Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, Handle);
  }
  EFI_HII_HANDLE Register(const Bytes &List) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Register(List, &Handle), EFI_SUCCESS);
    return Handle;
  }
  // The probe with size 0 must fail with EFI_BUFFER_TOO_SMALL and leave the needed byte count in
  // Size; the second call then gets a buffer of exactly that size.
  Bytes Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes Out(Size);
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    return Out;
  }
  // Only EFI_BUFFER_TOO_SMALL from the probe means there is a string to fetch. Any other status is
  // the answer itself, such as EFI_NOT_FOUND, and Text stays as it was.
  EFI_STATUS Get(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, std::u16string *Text) {
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, Language, Handle, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    // Size counts bytes and a CHAR16 takes two, so the buffer holds Size / 2 units. The text is
    // later read up to its NUL.
    std::vector<CHAR16> Buffer(Size / 2);
    Status = Str->GetString(Str, Language, Handle, Id, Buffer.data(), &Size, nullptr);
    if (Status == EFI_SUCCESS) *Text = Buffer.data();
    return Status;
  }
  std::u16string Get(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id) {
    std::u16string Text;
    EXPECT_EQ(Get(Handle, Language, Id, &Text), EFI_SUCCESS) << Language << " " << Id;
    return Text;
  }
  std::string Languages(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Str->GetLanguages(Str, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    // Filled with question marks so that the check for a closing NUL below can only pass if the
    // call wrote one. That NUL is counted in Size and dropped before the return.
    std::string Out(Size, '?');
    EXPECT_EQ(Str->GetLanguages(Str, Handle, Out.data(), &Size), EFI_SUCCESS);
    EXPECT_EQ(Out.back(), '\0');
    Out.pop_back();
    return Out;
  }

  // The order of these members matters: the database is built on Fw, the string model on both, and
  // the two pointers are taken from models that already exist. Destruction runs the other way
  // round.
  testbed::Firmware Fw;
  testbed::HiiDatabase Database{Fw};
  testbed::HiiString Strings{Fw, Database};
  EFI_HII_DATABASE_PROTOCOL *Db = Database.Protocol();
  EFI_HII_STRING_PROTOCOL *Str = Strings.Protocol();
};

TEST_F(HiiTestbedTest, RefusesListsAFirmwareDatabaseCannotRead) {
  const Bytes Good = StringPackage("en-US", {u"A"});
  Bytes HeaderPastPackage = Good;
  // Byte 4 is the low byte of HdrSize, just after the four-byte package header. The true value for
  // en-US is 46 + 5 + 1 = 52.
  HeaderPastPackage[4] = 200;  // HdrSize
  Bytes TextWithoutNul = StringPackageBlocks("en-US", {{0x14, 'A', 0}});
  TextWithoutNul.pop_back();  // the end block goes, the text runs to the package end
  // The low length byte has to follow the shortened package: 52 header bytes, 3 of text block and
  // 1 end block make 56, less the end block 55. With the old length the case would no longer be
  // about the missing NUL alone.
  TextWithoutNul[0] = uint8_t(TextWithoutNul.size());
  Bytes NoEndBlock = Good;
  NoEndBlock.pop_back();
  NoEndBlock[0] = uint8_t(NoEndBlock.size());
  Bytes BadLength = PackageList(kGuidA, {Good});
  // Byte 16 is the low byte of the list length, after the 16-byte GUID, so the list claims one
  // byte more than its packages fill.
  BadLength[16] += 1;

  // The pair en-US and EN-us counts as one language because tags compare without regard to case.
  // Duplicate(1) would itself be string 1, so no earlier string exists for it to refer to.
  struct Case {
    const char *What;
    Bytes List;
  } Cases[] = {
      {"string header longer than its package", PackageList(kGuidA, {HeaderPastPackage})},
      {"string package without an end block", PackageList(kGuidA, {NoEndBlock})},
      {"string text running past its package", PackageList(kGuidA, {TextWithoutNul})},
      {"unknown string block type", PackageList(kGuidA, {StringPackageBlocks("en-US", {{0x50}})})},
      {"duplicate of an id not defined before", PackageList(kGuidA, {StringPackageBlocks("en-US", {Duplicate(1)})})},
      {"two string packages of one language", PackageList(kGuidA, {Good, StringPackage("EN-us", {u"B"})})},
      {"GUID package without its GUID", PackageList(kGuidA, {Package(0x01, {1, 2, 3})})},
      {"list length other than its size", BadLength},
  };
  for (const Case &C : Cases) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Register(C.List, &Handle), EFI_INVALID_PARAMETER) << C.What;
  }
  // A refused list must leave nothing behind, not even the packages that came before the bad one.
  EXPECT_TRUE(Database.Lists().empty());
}

TEST_F(HiiTestbedTest, ExportHandsBackWhatWasRegisteredFormsUnread) {
  // The database does not parse IFR: a forms package of any bytes is kept.
  const Bytes List = PackageList(kGuidA, {StringPackage("en-US", {u"A"}), FormsPackage({{0x01, 0x00, 0x77}})});
  EFI_HII_HANDLE Handle = Register(List);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, List.size());
  EXPECT_EQ(Export(Handle), List);
  // Starts as a non-null value, so reading null afterwards proves that the call wrote the driver
  // handle given at registration.
  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(1);
  EXPECT_EQ(Db->GetPackageListHandle(Db, Handle, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, nullptr);

  EFI_HII_HANDLE Found[2] = {};
  UINTN Length = sizeof Found;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Length, Found), EFI_SUCCESS);
  EXPECT_EQ(Length, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Found[0], Handle);
  // The call before shrank Length to the one handle it returned, so the capacity is set anew.
  Length = sizeof Found;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FONTS, nullptr, &Length, Found), EFI_NOT_FOUND);
}

TEST_F(HiiTestbedTest, NewStringTakesTheNextIdOfTheListAndReservesItInEveryLanguage) {
  EFI_HII_HANDLE Handle = Register(
      PackageList(kGuidA, {StringPackage("en-US", {u"One", u"Two", u"Three"}), StringPackage("fr-FR", {u"Un"})}));
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"New", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 4);
  // Ids are shared by all languages of a list. en-US ends at 3, so the new string is 4, and fr-FR,
  // which ends at 1, skips 3 ids to reach 4 as well.
  EXPECT_EQ(PackagesIn(Export(Handle))[1], StringPackageBlocks("fr-FR", {StringUcs2(u"Un"), Skip1(3)}));
  std::u16string Text;
  // Id 4 has text in en-US but not in fr-FR, hence the language error; id 5 exists in no language
  // and is simply not found.
  EXPECT_EQ(Get(Handle, "fr-FR", 4, &Text), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Get(Handle, "fr-FR", 5, &Text), EFI_NOT_FOUND);

  // Filling id 4 splits the skip of 3 into a skip of 2, for ids 2 and 3, followed by the text.
  ASSERT_EQ(Str->SetString(Str, Handle, 4, "fr-FR", u"Nouveau", nullptr), EFI_SUCCESS);
  const Bytes Exported = Export(Handle);
  EXPECT_EQ(Exported,
            PackageList(kGuidA, {StringPackage("en-US", {u"One", u"Two", u"Three", u"New"}),
                                 StringPackageBlocks("fr-FR", {StringUcs2(u"Un"), Skip1(2), StringUcs2(u"Nouveau")})}));
  EXPECT_EQ(Str->SetString(Str, Handle, 5, "fr-FR", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, "de-DE", u"x", nullptr), EFI_NOT_FOUND);

  // What the export holds is all there is: registered again, it reads the same.
  Bytes Again = Exported;
  // The list GUID is the first 16 bytes; a different one keeps the copy apart from the original,
  // which is still registered.
  std::memcpy(Again.data(), &kGuidB, 16);
  EFI_HII_HANDLE Copy = Register(Again);
  EXPECT_EQ(Get(Copy, "en-US", 4), u"New");
  EXPECT_EQ(Get(Copy, "fr-FR", 4), u"Nouveau");
  EXPECT_EQ(Get(Copy, "FR-fr", 1), u"Un");
}

TEST_F(HiiTestbedTest, SetStringRewritesOnlyTheBlockHoldingTheId) {
  // Ids 1-3 in one block, 4-5 skipped, 6 a duplicate of 1, 7 a string.
  EFI_HII_HANDLE Handle = Register(PackageList(
      kGuidA,
      {StringPackageBlocks("en-US", {StringsUcs2({u"a", u"b", u"c"}), Skip1(2), Duplicate(1), StringUcs2(u"z")})}));
  EXPECT_EQ(Get(Handle, "en-US", 6), u"a");
  ASSERT_EQ(Str->SetString(Str, Handle, 2, "en-US", u"B", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, Handle, 5, "en-US", u"E", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, Handle, 6, "en-US", u"F", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Str->SetString(Str, Handle, 8, "en-US", u"H", nullptr), EFI_NOT_FOUND);
  // Setting id 2 breaks the three-string block into single strings. Setting id 5 leaves a skip of
  // 1 for id 4, and id 6 gets its own text while id 1, which it duplicated, keeps "a".
  EXPECT_EQ(PackagesIn(Export(Handle))[0],
            StringPackageBlocks("en-US", {StringUcs2(u"a"), StringUcs2(u"B"), StringUcs2(u"c"), Skip1(1),
                                          StringUcs2(u"E"), StringUcs2(u"F"), StringUcs2(u"z")}));
  std::u16string Text;
  EXPECT_EQ(Get(Handle, "en-US", 4, &Text), EFI_NOT_FOUND);
}

TEST_F(HiiTestbedTest, NewStringInALanguageWithoutPackageAddsOneAtTheEnd) {
  EFI_HII_HANDLE Handle = Register(PackageList(kGuidA, {StringPackage("en-US", {u"A"}), FormsPackage({EndOp()})}));
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "de-DE", u"Deutsch", u"Neu", nullptr), EFI_SUCCESS);
  // The language name became string 2 (named in the new header), the text string 3.
  EXPECT_EQ(Id, 3);
  // en-US skips ids 2 and 3, which de-DE now uses, and de-DE skips id 1. The new package goes
  // behind the forms package, not beside the other string package.
  EXPECT_EQ(
      Export(Handle),
      PackageList(kGuidA, {StringPackageBlocks("en-US", {StringUcs2(u"A"), Skip1(2)}), FormsPackage({EndOp()}),
                           StringPackageBlocks("de-DE", {Skip1(1), StringUcs2(u"Deutsch"), StringUcs2(u"Neu")}, 2)}));
  EXPECT_EQ(Languages(Handle), "en-US;de-DE");
}

TEST_F(HiiTestbedTest, UpdatePackageListReplacesEveryPackageOfTheKindsItBrings) {
  // This local hides the fixture's string model of the same name within the test.
  const Bytes Strings = StringPackage("en-US", {u"A"});
  const Bytes GuidA1 = Package(0x01, Cat({GuidBytes(kGuidA), {1}}));
  const Bytes GuidA2 = Package(0x01, Cat({GuidBytes(kGuidA), {2}}));
  const Bytes GuidB = Package(0x01, Cat({GuidBytes(kGuidB), {3}}));
  const Bytes Forms1 = FormsPackage({TextOp(1, 1, 1)});
  const Bytes Forms2 = FormsPackage({TextOp(2, 2, 2)});
  EFI_HII_HANDLE Handle = Register(PackageList(kGuidC, {Strings, Forms1, GuidA1, GuidB}));

  const Bytes Update = PackageList(kGuidC, {Forms2, GuidA2});
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())),
            EFI_SUCCESS);
  // GUID packages are of one kind only if their GUIDs match too: GuidA2 pushes out GuidA1 but
  // leaves GuidB. Kept packages hold their order and the new ones follow.
  EXPECT_EQ(Export(Handle), PackageList(kGuidC, {Strings, GuidB, Forms2, GuidA2}));

  Bytes Broken = PackageList(kGuidC, {StringPackageBlocks("en-US", {{0x50}})});
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Broken.data())),
            EFI_INVALID_PARAMETER);
  // A refused update changes nothing: the old en-US package is still there.
  EXPECT_EQ(Export(Handle), PackageList(kGuidC, {Strings, GuidB, Forms2, GuidA2}));
  EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())),
            EFI_NOT_FOUND);
}

}  // namespace
