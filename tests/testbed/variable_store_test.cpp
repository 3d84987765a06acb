// Variable services with UEFI semantics, counters, faults and persistence.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "testbed/testbed.h"
#include "tests/testbed/test_guids.h"

using testbed::BootEndKind;
using testbed::Firmware;
using testbed::Machine;
using testbed::VariableStore;

namespace {

// Exercises a variable store from two sides: through the runtime services table of a booted
// firmware, and directly through its put, save and load calls. The fixture keeps one machine whose
// store outlives each boot, and replaces the firmware on top of it to simulate a restart. Most
// tests write through the firmware's table, then check the result either by reading back through
// it or by asking the store for its records and counters. Faults, limits and power cuts are armed
// on the store before the writes they are meant to hit.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NV_BS_RT;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Several expectations depend on these exact five bytes: the append test spells them out followed
// by 6, and the byte counters are worked out from their number.
const std::vector<uint8_t> kData = {1, 2, 3, 4, 5};

// Member order matters here. The firmware is built on the machine and the services pointer comes
// from the firmware, so the machine must be declared first; it is then also destroyed after the
// firmware.
class VariableTest : public ::testing::Test {
 protected:
  // Empty data is passed as size 0 with a null pointer. That makes the call a delete, unless the
  // attributes include the append flag, when it changes nothing.
  EFI_STATUS Set(const CHAR16 *name, UINT32 attributes, const std::vector<uint8_t> &data, const EFI_GUID &g = kGuidA) {
    return rt->SetVariable(name, &g, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // Reads in two calls: a probe with size 0 learns the length, then a second call fetches the
  // data. A variable that exists therefore adds two to the read counter. A missing variable, or
  // any other answer to the probe, gives an empty vector.
  std::vector<uint8_t> Get(const CHAR16 *name, const EFI_GUID &g = kGuidA) {
    UINTN size = 0;
    if (rt->GetVariable(name, &g, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
    std::vector<uint8_t> out(size);
    EXPECT_EQ(rt->GetVariable(name, &g, nullptr, &size, out.data()), EFI_SUCCESS);
    return out;
  }

  Machine machine;
  std::unique_ptr<Firmware> fw = std::make_unique<Firmware>(machine);
  EFI_RUNTIME_SERVICES *rt = fw->RuntimeServices();
  VariableStore &store = machine.Variables();

  void Reboot() {
    // The old firmware must be gone before the next one is built on the same machine; assigning
    // straight from make_unique would build the new one first. The services pointer is then
    // fetched again, since the old one belonged to the destroyed firmware. The store reference
    // stays valid because the machine is kept.
    fw.reset();
    fw = std::make_unique<Firmware>(machine);
    rt = fw->RuntimeServices();
  }
};

TEST_F(VariableTest, SizeProbeThenRead) {
  ASSERT_EQ(Set(u"Var", kNvBsRt, kData), EFI_SUCCESS);
  // Two bytes of room for five bytes of data: the call fails but reports the needed size, 5,
  // through the same variable.
  UINTN size = 2;
  UINT32 attributes = 0;
  uint8_t small[2] = {0xEE, 0xEE};
  EXPECT_EQ(rt->GetVariable(u"Var", &kGuidA, &attributes, &size, small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kData.size());
  EXPECT_EQ(small[0], 0xEE);  // nothing written on a probe
  std::vector<uint8_t> buf(8, 0);
  size = buf.size();
  attributes = 0;
  ASSERT_EQ(rt->GetVariable(u"Var", &kGuidA, &attributes, &size, buf.data()), EFI_SUCCESS);
  EXPECT_EQ(size, kData.size());
  EXPECT_EQ(attributes, kNvBsRt);
  buf.resize(size);
  EXPECT_EQ(buf, kData);
  EXPECT_EQ(rt->GetVariable(u"Var", &kGuidB, nullptr, &size, buf.data()), EFI_NOT_FOUND);  // other namespace
}

TEST_F(VariableTest, BadArgumentsAreRejected) {
  ASSERT_EQ(Set(u"Var", kNvBsRt, kData), EFI_SUCCESS);
  // Has to stay at least 5 for the null data case below: with less room that call would be a size
  // probe and answer EFI_BUFFER_TOO_SMALL instead.
  UINTN size = 16;
  uint8_t buf[16];
  struct Case {
    const char *what;
    EFI_STATUS got, want;
  };
  // The calls run while this array is initialized, in the order written, so the store has already
  // seen all of them when the loop compares the results.
  const Case cases[] = {
      {"Get null name", rt->GetVariable(nullptr, &kGuidA, nullptr, &size, buf), EFI_INVALID_PARAMETER},
      {"Get null guid", rt->GetVariable(u"Var", nullptr, nullptr, &size, buf), EFI_INVALID_PARAMETER},
      {"Get null size", rt->GetVariable(u"Var", &kGuidA, nullptr, nullptr, buf), EFI_INVALID_PARAMETER},
      {"Get null data, room enough", rt->GetVariable(u"Var", &kGuidA, nullptr, &size, nullptr), EFI_INVALID_PARAMETER},
      {"Set null name", rt->SetVariable(nullptr, &kGuidA, kNvBsRt, 1, buf), EFI_INVALID_PARAMETER},
      {"Set null guid", rt->SetVariable(u"Var", nullptr, kNvBsRt, 1, buf), EFI_INVALID_PARAMETER},
      {"Set empty name", rt->SetVariable(u"", &kGuidA, kNvBsRt, 1, buf), EFI_INVALID_PARAMETER},
      {"Set null data", rt->SetVariable(u"New", &kGuidA, kNvBsRt, 1, nullptr), EFI_INVALID_PARAMETER},
      {"Set runtime without boot access",
       rt->SetVariable(u"New", &kGuidA, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, 1, buf),
       EFI_INVALID_PARAMETER},
      {"Set unknown attribute", rt->SetVariable(u"New", &kGuidA, kNvBsRt | 0x1000, 1, buf), EFI_INVALID_PARAMETER},
      {"Set authenticated", rt->SetVariable(u"New", &kGuidA, kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1, buf),
       EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(store.All().size(), 1u);
  // One for each refused SetVariable call above, the unsupported one included; the four refused
  // reads do not count.
  EXPECT_EQ(store.Counters().failed_writes, 7u);
}

TEST_F(VariableTest, DeleteBySizeZeroOrNoAccessAttributes) {
  ASSERT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kNvBsRt, kData), EFI_SUCCESS);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_SUCCESS);
  // Access attributes of 0 delete the variable even though data is passed along.
  EXPECT_EQ(rt->SetVariable(u"B", &kGuidA, 0, kData.size(), kData.data()), EFI_SUCCESS);
  EXPECT_EQ(store.All().size(), 0u);
  // Deleting a variable that is already gone reports EFI_NOT_FOUND and does not raise the delete
  // counter, which stays at 2.
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_NOT_FOUND);
  EXPECT_EQ(store.Counters().deletes, 2u);
}

TEST_F(VariableTest, RewriteWithOtherAttributesIsRefusedAndKeepsTheVariable) {
  ASSERT_EQ(Set(u"Var", kNvBsRt, kData), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Var", kBs | EFI_VARIABLE_NON_VOLATILE, {9}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Var", kBs | EFI_VARIABLE_NON_VOLATILE, {}), EFI_INVALID_PARAMETER);  // a delete too
  EXPECT_EQ(Get(u"Var"), kData);
  EXPECT_EQ(store.Find(u"Var", kGuidA)->attributes, kNvBsRt);
  // Appending keeps the stored attributes (APPEND_WRITE itself is not stored).
  ASSERT_EQ(Set(u"Var", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {6}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Var"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Set(u"Var", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);  // appends nothing
  EXPECT_EQ(Get(u"Var").size(), 6u);
}

TEST_F(VariableTest, GetNextVariableNameWalksInCreationOrder) {
  ASSERT_EQ(Set(u"Zeta", kNvBsRt, kData), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kBs, kData, kGuidB), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Mid", kNvBsRt, kData), EFI_SUCCESS);
  std::vector<std::u16string> seen;
  // The zeroed buffer holds an empty name, which is how the walk asks for the first variable. Each
  // call then takes the previous name and GUID as its position and overwrites them with the next.
  std::vector<CHAR16> name(64, 0);
  EFI_GUID guid{};
  for (;;) {
    // Set again on every round, because the call replaces it with the size of the name it
    // returned.
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS s = rt->GetNextVariableName(&size, name.data(), &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(size, (std::u16string(name.data()).size() + 1) * sizeof(CHAR16));
    seen.emplace_back(name.data());
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid"}));

  CHAR16 tiny[4] = {0};
  // Room for four characters, 8 bytes, while "Zeta" with its terminator needs 10.
  UINTN size = sizeof tiny;
  EXPECT_EQ(rt->GetNextVariableName(&size, tiny, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Zeta"));
  CHAR16 unknown[] = u"Nope";
  size = sizeof unknown;
  EXPECT_EQ(rt->GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
  CHAR16 unterminated[2] = {u'Z', u'e'};
  size = sizeof unterminated;
  EXPECT_EQ(rt->GetNextVariableName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, NonVolatileSurvivesABootVolatileDoesNot) {
  ASSERT_EQ(Set(u"Kept", kNvBsRt, kData), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Lost", kBs, kData), EFI_SUCCESS);
  Reboot();
  EXPECT_EQ(Get(u"Kept"), kData);
  EXPECT_TRUE(Get(u"Lost").empty());
  // The fixture's own firmware was the first boot and Reboot made the second.
  EXPECT_EQ(machine.Boots(), 2u);
}

TEST_F(VariableTest, CountsReadsWritesUnchangedWritesAndDeletesPerVariable) {
  ASSERT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);
  ASSERT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);
  ASSERT_EQ(Set(u"A", kNvBsRt, {7}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kNvBsRt, kData), EFI_SUCCESS);
  Get(u"A");  // probe + read
  ASSERT_EQ(Set(u"B", kNvBsRt, {}), EFI_SUCCESS);
  testbed::VariableCounters a = store.CountersFor(u"A", kGuidA);
  EXPECT_EQ(a.writes, 3u);
  EXPECT_EQ(a.unchanged_writes, 1u);
  EXPECT_EQ(a.reads, 2u);
  EXPECT_EQ(a.deletes, 0u);
  testbed::VariableCounters all = store.Counters();
  // Three writes to A and one to B. The delete of B is counted apart and is not a write.
  EXPECT_EQ(all.writes, 4u);
  EXPECT_EQ(all.unchanged_writes, 1u);
  EXPECT_EQ(all.deletes, 1u);
  // Data bytes of the counted writes (the unchanged one too); a delete writes none.
  EXPECT_EQ(a.bytes_written, 2 * kData.size() + 1);
  EXPECT_EQ(all.bytes_written, 3 * kData.size() + 1);
  store.SetStoreFull(true);
  EXPECT_EQ(Set(u"A", kNvBsRt, {1, 2, 3, 4, 5, 6, 7, 8, 9}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store.Counters().bytes_written, 3 * kData.size() + 1);  // a refused write writes nothing
  store.SetStoreFull(false);
  Reboot();  // counters are per boot
  EXPECT_EQ(store.Counters().writes, 0u);
  EXPECT_EQ(store.Counters().bytes_written, 0u);
}

TEST_F(VariableTest, InjectedWriteFailuresLeaveTheStoreAsItWas) {
  ASSERT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);
  store.FailWritesTo(u"A", kGuidA);
  EXPECT_EQ(Set(u"A", kNvBsRt, {9}), EFI_DEVICE_ERROR);
  // The fault covers deletes of the named variable as well as writes, while B stays writable.
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"B", kNvBsRt, {9}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A"), kData);
  store.ClearFaults();
  // Counting starts when the fault is armed: C is the first write and D the second. The fault
  // fires once, so repeating D succeeds.
  store.FailNthWrite(2);
  EXPECT_EQ(Set(u"C", kNvBsRt, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"D", kNvBsRt, {1}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"D", kNvBsRt, {1}), EFI_SUCCESS);
}

TEST_F(VariableTest, FullStoreAndQuotaRefuseWritesThatNeedSpace) {
  ASSERT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);
  store.SetStoreFull(true);
  EXPECT_EQ(Set(u"B", kNvBsRt, kData), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"A", kNvBsRt, {9}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"A", kNvBsRt, kData), EFI_SUCCESS);  // unchanged: nothing to write
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_SUCCESS);     // deleting needs no space
  store.SetStoreFull(false);

  store.Limits().non_volatile_bytes = 200;  // header 32 + name "A\0" 4 + data
  UINT64 max = 0, remaining = 0, max_var = 0;
  ASSERT_EQ(rt->QueryVariableInfo(kNvBsRt, &max, &remaining, &max_var), EFI_SUCCESS);
  EXPECT_EQ(max, 200u);
  EXPECT_EQ(remaining, 200u);
  // Fills the quota exactly: 32 + 4 + 164 = 200. One more data byte would make 201 and is refused
  // below.
  EXPECT_EQ(Set(u"A", kNvBsRt, std::vector<uint8_t>(164)), EFI_SUCCESS);
  ASSERT_EQ(rt->QueryVariableInfo(kNvBsRt, &max, &remaining, &max_var), EFI_SUCCESS);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(Set(u"A", kNvBsRt, std::vector<uint8_t>(165)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"V", kBs, kData), EFI_SUCCESS);  // the volatile store has its own room

  store.Limits().max_variable_bytes = 64;
  // Exactly 64 data bytes are already refused under a limit of 64, and as an invalid parameter,
  // not as lack of space.
  EXPECT_EQ(Set(u"Big", kBs, std::vector<uint8_t>(64)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->QueryVariableInfo(0, &max, &remaining, &max_var), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->QueryVariableInfo(kNvBsRt, nullptr, &remaining, &max_var), EFI_INVALID_PARAMETER);
}

// Driver-like code: three writes in a row.
void EFIAPI WriteThree(EFI_RUNTIME_SERVICES *rt, int *reached) {
  // The statuses are ignored on purpose of the test below: a failed write would not stop this
  // function, so the progress marker shows whether control came back from each call.
  uint8_t v = 1;
  rt->SetVariable(u"First", &kGuidA, EFI_VARIABLE_NV_BS_RT, 1, &v);
  *reached = 1;
  rt->SetVariable(u"Second", &kGuidA, EFI_VARIABLE_NV_BS_RT, 1, &v);
  *reached = 2;
  rt->SetVariable(u"Third", &kGuidA, EFI_VARIABLE_NV_BS_RT, 1, &v);
  *reached = 3;
}

TEST_F(VariableTest, PowerCutAtTheNthWriteEndsTheBootAndKeepsEarlierWrites) {
  store.PowerCutAtWrite(2);
  int reached = 0;
  // The second write never returns to its caller, so the marker stays at 1 and Run reports that
  // the code did not finish.
  EXPECT_FALSE(fw->Run([&] { WriteThree(rt, &reached); }));
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(fw->End().kind, BootEndKind::PowerCut);
  EXPECT_EQ(rt->SetVariable(u"After", &kGuidA, kNvBsRt, 1, kData.data()), EFI_DEVICE_ERROR);  // machine is off
  Reboot();
  EXPECT_EQ(Get(u"First"), std::vector<uint8_t>{1});
  EXPECT_EQ(store.Find(u"Second", kGuidA), nullptr);
  EXPECT_EQ(store.Find(u"After", kGuidA), nullptr);
  EXPECT_FALSE(fw->BootEnded());
}

TEST(VariableStoreFile, RoundTripsNonVolatileVariablesOnly) {
  VariableStore store;
  store.Put(u"Boot0001", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {1, 0, 0, 0});
  store.Put(u"Temp", kGuidB, EFI_VARIABLE_BOOTSERVICE_ACCESS, {5});
  store.Put(u"QX_MUD", kGuidA, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {0xAA, 0xBB});
  std::vector<uint8_t> image = store.Serialize();
  // Magic, version 1, two records; the first record's attributes and GUID follow.
  ASSERT_GE(image.size(), 36u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "TBVSTORE");
  EXPECT_EQ(image[8], 1);
  EXPECT_EQ(image[12], 2);
  EXPECT_EQ(image[16], EFI_VARIABLE_NV_BS_RT);
  EXPECT_EQ(image[20], 0x61);  // 8BE4DF61 little-endian

  std::string path = ::testing::TempDir() + "/vars-" + std::to_string(getpid()) + ".bin";
  ASSERT_TRUE(store.SaveFile(path));
  VariableStore loaded;
  // Must be gone after loading: a load replaces the contents instead of merging into them.
  loaded.Put(u"Stale", kGuidA, EFI_VARIABLE_NV_BS_RT, {1});
  std::string error;
  ASSERT_TRUE(loaded.LoadFile(path, &error)) << error;
  std::remove(path.c_str());
  auto all = loaded.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, u"Boot0001");
  EXPECT_EQ(all[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(all[1].name, u"QX_MUD");
  EXPECT_EQ(all[1].attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST(VariableStoreFile, MalformedImagesAreRejectedAndChangeNothing) {
  VariableStore source;
  source.Put(u"AB", kGuidA, EFI_VARIABLE_NV_BS_RT, {7, 8});
  const std::vector<uint8_t> good = source.Serialize();
  // Record layout after the 16-byte header: attributes @16, GUID @20, name bytes @36,
  // data bytes @40, name @44 ("AB\0" = 6 bytes), data @50.
  struct Case {
    const char *what;
    size_t offset;  // byte to change, or SIZE_MAX to truncate by one
    uint8_t value;
  };
  // Each case damages a single byte of a valid 52-byte image, or drops its last one. Writing 1 at
  // offset 37, the second byte of the little-endian name size, turns 6 into 262, far past the end.
  const Case cases[] = {
      {"bad magic", 0, 'X'},
      {"unknown version", 8, 2},
      {"more records than bytes", 12, 2},
      {"volatile record", 16, EFI_VARIABLE_BOOTSERVICE_ACCESS},
      {"odd name size", 36, 5},
      {"name size past the end", 37, 1},
      {"unterminated name", 48, 'C'},
      {"null inside the name", 46, 0},
      {"empty data", 40, 0},
      {"truncated", SIZE_MAX, 0},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.offset == SIZE_MAX)
      bad.pop_back();
    else
      bad[c.offset] = c.value;
    VariableStore store;
    // A record from before the failed load, which must still be the only one afterwards; a parser
    // that cleared or filled the store before checking the whole image would fail here.
    store.Put(u"Keep", kGuidB, EFI_VARIABLE_NV_BS_RT, {1});
    std::string error;
    EXPECT_FALSE(store.Deserialize(bad, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    ASSERT_EQ(store.All().size(), 1u) << c.what;
    EXPECT_EQ(store.All()[0].name, u"Keep") << c.what;
  }
}

}  // namespace
