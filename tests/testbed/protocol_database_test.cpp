// The handle and protocol database through the boot services table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_bytes.h"
#include "testbed/testbed.h"
#include "tests/testbed/test_guids.h"

using testbed::CallKind;
using testbed::Firmware;

namespace {

using test_bytes::DevicePath;
namespace node = test_bytes::node;

// Checks handles, protocol interfaces, open records, notifications, device path lookup and
// configuration tables through the boot services, as a driver would use them. Tests install
// interfaces on new or existing handles and then look at what the lookup and open services report.
// Where a machine would connect, disconnect or dispatch drivers, the tests set hooks on the
// firmware and compare the answer with and without them. Several tests end by checking that no
// pool buffer is left, so the buffers handed out must be freed first.
const std::vector<UINT8> kRoot = node::PciRoot();
const std::vector<UINT8> kPci = node::Pci(0x1F, 0);
const std::vector<UINT8> kSata = node::Sata(0);

// The result points into the vector's own storage, so the vector must outlive it and must not grow
// meanwhile.
EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<UINT8> &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

class ProtocolDatabaseTest : public ::testing::Test {
 protected:
  // The handle comes by value: null makes the service create a new one, while an existing handle
  // gets the protocol added. The caller's variable is not changed, so the result has to be kept.
  EFI_HANDLE Install(const EFI_GUID &guid, void *interface, EFI_HANDLE h = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return h;
  }

