// The refresh of the UEFI boot options, over several boots of the real host image on a machine
// with devices: options created once per device, options leaving BootOrder with their
// variables kept, descriptions following the database's devices, loader options binding to
// their disks and giving the disk's option back when the loader goes, and a power cut at every
// write of a refresh.
#include <functional>
#include <map>
#include <set>
#include <memory>

#include "boot-order/options/load_option.h"
#include "boot-order/options/candidates.h"
#include "testbed/devices/device_model.h"
#include "testbed/devices/path_nodes.h"
#include "tests/boot-order/options_fixture.h"
#include "tests/boot-order/start_up_boot.h"

namespace refresh_test {
namespace {

using namespace testbed::devices;
using boot_order_test::BootStartUp;
using boot_order_test::Companions;
using boot_order_test::Outcome;
using options_test::BootName;
using options_test::Bytes;
using options_test::Global;
using options_test::GlobalExists;
using options_test::HardDrive;
using options_test::Numbers;
using options_test::OptionBytes;
using options_test::PutGlobal;
using options_test::PutOption;
using testbed::Firmware;
using testbed::Machine;
using testbed::VariableStore;

const Bytes kTag = boot_order_test::BytesOf(&gBootOptionOwnerTag, sizeof gBootOptionOwnerTag);
constexpr uint32_t kFixed = 2u << 3;
constexpr uint32_t kRemovable = 1u << 3;
constexpr uint32_t kOwned = DEVICE_FLAG_DATABASE_OWNED;
constexpr uint32_t kReplaced = DEVICE_FLAG_REPLACED_DEVICE;
const std::u16string kLoaderFile = u"\\EFI\\OS\\LOADER.EFI";
const std::string kSataName = "Generic SATA SSD ";  // the squeezed model keeps one trailing space
const std::string kUsbName = "Generic USB Flash Disk TBUSB0000001";

std::u16string BackupName(uint16_t Number) {
  std::u16string Name = u"Boot0000";
  return Name + BootName(Number).substr(4);
}

// A machine: a SATA disk with a GPT system partition (the loader file on it or not), and
// optionally a USB stick.
struct Rig {
  Machine M;
  std::unique_ptr<DeviceModel> Devices;
  DeviceId Sata = kNoDevice;
  DeviceId Usb = kNoDevice;
  // Paths as the devices publish them (filled at the first boot).
  Bytes SataPath, UsbPath, PartitionPath;
  std::vector<testbed::BootReport> Reports;
  // Database entries (key, present) of the next boots; excluded descriptions.
  std::vector<std::pair<uint64_t, uint8_t>> Keys;
  std::vector<std::u16string> Excluded;
  uint16_t Multiplier = 0xFFFF;  // the SATA disk's port multiplier port (0xFFFF: none)

  void Build(bool Loader, bool WithUsb, bool WithSata = true) {
    Devices = std::make_unique<DeviceModel>();
    auto Root = Devices->AddRootBridge({});
    if (WithSata) {
      auto Ahci = Devices->AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
      SataDriveSettings Disk;
      Disk.port_multiplier_port = Multiplier;
      Disk.drive.media.partitions.scheme = PartitionScheme::Gpt;
      PartitionSettings Esp{.start_lba = 0x800, .block_count = 0x8000, .mbr_type = 0xEF};
      FileSystemSettings Fs;
      if (Loader) Fs.files.push_back({.path = kLoaderFile, .contents = Bytes(64, 0x4D)});
      Fs.files.push_back({.path = u"\\README.TXT", .contents = Bytes(8, 0x41)});
      Esp.file_system = Fs;
      Disk.drive.media.partitions.partitions = {Esp};
      Sata = Devices->AddSataDrive(Ahci, Disk);
    }
    if (WithUsb) {
      auto Xhci = Devices->AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
      UsbStorageSettings Stick;
      Stick.port = 3;
      Stick.media.removable = true;
      Usb = Devices->AddUsbStorage(Xhci, Stick);
    }
  }

