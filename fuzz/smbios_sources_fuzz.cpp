// What the SMBIOS driver reads from variables the OS can write: QX_MUD (fixed-length UCS-2
// fields and the UUID), QX_TAGS, the factory and build variables, PlatformLang. Every text
// stays within its field; the OEM texts keep their prefix and end.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/companions.h"
#include "smbios-oem/maker_name.h"
#include "smbios-oem/manufacturing_data.h"
#include "smbios-oem/smbios_oem_state.h"
#include "smbios-oem/variable_texts.h"
#include "support/pool.h"

namespace {

void CheckText(CHAR8 *Text, size_t Max, const char *What) {
  if (!Text) fuzz::Fail("no text for", What);
  // An empty string would end the record's string set early.
  if (std::strlen(Text) > Max || Text[0] == 0) fuzz::Fail("a text empty or longer than its field:", What);
  PoolFree(Text);
}

void CheckOemText(const CHAR16 *Prefix, const CHAR16 *Name, const char *AsciiPrefix, size_t ValueBytes) {
  CHAR8 *Text = OemVariableText(Prefix, Name);
  if (!Text) fuzz::Fail("no OEM text for", AsciiPrefix);
  const size_t Length = std::strlen(Text);
  // A value character whose low byte is 0 ends the text there (its ';' goes with it).
  if (std::strncmp(Text, AsciiPrefix, std::strlen(AsciiPrefix)) != 0 || Length > std::strlen(AsciiPrefix) + ValueBytes / 2 + 1)
    fuzz::Fail("an OEM text:", Text);
  PoolFree(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  SmbiosOemStateReset();
  MakerNameReset();
  Bed.Begin();
  {
    fuzz::Input In(Data, Size);
    fuzz::PutVariable(u"QX_MUD", gManufacturingVariableGuid, In.Piece(2 * kManufacturingDataSize));
    fuzz::PutVariable(u"QX_TAGS", gPlatformVariableGuid, In.Piece(400));
    const fuzz::Bytes Factory = In.Piece(200), Build = In.Piece(200);
    fuzz::PutVariable(u"FactoryConfig", gManufacturingVariableGuid, Factory);
    fuzz::PutVariable(u"BuildId", gManufacturingVariableGuid, Build);
    fuzz::PutVariable(u"PlatformLang", gEfiGlobalVariableGuid, In.Rest());

    ReadManufacturingData();
    for (const ManufacturingField &F : {kMudSystemSerialNumber, kMudSkuNumber, kMudFamily, kMudBaseboardSerialNumber,
                                        kMudProductName})
      CheckText(ManufacturingFieldText(F), F.Length, "a manufacturing field");
    UINT8 Uuid[16];
    ResolveSystemUuid(Uuid);
    FreeManufacturingData();
    CheckText(AssetTagText(), 81, "the asset tag");
    CheckOemText(u"FBYTE#", u"FactoryConfig", "FBYTE#", Factory.size());
    CheckOemText(u"BUILDID#", u"BuildId", "BUILDID#", Build.size());
    if (CHAR16 *Name = MakerNameLookup()) PoolFree(Name);
  }
  SmbiosOemStateReset();
  MakerNameReset();
  Bed.End();
  return 0;
}
