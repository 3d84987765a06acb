// One load option: the bytes written, the bytes read back, malformed variables, the record's
// copies and comparisons, the backup copy.
#include "boot-order/options/load_option.h"
#include "boot-order/options/load_option_variables.h"
#include "tests/boot-order/options_fixture.h"

namespace options_test {
namespace {

class LoadOptionTest : public OptionsFixture {};

// ---- writing ----

TEST_F(LoadOptionTest, WriteStoresTheStandardFormWithTheTrailer) {
  struct Case {
    const char *Name;
    uint64_t Number;
    uint32_t Kind;
    const char16_t *Description;  // null: the record has none
    Bytes Optional;
    uint32_t Flags;
    std::u16string Variable;
    Bytes Expected;
  } Cases[] = {
      {"boot option with optional data, upper-case name", 0x00AB, LOAD_OPTION_KIND_BOOT, u"Disk", {0xAA, 0xBB},
       0xF2345679, u"Boot00AB", OptionBytes(1, "Disk", kDiskPath, {0xAA, 0xBB}, 0xF2345679)},
      {"no optional data", 0x0001, LOAD_OPTION_KIND_BOOT, u"Disk", {}, 0, u"Boot0001",
       OptionBytes(1, "Disk", kDiskPath)},
      {"no description: a lone NUL", 0x0002, LOAD_OPTION_KIND_BOOT, nullptr, {}, 8, u"Boot0002",
       OptionBytes(1, "", kDiskPath, {}, 8)},
      {"driver option", 0x000C, LOAD_OPTION_KIND_DRIVER, u"Drv", {1}, 0, u"Driver000C",
       OptionBytes(1, "Drv", kDiskPath, {1})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    OwnedRecord R;
    ASSERT_EQ(Fill(R, C.Number, C.Kind, C.Description ? C.Description : u"", kDiskPath, C.Optional, C.Flags),
              EFI_SUCCESS);
    if (!C.Description) PoolFreeAndClear(&R->Description);
    R->Signature = 0;
    EXPECT_EQ(WriteLoadOption(R.get()), EFI_SUCCESS);
    EXPECT_EQ(R->Signature, LOAD_OPTION_SIGNATURE);
    const testbed::Variable *V = Store().Find(C.Variable, gEfiGlobalVariableGuid);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->attributes, EFI_VARIABLE_NV_BS_RT);
    EXPECT_EQ(V->data, C.Expected);
  }
  EXPECT_FALSE(GlobalExists(Store(), u"BootOrder"));
  EXPECT_FALSE(GlobalExists(Store(), u"DriverOrder"));
}

TEST_F(LoadOptionTest, WriteRefusesWhatCannotBeStored) {
  struct Case {
    const char *Name;
    void (*Spoil)(LoadOptionRecord &);
  } Cases[] = {
      {"kind 2", [](LoadOptionRecord &R) { R.Kind = 2; }},
      {"no number assigned", [](LoadOptionRecord &R) { R.Number = LOAD_OPTION_NO_NUMBER; }},
      {"no path", [](LoadOptionRecord &R) { PoolFreeAndClear(&R.FilePathList); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    OwnedRecord R;
    ASSERT_EQ(Fill(R, 1, LOAD_OPTION_KIND_BOOT, u"Disk", kDiskPath), EFI_SUCCESS);
    C.Spoil(R.R);
    EXPECT_EQ(WriteLoadOption(R.get()), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Store().Counters().writes, 0u);
  EXPECT_TRUE(Store().All().empty());
}

// ---- reading ----

TEST_F(LoadOptionTest, ReadsBothStoredForms) {
  const Bytes Short = DevicePath({PciRoot(), Pci(2, 0)});
  struct Case {
    const char *Name;
    Bytes Stored;
    Bytes Optional;  // expected
    uint32_t Flags;
    Bytes PathRead;
  } Cases[] = {
      {"trailer: flags read, optional data without it", OptionBytes(1, "Disk", kDiskPath, {7, 8, 9}, 0xF8000805),
       {7, 8, 9}, 0xF8000805, kDiskPath},
      {"trailer and no optional data", OptionBytes(1, "Disk", kDiskPath, {}, 0x10), {}, 0x10, kDiskPath},
      {"no trailer: everything after the path is optional data",
       OptionBody(1, "Disk", kDiskPath, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, kDiskPath},
      {"no trailer, nothing after the path", OptionBody(1, "Disk", kDiskPath), {}, 0, kDiskPath},
      {"signature in the last four bytes but only six bytes after the path",
       OptionBody(1, "Disk", kDiskPath, {0xEE, 0xEE, 0x49, 0x53, 0x58, 0x51}), {0xEE, 0xEE, 0x49, 0x53, 0x58, 0x51},
       0, kDiskPath},
      {"path ends before FilePathListLength: the gap belongs to nothing",
       OptionBody(1, "Disk", Cat({Short, {0xCC, 0xCC}}), {5}, (int)Short.size() + 2), {5}, 0, Short},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    PutOption(Store(), 0x0007, C.Stored);
    OwnedRecord R;
    ASSERT_EQ(ReadBootOption(7, R.get()), EFI_SUCCESS);
    EXPECT_EQ(R->Number, 7u);
    EXPECT_EQ(R->Kind, LOAD_OPTION_KIND_BOOT);
    EXPECT_EQ(R->Attributes, 1u);
    EXPECT_EQ(Text(R->Description), u"Disk");
    EXPECT_EQ(PathOf(R.R), C.PathRead);
    EXPECT_EQ(OptionalOf(R.R), C.Optional);
    EXPECT_EQ(R->OptionalDataSize, C.Optional.size());
    EXPECT_EQ(R->OptionalData == nullptr, C.Optional.empty());
    EXPECT_EQ(R->DeviceFlags, C.Flags);
    EXPECT_EQ(R->Signature, LOAD_OPTION_SIGNATURE);
    // Read in place, the option shows the same record, and nothing is left to free.
    const size_t Before = Fw.Memory().Stats().live_allocations;
    {
      StoredLoadOption InPlace;
      ASSERT_EQ(InPlace.ReadBoot(7), EFI_SUCCESS);
      EXPECT_EQ(InPlace->Number, 7u);
      EXPECT_EQ(InPlace->Attributes, 1u);
      EXPECT_EQ(InPlace->DeviceFlags, C.Flags);
      EXPECT_EQ(InPlace->HasTrailer, R->HasTrailer);
      EXPECT_EQ(FindEqualLoadOption(InPlace.Get(), R.get(), 1, TRUE), 0u);
      EXPECT_EQ(OptionalOf(*InPlace.Get()), C.Optional);
    }
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, Before);
  }
}

TEST_F(LoadOptionTest, AnOptionWithoutTrailerGainsOneWithFlagsZeroWhenWrittenBack) {
  PutOption(Store(), 3, OptionBody(0, "Shell", kDiskPath, {1, 2, 3}));
  OwnedRecord R;
  ASSERT_EQ(ReadBootOption(3, R.get()), EFI_SUCCESS);
  ASSERT_EQ(WriteLoadOption(R.get()), EFI_SUCCESS);
  EXPECT_EQ(Global(Store(), u"Boot0003"), OptionBytes(0, "Shell", kDiskPath, {1, 2, 3}, 0));

  // And the written form reads back to the same record.
  OwnedRecord Again;
  ASSERT_EQ(ReadBootOption(3, Again.get()), EFI_SUCCESS);
  EXPECT_EQ(FindEqualLoadOption(Again.get(), R.get(), 1, TRUE), 0u);
}

// Every variable here lies in a pool block of exactly its size: the sanitizer build reports
// any read past it.
TEST_F(LoadOptionTest, MalformedVariablesAreRejectedWithoutReadingOutside) {
  const Bytes Body = OptionBody(1, "Disk", kDiskPath);
  struct Case {
    const char *Name;
    Bytes Stored;
  } Cases[] = {
      {"6 bytes", {1, 0, 0, 0, 4, 0}},
      {"7 bytes ending in the signature", {0x00, 0x00, 0x00, 0x49, 0x53, 0x58, 0x51}},
      {"description without NUL", Cat({Le32(1), Le16(4), Ucs2("Disk", false)})},
      {"description without NUL, odd last byte", Cat({Le32(1), Le16(4), Ucs2("Disk", false), {0}})},
      {"FilePathListLength 0", OptionBody(1, "Disk", kDiskPath, {}, 0)},
      {"FilePathListLength past the end", OptionBody(1, "Disk", kDiskPath, {}, (int)kDiskPath.size() + 1)},
      {"FilePathListLength past the end, trailer form",
       Cat({OptionBody(1, "Disk", kDiskPath, {}, (int)kDiskPath.size() + 9), Trailer(0)})},
      {"node of length 0", OptionBody(1, "Disk", Cat({RawNode(1, 1, 0, {0, 2}), kEnd}))},
      {"node shorter than its header", OptionBody(1, "Disk", Cat({RawNode(1, 1, 2, {0, 2}), kEnd}))},
      {"node longer than the rest", OptionBody(1, "Disk", Cat({RawNode(1, 1, 40, {0, 2}), kEnd}))},
      {"no End node within FilePathListLength", OptionBody(1, "Disk", DevicePath({PciRoot(), Pci(1, 0)}), {}, 18)},
      {"End node cut by FilePathListLength", OptionBody(1, "Disk", DevicePath({Pci(1, 0)}), {}, 8)},
      {"node header cut by the end of the variable",
       Cat({Le32(1), Le16(8), Ucs2("D"), Pci(1, 0), {0x7F, 0xFF}})},
      {"End Entire node longer than 4 bytes", OptionBody(1, "Disk", Cat({Pci(1, 0), RawNode(0x7F, 0xFF, 8, {0, 0, 0, 0})}))},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_FALSE(ValidateLoadOptionData(C.Stored.data(), C.Stored.size()));
    PutOption(Store(), 0x0005, C.Stored);
    LoadOptionRecord R;
    std::memset(&R, 0x5A, sizeof R);
    EXPECT_EQ(ReadBootOption(5, &R), EFI_INVALID_PARAMETER);
    StoredLoadOption InPlace;
    EXPECT_EQ(InPlace.ReadBoot(5), EFI_INVALID_PARAMETER);
    EXPECT_EQ(InPlace->FilePathList, nullptr);
    EXPECT_EQ(R.Description, nullptr);
    EXPECT_EQ(R.FilePathList, nullptr);
    EXPECT_EQ(R.OptionalData, nullptr);
    // Never repaired: the variable is as it was.
    EXPECT_EQ(Global(Store(), u"Boot0005"), C.Stored);
  }
  EXPECT_TRUE(ValidateLoadOptionData(Body.data(), Body.size()));
}

TEST_F(LoadOptionTest, TheNumberComesFromTheNameAndLowerCaseDigitsCountZero) {
  struct Case {
    std::u16string Name;
    uint64_t Number;
    uint32_t Kind;
  } Cases[] = {
      {u"Boot00A1", 0x00A1, LOAD_OPTION_KIND_BOOT},
      {u"Boot00a1", 0x0001, LOAD_OPTION_KIND_BOOT},
      {u"BootFFFF", 0xFFFF, LOAD_OPTION_KIND_BOOT},
      {u"Driver00B1", 0x00B1, LOAD_OPTION_KIND_DRIVER},
      {u"Driver0g0F", 0x000F, LOAD_OPTION_KIND_DRIVER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Name.begin(), C.Name.end()));
    PutGlobal(Store(), C.Name, OptionBytes(1, "X", kDiskPath));
    OwnedRecord R;
    ASSERT_EQ(ReadLoadOption((const CHAR16 *)C.Name.c_str(), &gEfiGlobalVariableGuid, R.get()), EFI_SUCCESS);
    EXPECT_EQ(R->Number, C.Number);
    EXPECT_EQ(R->Kind, C.Kind);
  }
}

TEST_F(LoadOptionTest, ReadStatuses) {
  OwnedRecord R;
  EXPECT_EQ(ReadBootOption(0x44, R.get()), EFI_NOT_FOUND);
  EXPECT_EQ(ReadLoadOption(u"Boot0044", nullptr, R.get()), EFI_INVALID_PARAMETER);
  PutOption(Store(), 0x44, OptionBytes(1, "X", kDiskPath));
  EXPECT_EQ(ReadLoadOption(u"Boot0044", &gEfiGlobalVariableGuid, nullptr), EFI_INVALID_PARAMETER);
  // The option is sound; only the memory for reading it is missing, which is not "missing".
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(ReadBootOption(0x44, R.get()), EFI_OUT_OF_RESOURCES);
  // Each copy of the record failing in turn leaves the record empty and nothing allocated.
  for (size_t Nth = 2; Nth <= 4; ++Nth) {
    SCOPED_TRACE(Nth);
    PutOption(Store(), 0x44, OptionBytes(1, "X", kDiskPath, {1}));
    Fw.Memory().FailNthAllocation(Nth);
    EXPECT_EQ(ReadBootOption(0x44, R.get()), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(R->Description, nullptr);
    EXPECT_EQ(R->FilePathList, nullptr);
    EXPECT_EQ(R->OptionalData, nullptr);
  }
  Fw.Memory().FailNthAllocation(0);
}

TEST_F(LoadOptionTest, FillRefusesPartsThatDisagree) {
  const uint8_t Data[] = {1};
  const auto *P = AsDevicePath(kDiskPath);
  OwnedRecord R;
  const size_t Allocations = Fw.Memory().Stats().total_allocations;
  EXPECT_EQ(FillLoadOption(R.get(), 1, 0, 1, nullptr, P, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(R.get(), 1, 0, 1, u"X", nullptr, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(R.get(), 1, 0, 1, u"X", P, nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(R.get(), 1, 0, 1, u"X", P, Data, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.Memory().Stats().total_allocations, Allocations);

  // A given trailer's flags are taken, its signature never.
  const OptionTrailer T = {0x00012345, 0xDEADBEEF};
  ASSERT_EQ(FillLoadOption(R.get(), 0x10000, 1, 0, u"X", P, Data, 1, &T), EFI_SUCCESS);
  EXPECT_EQ(R->Number, LOAD_OPTION_NO_NUMBER);
  EXPECT_EQ(R->DeviceFlags, 0x00012345u);
  EXPECT_EQ(R->Signature, LOAD_OPTION_SIGNATURE);
}

// ---- the record in memory ----

TEST_F(LoadOptionTest, FindEqualComparesWhatTheOptionIsNotItsNumberOrFlags) {
  OwnedRecord Probe;
  ASSERT_EQ(Fill(Probe, 1, 0, u"Disk", kDiskPath, {1, 2}, 0, 1), EFI_SUCCESS);
  const Bytes Longer = DevicePath({PciRoot(), Pci(0x1F, 2), Sata(0), HardDrive(1), File("x")});
  struct Case {
    const char *Name;
    uint32_t Kind;
    std::u16string Description;
    Bytes FilePath;
    Bytes Optional;
    uint32_t Attributes;
    bool EqualWithoutAttributes;
    bool EqualWithAttributes;
  } Cases[] = {
      {"same", 0, u"Disk", kDiskPath, {1, 2}, 1, true, true},
      {"other attributes", 0, u"Disk", kDiskPath, {1, 2}, 0, true, false},
      {"other kind", 1, u"Disk", kDiskPath, {1, 2}, 1, false, false},
      {"other description", 0, u"disk", kDiskPath, {1, 2}, 1, false, false},
      {"element's path goes further", 0, u"Disk", Longer, {1, 2}, 1, false, false},
      {"other optional data", 0, u"Disk", kDiskPath, {1, 3}, 1, false, false},
      {"shorter optional data", 0, u"Disk", kDiskPath, {1}, 1, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    OwnedRecord Element;
    ASSERT_EQ(Fill(Element, 0x99, C.Kind, C.Description, C.FilePath, C.Optional, 0xFFFF, C.Attributes), EFI_SUCCESS);
    EXPECT_EQ(FindEqualLoadOption(Probe.get(), Element.get(), 1, FALSE) == 0, C.EqualWithoutAttributes);
    EXPECT_EQ(FindEqualLoadOption(Probe.get(), Element.get(), 1, TRUE) == 0, C.EqualWithAttributes);
  }

  // The first equal element wins.
  LoadOptionRecord *Array = (LoadOptionRecord *)PoolAllocZero(3 * sizeof(LoadOptionRecord));
  ASSERT_EQ(FillLoadOption(&Array[0], 5, 0, 1, u"Other", AsDevicePath(kDiskPath), nullptr, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(FillLoadOption(&Array[1], 6, 0, 1, u"Disk", AsDevicePath(kDiskPath), Bytes{1, 2}.data(), 2, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(FillLoadOption(&Array[2], 7, 0, 1, u"Disk", AsDevicePath(kDiskPath), Bytes{1, 2}.data(), 2, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(FindEqualLoadOption(Probe.get(), Array, 3, TRUE), 1u);
  EXPECT_EQ(FindEqualLoadOption(Probe.get(), Array, 1, TRUE), LOAD_OPTION_INDEX_NONE);
  EXPECT_EQ(FreeLoadOptionArray(Array, 3), EFI_SUCCESS);
}

TEST_F(LoadOptionTest, RemoveAtMovesTheRestDownAndFreesTheElement) {
  LoadOptionRecord *Array = (LoadOptionRecord *)PoolAllocZero(3 * sizeof(LoadOptionRecord));
  for (UINT64 I = 0; I < 3; ++I) {
    ASSERT_EQ(FillLoadOption(&Array[I], 10 + I, 0, 1, u"X", AsDevicePath(kDiskPath), nullptr, 0, nullptr), EFI_SUCCESS);
  }
  const size_t Live = Fw.Memory().Stats().live_allocations;
  ASSERT_EQ(RemoveLoadOptionAt(Array, 3, 0), EFI_SUCCESS);
  EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live - 2);  // its description and path
  EXPECT_EQ(Array[0].Number, 11u);
  EXPECT_EQ(Array[1].Number, 12u);
  EXPECT_EQ(Array[2].FilePathList, nullptr);  // no buffer shared with Array[1]
  EXPECT_EQ(RemoveLoadOptionAt(Array, 2, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FreeLoadOptionArray(Array, 2), EFI_SUCCESS);
  EXPECT_EQ(FreeLoadOptionArray(nullptr, 0), EFI_NOT_FOUND);
}

TEST_F(LoadOptionTest, ReadVariableBufferGivesTheBytesOrNothing) {
  PutGlobal(Store(), u"Probe", {1, 2, 3});
  UINTN Size = 99;
  PoolPtr<UINT8> Read((UINT8 *)ReadVariableBuffer(u"Probe", &gEfiGlobalVariableGuid, &Size));
  ASSERT_TRUE(Read);
  EXPECT_EQ(Bytes(Read.Get(), Read.Get() + Size), (Bytes{1, 2, 3}));

  Size = 99;
  EXPECT_EQ(ReadVariableBuffer(u"Missing", &gEfiGlobalVariableGuid, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  Size = 99;
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(ReadVariableBuffer(u"Probe", &gEfiGlobalVariableGuid, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

// ---- the backup copy ----

TEST_F(LoadOptionTest, BackupCopiesTheVariableBytesUnderTheLongName) {
  const Bytes Stored = Cat({OptionBody(1, "Disk", kDiskPath, {}, 3), {0xFE}});  // not even well-formed
  PutOption(Store(), 0x0003, Stored);
  EXPECT_EQ(BackupBootOption(0x0003, 0x0000000A), EFI_SUCCESS);
  const testbed::Variable *Backup = Store().Find(u"Boot0000000A", gPlatformVariableGuid);
  ASSERT_NE(Backup, nullptr);
  EXPECT_EQ(Backup->attributes, EFI_VARIABLE_NV_BS_RT);
  EXPECT_EQ(Backup->data, Stored);

  EXPECT_EQ(BackupBootOption(0x0004, 0x0000000B), EFI_NOT_FOUND);
  EXPECT_EQ(Store().Find(u"Boot0000000B", gPlatformVariableGuid), nullptr);

  // A sound option's backup reads as an option whose name gives number 0: callers set it.
  PutOption(Store(), 0x0006, OptionBytes(1, "Disk", kDiskPath, {}, 4));
  ASSERT_EQ(BackupBootOption(0x0006, 0x0000000C), EFI_SUCCESS);
  OwnedRecord R;
  ASSERT_EQ(ReadLoadOption(u"Boot0000000C", &gPlatformVariableGuid, R.get()), EFI_SUCCESS);
  EXPECT_EQ(R->Number, 0u);
  EXPECT_EQ(R->DeviceFlags, 4u);
}

}  // namespace
}  // namespace options_test
