#include "support/hii_packages.h"
#include "support/pool.h"
#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

using LanguageTest = FirmwareFixture;

// The choice as a host string ("" for none), freeing the pool copy.
std::string Take(testbed::Firmware &Fw, CHAR8 *Choice) {
  if (!Choice) return "";
  EXPECT_TRUE(Fw.Memory().IsLive(Choice));
  std::string Text(Choice);
  EXPECT_EQ(Fw.Memory().SizeOf(Choice), Text.size() + 1);
  PoolFree(Choice);
  return Text;
}

TEST_F(LanguageTest, Rfc4646MatchesPrefixesAndShortens) {
  struct Case {
    const char *Supported;
    const char *First;
    const char *Second;
    const char *Expected;
  } Cases[] = {
      {"en-US;fr-FR", "fr", nullptr, "fr-FR"},
      {"en-US;fr-FR", "fr-CA", nullptr, "fr-FR"},     // shortened to "fr"
      {"en-US;fr-FR", "fr-FR", nullptr, "fr-FR"},
      {"en-US;fr-FR", "de-DE", nullptr, ""},
      {"en-US;fr-FR", "de-DE", "en", "en-US"},        // the next candidate is tried
      {"en-US;fr-FR", "en-GB", "fr-FR", "en-US"},     // shortening comes before the next candidate
      {"en-US;fr-FR", "", "fr", "fr-FR"},             // empty candidates are skipped
      {"en-US;fr-FR", "fr-FR;en-US", nullptr, "fr-FR"},  // only a candidate's first tag counts
      {"en-US;fr-FR", "en-US;fr-FR", nullptr, "en-US"},
      {"en", "en-US", nullptr, "en"},                 // a tag shorter than the candidate only after shortening
      {"zh-Hant-TW;zh-CN", "zh-Hant-HK", nullptr, "zh-Hant-TW"},
      {"eng;en-US", "en", nullptr, "en-US"},          // a prefix ends where the tag ends or a subtag begins
      {"eng", "en", nullptr, ""},
      {"en-US", "e", nullptr, ""},
      {"en-US", "en-U", nullptr, "en-US"},            // no match inside a subtag; "en" after shortening
      {"zh-Hant-TW", "zh-Han", nullptr, "zh-Hant-TW"},
      {"", "en", nullptr, ""},
      {"en-US", "x", nullptr, ""},
  };
  for (const Case &C : Cases) {
    CHAR8 *Choice = C.Second ? PickBestLanguage(C.Supported, LANGUAGE_RFC4646, C.First, C.Second, nullptr)
                             : PickBestLanguage(C.Supported, LANGUAGE_RFC4646, C.First, nullptr);
    EXPECT_EQ(Take(Fw, Choice), C.Expected) << C.Supported << " / " << C.First;
  }
  EXPECT_EQ(PickBestLanguage("en-US", LANGUAGE_RFC4646, nullptr), nullptr);
}

TEST_F(LanguageTest, Iso639ComparesThreeCharactersWithoutShortening) {
  struct Case {
    const char *Supported;
    const char *Candidate;
    const char *Expected;
  } Cases[] = {
      {"engfraspa", "fra", "fra"}, {"engfraspa", "spa", "spa"}, {"engfraspa", "deu", ""},
      {"engfraspa", "fr", ""},     {"engfraspa", "fraX", "fra"}, {"engfraspa", "raspa", ""},  // groups of 3 only
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Take(Fw, PickBestLanguage(C.Supported, LANGUAGE_ISO639_2, C.Candidate, nullptr)), C.Expected)
        << C.Candidate;
  EXPECT_EQ(Take(Fw, PickBestLanguage("engfra", LANGUAGE_ISO639_2, "", "deu", "eng", nullptr)), "eng");
}

TEST_F(LanguageTest, NoCopyNoChoice) {
  Fw.Memory().FailAllAllocations(true);
  EXPECT_EQ(PickBestLanguage("en-US", LANGUAGE_RFC4646, "en", nullptr), nullptr);
  Fw.Memory().FailAllAllocations(false);
}

}  // namespace
}  // namespace support_test