  Firmware fw;
  EFI_BOOT_SERVICES *bs = fw.BootServices();
  // Only the addresses are used, as three interface pointers that can be told apart; the numbers
  // are never read.
  int a = 1, b = 2, c = 3;
};

TEST_F(ProtocolDatabaseTest, InstallUninstallFollowUefiRules) {
  EFI_HANDLE h = Install(kGuidA, &a);
  ASSERT_NE(h, nullptr);
  // A handle holds a protocol only once, even when the second interface is a different one.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Install(kGuidB, &b, h), h);
  void *got = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidB, &got), EFI_SUCCESS);
  EXPECT_EQ(got, &b);
  // An absent protocol on a live handle is EFI_UNSUPPORTED and clears the output, which still held
  // &b. A dead handle gives EFI_INVALID_PARAMETER further down.
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidC, &got), EFI_UNSUPPORTED);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidA, &b), EFI_NOT_FOUND);  // wrong interface
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidA, &a), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidB, &b), EFI_SUCCESS);
  // The last protocol gone, the handle is gone.
  EXPECT_FALSE(fw.Protocols().IsHandle(h));
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidB, &got), EFI_INVALID_PARAMETER);
  EFI_HANDLE stale = h;
  // A handle that has died is not brought back by installing on it; only a null handle asks for a
  // new one.
  EXPECT_EQ(bs->InstallProtocolInterface(&stale, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, OpenRecordsAreReportedAndGuardUninstall) {
  EFI_HANDLE controller = Install(kGuidA, &a);
  // This handle and the next serve only as agents, the parties in whose name the protocol is
  // opened.
  EFI_HANDLE driver = Install(kGuidB, &b);
  EFI_HANDLE other = Install(kGuidC, &c);
  void *got = nullptr;
  ASSERT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, driver, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // The same agent asking again is told it has already started, whereas another agent is denied,
  // because BY_DRIVER allows one holder at a time.
  EXPECT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, driver, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, other, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // Opened twice with the same agent, controller and attributes, which adds to the count of one
  // record instead of making a second.
  ASSERT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, other, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, other, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  // A test open only asks whether the protocol is there, so it may pass null for the interface.
  ASSERT_EQ(bs->OpenProtocol(controller, &kGuidA, nullptr, other, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(got, &a);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(controller, &kGuidA, &info, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);  // a test open leaves no record
  EXPECT_EQ(info[0].AgentHandle, driver);
  EXPECT_EQ(info[0].ControllerHandle, controller);
  EXPECT_EQ(info[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(info[0].OpenCount, 1u);
  EXPECT_EQ(info[1].AgentHandle, other);
  EXPECT_EQ(info[1].ControllerHandle, nullptr);
  EXPECT_EQ(info[1].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(info[1].OpenCount, 2u);
  // The entries arrive in a pool buffer that belongs to the caller; the live allocation check at
  // the end would fail without this.
  EXPECT_EQ(bs->FreePool(info), EFI_SUCCESS);

  // Held BY_DRIVER, the interface cannot go (no machine hook disconnects the driver).
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kGuidA, &a), EFI_ACCESS_DENIED);
  // The other agent opened with a null controller, so the pair of agent and controller given here
  // matches no record.
  EXPECT_EQ(bs->CloseProtocol(controller, &kGuidA, other, controller), EFI_NOT_FOUND);
  EXPECT_EQ(bs->CloseProtocol(controller, &kGuidA, driver, controller), EFI_SUCCESS);
  // The GET_PROTOCOL record of the other agent is still open at this point, but unlike BY_DRIVER
  // it does not hold the interface back.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kGuidA, &a), EFI_SUCCESS);
  EXPECT_EQ(fw.Memory().Stats().live_allocations, 0u);
}

TEST_F(ProtocolDatabaseTest, DisconnectHookLetsUninstallProceed) {
  EFI_HANDLE controller = Install(kGuidA, &a);
  EFI_HANDLE driver = Install(kGuidB, &b);
  void *got;
  ASSERT_EQ(bs->OpenProtocol(controller, &kGuidA, &got, driver, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> asked;
  // Stands in for the machine's disconnect. Uninstall calls it for the agent holding the interface
  // BY_DRIVER, and it must really close that open, as the test above shows uninstall denied while
  // such a record exists.
  fw.Protocols().disconnect_controller = [&](EFI_HANDLE ctl, EFI_HANDLE drv, EFI_HANDLE) {
    asked.push_back(drv);
    return fw.Protocols().CloseProtocol(ctl, &kGuidA, drv, ctl);
  };
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kGuidA, &a), EFI_SUCCESS);
  // The hook was asked exactly once, for the one driver holding the protocol.
  EXPECT_EQ(asked, std::vector<EFI_HANDLE>{driver});
}

TEST_F(ProtocolDatabaseTest, ProtocolsPerHandleAndLocateHandleReportInOrder) {
  EFI_HANDLE h1 = Install(kGuidA, &a);
  Install(kGuidB, &b, h1);
  EFI_HANDLE h2 = Install(kGuidB, &c);
  EFI_GUID **guids = nullptr;
  UINTN n = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h1, &guids, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::memcmp(guids[0], &kGuidA, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(guids[1], &kGuidB, sizeof(EFI_GUID)), 0);
  // One free is enough: the GUIDs the array points to are not buffers of the caller.
  bs->FreePool(guids);

  UINTN size = 0;
  // With size 0 the call fails but leaves the needed bytes in size, room for two handles, and the
  // next call uses that value as its capacity.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE found[2] = {};
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], h1);
  EXPECT_EQ(found[1], h2);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidC, nullptr, &size, found), EFI_NOT_FOUND);

  // All handles: the firmware core's image handle first, then ours in creation order.
  EFI_HANDLE *all = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &all), EFI_SUCCESS);
  // The handle count is 3 although four protocols were looked at or installed around it: h1
  // carries two of them and the core image handle was there before.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(all[0], fw.CoreImageHandle());
  EXPECT_EQ(all[1], h1);
  EXPECT_EQ(all[2], h2);
  bs->FreePool(all);
  EXPECT_EQ(fw.Memory().Stats().live_allocations, 0u);
}

TEST_F(ProtocolDatabaseTest, LocateHandleByRegisterNotifyHandsOutOneNewHandleAtATime) {
  Install(kGuidA, &a);  // installed before the registration: never reported
  EFI_EVENT e;
  void *reg;
  // Type 0 with no notify function gives an event that can only be polled, which is what
  // CheckEvent does below.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, e, &reg), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);
  EFI_HANDLE h1 = Install(kGuidA, &b);
  EFI_HANDLE h2 = Install(kGuidA, &c);
  // Both installs signal the same event, and one successful check uses the signal up. A caller
  // therefore has to keep asking LocateHandle until it finds nothing, not once per signal.
  EXPECT_EQ(bs->CheckEvent(e), EFI_SUCCESS);
  EFI_HANDLE got[2] = {};
  // There is room for two handles, yet a single one comes back for each call, so the buffer size
  // is not what limits it.
  UINTN size = sizeof got;
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, got), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(got[0], h1);
  // The call before set size to one handle, so the full capacity is restored.
  size = sizeof got;
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, got), EFI_SUCCESS);
  EXPECT_EQ(got[0], h2);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, got), EFI_NOT_FOUND);
}

