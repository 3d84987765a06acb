// A forms package as another module registers it, edited by the label update: the opcodes
// between the boot form's start and end labels replaced. The package is an exactly sized
// buffer whose header gives its true length, so any walk past it is an ASan report; on
// success the edited package holds the new region and keeps within its room.
#include <cstring>

#include "boot-order/core/start_up.h"
#include "boot-order/setup-pages/hii_forms.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Bed &Bed = fuzz::Bed::Get();
  ResetBootOrderDriverState();
  Bed.Begin();
  {
    fuzz::Input In(Data, Size);
    const UINT16 Form = In.U16(), StartNumber = In.U16(), EndNumber = In.U16();
    const uint8_t Switches = In.Byte();
    fuzz::Bytes Package = In.Rest();
    if (Package.size() < sizeof(EFI_HII_PACKAGE_HEADER)) Package.resize(sizeof(EFI_HII_PACKAGE_HEADER));
    auto *Header = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Package.data());
    HiiSetPackageLength(*Header, (UINT32)Package.size());
    Header->Type = EFI_HII_PACKAGE_FORMS;

    OpcodeBuffer *Start = NewOpcodeBuffer();
    OpcodeBuffer *End = NewOpcodeBuffer();
    if (!Start || !End) fuzz::Fail("no opcode buffers");
    AddLabel(Start)->Number = StartNumber;
    AddText(Start, 1, 2, 3);
    AddLabel(End)->Number = EndNumber;
    const size_t Room = Package.size() + Start->Used;
    fuzz::Bytes Output(Room);
    const EFI_STATUS S = ReplaceLabelRegion(Header, Form, Start, (Switches & 1) ? End : nullptr,
                                            reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Output.data()));
    if (!EFI_ERROR(S)) {
      const UINT32 Length = HiiPackageLength(*reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Output.data()));
      if (Length > Room || Length < sizeof(EFI_HII_PACKAGE_HEADER)) fuzz::Fail("an edited package's length");
      // The new region (Start without its label) is in the edited package.
      const size_t LabelBytes = Start->Bytes[1] & 0x7F;
      const size_t Region = Start->Used - LabelBytes;
      bool Found = false;
      for (size_t At = 0; !Found && At + Region <= Length; ++At)
        Found = std::memcmp(Output.data() + At, Start->Bytes + LabelBytes, Region) == 0;
      if (!Found) fuzz::Fail("the edited package lacks the new region");
    }
    FreeOpcodeBuffer(&Start);
    FreeOpcodeBuffer(&End);
  }
  ResetBootOrderDriverState();
  Bed.End();
  return 0;
}
