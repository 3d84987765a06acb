/*
 * Runs the support library's variable, event and configuration table routines against a testbed
 * firmware and checks what each call costs as well as what it returns. A test seeds the testbed's
 * stores directly, calls a routine, then compares the status and outputs with the testbed's
 * counters, pool statistics and history. The fixture compares live pool blocks before and after,
 * so a test must free each buffer it is handed and end a view it began. The callbacks are plain
 * functions that log into globals, which a test resets before relying on them.
 */
#include "support/variables.h"
#include "support/events.h"
#include "support/config_table.h"

#include "support/pool.h"
#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID kWatched = EFI_GUID_INIT(0xAAAA0001, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
// Differs from kWatched only in the last digit of the first field, so a lookup that skipped that
// field would confuse the two.
constexpr EFI_GUID kOther = EFI_GUID_INIT(0xAAAA0002, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);

class FirmwareRoutines : public FirmwareFixture {};

TEST_F(FirmwareRoutines, ReadVariableAllocMissingIsNotFoundWithEmptyOutputs) {
  // Both outputs start as junk, so the checks below prove that a miss overwrites them.
  void *Buffer = reinterpret_cast<void *>(0x1234);
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Missing", &kVendor, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(FirmwareRoutines, ReadVariableAllocReturnsTheWholeValue) {
  const Bytes Value = {1, 2, 3, 4, 5, 6, 7};
  Fw.Variables().Put(u"Seven", kVendor, EFI_VARIABLE_NV_BS_RT, Value);
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadVariableAlloc(u"Seven", &kVendor, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Value.size());
  // The pool block is exactly as long as the value. A routine that handed back a larger
  // first-guess buffer would fail here.
  EXPECT_EQ(Fw.Memory().SizeOf(Buffer), Value.size());
  EXPECT_EQ(BytesOf(Buffer, Size), Value);
  PoolFree(Buffer);

  // The size output is optional.
  ASSERT_EQ(ReadVariableAlloc(u"Seven", &kVendor, &Buffer, nullptr), EFI_SUCCESS);
  // No size came back this time, so the length is taken from the value that was stored.
  EXPECT_EQ(BytesOf(Buffer, Value.size()), Value);
  PoolFree(Buffer);
  EXPECT_EQ(Fw.Variables().Counters().reads, 2u);  // a value that fits the first guess: one call each
}

TEST_F(FirmwareRoutines, ReadVariableAllocReadsALargeValueWithASecondCall) {
  // Too long for the first guess: the first GetVariable call only learns the size, and the second
  // fills a block allocated for it.
  Bytes Value(3000);
  // The pattern wraps at a byte (index 37 gives 259, stored as 3) and repeats only after 256
  // bytes, so a shifted or cut copy shows up.
  for (size_t Index = 0; Index < Value.size(); ++Index) Value[Index] = UINT8(Index * 7);
  Fw.Variables().Put(u"Large", kVendor, EFI_VARIABLE_NV_BS_RT, Value);
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadVariableAlloc(u"Large", &kVendor, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, Value.size());
  EXPECT_EQ(Fw.Memory().SizeOf(Buffer), Value.size());
  EXPECT_EQ(BytesOf(Buffer, Size), Value);
  PoolFree(Buffer);
  EXPECT_EQ(Fw.Variables().Counters().reads, 2u);
  // A missing variable costs one call and no memory.
  const size_t Allocations = Fw.Memory().Stats().total_allocations;
  EXPECT_EQ(ReadVariableAlloc(u"Missing", &kVendor, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.Variables().Counters().reads, 3u);
  EXPECT_EQ(Fw.Memory().Stats().total_allocations, Allocations);
}

TEST_F(FirmwareRoutines, ReadVariableAllocWithoutMemory) {
  Fw.Variables().Put(u"Four", kVendor, EFI_VARIABLE_NV_BS_RT, {1, 2, 3, 4});
  // Armed after the seeding, so it is the routine's own allocation that fails. The size is known
  // by then, which is why Size is still set although Buffer stays null.
  Fw.Memory().FailNthAllocation(1);
  void *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Four", &kVendor, &Buffer, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 4u);  // what the probe reported
}

// A variable that grows between the size probe and the read.
UINTN gGrowCalls = 0;
// Stands in for the GetVariable service and never delivers data. The first call reports 4 bytes;
// each later call reports 12, so a buffer sized from the first answer is too small for the second.
EFI_STATUS EFIAPI GrowingGetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *DataSize, void *) {
  UINTN Needed = ++gGrowCalls == 1 ? 4 : 12;
  *DataSize = Needed;
  return EFI_BUFFER_TOO_SMALL;
}