  Outcome Boot() {
    Companions K;
    for (auto [Key, Present] : Keys) K.Database.AddUefi({.key = Key, .present = Present});
    K.Database.SetExcludedDescriptions(Excluded);
    Outcome Out = BootStartUp(
        M,
        [&](Firmware &Fw) {
          Devices->Attach(Fw, {.connect_all = true});
          K.Questions.Install(Fw);
          K.Database.Install(Fw);
          K.Gate.Install(Fw);
        },
        {},
        [&](Firmware &Fw) {
          if (Sata != kNoDevice && SataPath.empty()) {
            SataPath = Devices->DevicePath(Sata);
            auto Parts = Devices->PartitionHandles(Sata);
            if (!Parts.empty()) {
              auto *P = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                  Fw.Protocols().Interface(Parts[0], gEfiDevicePathProtocolGuid));
              PartitionPath = Bytes((const uint8_t *)P, (const uint8_t *)P + DevicePathBytes(P));
            }
          }
          if (Usb != kNoDevice && UsbPath.empty()) UsbPath = Devices->DevicePath(Usb);
        });
    Reports.push_back(Out.Report);
    return Out;
  }

  VariableStore &Store() { return M.Variables(); }
  Bytes Order() { return Global(Store(), u"BootOrder"); }
  Bytes Option(uint16_t N) { return Global(Store(), BootName(N)); }
  bool HasOption(uint16_t N) { return GlobalExists(Store(), BootName(N)); }
  Bytes Backup(uint16_t N) {
    const testbed::Variable *V = Store().Find(BackupName(N), gPlatformVariableGuid);
    return V ? V->data : Bytes{};
  }
  bool HasBackup(uint16_t N) { return Store().Find(BackupName(N), gPlatformVariableGuid) != nullptr; }

  // The loader option as an operating system registers it: HD(partition)/File(loader).
  Bytes LoaderPath() {
    EXPECT_EQ(PartitionPath.size(), SataPath.size() + 42);
    if (PartitionPath.size() < 46) return {};
    Bytes Hd(PartitionPath.end() - 4 - 42, PartitionPath.end() - 4);
    return test_bytes::DevicePath({Hd, testbed::devices::node::FilePath(kLoaderFile)});
  }
};

std::u16string W(const std::string &S) { return std::u16string(S.begin(), S.end()); }
Bytes AutoOption(const std::string &Description, const Bytes &Path, uint32_t Flags) {
  return OptionBytes(1, Description, Path, kTag, Flags);
}

size_t SetVariableCalls(const Outcome &Out) {
  return Out.Report.variables.writes + Out.Report.variables.deletes + Out.Report.variables.failed_writes;
}

void ExpectBalanced(const Outcome &Out) {
  EXPECT_EQ(Out.Report.misuse, 0u);
  EXPECT_EQ(Out.Report.pool.double_frees, 0u);
  EXPECT_EQ(Out.Report.pool.foreign_frees, 0u);
}

// ---- options made once per device ----

TEST(UefiRefresh, FirstBootCreatesOneOptionPerDeviceAndTheSecondNone) {
  Rig R;
  R.Build(true, true);
  Outcome First = R.Boot();
  ExpectBalanced(First);
  ASSERT_FALSE(R.UsbPath.empty());
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  EXPECT_EQ(R.Option(0), AutoOption(kUsbName, R.UsbPath, kRemovable));
  EXPECT_EQ(R.Option(1), AutoOption(kSataName, R.SataPath, kFixed));

  Outcome Second = R.Boot();
  ExpectBalanced(Second);
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  EXPECT_EQ(R.Option(0), AutoOption(kUsbName, R.UsbPath, kRemovable));
  EXPECT_EQ(R.Option(1), AutoOption(kSataName, R.SataPath, kFixed));
  EXPECT_EQ(Second.Report.variables.writes, 0u);
  EXPECT_EQ(Second.Report.variables.deletes, 0u);
}

TEST(UefiRefresh, NoMarkerNoRefresh) {
  Rig R;
  R.Build(true, true);
  // Records that agree with BootOrder: nothing asks for a refresh.
  boot_order_test::PutConsistentStore(R.Store());
  Outcome Out = R.Boot();
  EXPECT_FALSE(Out.Marker);
  EXPECT_FALSE(R.HasOption(0));
  EXPECT_EQ(Out.Report.variables.writes, 0u);
}

// ---- options leaving BootOrder ----

TEST(UefiRefresh, UserUsbOptionLeavesBootOrderItsVariableStays) {
  Rig R;
  R.Build(true, true);
  R.Boot();
  const Bytes User = OptionBytes(1, "My stick", R.UsbPath);
  PutOption(R.Store(), 5, User);
  PutGlobal(R.Store(), u"BootOrder", Numbers({5, 0, 1}));
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  EXPECT_EQ(R.Option(5), User);
}

TEST(UefiRefresh, ExcludedUserUsbOptionStays) {
  Rig R;
  R.Build(true, true);
  R.Boot();
  const Bytes User = OptionBytes(1, "My stick", R.UsbPath);
  PutOption(R.Store(), 5, User);
  PutGlobal(R.Store(), u"BootOrder", Numbers({5, 0, 1}));
  R.Excluded = {u"Other", u"My stick"};
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({5, 0, 1}));
  EXPECT_EQ(R.Option(5), User);
}

