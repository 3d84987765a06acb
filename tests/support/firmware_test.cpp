#include "support/variables.h"
#include "support/events.h"
#include "support/config_table.h"

#include "support/pool.h"
#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

constexpr EFI_GUID kVendor = EFI_GUID_INIT(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
constexpr EFI_GUID kWatched = EFI_GUID_INIT(0xAAAA0001, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
constexpr EFI_GUID kOther = EFI_GUID_INIT(0xAAAA0002, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);

class FirmwareRoutines : public FirmwareFixture {};

TEST_F(FirmwareRoutines, ReadVariableAllocMissingIsNotFoundWithEmptyOutputs) {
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
  EXPECT_EQ(Fw.Memory().SizeOf(Buffer), Value.size());
  EXPECT_EQ(BytesOf(Buffer, Size), Value);
  PoolFree(Buffer);

  // The size output is optional.
  ASSERT_EQ(ReadVariableAlloc(u"Seven", &kVendor, &Buffer, nullptr), EFI_SUCCESS);
  EXPECT_EQ(BytesOf(Buffer, Value.size()), Value);
  PoolFree(Buffer);
  EXPECT_EQ(Fw.Variables().Counters().reads, 4u);  // a size probe and a read, twice
}

TEST_F(FirmwareRoutines, ReadVariableAllocWithoutMemory) {
  Fw.Variables().Put(u"Four", kVendor, EFI_VARIABLE_NV_BS_RT, {1, 2, 3, 4});
  Fw.Memory().FailNthAllocation(1);
  void *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Four", &kVendor, &Buffer, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 4u);  // what the probe reported
}

// A variable that grows between the size probe and the read.
UINTN gGrowCalls = 0;
EFI_STATUS EFIAPI GrowingGetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *DataSize, void *) {
  UINTN Needed = ++gGrowCalls == 1 ? 4 : 12;
  *DataSize = Needed;
  return EFI_BUFFER_TOO_SMALL;
}

TEST_F(FirmwareRoutines, ReadVariableAllocFreesTheBufferWhenTheReadFails) {
  gGrowCalls = 0;
  Fw.RuntimeServices()->GetVariable = GrowingGetVariable;
  void *Buffer = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(ReadVariableAlloc(u"Grows", &kVendor, &Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 12u);  // the size of the last answer
  EXPECT_EQ(gGrowCalls, 2u);
}

struct NotifyLog {
  int Calls = 0;
  EFI_TPL Tpl = 0;
  void *Context = nullptr;
};
NotifyLog gNotify;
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
  EXPECT_EQ(gNotify.Calls, 0);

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
  EXPECT_EQ(Fw.Events().LiveEvents(), 2u);  // never closed
}

TEST_F(FirmwareRoutines, ProtocolWatchReturnsTheRegistrationStatus) {
  EXPECT_EQ(ProtocolWatch(nullptr, RecordNotify, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareRoutines, SignalGuidWakesWatchersAndLeavesNothingInstalled) {
  gNotify = {};
  ASSERT_EQ(ProtocolWatch(&kWatched, RecordNotify, nullptr, nullptr), EFI_SUCCESS);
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
  EXPECT_FALSE(Fw.Protocols().IsHandle(History[HistoryBefore].handle));
}

TEST_F(FirmwareRoutines, FindConfigTableTakesTheMatchingEntry) {
  int First = 1, Second = 2;
  ASSERT_EQ(Fw.Config().Install(&kVendor, &First), EFI_SUCCESS);
  ASSERT_EQ(Fw.Config().Install(&kWatched, &Second), EFI_SUCCESS);
  void *Table = nullptr;
  EXPECT_EQ(FindConfigTable(&kWatched, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Second);
  EXPECT_EQ(FindConfigTable(&kVendor, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  Table = &First;
  EXPECT_EQ(FindConfigTable(&kOther, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

}  // namespace
}  // namespace support_test
