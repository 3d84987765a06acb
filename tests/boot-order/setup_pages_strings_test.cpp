// Strings of a package list: set in every language but the configuration ones, and read in
// the language that best fits the caller's, the platform's, or the list's first.
#include <string>

#include "support/pool.h"
#include "tests/boot-order/setup_pages_fixture.h"
#include "tests/testbed/test_guids.h"

namespace boot_order_test {
namespace {

using namespace hii_test;

constexpr EFI_GUID kListGuid =
    EFI_GUID_INIT(0x5E4D3C2B, 0x1A0F, 0x4E0D, 0x9C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05);

class HiiStringsTest : public SetupPagesFixture {
 protected:
  void SetPlatformLang(const std::string &Value, bool Terminated = true) {
    Bytes Data(Value.begin(), Value.end());
    if (Terminated) Data.push_back(0);
    Fw.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Data);
  }
  // A returned string, freed as its receiver must.
  std::u16string Take(CHAR16 *Text) {
    if (!Text) return u"(null)";
    std::u16string Copy(Text);
    PoolFree(Text);
    return Copy;
  }
  std::u16string Read(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id) {
    UINTN Size = 0;
    if (Strings.GetString(Language, Handle, Id, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return u"(none)";
    std::u16string Text(Size / 2, u'\0');
    EXPECT_EQ(Strings.GetString(Language, Handle, Id, Text.data(), &Size), EFI_SUCCESS);
    Text.pop_back();
    return Text;
  }
};

TEST_F(HiiStringsTest, TextGoesToEveryLanguageButTheConfigurationOnes) {
  EFI_HII_HANDLE Handle =
      Register(PackageList(kListGuid, {StringPackage("en-US", {u"A", u"B"}), StringPackage("x-UEFI-ns", {u"k1", u"k2"}),
                                       StringPackage("fr-FR", {u"a", u"b"})}));
  CHAR8 *Languages = GetSupportedLanguages(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;x-UEFI-ns;fr-FR");
  PoolFree(Languages);

  // A new string: its id comes from the en-US NewString and is used for fr-FR.
  EXPECT_EQ(SetStringInAllLanguages(Handle, 0, u"Disk"), 3);
  EXPECT_EQ(Strings.NewStringCalls(), 1u);
  EXPECT_EQ(Strings.SetStringCalls(), 1u);
  EXPECT_EQ(Read(Handle, "en-US", 3), u"Disk");
  EXPECT_EQ(Read(Handle, "fr-FR", 3), u"Disk");
  EXPECT_EQ(Read(Handle, "x-UEFI-ns", 3), u"(none)");

  // An existing one changes in the same languages.
  EXPECT_EQ(SetStringInAllLanguages(Handle, 2, u"Net"), 2);
  EXPECT_EQ(Read(Handle, "en-US", 2), u"Net");
  EXPECT_EQ(Read(Handle, "fr-FR", 2), u"Net");
  EXPECT_EQ(Read(Handle, "x-UEFI-ns", 2), u"k2");
}

TEST_F(HiiStringsTest, AFailedCallStopsTheLanguagesAndGivesZero) {
  // String 3 exists in en-US and de-DE; fr-FR ends before it.
  EFI_HII_HANDLE Handle =
      Register(PackageList(kListGuid, {StringPackage("en-US", {u"A", u"B", u"C"}), StringPackage("fr-FR", {u"a"}),
                                       StringPackage("de-DE", {u"x", u"y", u"z"})}));
  EXPECT_EQ(SetStringInAllLanguages(Handle, 3, u"T"), 0);
  EXPECT_EQ(Read(Handle, "en-US", 3), u"T");
  EXPECT_EQ(Read(Handle, "de-DE", 3), u"z");
  EXPECT_EQ(Strings.SetStringCalls(), 2u);

  Strings.FailNewString(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SetStringInAllLanguages(Handle, 0, u"T"), 0);
  EXPECT_EQ(Strings.SetStringCalls(), 2u);
  Strings.FailNewString(EFI_SUCCESS);

  // Nothing to set in: no string packages, only configuration languages, an unknown list,
  // no string protocol.
  EFI_HII_HANDLE NoStrings = Register(PackageList(kGuidA, {FormsPackage({EndOp()})}));
  EFI_HII_HANDLE OnlyConfig = Register(PackageList(kGuidB, {StringPackage("x-UEFI-ns", {u"k"})}));
  int Unknown = 0;
  EXPECT_EQ(SetStringInAllLanguages(NoStrings, 0, u"T"), 0);
  EXPECT_EQ(SetStringInAllLanguages(OnlyConfig, 0, u"T"), 0);
  EXPECT_EQ(SetStringInAllLanguages(&Unknown, 0, u"T"), 0);
  EXPECT_EQ(Strings.NewStringCalls(), 1u);
  gStartUp.HiiString = nullptr;
  EXPECT_EQ(SetStringInAllLanguages(Handle, 1, u"T"), 0);
  EXPECT_EQ(GetSupportedLanguages(Handle), nullptr);
  EXPECT_EQ(GetStringOrEnglish(Handle, 1), nullptr);
}

TEST_F(HiiStringsTest, PlatformLanguageChoosesByPrefixWithTheFirstAsLastResort) {
  EFI_HII_HANDLE Handle =
      Register(PackageList(kListGuid, {StringPackage("en-US", {u"Hello"}), StringPackage("fr-FR", {u"Bonjour"})}));
  struct Case {
    const char *PlatformLang;  // null: no variable
    std::u16string Expected;
  } Cases[] = {
      {"fr-FR", u"Bonjour"},
      {"de-DE", u"Hello"},
      {"fr", u"Bonjour"},
      {nullptr, u"Hello"},
  };
  for (const Case &C : Cases) {
    if (C.PlatformLang) {
      SetPlatformLang(C.PlatformLang);
    } else {
      Fw.Variables().Remove(u"PlatformLang", gEfiGlobalVariableGuid);
    }
    EXPECT_EQ(Take(GetStringBestLanguage(Handle, 1, nullptr)), C.Expected)
        << (C.PlatformLang ? C.PlatformLang : "none");
  }
  // The caller's language comes first, shortened to its prefix when it must be.
  SetPlatformLang("de-DE");
  EXPECT_EQ(Take(GetStringBestLanguage(Handle, 1, "fr-CA")), u"Bonjour");
  // A value without its terminator is read within its size.
  SetPlatformLang("fr-FR", false);
  EXPECT_EQ(Take(GetStringBestLanguage(Handle, 1, nullptr)), u"Bonjour");
}

TEST_F(HiiStringsTest, StringMissingInThePlatformLanguageIsReadInEnglish) {
  EFI_HII_HANDLE Handle = Register(PackageList(
      kListGuid, {StringPackage("de-DE", {u"Hallo"}), StringPackage("en-US", {u"Hello", u"Only English"})}));
  SetPlatformLang("de-DE");
  EXPECT_EQ(Take(GetStringBestLanguage(Handle, 2, nullptr)), u"(null)");
  EXPECT_EQ(Take(GetStringOrEnglish(Handle, 2)), u"Only English");
  EXPECT_EQ(Take(GetStringOrEnglish(Handle, 1)), u"Hallo");
  EXPECT_EQ(Take(GetStringOrEnglish(Handle, 3)), u"(null)");
}

}  // namespace
}  // namespace boot_order_test