// A user USB option that left BootOrder keeps its variable also when a new device's option
// is made in the same refresh: the new option takes the next number without a variable.
TEST(UefiRefresh, NewOptionPassesOverTheVariableOfARemovedOne) {
  Rig R;
  R.Build(true, true);
  R.Boot();
  R.Build(true, true, true);
  const Bytes User = OptionBytes(1, "My stick", R.UsbPath);
  PutOption(R.Store(), 2, User);
  R.Store().Remove(BootName(1), gEfiGlobalVariableGuid);
  PutGlobal(R.Store(), u"BootOrder", Numbers({0, 2}));
  R.Boot();
  // Number 1 was unlisted (its variable gone), number 2 left: the disk's new option is 1.
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  EXPECT_EQ(R.Option(2), User);
  EXPECT_EQ(R.Option(1), AutoOption(kSataName, R.SataPath, kFixed));
}

TEST(UefiRefresh, NoCandidatesLeavesOnlyDatabaseAndPlainOptions) {
  Rig R;
  R.Build(true, true);
  R.Boot();  // learn the paths
  const Bytes Auto = AutoOption(kSataName, R.SataPath, kFixed);
  const Bytes Short = OptionBytes(1, "Loader", R.LoaderPath());
  const Bytes UsbUser = OptionBytes(1, "My stick", R.UsbPath);
  const Bytes Owned = AutoOption("Database disk", R.SataPath, kOwned | kFixed);
  const Bytes Plain =
      OptionBytes(1, "Shell", test_bytes::DevicePath({testbed::devices::node::FilePath(u"\\SHELL.EFI")}));
  R.Store().Clear();
  PutOption(R.Store(), 1, Auto);
  PutOption(R.Store(), 2, Short);
  PutOption(R.Store(), 3, UsbUser);
  PutOption(R.Store(), 4, Owned);
  PutOption(R.Store(), 6, Plain);
  PutGlobal(R.Store(), u"BootOrder", Numbers({1, 2, 3, 4, 6}));
  R.Build(true, false, false);  // no devices at all
  Outcome Out = R.Boot();
  ExpectBalanced(Out);
  EXPECT_EQ(R.Order(), Numbers({4, 6}));
  EXPECT_EQ(R.Option(1), Auto);
  EXPECT_EQ(R.Option(2), Short);
  EXPECT_EQ(R.Option(3), UsbUser);
  EXPECT_EQ(R.Option(4), Owned);
  EXPECT_EQ(R.Option(6), Plain);
}

// ---- database options ----

TEST(UefiRefresh, DatabaseOptionTakesTheNewDescription) {
  Rig R;
  R.Build(true, false);
  R.Boot();
  R.Store().Clear();
  PutOption(R.Store(), 3, AutoOption("Old name", R.SataPath, kOwned | kFixed));
  PutGlobal(R.Store(), u"BootOrder", Numbers({3}));
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({3}));
  EXPECT_EQ(R.Option(3), AutoOption(kSataName, R.SataPath, kOwned | kFixed));
  EXPECT_FALSE(R.HasOption(0));
}

TEST(UefiRefresh, KeyedDatabaseOptionFollowsTheDatabase) {
  Rig R;
  R.Build(true, false);
  R.Boot();
  const uint32_t Keyed = kOwned | DEVICE_FLAG_KEYED_PRESENCE | (7u << DEVICE_FLAG_KEY_SHIFT);
  const Bytes Option =
      OptionBytes(1, "Keyed", test_bytes::DevicePath({testbed::devices::node::FilePath(u"\\X.EFI")}), {}, Keyed);
  PutOption(R.Store(), 4, Option);
  PutGlobal(R.Store(), u"BootOrder", Numbers({0, 4}));
  R.Keys = {{7, 1}};
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0, 4}));
  R.Keys = {{7, 0}, {8, 1}};
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_EQ(R.Option(4), Option);
}

