/*
 * Holds the driver's texts in 15 languages and turns them into one HII package array at compile
 * time. kLanguages is the source table, BuildStringPackageArray lays it out as bytes, and
 * SetupStringPackages hands out the result, so no building or allocation is left for run time. The
 * static assertions tie the table and the array to the constants in the header, and a mismatch
 * stops the build.
 */
#include "boot-order/setup-pages/setup_strings.h"

#include "support/string_package_builder.h"

namespace {

// Nine spaces and 27 hyphens: the prompt of both order lists.
constexpr const char16_t *kPrompt = u"         ---------------------------";

// A text's place in its row decides its string id, counting from 1 after the language tag:
// u"English" is id 1 and u"  (Disabled)" is id 6, SETUP_STRING_DISABLED_SUFFIX. Every row must
// therefore keep the same order, even for a text that is the same in each language, such as
// kPrompt at id 5. A text inserted in the middle would shift the ids after it.
constexpr StringPackageLanguage<SETUP_STRING_COUNT> kLanguages[] = {
    {"en-US", {u"English",
               u"         Enable legacy boot, save settings & exit, then return to setup.",
               u"Uefi - QXTODO to select proper string", u"", kPrompt, u"  (Disabled)"}},
    {"da-DA", {u"Dansk",
               u"         Aktiver bagudkompatibel start, gem indstillingerne og afslut, og vend derefter tilbage til opsætning.",
               u"UEFI", u"", kPrompt, u"  (Deaktiveret)"}},
    {"de-DE", {u"Deutsch",
               u"         Aktivieren Sie den betriebssystemunabhängigen Startvorgang, speichern Sie die Einstellungen und beenden Sie den Vorgang. Kehren Sie dann zum Setup zurück.",
               u"UEFI", u"", kPrompt, u"  (Deaktiviert)"}},
    {"es-ES", {u"Español",
               u"         Permitir arranque heredado, guardar configuración y salir, y luego volver a la configuración.",
               u"UEFI", u"", kPrompt, u"  (Desactivado)"}},
    {"fi-FI", {u"Suomi",
               u"         Ota käyttöön Legacy-käynnistys, tallenna asetukset ja lopeta, palaa sitten asennukseen.",
               u"UEFI", u"", kPrompt, u"  (Poistettu käytöstä)"}},
    {"fr-FR", {u"Français",
               u"         Activez le démarrage propriétaire, enregistrez les paramètres et quitter, puis retournez à l'étape de configuration.",
               u"UEFI", u"", kPrompt, u"  (Désactivé)"}},
    {"it-IT", {u"Italiano",
               u"         Attivare il riavvio legacy, salvare le impostazioni e uscire, quindi tornare alle impostazioni.",
               u"UEFI", u"", kPrompt, u"  (Disabilitato)"}},
    {"ja-JA", {u"にほんご",
               u"         レガシー ブートを有効にし、設定を保存して終了してから、セットアップに戻ります。",
               u"UEFI", u"", kPrompt, u"  （無効）"}},
    {"nl-BE", {u"Nederlands",
               u"         Schakel Oudere systemen opstarten in, sla de instellingen op en sluit af, en keer dan terug naar de setup.",
               u"UEFI", u"", kPrompt, u"  (Uitgeschakeld)"}},
    {"no-NO", {u"Norsk",
               u"         Aktiver eldre oppstart, lagre innstillingene og avslutt, returner deretter til oppsett.",
               u"UEFI", u"", kPrompt, u"  (Deaktivert)"}},
    {"pt-PT", {u"Português",
               u"         Ativar arranque legado, guardar alterações e sair, depois regressar à configuração.",
               u"UEFI", u"", kPrompt, u"  (Desativado)"}},
    {"sv-SV", {u"Svenska",
               u"         Aktivera start av äldre system, spara inställningarna, avsluta och gå sedan till konfigurationen.",
               u"UEFI", u"", kPrompt, u"  (Inaktiverad)"}},
    {"zh-CN", {u"简体中文",
               u"         启用旧引导，保存设置并退出，然后返回到安装。",
               u"UEFI", u"", kPrompt, u"  （已禁用）"}},
    {"zh-TW", {u"繁体中文",
               u"         啟用舊版開機、儲存設定 & 結束，然後返回設定。",
               u"UEFI", u"", kPrompt, u"  (已停用)"}},
    {"ru-RU", {u"Русский",
               u"         Включите загрузку в режиме совместимости, сохраните настройки и выйдите из программы, а затем снова войдите в программу настройки.",
               u"UEFI - QXTODO для выбора правильной строки", u"", kPrompt, u"  (Отключено)"}},
};
// Adding or removing a language needs the count in the header changed with it.
static_assert(sizeof kLanguages / sizeof kLanguages[0] == SETUP_STRING_LANGUAGE_COUNT);

// The size is worked out from the table first, because the array type needs it as a template
// argument; the builder then fills an array of that size.
constexpr auto kPackageArray = BuildStringPackageArray<StringPackageArraySize(kLanguages)>(kLanguages);
// The size calculation and the builder must agree: End has to fall exactly on the end of the
// array, with no bytes left over.
static_assert(kPackageArray.End == sizeof kPackageArray.Bytes);
// An edit that changes the total length of the packages stops the build until
// SETUP_STRING_PACKAGES_SIZE is updated too. A change to kPrompt reaches all 15 rows.
static_assert(sizeof kPackageArray.Bytes == SETUP_STRING_PACKAGES_SIZE);

}  // namespace

// The bytes are constant static data, so the caller must neither free nor modify them.
const UINT8 *SetupStringPackages() { return kPackageArray.Bytes; }
