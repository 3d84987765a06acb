// Boots of a machine for the entry binding: a SATA disk (so that presence tests find a block
// device), the boot device database with real HII strings, the driver's binding and device
// arrays called in process over the persisted store, and what each boot left behind.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot-order/core/entry_binding.h"
#include "boot-order/core/option_fit.h"
#include "boot-order/core/ordered_devices.h"
#include "boot-order/shared/device_arrays.h"
#include "boot-order/shared/driver_state.h"
#include "support/list.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "testbed/devices/device_model.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "tests/boot-order/options_fixture.h"

namespace binding_test {

using namespace test_bytes;
using boot_order_test::MakeRecord;
using boot_order_test::PutBootOrder;
using boot_order_test::PutRecord;
using options_test::BootName;
using options_test::Global;
using options_test::GlobalExists;
using options_test::Numbers;
using options_test::OptionBody;
using options_test::OptionBytes;
using options_test::PutOption;

constexpr uint32_t kOwned = DEVICE_FLAG_DATABASE_OWNED;
constexpr uint32_t kKeyed = DEVICE_FLAG_KEYED_PRESENCE;
constexpr uint32_t kDisabled = DEVICE_FLAG_DEVICE_DISABLED;
inline uint32_t ClassFlags(uint8_t Class) { return uint32_t(Class) << 3; }
inline uint32_t KeyFlags(uint16_t Key) { return uint32_t(Key) << 11; }
// The flags the driver gives the option it makes for a node.
inline uint32_t NodeOptionFlags(uint16_t Key, uint8_t Class) { return kOwned | kKeyed | ClassFlags(Class) | KeyFlags(Key); }

inline const Bytes kOwnerTag = BytesOf(&gBootOptionOwnerTag, sizeof gBootOptionOwnerTag);
// A path to nothing the machine has.
inline const Bytes kAbsentPath = DevicePath({node::PciRoot(), node::Pci(0x09, 0), node::Sata(5)});

// A device of the database. On the disk: its path is the machine's SATA disk.
struct NodeSpec {
  uint64_t Key = 0;
  std::u16string Name;
  uint8_t Class = DEVICE_CLASS_FIXED;
  bool OnDisk = true;
  Bytes Path;  // when not on the disk
  uint64_t SortKey = 0;
  uint8_t Enabled = 1, Present = 1;
};

// One boot's view of the per-kind state, copied before the test frees it.
struct EntryView {
  uint64_t Key;
  uint16_t Number;
};
struct SlotView {
  uint64_t SortKey;
  uint16_t Number;
  uint64_t Key;  // of the slot's node
  bool operator==(const SlotView &) const = default;
};
struct BootView {
  bool Ended = false;  // the boot ended inside the driver (a power cut)
  std::vector<EntryView> Entries;
  std::vector<uint16_t> Existing;
  std::vector<SlotView> Devices;
  testbed::VariableCounters Variables;
  testbed::PoolStats Pool;
  size_t LeftAllocated = 0;  // after the test freed the state
};

inline std::string Hex(const Bytes &B) {
  std::string Out;
  char Two[4];
  for (uint8_t Byte : B) {
    std::snprintf(Two, sizeof Two, "%02X ", Byte);
    Out += Two;
  }
  return Out;
}

inline uint16_t NumberAt(const Bytes &Order, size_t Index) { return uint16_t(Order[2 * Index] | Order[2 * Index + 1] << 8); }

struct BindingRig {
  testbed::Machine M;
  std::unique_ptr<testbed::devices::DeviceModel> Devices;
  testbed::devices::DeviceId Disk = testbed::devices::kNoDevice;
  Bytes DiskPath;
  std::vector<NodeSpec> Nodes;
  std::vector<std::u16string> Excluded;
  uint32_t Kind = BOOT_KIND_UEFI;

  BindingRig() {
    namespace dev = testbed::devices;
    Devices = std::make_unique<dev::DeviceModel>();
    auto Root = Devices->AddRootBridge({});
    auto Ahci = Devices->AddPci(Root, {.device = 0x1F, .function = 2, .kind = dev::ControllerKind::Ahci});
    Disk = Devices->AddSataDrive(Ahci, {.port = 0});
    // The disk's path, as the first boot sees it.
    testbed::Firmware Fw(M);
    Devices->Attach(Fw, {.connect_all = true});
    DiskPath = Devices->DevicePath(Disk);
    Devices->Detach();
  }

  testbed::VariableStore &Store() { return M.Variables(); }
  Bytes Option(uint16_t Number) { return Global(Store(), BootName(Number)); }
  bool HasOption(uint16_t Number) { return GlobalExists(Store(), BootName(Number)); }
  Bytes Order() { return Global(Store(), u"BootOrder"); }
  Bytes Backup(uint16_t Number) {
    std::u16string Name = u"Boot0000" + BootName(Number).substr(4);
    const testbed::Variable *V = Store().Find(Name, gPlatformVariableGuid);
    return V ? V->data : Bytes{};
  }
  Bytes PathOf(const NodeSpec &N) const { return N.OnDisk ? DiskPath : N.Path; }

