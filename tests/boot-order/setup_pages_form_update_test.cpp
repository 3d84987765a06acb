// The replacement of a label region of the boot form inside a registered package list: the
// exported list afterwards, byte for byte, and a list left untouched when the labels are
// missing or the list is malformed.
#include "platform/companions.h"
#include "tests/boot-order/setup_pages_fixture.h"
#include "tests/testbed/test_guids.h"

namespace boot_order_test {
namespace {

using namespace hii_test;

constexpr uint16_t kForm = 0x1000;
constexpr uint16_t kOtherForm = 0x0FFF;
constexpr uint16_t kStartLabel = 0x1111;
constexpr uint16_t kEndLabel = 0x2222;
constexpr EFI_GUID kListGuid =
    EFI_GUID_INIT(0x4D3C2B1A, 0x0F0E, 0x4D0C, 0x8B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04);

// The boot form set: a form of its own before the boot form carries a label with the start
// label's number, which must not count; the boot form holds the region between the labels.
Bytes BootForms(const std::vector<Bytes> &Region, const Bytes &FormOpener = FormOp(kForm),
                const EFI_GUID &FormSet = gSetupFormSetId) {
  std::vector<Bytes> Opcodes = {FormSetOp(FormSet), FormOp(kOtherForm), LabelOp(kStartLabel), EndOp(),
                                FormOpener,         TextOp(9, 9, 9),    LabelOp(kStartLabel)};
  Opcodes.insert(Opcodes.end(), Region.begin(), Region.end());
  for (const Bytes &Tail : {LabelOp(kEndLabel), TextOp(8, 8, 8), EndOp(), EndOp()}) Opcodes.push_back(Tail);
  return FormsPackage(Opcodes);
}

const Bytes kStrings = StringPackage("en-US", {u"One", u"Two"});

OpcodeBufferPtr LabelBuffer(uint16_t Number) {
  OpcodeBufferPtr Buffer(NewOpcodeBuffer());
  AddLabel(Buffer.get())->Number = Number;
  return Buffer;
}

class FormUpdateTest : public SetupPagesFixture {
 protected:
  void SetUp() override {
    SetupPagesFixture::SetUp();
    Start = LabelBuffer(kStartLabel);
    AddText(Start.get(), 1, 2, 3);
    AddText(Start.get(), 4, 5, 6);
    End = LabelBuffer(kEndLabel);
  }
  void TearDown() override {
    Start.reset();
    End.reset();
    SetupPagesFixture::TearDown();
  }
  OpcodeBufferPtr Start;
  OpcodeBufferPtr End;
};

TEST_F(FormUpdateTest, ReplacesTheRegionOfTheBootFormAndEmptiesItAgainNextTime) {
  for (const Bytes &Opener : {FormOp(kForm), FormMapOp(kForm)}) {
    SCOPED_TRACE(Opener[0] == EFI_IFR_FORM_OP ? "form" : "form map");
    EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {kStrings, BootForms({TextOp(7, 7, 7)}, Opener)}));

    ASSERT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_SUCCESS);
    EXPECT_EQ(Stored(Handle),
              PackageList(kListGuid, {kStrings, BootForms({TextOp(1, 2, 3), TextOp(4, 5, 6)}, Opener)}));

    // A later update finds the region filled by this one: it goes, the end label stays.
    OpcodeBufferPtr Options(NewOpcodeBuffer());
    AddOneOfOption(Options.get(), 0x30, 1);
    OpcodeBufferPtr Again = LabelBuffer(kStartLabel);
    AddOrderedList(Again.get(), 12551, 2, 5, 4, Options.get());
    ASSERT_EQ(UpdateFormLabels(Handle, kForm, Again.get(), End.get()), EFI_SUCCESS);
    // clang-format off
    const Bytes OrderedList = {0x23, 0x8F, 5, 0, 4, 0, 0x07, 0x31, 2, 0, 2, 0, 0, 25, 0,
                               0x09, 7, 0x30, 0, 0x04, 0, 1,
                               0x29, 2};
    // clang-format on
    EXPECT_EQ(Stored(Handle), PackageList(kListGuid, {kStrings, BootForms({OrderedList}, Opener)}));
    Database.RemovePackageList(Handle);
  }
}