// ---- operating-system loader options ----

struct LoaderRig : Rig {
  Bytes Whole, Loader;
  // Boot 1 makes the disk's option 0; the operating system then registers its loader as 1.
  void Start(uint32_t WholeFlags) {
    Build(true, false);
    Boot();
    Whole = AutoOption(kSataName, SataPath, WholeFlags);
    Loader = OptionBytes(1, "OS Loader", LoaderPath());
    PutOption(Store(), 0, Whole);
    PutOption(Store(), 1, Loader);
    PutGlobal(Store(), u"BootOrder", Numbers({0, 1}));
  }
};

TEST(UefiRefresh, LoaderTakesOverAutoOptionAndGivesItBackWhenDeleted) {
  LoaderRig R;
  R.Start(kFixed);
  Outcome Bind = R.Boot();
  ExpectBalanced(Bind);
  EXPECT_EQ(R.Order(), Numbers({1}));
  EXPECT_EQ(R.Option(1), OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kReplaced));
  EXPECT_FALSE(R.HasOption(0));
  EXPECT_EQ(R.Backup(1), R.Whole);

  // Steady: nothing more happens, no option for the disk is made.
  Outcome Steady = R.Boot();
  EXPECT_EQ(R.Order(), Numbers({1}));
  EXPECT_EQ(Steady.Report.variables.writes, 0u);
  EXPECT_EQ(Steady.Report.variables.deletes, 0u);

  // The loader file is deleted: the disk's option comes back under the loader's number.
  R.Build(false, false);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({1}));
  EXPECT_EQ(R.Option(1), R.Whole);
  EXPECT_FALSE(R.HasBackup(1));
  EXPECT_FALSE(R.HasOption(0));
}

TEST(UefiRefresh, LoaderTakesOverDatabaseOptionsNumber) {
  LoaderRig R;
  R.Start(kOwned | kFixed);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_EQ(R.Option(0), OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kOwned | kFixed | kReplaced));
  EXPECT_FALSE(R.HasOption(1));
  EXPECT_EQ(R.Backup(0), R.Whole);

  // While the loader loads, the database option's backup stays a backup.
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_EQ(R.Option(0), OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kOwned | kFixed | kReplaced));

  // Disk and loader gone (a USB stick there): the database option is restored directly.
  R.Build(false, true, false);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0, 1}));
  EXPECT_EQ(R.Option(0), R.Whole);
  EXPECT_FALSE(R.HasBackup(0));
  EXPECT_EQ(R.Option(1), AutoOption(kUsbName, R.UsbPath, kRemovable));
}

TEST(UefiRefresh, AutoOptionIsRestoredOnlyWhileItsDiskIsEnumerated) {
  LoaderRig R;
  R.Start(kFixed);
  R.Boot();
  ASSERT_EQ(R.Backup(1), R.Whole);
  // The disk is gone with the loader (a USB stick there): the loader option and its backup
  // are deleted.
  R.Build(false, true, false);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_FALSE(R.HasOption(1));
  EXPECT_FALSE(R.HasBackup(1));
  EXPECT_EQ(R.Option(0), AutoOption(kUsbName, R.UsbPath, kRemovable));
}

TEST(UefiRefresh, LoaderWithoutBackupIsDeletedWhenItsFileGoes) {
  LoaderRig R;
  R.Start(kFixed);
  R.Build(false, false);
  R.Boot();
  // The loader no longer loads and has no backup: it goes; the disk's option stays.
  EXPECT_EQ(R.Order(), Numbers({0}));
  EXPECT_FALSE(R.HasOption(1));
  EXPECT_EQ(R.Option(0), R.Whole);
}

TEST(UefiRefresh, CandidateInsideReplacedOptionsPathIsNotAdded) {
  LoaderRig R;
  R.Start(kFixed);
  R.Boot();
  ASSERT_EQ(R.Order(), Numbers({1}));
  // A new USB stick appears too; the disk (inside the loader's path) still gets no option.
  R.Build(true, true);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({1, 0}));
  EXPECT_EQ(R.Option(0), AutoOption(kUsbName, R.UsbPath, kRemovable));
}

