// A whole boot of the boot-order driver on a machine with a SATA disk (a system partition
// with a loader) and a USB stick, its store as two normal boots left it, with one variable
// the OS can write replaced by the input (or deleted). The driver is linked into this
// process once, so the fuzzer sees its coverage; each boot starts it from a fresh state.
// After the boot (and the boot after it, when it reset the machine): no crash or hang, every
// device that had an option still has one, every BootOrder number has its option, and the
// pool saw no double or foreign free.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boot-order/core/start_up.h"
#include "fuzz/fuzz_support.h"
#include "platform/companions.h"
#include "testbed/companions/companions.h"
#include "testbed/devices/device_model.h"

namespace {

using namespace testbed::devices;

struct Target {
  const char16_t *Name;
  const EFI_GUID *Guid;
};
const Target kTargets[] = {
    {u"BootOrder", &gEfiGlobalVariableGuid},          {u"BootNext", &gEfiGlobalVariableGuid},
    {u"Boot0000", &gEfiGlobalVariableGuid},           {u"Boot0001", &gEfiGlobalVariableGuid},
    {u"Boot0002", &gEfiGlobalVariableGuid},           {u"Boot0003", &gEfiGlobalVariableGuid},
    {u"QX_UefiBootOrder", &gPlatformVariableGuid},    {u"QX_LegacyBootOrder", &gPlatformVariableGuid},
    {u"HDDP", &gHddpVariableGuid},                    {u"QX_Disk0MapForUefiBootOrder", &gPlatformVariableGuid},
    {u"UEFI_STRING_MARSHAL", &gPlatformVariableGuid}, {u"Boot00000001", &gPlatformVariableGuid},
};

std::unique_ptr<DeviceModel> BuildDevices() {
  auto Devices = std::make_unique<DeviceModel>();
  auto Root = Devices->AddRootBridge({});
  auto Ahci = Devices->AddPci(Root, {.device = 0x1F, .function = 2, .kind = ControllerKind::Ahci});
  SataDriveSettings Disk;
  Disk.drive.media.partitions.scheme = PartitionScheme::Gpt;
  PartitionSettings Esp{.start_lba = 0x800, .block_count = 0x8000, .mbr_type = 0xEF};
  FileSystemSettings Fs;
  Fs.files.push_back({.path = u"\\EFI\\OS\\LOADER.EFI", .contents = fuzz::Bytes(64, 0x4D)});
  Esp.file_system = Fs;
  Disk.drive.media.partitions.partitions = {Esp};
  Devices->AddSataDrive(Ahci, Disk);
  auto Xhci = Devices->AddPci(Root, {.device = 0x14, .kind = ControllerKind::UsbHost});
  UsbStorageSettings Stick;
  Stick.port = 3;
  Devices->AddUsbStorage(Xhci, Stick);
  return Devices;
}

testbed::BootReport Boot(testbed::Machine &M, DeviceModel &Devices) {
  testbed::SetupQuestionRegistry Questions;
  testbed::BootDeviceDatabase Database;
  testbed::PresenceMarker Gate = testbed::StartGate();
  testbed::BootPlan Plan;
  Plan.platform = [&](testbed::Firmware &Fw) {
    Devices.Attach(Fw, {.connect_all = true});
    Questions.Install(Fw);
    Database.Install(Fw);
    Gate.Install(Fw);
  };
  Plan.companions = {[&](testbed::Firmware &Fw) {
    ResetBootOrderDriverState();
    gHostHardware = Fw.Hardware().Ops();
    Fw.Run([&] { BootOrderDriverEntry(Fw.CoreImageHandle(), Fw.SystemTable()); }, "BootOrderDxe");
  }};
  testbed::BootReport Report;
  Plan.inspect = [&](testbed::Firmware &, const testbed::BootReport &R) { Report = R; };
  M.Boot(Plan);
  ResetBootOrderDriverState();
  return Report;
}

// The path of a stored option, empty when the bytes are no option.
fuzz::Bytes OptionPath(const fuzz::Bytes &B) {
  if (B.size() < 8) return {};
  const size_t PathSize = B[4] | (B[5] << 8);
  size_t At = 6;
  while (At + 1 < B.size() && (B[At] | B[At + 1])) At += 2;
  At += 2;
  if (At + PathSize > B.size()) return {};
  return fuzz::Bytes(B.begin() + At, B.begin() + At + PathSize);
}

bool IsBootOption(const testbed::Variable &V) {
  if (V.name.size() != 8 || V.name.compare(0, 4, u"Boot") != 0) return false;
  if (std::memcmp(&V.guid, &gEfiGlobalVariableGuid, sizeof V.guid) != 0) return false;
  for (size_t I = 4; I < 8; ++I)
    if (!((V.name[I] >= u'0' && V.name[I] <= u'9') || (V.name[I] >= u'A' && V.name[I] <= u'F'))) return false;
  return true;
}

std::set<fuzz::Bytes> OptionPaths(testbed::VariableStore &S) {
  std::set<fuzz::Bytes> Paths;
  for (const testbed::Variable &V : S.All())
    if (IsBootOption(V)) Paths.insert(OptionPath(V.data));
  return Paths;
}

void CheckBoot(const testbed::BootReport &R) {
  if (R.end.kind == testbed::BootEndKind::Crash) fuzz::Fail("the boot crashed:", testbed::DescribeCrash(R.end));
  if (R.end.kind == testbed::BootEndKind::Hang) fuzz::Fail("the boot hung");
  if (R.pool.double_frees || R.pool.foreign_frees) fuzz::Fail("a double or foreign free in the boot");
}

struct Baseline {
  std::vector<testbed::Variable> Store;
  std::set<fuzz::Bytes> Paths;
};
const Baseline &TheBaseline() {
  static Baseline B = [] {
    Baseline Out;
    testbed::Machine M;
    auto Devices = BuildDevices();
    CheckBoot(Boot(M, *Devices));
    CheckBoot(Boot(M, *Devices));
    Out.Store = M.Variables().All();
    Out.Paths = OptionPaths(M.Variables());
    if (Out.Paths.size() < 2) fuzz::Fail("the machine's boots made", std::to_string(Out.Paths.size()) + " options");
    return Out;
  }();
  return B;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const Baseline &Base = TheBaseline();
  fuzz::Input In(Data, Size);
  const Target &T = kTargets[In.Byte() % (sizeof kTargets / sizeof kTargets[0])];
  const fuzz::Bytes Value = In.Rest();

  testbed::Machine M;
  for (const testbed::Variable &V : Base.Store) M.Variables().Put(V.name, V.guid, V.attributes, V.data);
  if (Value.empty())
    M.Variables().Remove(T.Name, *T.Guid);
  else
    M.Variables().Put(T.Name, *T.Guid, EFI_VARIABLE_NV_BS_RT, Value);
  auto Devices = BuildDevices();
  testbed::BootReport R = Boot(M, *Devices);
  CheckBoot(R);
  if (R.end.kind == testbed::BootEndKind::Reset) CheckBoot(Boot(M, *Devices));

  const std::set<fuzz::Bytes> After = OptionPaths(M.Variables());
  for (const fuzz::Bytes &Path : Base.Paths)
    if (!After.count(Path)) fuzz::Fail("an option lost: a device has no option after the boot");
  if (const testbed::Variable *Order = M.Variables().Find(u"BootOrder", gEfiGlobalVariableGuid)) {
    static const char Hex[] = "0123456789ABCDEF";
    for (size_t I = 0; I + 1 < Order->data.size(); I += 2) {
      const uint16_t N = Order->data[I] | (Order->data[I + 1] << 8);
      std::u16string Name = u"Boot";
      for (int Shift = 12; Shift >= 0; Shift -= 4) Name.push_back((char16_t)Hex[(N >> Shift) & 0xF]);
      if (!M.Variables().Find(Name, gEfiGlobalVariableGuid)) fuzz::Fail("a BootOrder number without its option");
    }
  }
  return 0;
}