TEST_F(FormUpdateTest, WithoutEndBufferInsertsAfterTheStartLabel) {
  EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {BootForms({TextOp(7, 7, 7)})}));
  ASSERT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Stored(Handle), PackageList(kListGuid, {BootForms({TextOp(1, 2, 3), TextOp(4, 5, 6), TextOp(7, 7, 7)})}));
}

TEST_F(FormUpdateTest, MissingLabelsLeaveTheListUnchanged) {
  // The boot form without its start label; the other form's label of that number does not count.
  Bytes NoStart = FormsPackage({FormSetOp(gSetupFormSetId), FormOp(kOtherForm), LabelOp(kStartLabel), EndOp(),
                                FormOp(kForm), LabelOp(kEndLabel), EndOp(), EndOp()});
  Bytes NoEnd = FormsPackage(
      {FormSetOp(gSetupFormSetId), FormOp(kForm), LabelOp(kStartLabel), TextOp(7, 7, 7), EndOp(), EndOp()});
  // The end label belongs to the form of the start label: one in the next form does not count.
  Bytes EndInNextForm = FormsPackage({FormSetOp(gSetupFormSetId), FormOp(kForm), LabelOp(kStartLabel),
                                      TextOp(7, 7, 7), EndOp(), FormOp(kOtherForm), LabelOp(kEndLabel), EndOp(),
                                      EndOp()});
  // A form opener without its scope ends at the next form all the same.
  Bytes EndAfterUnscopedForm = FormsPackage({FormSetOp(gSetupFormSetId), {0x01, 6, 0x00, 0x10, 4, 0},
                                             LabelOp(kStartLabel), FormOp(kOtherForm), LabelOp(kEndLabel), EndOp(),
                                             EndOp()});
  struct Case {
    const char *What;
    Bytes Forms;
    uint16_t Form;
  } Cases[] = {
      {"no start label in the boot form", NoStart, kForm},
      {"no end label after the start label", NoEnd, kForm},
      {"end label only in the next form", EndInNextForm, kForm},
      {"end label only after a form opener without scope", EndAfterUnscopedForm, kForm},
      {"another form id", BootForms({}), 0x2000},
      {"another form set", BootForms({}, FormOp(kForm), kGuidA), kForm},
  };
  for (const Case &C : Cases) {
    EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {kStrings, C.Forms}));
    const Bytes Before = Stored(Handle);
    EXPECT_EQ(UpdateFormLabels(Handle, C.Form, Start.get(), End.get()), EFI_NOT_FOUND) << C.What;
    EXPECT_EQ(Stored(Handle), Before) << C.What;
    Database.RemovePackageList(Handle);
  }
  EXPECT_EQ(Database.UpdatePackageListCalls(), 0u);
}

TEST_F(FormUpdateTest, EveryFormsPackageHoldingTheFormSetIsReplaced) {
  // Each package grows by 400 bytes: more than one start buffer's worth in all.
  OpcodeBufferPtr Big = LabelBuffer(kStartLabel);
  std::vector<Bytes> Region;
  for (uint16_t I = 0; I < 50; ++I) {
    AddText(Big.get(), I, I, I);
    Region.push_back(TextOp(I, I, I));
  }
  EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {BootForms({}), kStrings, BootForms({TextOp(7, 7, 7)})}));
  const size_t Before = Stored(Handle).size();
  ASSERT_GT(2 * (Big->Used - 21), Big->Used);

  ASSERT_EQ(UpdateFormLabels(Handle, kForm, Big.get(), End.get()), EFI_SUCCESS);
  EXPECT_EQ(Stored(Handle), PackageList(kListGuid, {BootForms(Region), kStrings, BootForms(Region)}));
  EXPECT_EQ(Stored(Handle).size(), Before + 2 * 400 - 8);
}