  // A boot: the database filled and started, then Run (binding, existing options, device
  // array) as the synchronisation will call them. The state is freed afterwards.
  BootView Boot(const std::function<void()> &Run = {}) {
    BootView View;
    ResetBootOrderDriverState();
    testbed::Firmware Fw(M);
    ServicesStore(Fw.CoreImageHandle(), Fw.SystemTable());
    gHostHardware = Fw.Hardware().Ops();
    testbed::HiiDatabase Hii(Fw);
    testbed::HiiString Strings(Fw, Hii);
    EXPECT_EQ(Hii.Install(), EFI_SUCCESS);
    EXPECT_EQ(Strings.Install(), EFI_SUCCESS);
    gStartUp.HiiDatabase = Hii.Protocol();
    gStartUp.HiiString = Strings.Protocol();
    Devices->Attach(Fw, {.connect_all = true});

    testbed::BootDeviceDatabase Database;
    for (const NodeSpec &N : Nodes) {
      testbed::BootDevice D{.key = N.Key, .device_path = PathOf(N), .sort_key = N.SortKey, .device_class = N.Class,
                            .enabled = N.Enabled, .present = N.Present, .description = N.Name};
      if (Kind == BOOT_KIND_LEGACY)
        Database.AddLegacy(D);
      else
        Database.AddUefi(D);
    }
    Database.SetExcludedDescriptions(Excluded);
    EXPECT_EQ(Database.Install(Fw), EFI_SUCCESS);
    EXPECT_EQ(Database.RegisterDescriptions(Hii), EFI_SUCCESS);
    Database.Interface()->Start(Database.Interface());
    const size_t LiveBefore = Fw.Memory().Stats().live_allocations;

    View.Ended = !Fw.Run([&] {
      if (Run) {
        Run();
        return;
      }
      BootDeviceDatabaseProtocol *Db = Database.Interface();
      BootKindState &State = gBootEntries.Kind[Kind];
      BuildEntryList(DatabaseListOf(Db, Kind), &State.EntryList, Kind, nullptr);
      CollectExistingOptions(Db, Kind, &State.Existing, &State.ExistingCount);
      if (CountKindEntries(Db, Kind) > State.SlotLimit) State.SlotLimit = CountKindEntries(Db, Kind);
      State.Devices = static_cast<OrderedDeviceSlot *>(PoolAllocZero(State.SlotLimit * sizeof(OrderedDeviceSlot)));
      BuildOrderedDeviceArray(Db, Kind, State.Devices, &State.DeviceCount, State.SlotLimit, State.Existing,
                              State.ExistingCount, nullptr);
    });
    if (!View.Ended) {
      for (BootKindState &State : gBootEntries.Kind) {
        for (ListEntry *L = State.EntryList ? State.EntryList->Forward : nullptr; L && L != State.EntryList;
             L = L->Forward) {
          auto *N = reinterpret_cast<BootEntryNode *>(L);
          View.Entries.push_back({N->Key, N->Number});
        }
        for (UINTN I = 0; I < State.ExistingCount; ++I) View.Existing.push_back(State.Existing[I].Number);
        for (UINTN I = 0; I < State.DeviceCount; ++I) {
          const OrderedDeviceSlot &S = State.Devices[I];
          View.Devices.push_back({S.SortKey, S.Number, S.Entry ? S.Entry->Key : ~0ull});
        }
        FreeState(State);
      }
      View.LeftAllocated = Fw.Memory().Stats().live_allocations - LiveBefore;
    }
    View.Variables = Fw.Report().variables;
    View.Pool = Fw.Memory().Stats();
    Devices->Detach();
    gHostHardware = nullptr;
    ResetBootOrderDriverState();
    return View;
  }

  static void FreeState(BootKindState &State) {
    if (State.EntryList) {
      while (!ListIsEmpty(State.EntryList)) {
        ListEntry *L = State.EntryList->Forward;
        ListRemove(L);
        PoolFree(L);
      }
      PoolFree(State.EntryList);
    }
    FreeExistingOptions(State.Existing, State.ExistingCount);
    PoolFree(State.Devices);
    State = BootKindState{nullptr, nullptr, 0, nullptr, 0, DEVICE_SLOT_LIMIT_DEFAULT};
  }

  // Every number BootOrder lists has its option.
  void ExpectNoOrphanNumber() {
    const Bytes O = Order();
    for (size_t I = 0; I < O.size() / 2; ++I)
      EXPECT_TRUE(HasOption(NumberAt(O, I))) << "BootOrder lists " << NumberAt(O, I) << " without its option";
  }
};

// What every boot of these tests must leave: nothing misused, the pool balanced.
inline void ExpectClean(const BootView &View) {
  EXPECT_FALSE(View.Ended);
  EXPECT_EQ(View.Pool.double_frees, 0u);
  EXPECT_EQ(View.Pool.foreign_frees, 0u);
  EXPECT_EQ(View.Pool.owned_frees, 0u);
  EXPECT_EQ(View.LeftAllocated, 0u) << "pool not balanced";
}

}  // namespace binding_test