// Behind a port multiplier port 0 the disk's candidate is settled by the coverage test: the
// cached expansion of the loader's path holds the disk's path.
TEST(UefiRefresh, CandidateCoveredByCachedExpansionOfReplacedOption) {
  LoaderRig R;
  R.Multiplier = 0;
  R.Start(kFixed);
  R.Boot();
  ASSERT_EQ(R.Order(), Numbers({1}));
  ASSERT_EQ(R.Option(1), OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kReplaced));
  Outcome Steady = R.Boot();
  EXPECT_EQ(R.Order(), Numbers({1}));
  EXPECT_EQ(Steady.Report.variables.writes, 0u);
  EXPECT_FALSE(R.HasOption(0));
}

// ---- options another boot manager made ----

// Tagged like the driver's own options but without its trailer: the platform's boot manager
// made them. They are never unlisted, rewritten, bound or backed up, and their devices get no
// second option; a loader option on such a disk stays as the operating system wrote it.
TEST(UefiRefresh, AnotherBootManagersOptionsAreLeftAlone) {
  Rig R;
  R.Build(true, true);
  R.Boot();  // learn the paths
  const Bytes Disk = options_test::OptionBody(1, "UEFI SATA disk", R.SataPath, kTag);
  const Bytes Stick = options_test::OptionBody(1, "UEFI USB stick", R.UsbPath, kTag);
  const Bytes Loader = OptionBytes(1, "OS Loader", R.LoaderPath());
  R.Store().Clear();
  PutOption(R.Store(), 0, Disk);
  PutOption(R.Store(), 1, Stick);
  PutOption(R.Store(), 2, Loader);
  PutGlobal(R.Store(), u"BootOrder", Numbers({2, 1, 0}));
  for (int Boot = 1; Boot <= 3; ++Boot) {
    SCOPED_TRACE("boot " + std::to_string(Boot));
    Outcome Out = R.Boot();
    ExpectBalanced(Out);
    EXPECT_EQ(R.Order(), Numbers({2, 1, 0}));
    EXPECT_EQ(R.Option(0), Disk);
    EXPECT_EQ(R.Option(1), Stick);
    EXPECT_EQ(R.Option(2), Loader);
    EXPECT_FALSE(R.HasOption(3));
    EXPECT_FALSE(R.HasBackup(0) || R.HasBackup(1) || R.HasBackup(2));
    // The first boot caches the loader's partition in HDDP; nothing else is ever written.
    EXPECT_EQ(Out.Report.variables.writes + Out.Report.variables.deletes, Boot == 1 ? 1u : 0u);
    EXPECT_EQ(R.Store().CountersFor(u"HDDP", gHddpVariableGuid).writes, Boot == 1 ? 1u : 0u);
  }
  // Unplugged, the platform's stick option stays listed too: that manager decides on it.
  R.Build(true, false);
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({2, 1, 0}));
}

// An option of the driver's that left BootOrder while its device was away is listed again when
// the device comes back: no second variable for the same path and tag, whatever the cycles.
TEST(UefiRefresh, ReturningDeviceGetsItsNumberBack) {
  Rig R;
  R.Build(true, true);
  R.Boot();
  ASSERT_EQ(R.Order(), Numbers({0, 1}));
  const Bytes Stick = R.Option(0);
  for (int Cycle = 0; Cycle < 3; ++Cycle) {
    SCOPED_TRACE("cycle " + std::to_string(Cycle));
    R.Build(true, false);
    R.Boot();
    EXPECT_EQ(R.Order(), Numbers({1}));
    EXPECT_EQ(R.Option(0), Stick);
    R.Build(true, true);
    Outcome Back = R.Boot();
    EXPECT_EQ(R.Order(), Numbers({1, 0}));
    EXPECT_EQ(R.Option(0), Stick);
    EXPECT_FALSE(R.HasOption(2));
    EXPECT_EQ(Back.Report.variables.writes, 1u);  // BootOrder only
  }
}