TEST_F(ProtocolDatabaseTest, LocateDevicePathFindsTheLongestPrefixAndAdvances) {
  std::vector<UINT8> root = DevicePath({kRoot});
  std::vector<UINT8> pci = DevicePath({kRoot, kPci});
  std::vector<UINT8> target = DevicePath({kRoot, kPci, kSata});
  EFI_HANDLE hr = Install(gEfiDevicePathProtocolGuid, root.data());
  // The lookup considers only handles that carry the wanted protocol beside their device path, so
  // both candidates get it and the longer path has to win.
  Install(kGuidA, &a, hr);
  EFI_HANDLE hp = Install(gEfiDevicePathProtocolGuid, pci.data());
  Install(kGuidA, &b, hp);

  // The cursor is both input and output: on success it is moved past the part of the path that
  // matched.
  EFI_DEVICE_PATH_PROTOCOL *cursor = AsPath(target);
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kGuidA, &cursor, &device), EFI_SUCCESS);
  EXPECT_EQ(device, hp);
  // The matched path is the PCI path without its four-byte end node, so the cursor stands that
  // many bytes into the target, at the SATA node.
  EXPECT_EQ(reinterpret_cast<UINT8 *>(cursor) - target.data(), static_cast<long>(pci.size() - 4));
  EXPECT_EQ(cursor->Type, MESSAGING_DEVICE_PATH);

  // Begins at the PCI node without the root before it. No installed path is a prefix of that, and
  // the cursor must stay where it was.
  std::vector<UINT8> elsewhere = DevicePath({kPci});
  cursor = AsPath(elsewhere);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidA, &cursor, &device), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, AsPath(elsewhere));
  EXPECT_EQ(bs->LocateDevicePath(&kGuidB, &cursor, &device), EFI_NOT_FOUND);  // no handle has B
}

TEST_F(ProtocolDatabaseTest, InstallMultipleIsAllOrNothingAndNotifiesAfterTheSet) {
  struct Seen {
    // A notify function gets only its context, so it reaches the boot services through the live
    // firmware. The static member gives it the plain function type CreateEvent takes.
    static void EFIAPI Notify(EFI_EVENT, void *ctx) {
      // By the time anyone hears of A, B is on the same handle too.
      auto *s = static_cast<Seen *>(ctx);
      void *found = nullptr;
      s->b_present = Firmware::Live().BootServices()->LocateProtocol(&kGuidB, nullptr, &found) == EFI_SUCCESS;
      ++s->runs;
    }
    int runs = 0;
    bool b_present = false;
  } seen;
  EFI_EVENT e;
  void *reg;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Seen::Notify, &seen, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, e, &reg), EFI_SUCCESS);

  EFI_HANDLE h = nullptr;
  // The null ends the variable argument list of GUID and interface pairs.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidA, &a, &kGuidB, &b, nullptr), EFI_SUCCESS);
  EXPECT_EQ(seen.runs, 1);
  EXPECT_TRUE(seen.b_present);

  // C is new but B is already there: nothing of the set stays.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidC, &c, &kGuidB, &b, nullptr), EFI_INVALID_PARAMETER);
  // C stands before the failing B in the set, so this proves that an earlier part of a failed set
  // does not remain.
  EXPECT_FALSE(fw.Protocols().Has(h, kGuidC));
  EFI_HANDLE fresh = nullptr;
  std::vector<UINT8> path = DevicePath({kRoot});
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &gEfiDevicePathProtocolGuid, path.data(), nullptr),
            EFI_SUCCESS);
  EFI_HANDLE twin = nullptr;
  // The same bytes at another address: a device path already in the database is recognized by its
  // contents, not by its pointer. The handle stays null because none was created.
  std::vector<UINT8> same = path;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&twin, &gEfiDevicePathProtocolGuid, same.data(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(twin, nullptr);

  // A is really there but C is not, and the failure must leave A installed, just as with a failed
  // install.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kGuidA, &a, &kGuidC, &c, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.Protocols().Has(h, kGuidA));
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kGuidA, &a, &kGuidB, &b, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.Protocols().IsHandle(h));
}

