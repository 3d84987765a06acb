// The quick path of the real host image hands over what the last normal boot saved: the UEFI
// text under id 125, the legacy text under id 124 when legacy boot is supported, then the
// legacy and the UEFI disk map to SMM, and only then the two ready signals.
#include <memory>

#include "boot-order/core/categories.h"
#include "boot-order/core/disk_maps.h"
#include "testbed/smm_communication.h"
#include "tests/boot-order/start_up_boot.h"

namespace boot_order_test {
namespace {

using test_bytes::Ucs2;
using testbed::Firmware;
using testbed::Machine;

// A test passes {} for the full platform, or names the one member it switches off, as in {.Smm =
// false}; the other keeps its default of true.
struct Platform {
  bool LegacySupport = true;
  bool Smm = true;
};

struct Handover {
  std::vector<testbed::StringRegistryById::Handed> Texts;
  std::vector<testbed::DiskMapSmmHandler::Received> Maps;
  std::vector<size_t> ReadySignalsAtMessage;  // UEFI ready signals given when each message came
  Outcome Out;
};

// Everything the callbacks touch is a local of this function, so it outlives the single boot that
// BootStartUp runs. The results are copied into H by the Inspect step, while the boot's state is
// still alive.
Handover BootQuick(Machine &M, const Platform &P) {
  Handover H;
  Companions K;
  testbed::StringRegistryById Registry;
  testbed::PresenceMarker Legacy = testbed::LegacyBootSupport();
  testbed::DiskMapSmmHandler Handler;
  std::unique_ptr<testbed::SmmCommunication> Smm;
  Firmware *Boot = nullptr;
  H.Out = BootStartUp(
      M,
      [&](Firmware &Fw) {
        Boot = &Fw;
        Registry.Install(Fw);
        if (P.LegacySupport) Legacy.Install(Fw);
        if (P.Smm) {
          Smm = std::make_unique<testbed::SmmCommunication>(Fw);
          Smm->AddRegion(EfiConventionalMemory, 1);
          Smm->AddRegion(EfiConventionalMemory, 1);
          Smm->AddRegion(EfiConventionalMemory, 1);
          Smm->InstallTable();
          Smm->InstallProtocol();
          Handler.Attach(*Smm);
          // The handler is copied after Attach and captured by value, because the wrapper runs
          // long after this step has returned. The wrapper notes how many UEFI ready signals
          // exist, then forwards the message unchanged, so watching does not alter the answer the
          // driver gets.
          auto Inner = Smm->handler;
          Smm->handler = [&, Inner](testbed::SmmCommunication &S, void *Buffer, UINTN *Size) {
            H.ReadySignalsAtMessage.push_back(Installs(*Boot, gUefiBootOrderReadySignalGuid));
            return Inner(S, Buffer, Size);
          };
        }
        // With the gate present before the driver starts, the whole sequence runs inside the
        // driver's entry and needs no later step.
        K.Gate.Install(Fw);
      },
      {},
      [&](Firmware &) {
        H.Texts = Registry.Calls();
        H.Maps = Handler.Maps();
      });
  Smm.reset();
  return H;
}

void PutSaved(testbed::VariableStore &Store, const CHAR16 *Name, const char16_t *Text) {
  PutPlatformVariable(Store, Name, Ucs2(std::u16string_view(Text)));
}

class QuickPathHandover : public ::testing::Test {
 protected:
  // The quick path needs both halves of this set-up: records that agree with BootOrder, so that no
  // rescan marker appears, and the CMOS bit.
  void SetUp() override {
    PutConsistentStore(M.Variables());
    SetQuickPathBit(M, true);
    PutSaved(M.Variables(), gUefiStringMarshalName, u"HDD:SATA:1\n");
    PutSaved(M.Variables(), gLegacyStringMarshalName, u"CDROM:EXPANSION\n");
    PutSaved(M.Variables(), gUefiDiskMapName, u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
    PutSaved(M.Variables(), gLegacyDiskMapName, u"BBS(CDROM,Legacy,0x0)");
  }
  Machine M;
};

TEST_F(QuickPathHandover, SavedTextsThenLegacyThenUefiMapThenTheSignals) {
  Handover H = BootQuick(M, {});
  ASSERT_EQ(H.Texts.size(), 2u);
  EXPECT_EQ(H.Texts[0].id, UEFI_MARSHAL_STRING_ID);
  EXPECT_EQ(H.Texts[0].text, u"HDD:SATA:1\n");
  EXPECT_EQ(H.Texts[1].id, LEGACY_MARSHAL_STRING_ID);
  EXPECT_EQ(H.Texts[1].text, u"CDROM:EXPANSION\n");

  ASSERT_EQ(H.Maps.size(), 2u);
  EXPECT_EQ(H.Maps[0].kind, DISK_MAP_KIND_LEGACY);
  EXPECT_EQ(H.Maps[0].text, u"BBS(CDROM,Legacy,0x0)");
  // sizeof counts the terminating NUL: 21 characters and the NUL make 22 units, or 44 bytes.
  EXPECT_EQ(H.Maps[0].text_size, sizeof(u"BBS(CDROM,Legacy,0x0)"));
  EXPECT_EQ(H.Maps[0].status_on_arrival, EFI_ACCESS_DENIED);
  EXPECT_EQ(H.Maps[1].kind, DISK_MAP_KIND_UEFI);
  EXPECT_EQ(H.Maps[1].text, u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  // One element per message, so this also proves that exactly two messages came, both before the
  // first UEFI signal.
  EXPECT_EQ(H.ReadySignalsAtMessage, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(H.Out.UefiReady, 1u);
  EXPECT_EQ(H.Out.LegacyReady, 1u);
  // Handed over as stored: nothing is written.
  EXPECT_EQ(H.Out.Report.variables.writes, 0u);
}

TEST_F(QuickPathHandover, WithoutLegacySupportNoLegacyTextButTheLegacyMap) {
  Handover H = BootQuick(M, {.LegacySupport = false});
  ASSERT_EQ(H.Texts.size(), 1u);
  EXPECT_EQ(H.Texts[0].id, UEFI_MARSHAL_STRING_ID);
  // Legacy support decides only about the legacy text; both maps are still sent, the legacy one
  // first.
  ASSERT_EQ(H.Maps.size(), 2u);
  EXPECT_EQ(H.Maps[0].kind, DISK_MAP_KIND_LEGACY);
}

TEST_F(QuickPathHandover, MissingOrUnterminatedSavedValuesAreSkipped) {
  M.Variables().Remove(gLegacyStringMarshalName, gPlatformVariableGuid);
  M.Variables().Remove(gUefiDiskMapName, gPlatformVariableGuid);
  // No NUL within the value: no text at all.
  PutPlatformVariable(M.Variables(), gUefiStringMarshalName, Ucs2(std::u16string_view(u"HDD:SATA:1"), false));
  // An odd last byte is no character; the text ends at its NUL.
  PutPlatformVariable(M.Variables(), gLegacyDiskMapName, test_bytes::Cat({Ucs2(std::u16string_view(u"BBS")), {0x41}}));
  // No text is left, as one is gone and the other has no NUL. Of the maps only the legacy one
  // remains: its 9 stored bytes hold "BBS", the NUL and a stray byte, and 8 bytes are handed over.
  Handover H = BootQuick(M, {});
  EXPECT_TRUE(H.Texts.empty());
  ASSERT_EQ(H.Maps.size(), 1u);
  EXPECT_EQ(H.Maps[0].kind, DISK_MAP_KIND_LEGACY);
  EXPECT_EQ(H.Maps[0].text_size, sizeof(u"BBS"));
  EXPECT_EQ(H.Out.UefiReady, 1u);
}

TEST_F(QuickPathHandover, WithoutSmmTheTextsAreStillHandedAndTheBootGoesOn) {
  // Legacy support stays on here, hence two texts. The missing SMM side costs the maps but not the
  // ready signals.
  Handover H = BootQuick(M, {.Smm = false});
  EXPECT_EQ(H.Texts.size(), 2u);
  EXPECT_TRUE(H.Maps.empty());
  EXPECT_EQ(H.Out.UefiReady, 1u);
  EXPECT_EQ(H.Out.LegacyReady, 1u);
}

}  // namespace
}  // namespace boot_order_test