// The device's stored option has an old description: it is reused with the new one.
TEST(UefiRefresh, ReusedOptionTakesTheDevicesDescription) {
  Rig R;
  R.Build(true, true);
  R.Boot();
  PutOption(R.Store(), 0, AutoOption("Old stick name", R.UsbPath, kRemovable));
  PutGlobal(R.Store(), u"BootOrder", Numbers({1}));
  R.Boot();
  EXPECT_EQ(R.Order(), Numbers({1, 0}));
  EXPECT_EQ(R.Option(0), AutoOption(kUsbName, R.UsbPath, kRemovable));
  EXPECT_FALSE(R.HasOption(2));
}

// ---- power cuts ----

// For every write of the loader's takeover and of its later restore, a power cut at that
// write, then a boot without faults: both options are still there (listed with their
// variables, or the displaced one in its backup), and the boot after ends as without the cut.
TEST(UefiRefreshPowerCut, EveryWriteOfTakeoverAndRestore) {
  auto Check = [](LoaderRig &R, const char *Phase) {
    SCOPED_TRACE(Phase);
    Bytes Order = R.Order();
    for (size_t I = 0; I + 1 < Order.size(); I += 2) {
      uint16_t N = (uint16_t)(Order[I] | Order[I + 1] << 8);
      EXPECT_TRUE(R.HasOption(N)) << "BootOrder lists " << N << " without its variable";
    }
    bool LoaderKept = false, WholeKept = false;
    for (uint16_t N : {0, 1}) {
      Bytes O = R.Option(N), B = R.Backup(N);
      if (O == R.Loader || O == OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kReplaced)) LoaderKept = true;
      if (O == R.Whole || B == R.Whole) WholeKept = true;
    }
    EXPECT_TRUE(WholeKept);
    return LoaderKept;
  };

  // Count the writes of the takeover.
  size_t TakeoverWrites = 0;
  {
    LoaderRig R;
    R.Start(kFixed);
    Outcome Out = R.Boot();
    TakeoverWrites = SetVariableCalls(Out);
  }
  ASSERT_GE(TakeoverWrites, 4u);

  for (size_t Cut = 1; Cut <= TakeoverWrites; ++Cut) {
    SCOPED_TRACE("takeover, cut at write " + std::to_string(Cut));
    LoaderRig R;
    R.Start(kFixed);
    R.Store().PowerCutAtWrite(Cut);
    R.Boot();
    R.Store().ClearFaults();
    EXPECT_TRUE(Check(R, "after the cut"));
    R.Boot();
    EXPECT_TRUE(Check(R, "next boot"));
    R.Boot();
    EXPECT_EQ(R.Order(), Numbers({1}));
    EXPECT_EQ(R.Option(1), OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kReplaced));
    EXPECT_EQ(R.Backup(1), R.Whole);
  }

  // The restore once the loader file is gone.
  size_t RestoreWrites = 0;
  {
    LoaderRig R;
    R.Start(kFixed);
    R.Boot();
    R.Build(false, false);
    Outcome Out = R.Boot();
    RestoreWrites = SetVariableCalls(Out);
  }
  ASSERT_GE(RestoreWrites, 2u);
  for (size_t Cut = 1; Cut <= RestoreWrites; ++Cut) {
    SCOPED_TRACE("restore, cut at write " + std::to_string(Cut));
    LoaderRig R;
    R.Start(kFixed);
    R.Boot();
    R.Build(false, false);
    R.Store().PowerCutAtWrite(Cut);
    R.Boot();
    R.Store().ClearFaults();
    Check(R, "after the cut");
    R.Boot();
    EXPECT_EQ(R.Order(), Numbers({1}));
    EXPECT_EQ(R.Option(1), R.Whole);
    // A cut at the backup's delete leaves it behind: a second copy of the restored option.
    if (R.HasBackup(1)) EXPECT_EQ(R.Backup(1), R.Whole);
  }
}