TEST_F(FirmwareRoutines, ReadVariableAllocFreesTheBufferWhenTheReadFails) {
  // The stub answers 4 only when this count goes from 0 to 1, so it has to start at zero.
  gGrowCalls = 0;
  Fw.RuntimeServices()->GetVariable = GrowingGetVariable;
  void *Buffer = nullptr;
  UINTN Size = 0;
  // The routine gives up after the second answer: 4 bytes are allocated, the read asks for 12, and
  // the block is freed with no third call. A leaked block would also fail the fixture's pool
  // check.
  EXPECT_EQ(ReadVariableAlloc(u"Grows", &kVendor, &Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 12u);  // the size of the last answer
  EXPECT_EQ(gGrowCalls, 2u);
}

// ---- writes that change nothing ----

TEST_F(FirmwareRoutines, WriteVariableIssuesOnlyWritesThatChangeSomething) {
  const Bytes Stored = {1, 2, 3, 4};
  struct Case {
    const char *Name;
    bool Exists;
    UINT32 Attributes;
    Bytes Value;  // empty: a delete
    bool NoMemory;
    // Whether a SetVariable call reaches the firmware, even one it then refuses.
    bool Issued;
    EFI_STATUS Status;
  } Cases[] = {
      {"the same bytes and attributes", true, EFI_VARIABLE_NV_BS_RT, Stored, false, false, EFI_SUCCESS},
      // Issued, and the firmware refuses to change a stored variable's attributes.
      {"other attributes", true, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Stored, false, true,
       EFI_INVALID_PARAMETER},
      {"one byte other", true, EFI_VARIABLE_NV_BS_RT, {1, 2, 3, 5}, false, true, EFI_SUCCESS},
      {"a longer value", true, EFI_VARIABLE_NV_BS_RT, {1, 2, 3, 4, 5}, false, true, EFI_SUCCESS},
      {"a new variable", false, EFI_VARIABLE_NV_BS_RT, Stored, false, true, EFI_SUCCESS},
      {"no memory to compare: written", true, EFI_VARIABLE_NV_BS_RT, Stored, true, true, EFI_SUCCESS},
      {"a delete", true, EFI_VARIABLE_NV_BS_RT, {}, false, true, EFI_SUCCESS},
      {"a delete of nothing", false, EFI_VARIABLE_NV_BS_RT, {}, false, false, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw.Variables().Clear();
    if (C.Exists) Fw.Variables().Put(u"Value", kVendor, EFI_VARIABLE_NV_BS_RT, Stored);
    // Comes after the seeding, so the counts checked below cover only the WriteVariable call of
    // this case.
    Fw.Variables().BeginBoot();
    if (C.NoMemory) Fw.Memory().FailNthAllocation(1);
    // A delete is passed as size 0 with a null pointer, since data() of an empty vector need not
    // be null.
    EXPECT_EQ(WriteVariable(u"Value", &kVendor, C.Attributes, C.Value.size(), C.Value.empty() ? nullptr : C.Value.data()),
              C.Status);
    const testbed::VariableCounters Counters = Fw.Variables().Counters();
    // An issued call lands in one of three counters, so the sum is 1 whatever its outcome. The
    // refused attribute change, for one, counts under failed_writes.
    EXPECT_EQ(Counters.writes + Counters.deletes + Counters.failed_writes, C.Issued ? 1u : 0u);
    // Only a write that could not compare stores what was there.
    EXPECT_EQ(Counters.unchanged_writes, C.NoMemory ? 1u : 0u);
    // The comparison (or a delete's test of existence) is one read.
    EXPECT_EQ(Counters.reads, C.NoMemory ? 0u : 1u);
    const testbed::Variable *After = Fw.Variables().Find(u"Value", kVendor);
    // Both delete cases must end with no variable. The refused attribute change enters neither
    // branch, as its status is an error.
    if (C.Value.empty()) {
      EXPECT_EQ(After, nullptr);
    } else if (!EFI_ERROR(C.Status)) {
      ASSERT_NE(After, nullptr);
      EXPECT_EQ(After->data, C.Value);
      EXPECT_EQ(After->attributes, C.Attributes);
    }
  }
  EXPECT_EQ(Fw.Memory().Stats().live_allocations, 0u);
}

// ---- the view ----

BOOLEAN KeepsViewed(const CHAR16 *Name, const EFI_GUID *) { return Name[0] == u'V' ? TRUE : FALSE; }

// Each step after the first read of "Viewed": the store reads it costs and what a read then gives.
TEST_F(FirmwareRoutines, TheViewReadsEachVariableOnceAndFollowsEveryWrite) {
  const Bytes Stored = {1, 2, 3, 4};
  // Differs from Stored in length as well as in bytes, so a view that kept the old size would be
  // caught.
  const Bytes Other = {9, 8, 7};
  struct Case {
    const char *Name;
    bool Exists;
    int Write;  // 0 none, 1 Other, 2 the same bytes, 3 a delete, 4 a refused write of Other
    size_t StoreReads;    // GetVariable calls after the first read
    size_t StoreWrites;   // SetVariable calls that reached the store
    Bytes Read;           // the read after the step (empty: absent)
  } Cases[] = {
      {"read again", true, 0, 0, 0, Stored},
      {"absent, read again", false, 0, 0, 0, {}},
      {"written", true, 1, 0, 1, Other},
      {"written the same bytes: no write", true, 2, 0, 0, Stored},
      {"deleted", true, 3, 0, 1, {}},
      {"created", false, 1, 0, 1, Other},
      {"a delete of nothing: no call", false, 3, 0, 0, {}},
      // The refused write leaves the variable out of the view: the next read asks the store.
      {"a refused write", true, 4, 1, 0, Stored},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw.Variables().Clear();
    Fw.Variables().ClearFaults();
    if (C.Exists) Fw.Variables().Put(u"Viewed", kVendor, EFI_VARIABLE_NV_BS_RT, Stored);
    Fw.Variables().BeginBoot();
    // Each case gets a view of its own, so nothing remembered from the case before can answer its
    // first read.
    VariableViewBegin(KeepsViewed);
    UINT8 *Buffer = nullptr;
    UINTN Size = 0;
    // This read fills the view, and a miss is remembered too: the "absent, read again" case allows
    // no further store read.
    EXPECT_EQ(ReadVariableAlloc(u"Viewed", &kVendor, &Buffer, &Size), C.Exists ? EFI_SUCCESS : EFI_NOT_FOUND);
    // Buffer is null after a miss, so this relies on PoolFree accepting null.
    PoolFree(Buffer);
    EXPECT_EQ(Fw.Variables().Counters().reads, 1u);
    if (C.Write == 4) Fw.Variables().FailWritesTo(u"Viewed", kVendor);
    if (C.Write == 1 || C.Write == 4) WriteVariable(u"Viewed", &kVendor, EFI_VARIABLE_NV_BS_RT, Other.size(), Other.data());
    if (C.Write == 2) WriteVariable(u"Viewed", &kVendor, EFI_VARIABLE_NV_BS_RT, Stored.size(), Stored.data());
    if (C.Write == 3) DeleteVariable(u"Viewed", &kVendor);
    // Lifted before the next read, so that the fault touches the write alone.
    Fw.Variables().ClearFaults();
    const EFI_STATUS Read = ReadVariableAlloc(u"Viewed", &kVendor, &Buffer, &Size);
    EXPECT_EQ(Read, C.Read.empty() ? EFI_NOT_FOUND : EFI_SUCCESS);
    if (!C.Read.empty()) EXPECT_EQ(BytesOf(Buffer, Size), C.Read);
    PoolFree(Buffer);
    // A probe passes no buffer, so EFI_BUFFER_TOO_SMALL is its answer for a variable that exists,
    // not a failure.
    EXPECT_EQ(ProbeVariable(u"Viewed", &kVendor), C.Read.empty() ? EFI_NOT_FOUND : EFI_BUFFER_TOO_SMALL);
    // The shared read gives the same answer from the view: no copy, no store read.
    const UINT8 *Shared = nullptr;
    UINT8 *Owned = nullptr;
    // Taken just before the shared read, so an unchanged count shows that no copy was allocated.
    const size_t LiveBefore = Live();
    EXPECT_EQ(ReadVariableShared(u"Viewed", &kVendor, &Shared, &Size, &Owned), Read);
    EXPECT_EQ(Owned, nullptr);
    EXPECT_EQ(Live(), LiveBefore);
    if (!C.Read.empty()) EXPECT_EQ(BytesOf(Shared, Size), C.Read);
    if (C.Read.empty()) EXPECT_EQ(Shared, nullptr);
    const testbed::VariableCounters Counters = Fw.Variables().Counters();
    // The 1 is the first read. After a refused write the second read goes to the store and refills
    // the view, so the probe and the shared read add nothing and the total is 2.
    EXPECT_EQ(Counters.reads, 1u + C.StoreReads);
    // Refused writes are left out of this sum, unlike in the WriteVariable test, so the refused
    // case expects 0.
    EXPECT_EQ(Counters.writes + Counters.deletes, C.StoreWrites);
    // What the store holds agrees with the view.
    const testbed::Variable *After = Fw.Variables().Find(u"Viewed", kVendor);
    EXPECT_EQ(After ? After->data : Bytes{}, C.Read);
    // Shared points into the view's memory, so its bytes had to be compared before this call.
    VariableViewEnd();
  }
}

// Mixes a variable the filter keeps with one it rejects, then checks that ending the view returns
// its memory and sends reads back to the store.
TEST_F(FirmwareRoutines, TheViewKeepsOnlyWhatItsFilterChoosesAndEndsWithNothingAllocated) {
  Fw.Variables().Put(u"Viewed", kVendor, EFI_VARIABLE_NV_BS_RT, {1});
  Fw.Variables().Put(u"Plain", kVendor, EFI_VARIABLE_NV_BS_RT, {2});
  const size_t Before = Live();
  VariableViewBegin(KeepsViewed);
  for (int Round = 0; Round < 3; ++Round) {
    for (const CHAR16 *Name : {u"Viewed", u"Plain"}) {
      UINT8 *Buffer = nullptr;
      UINTN Size = 0;
      ASSERT_EQ(ReadVariableAlloc(Name, &kVendor, &Buffer, &Size), EFI_SUCCESS);
      PoolFree(Buffer);
    }
  }
  // A variable the view does not keep comes in a buffer of its own, read from the store.
  const UINT8 *Shared = nullptr;
  UINT8 *Owned = nullptr;
  UINTN SharedSize = 0;
  ASSERT_EQ(ReadVariableShared(u"Plain", &kVendor, &Shared, &SharedSize, &Owned), EFI_SUCCESS);
  ASSERT_NE(Owned, nullptr);
  // Both point at the same block. The caller frees it through Owned, which is null when the view
  // supplied the data, as the previous test shows.
  EXPECT_EQ(Shared, Owned);
  EXPECT_EQ(BytesOf(Shared, SharedSize), Bytes{2});
  PoolFree(Owned);
  EXPECT_EQ(Fw.Variables().CountersFor(u"Viewed", kVendor).reads, 1u);
  // Three rounds plus the shared read make 4 store reads, while the kept variable needed only the
  // first of its three.
  EXPECT_EQ(Fw.Variables().CountersFor(u"Plain", kVendor).reads, 4u);
  VariableViewEnd();
  EXPECT_EQ(Live(), Before);
  // After the view, reads go to the store again (the OS may write the variable now).
  Fw.Variables().Put(u"Viewed", kVendor, EFI_VARIABLE_NV_BS_RT, {5});
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  // Put changed the store without going through WriteVariable, so a view still answering would
  // return the old byte 1.
  ASSERT_EQ(ReadVariableAlloc(u"Viewed", &kVendor, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(Buffer, Size), Bytes{5});
  PoolFree(Buffer);
}

TEST_F(FirmwareRoutines, ReadScalarVariableTellsAbsentFromShortFromUnreadable) {
  UINT16 Value = 0xAAAA;
  EXPECT_EQ(ReadScalarVariable(u"Next", &kVendor, &Value), EFI_NOT_FOUND);
  Fw.Variables().Put(u"Next", kVendor, EFI_VARIABLE_NV_BS_RT, {7});
  // One byte cannot fill a UINT16. The status differs from that of an absent variable, and Value
  // keeps its preset through both failures.
  EXPECT_EQ(ReadScalarVariable(u"Next", &kVendor, &Value), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Value, 0xAAAAu);
  // A longer value is accepted: the first two bytes are read low byte first, giving 0x1234, and
  // 0x99 is ignored.
  Fw.Variables().Put(u"Next", kVendor, EFI_VARIABLE_NV_BS_RT, {0x34, 0x12, 0x99});
  EXPECT_EQ(ReadScalarVariable(u"Next", &kVendor, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x1234u);
  // No memory for the read: not absent, and the value is left alone.
  Value = 0;
  Fw.Memory().FailNthAllocation(1);
  EXPECT_EQ(ReadScalarVariable(u"Next", &kVendor, &Value), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, 0u);
}

// What the latest notify saw, plus a running count of calls.
struct NotifyLog {
  int Calls = 0;
  EFI_TPL Tpl = 0;
  void *Context = nullptr;
};
NotifyLog gNotify;
// Reads the priority inside the callback, the only moment at which it shows the level the notify
// runs at. Context is itself under test and cannot carry the log, hence the global and the lookup
// through Live().
void EFIAPI RecordNotify(EFI_EVENT, void *Context) {
  ++gNotify.Calls;
  gNotify.Context = Context;
  gNotify.Tpl = testbed::Firmware::Live().Events().CurrentTpl();
}

TEST_F(FirmwareRoutines, ProtocolWatchRunsTheNotifyAtCallbackPriority) {
  gNotify = {};
  int Context = 0;
  void *Registration = nullptr;
  ASSERT_EQ(ProtocolWatch(&kWatched, RecordNotify, &Context, &Registration), EFI_SUCCESS);
  EXPECT_NE(Registration, nullptr);
  // Registering alone must not run the notify, so the single call counted further down comes from
  // the install.
  EXPECT_EQ(gNotify.Calls, 0);

  // A null handle makes the first install create one. The second install adds kWatched to that
  // same handle.
  EFI_HANDLE Handle = nullptr;
  int Interface = 0;
  Fw.Run([&] { Fw.BootServices()->InstallProtocolInterface(&Handle, &kOther, EFI_NATIVE_INTERFACE, &Interface); });
  EXPECT_EQ(gNotify.Calls, 0);
  Fw.Run([&] { Fw.BootServices()->InstallProtocolInterface(&Handle, &kWatched, EFI_NATIVE_INTERFACE, &Interface); });
  EXPECT_EQ(gNotify.Calls, 1);
  EXPECT_EQ(gNotify.Context, &Context);
  EXPECT_EQ(gNotify.Tpl, (EFI_TPL)TPL_CALLBACK);

  // The registration output is optional.
  EXPECT_EQ(ProtocolWatch(&kOther, RecordNotify, nullptr, nullptr), EFI_SUCCESS);
  // One event for each of the two ProtocolWatch calls.
  EXPECT_EQ(Fw.Events().LiveEvents(), 2u);  // never closed
}

TEST_F(FirmwareRoutines, ProtocolWatchReturnsTheRegistrationStatus) {
  EXPECT_EQ(ProtocolWatch(nullptr, RecordNotify, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// SignalGuid wakes watchers by installing the GUID with a null interface on a new handle and
// removing it at once. The notify must run once, for the install and not for the removal.
TEST_F(FirmwareRoutines, SignalGuidWakesWatchersAndLeavesNothingInstalled) {
  gNotify = {};
  ASSERT_EQ(ProtocolWatch(&kWatched, RecordNotify, nullptr, nullptr), EFI_SUCCESS);
  // The history may already hold entries, so the two new ones are found relative to this length.
  size_t HistoryBefore = Fw.Protocols().History().size();
  EXPECT_EQ(SignalGuid(&kWatched), EFI_SUCCESS);
  EXPECT_EQ(gNotify.Calls, 1);
  void *Interface = nullptr;
  EXPECT_EQ(Fw.BootServices()->LocateProtocol(&kWatched, nullptr, &Interface), EFI_NOT_FOUND);
  const auto &History = Fw.Protocols().History();
  ASSERT_EQ(History.size(), HistoryBefore + 2);
  EXPECT_EQ(History[HistoryBefore].kind, testbed::ProtocolChange::Installed);
  EXPECT_EQ(History[HistoryBefore].interface, nullptr);
  EXPECT_EQ(History[HistoryBefore + 1].kind, testbed::ProtocolChange::Uninstalled);
  EXPECT_EQ(History[HistoryBefore + 1].handle, History[HistoryBefore].handle);
  // The handle disappears along with its last protocol, so repeated signals do not pile up
  // handles.
  EXPECT_FALSE(Fw.Protocols().IsHandle(History[HistoryBefore].handle));
}

TEST_F(FirmwareRoutines, FindConfigTableTakesTheMatchingEntry) {
  int First = 1, Second = 2;
  ASSERT_EQ(Fw.Config().Install(&kVendor, &First), EFI_SUCCESS);
  // Installed second, so finding it means the search went past an entry that does not match.
  ASSERT_EQ(Fw.Config().Install(&kWatched, &Second), EFI_SUCCESS);
  void *Table = nullptr;
  EXPECT_EQ(FindConfigTable(&kWatched, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Second);
  EXPECT_EQ(FindConfigTable(&kVendor, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  // Set to a valid pointer so that the null below can only come from the failed lookup.
  Table = &First;
  EXPECT_EQ(FindConfigTable(&kOther, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

}  // namespace
}  // namespace support_test
