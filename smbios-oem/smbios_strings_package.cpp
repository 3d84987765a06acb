/*
 * Builds the driver's string packages at compile time from one table of languages, so that the
 * accessor only lends a pointer to constant bytes.
 */
#include "smbios-oem/smbios_strings_package.h"

#include "support/string_package_builder.h"

namespace {

#define MAKER_NAME u"QX"

constexpr StringPackageLanguage<2> kLanguages[kSmbiosPackageLanguageCount] = {
    {"en-US", {u"English", MAKER_NAME}},  {"da-DA", {u"Dansk", MAKER_NAME}},     {"de-DE", {u"Deutsch", MAKER_NAME}},
    {"es-ES", {u"Español", MAKER_NAME}},  {"fi-FI", {u"Suomi", MAKER_NAME}},     {"fr-FR", {u"Français", MAKER_NAME}},
    {"it-IT", {u"Italiano", MAKER_NAME}}, {"ja-JA", {u"にほんご", MAKER_NAME}},  {"nl-BE", {u"Nederlands", MAKER_NAME}},
    {"no-NO", {u"Norsk", MAKER_NAME}},    {"pt-PT", {u"Português", MAKER_NAME}}, {"sv-SV", {u"Svenska", MAKER_NAME}},
    {"zh-CN", {u"简体中文", MAKER_NAME}}, {"zh-TW", {u"繁体中文", MAKER_NAME}},  {"ru-RU", {u"Русский", MAKER_NAME}},
};
// Ids follow from list position: the language name must stay first and the maker name second in
// every row above.
static_assert(kSmbiosLanguageNameStringId == 1 && kSmbiosMakerNameStringId == 2);

constexpr auto kPackageArray = BuildStringPackageArray<StringPackageArraySize(kLanguages)>(kLanguages);
// Stops the build unless the packages fill the computed array size exactly.
static_assert(kPackageArray.End == sizeof kPackageArray.Bytes);

}  // namespace

const UINT8 *SmbiosStringPackages() { return kPackageArray.Bytes; }