// New options: a cut at any write of the first boot leaves no listed number without its
// variable, and the next boot ends with one option per device.
TEST(UefiRefreshPowerCut, EveryWriteOfNewOptions) {
  size_t Writes = 0;
  {
    Rig R;
    R.Build(true, true);
    Outcome Out = R.Boot();
    Writes = SetVariableCalls(Out);
  }
  // Both options, then BootOrder once with both numbers.
  ASSERT_EQ(Writes, 3u);
  for (size_t Cut = 1; Cut <= Writes; ++Cut) {
    SCOPED_TRACE("cut at write " + std::to_string(Cut));
    Rig R;
    R.Build(true, true);
    R.Store().PowerCutAtWrite(Cut);
    R.Boot();
    R.Store().ClearFaults();
    Bytes Order = R.Order();
    for (size_t I = 0; I + 1 < Order.size(); I += 2) {
      uint16_t N = (uint16_t)(Order[I] | Order[I + 1] << 8);
      EXPECT_TRUE(R.HasOption(N)) << N;
    }
    R.Boot();
    // One listed option per device, whatever numbers the cut left taken.
    Order = R.Order();
    ASSERT_EQ(Order.size(), 4u);
    std::vector<Bytes> Listed;
    for (size_t I = 0; I < Order.size(); I += 2) Listed.push_back(R.Option((uint16_t)(Order[I] | Order[I + 1] << 8)));
    EXPECT_EQ(Listed, (std::vector<Bytes>{AutoOption(kUsbName, R.UsbPath, kRemovable),
                                          AutoOption(kSataName, R.SataPath, kFixed)}));
  }
}

// The paths that list options again: a BootOrder the operating system garbled (two numbers
// without options, the driver's own two gone from it) and a stick plugged back in. A cut at
// any write of that boot, then two boots without faults: every option is listed with its
// variable and nothing was made twice.
TEST(UefiRefreshPowerCut, EveryWriteOfListingOptionsAgain) {
  struct Case {
    const char *Name;
    std::function<void(Rig &)> Arrange;
  } Cases[] = {
      {"garbled BootOrder", [](Rig &R) { PutGlobal(R.Store(), u"BootOrder", Numbers({9, 7})); }},
      {"stick plugged back",
       [](Rig &R) {
         R.Build(true, false);
         R.Boot();
         R.Build(true, true);
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t Writes = 0;
    {
      Rig R;
      R.Build(true, true);
      R.Boot();
      C.Arrange(R);
      Outcome Out = R.Boot();
      Writes = SetVariableCalls(Out);
    }
    ASSERT_GE(Writes, 1u);
    for (size_t Cut = 1; Cut <= Writes; ++Cut) {
      SCOPED_TRACE("cut at write " + std::to_string(Cut));
      Rig R;
      R.Build(true, true);
      R.Boot();
      const Bytes Stick = R.Option(0), Disk = R.Option(1);
      C.Arrange(R);
      R.Store().PowerCutAtWrite(Cut);
      R.Boot();
      R.Store().ClearFaults();
      R.Boot();
      R.Boot();
      Bytes Order = R.Order();
      ASSERT_EQ(Order.size(), 4u);
      std::set<uint16_t> Listed;
      for (size_t I = 0; I < Order.size(); I += 2) Listed.insert((uint16_t)(Order[I] | Order[I + 1] << 8));
      EXPECT_EQ(Listed, (std::set<uint16_t>{0, 1}));
      EXPECT_EQ(R.Option(0), Stick);
      EXPECT_EQ(R.Option(1), Disk);
      EXPECT_FALSE(R.HasOption(2));
    }
  }
}

// A store that refuses writes during the takeover loses nothing either.
TEST(UefiRefreshFailures, FailedWriteAtEachStepOfTheTakeover) {
  for (size_t Fail = 1; Fail <= 6; ++Fail) {
    SCOPED_TRACE("write " + std::to_string(Fail) + " fails");
    LoaderRig R;
    R.Start(kFixed);
    R.Store().FailNthWrite(Fail);
    R.Boot();
    R.Store().ClearFaults();
    bool LoaderKept = false, WholeKept = false;
    for (uint16_t N : {0, 1}) {
      Bytes O = R.Option(N), B = R.Backup(N);
      if (O == R.Loader || O == OptionBytes(1, "OS Loader", R.LoaderPath(), {}, kReplaced)) LoaderKept = true;
      if (O == R.Whole || B == R.Whole) WholeKept = true;
    }
    EXPECT_TRUE(LoaderKept);
    EXPECT_TRUE(WholeKept);
    R.Boot();
    EXPECT_EQ(R.Order(), Numbers({1}));
    EXPECT_EQ(R.Backup(1), R.Whole);
  }
}

}  // namespace
}  // namespace refresh_test