TEST_F(ProtocolDatabaseTest, ConnectControllerDefaultsToNothingAndUsesTheMachineHook) {
  EFI_HANDLE h = Install(kGuidA, &a);
  // Without a hook no driver can be found for the handle. An address that is no handle is refused
  // before that question arises.
  EXPECT_EQ(bs->ConnectController(h, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(reinterpret_cast<EFI_HANDLE>(&b), nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
  int calls = 0;
  fw.Protocols().connect_controller = [&](EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
    ++calls;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(bs->ConnectController(h, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(calls, 1);
  // No disconnect hook is set, and a handle with no driver on it counts as successfully
  // disconnected.
  EXPECT_EQ(bs->DisconnectController(h, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(ProtocolDatabaseTest, NullAndBogusArgumentsAreRejectedWithoutHarm) {
  EFI_HANDLE h = Install(kGuidA, &a);
  // A valid address that was never a handle, used below also where an agent or an event is
  // expected.
  EFI_HANDLE bogus = reinterpret_cast<EFI_HANDLE>(&c);
  void *out = nullptr;
  UINTN n = 0;
  EFI_HANDLE *buf = nullptr;
  EFI_EVENT e = nullptr;
  // A real event, so that the registration case with a null output has nothing else wrong with it.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  void *reg = nullptr;
  // LocateDevicePath gets the address of this pointer, so the case is about a null path and not a
  // null argument.
  EFI_DEVICE_PATH_PROTOCOL *null_path = nullptr;
  struct Case {
    const char *what;
    EFI_STATUS status;
  };
  // All the calls run here, in the order written, while the array is filled; the loop only
  // compares the stored results. They share the same handle and outputs, so a call that changed
  // one would affect those after it.
  const Case cases[] = {
      {"Install null handle ptr", bs->InstallProtocolInterface(nullptr, &kGuidA, EFI_NATIVE_INTERFACE, &a)},
      {"Install null guid", bs->InstallProtocolInterface(&h, nullptr, EFI_NATIVE_INTERFACE, &a)},
      {"Uninstall bogus handle", bs->UninstallProtocolInterface(bogus, &kGuidA, &a)},
      {"HandleProtocol null out", bs->HandleProtocol(h, &kGuidA, nullptr)},
      {"HandleProtocol bogus handle", bs->HandleProtocol(bogus, &kGuidA, &out)},
      {"OpenProtocol null out", bs->OpenProtocol(h, &kGuidA, nullptr, h, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)},
      {"OpenProtocol bad attributes", bs->OpenProtocol(h, &kGuidA, &out, h, nullptr, 0x40)},
      {"OpenProtocol by driver no agent", bs->OpenProtocol(h, &kGuidA, &out, nullptr, h, EFI_OPEN_PROTOCOL_BY_DRIVER)},
      {"CloseProtocol bogus agent", bs->CloseProtocol(h, &kGuidA, bogus, nullptr)},
      {"ProtocolsPerHandle null", bs->ProtocolsPerHandle(h, nullptr, &n)},
      {"LocateHandle null size", bs->LocateHandle(AllHandles, nullptr, nullptr, nullptr, nullptr)},
      {"LocateHandle by protocol null", bs->LocateHandle(ByProtocol, nullptr, nullptr, &n, nullptr)},
      {"LocateHandleBuffer null out", bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, nullptr, &buf)},
      {"LocateHandleBuffer bad key", bs->LocateHandleBuffer(ByRegisterNotify, nullptr, &a, &n, &buf)},
      {"LocateProtocol null out", bs->LocateProtocol(&kGuidA, nullptr, nullptr)},
      {"LocateDevicePath null path", bs->LocateDevicePath(&kGuidA, &null_path, &h)},
      {"RegisterProtocolNotify bogus event", bs->RegisterProtocolNotify(&kGuidA, bogus, &reg)},
      {"RegisterProtocolNotify null reg", bs->RegisterProtocolNotify(&kGuidA, e, nullptr)},
      {"InstallConfigurationTable null guid", bs->InstallConfigurationTable(nullptr, &a)},
      {"CalculateCrc32 null", bs->CalculateCrc32(nullptr, 4, nullptr)},
  };
  // The loop variable hides the fixture's c.
  for (const Case &c : cases) EXPECT_EQ(c.status, EFI_INVALID_PARAMETER) << c.what;
  EXPECT_EQ(fw.Memory().Stats().live_allocations, 0u);
  // The handle was also passed as the output of the failing LocateDevicePath, so this shows too
  // that h was not overwritten.
  EXPECT_TRUE(fw.Protocols().Has(h, kGuidA));
}

TEST_F(ProtocolDatabaseTest, ServicesTheTestbedLacksAnswerUnsupportedAndAreRecorded) {
  EFI_EVENT e = nullptr;
  // A timer event can be created; it is arming it that the testbed does not support.
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->SetTimer(e, TimerRelative, 10), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->ExitBootServices(nullptr, 0), EFI_UNSUPPORTED);
  EFI_TIME t;
  EXPECT_EQ(fw.RuntimeServices()->GetTime(&t, nullptr), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.Log().Count(CallKind::Unsupported), 3u);
  // The first record is SetTimer although CreateEvent ran earlier, so the successful call left
  // none. The fatal count check above keeps this index in range.
  EXPECT_EQ(fw.Log().Records()[0].service, "SetTimer");
}

TEST_F(ProtocolDatabaseTest, ConfigurationTableAddsReplacesAndDeletes) {
  EFI_SYSTEM_TABLE *st = fw.SystemTable();
  // The entries this test adds are found relative to this count, whatever number the firmware
  // starts with.
  const UINTN base = st->NumberOfTableEntries;  // the DXE services table is there from the start
  ASSERT_NE(fw.Config().Find(testbed::kDxeServicesTableGuid), nullptr);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidB, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &c), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, base + 2);
  // Installing A again replaced its pointer in place: the count stays at base + 2 and A keeps its
  // slot ahead of B.
  EXPECT_EQ(st->ConfigurationTable[base].VendorTable, &c);
  // A null table asks for deletion, and there is no entry for C to delete.
  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidC, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, base + 1);
  // With A deleted, B moves down into the slot at base and leaves no gap.
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[base].VendorGuid, &kGuidB, sizeof(EFI_GUID)), 0);
  // The header CRC stays valid over the changed table.
  UINT32 stored = st->Hdr.CRC32, crc = 0;
  // UEFI computes a table's CRC with the CRC field itself set to zero, so the stored value is put
  // aside for the calculation and written back after it.
  st->Hdr.CRC32 = 0;
  ASSERT_EQ(bs->CalculateCrc32(st, st->Hdr.HeaderSize, &crc), EFI_SUCCESS);
  st->Hdr.CRC32 = stored;
  EXPECT_EQ(crc, stored);
}

TEST_F(ProtocolDatabaseTest, DxeDispatchGoesToTheMachineHook) {
  auto *dxe = static_cast<testbed::DxeServicesTable *>(fw.Config().Find(testbed::kDxeServicesTableGuid));
  ASSERT_NE(dxe, nullptr);
  EXPECT_EQ(dxe->Hdr.Signature, testbed::kDxeServicesSignature);
  // With no hook set there is nothing to dispatch, which is reported as not found rather than
  // unsupported.
  EXPECT_EQ(dxe->Dispatch(), EFI_NOT_FOUND);
  int dispatched = 0;
  // Set after the table pointer was fetched, so Dispatch must look the hook up at each call.
  fw.dispatch = [&] {
    ++dispatched;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(dxe->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(dispatched, 1);
  // Schedule has no such hook: it is answered as unsupported and logged under its own name.
  EXPECT_EQ(dxe->Schedule(nullptr, &kGuidA), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.Log().Count(CallKind::Unsupported, "Schedule"), 1u);
}

}  // namespace