TEST_F(FormUpdateTest, MalformedListsStopTheWalkAndAreNotUpdated) {
  const Bytes Opening = Cat({FormSetOp(gSetupFormSetId), FormOp(kForm)});
  const Bytes Labels = Cat({LabelOp(kStartLabel), LabelOp(kEndLabel), EndOp(), EndOp()});
  struct Case {
    const char *What;
    Bytes Forms;
  } Cases[] = {
      {"an opcode of length 0", Package(0x02, Cat({Opening, {0x03, 0x00, 1, 2, 3, 4, 5, 6}, Labels}))},
      {"an opcode shorter than its header", Package(0x02, Cat({Opening, {0x03, 0x01}, Labels}))},
      {"an opcode running past its package", Package(0x02, Cat({Opening, {0x03, 0x08, 1, 2}}))},
      {"a form set too short for its GUID", Package(0x02, Cat({{0x0E, 0x86, 1, 2, 3, 4}, FormOp(kForm), Labels}))},
      {"a form too short for its id", Package(0x02, Cat({FormSetOp(gSetupFormSetId), {0x01, 0x83, 0x00}, Labels}))},
  };
  for (const Case &C : Cases) {
    // A good copy of the boot form follows: nothing of the list may change all the same.
    EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {C.Forms, BootForms({})}));
    const Bytes Before = Stored(Handle);
    EXPECT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_INVALID_PARAMETER) << C.What;
    EXPECT_EQ(Stored(Handle), Before) << C.What;
    Database.RemovePackageList(Handle);
  }

  // Packages that do not tile the exported list.
  const Bytes Good = PackageList(kListGuid, {BootForms({})});
  Bytes ZeroLength = Good;
  ZeroLength[20] = ZeroLength[21] = ZeroLength[22] = 0;
  Bytes PastTheList = Good;
  PastTheList[20] += 8;
  Bytes ListLongerThanExport = Good;
  ListLongerThanExport[16] += 4;
  for (const Bytes &Corrupt : {ZeroLength, PastTheList, ListLongerThanExport}) {
    EFI_HII_HANDLE Handle = Register(Good);
    Database.CorruptStoredBytes(Handle, Corrupt);
    EXPECT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Stored(Handle), Corrupt);
    Database.RemovePackageList(Handle);
  }
  EXPECT_EQ(Database.UpdatePackageListCalls(), 0u);
}

TEST_F(FormUpdateTest, FailuresOfTheDatabaseAndThePoolArePassedOn) {
  EFI_HII_HANDLE Handle = Register(PackageList(kListGuid, {kStrings, BootForms({TextOp(7, 7, 7)})}));
  const Bytes Before = Stored(Handle);

  int Unknown = 0;
  EXPECT_EQ(UpdateFormLabels(&Unknown, kForm, Start.get(), End.get()), EFI_NOT_FOUND);
  Database.FailUpdatePackageList(EFI_DEVICE_ERROR);
  EXPECT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_DEVICE_ERROR);
  Database.FailUpdatePackageList(EFI_SUCCESS);
  // The exported copy, the new list, the scratch package.
  for (size_t Failing : {1, 2, 3}) {
    Fw.Memory().FailNthAllocation(Failing);
    EXPECT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_OUT_OF_RESOURCES) << Failing;
  }
  Fw.Memory().FailNthAllocation(0);
  gStartUp.HiiDatabase = nullptr;
  EXPECT_EQ(UpdateFormLabels(Handle, kForm, Start.get(), End.get()), EFI_NOT_FOUND);
  EXPECT_EQ(Stored(Handle), Before);
}

}  // namespace
}  // namespace boot_order_test
