// One boot of the real host image of BootOrderDxe on a machine, with the companions a test
// chose, and what the boot left behind, captured before the boot's state is released.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/acpi_timer.h"
#include "tests/boot-order/boot_order_fixture.h"

namespace boot_order_test {

struct Companions {
  testbed::SetupQuestionRegistry Questions;
  testbed::BootDeviceDatabase Database;
  testbed::FeatureQuery Feature{true};
  testbed::BootModeQuery BootMode;
  testbed::PresenceMarker Gate = testbed::StartGate();
  testbed::PresenceMarker ReadyToLock = testbed::DxeSmmReadyToLock();
};

struct ProtectedEntry {
  bool GuidIsPool;
  bool NameIsPool;
  EFI_GUID Guid;
  std::u16string Name;
  size_t NameBlockSize;
};

struct Outcome {
  testbed::BootReport Report;
  bool Marker = false;
  size_t UefiReady = 0;
  size_t LegacyReady = 0;
  bool Service = false;
  // Positions in the protocol history (npos when absent).
  size_t ServiceAt = std::string::npos;
  size_t UefiReadyAt = std::string::npos;
  size_t GateAt = std::string::npos;
  // The protected-variable list, when installed.
  size_t ListInstalls = 0;
  std::optional<UINT64> ListCount;
  std::vector<ProtectedEntry> List;
  // The time-stamp frequency table.
  const void *TscTable = nullptr;
  UINT64 TscValue = 0;
  bool TscTableInImage = false;
  bool InterruptsEnabled = false;
  size_t InterruptDisables = 0;
};

using FirmwareStep = std::function<void(testbed::Firmware &)>;

inline bool ImageHolds(testbed::Firmware &Fw, const void *Address) {
  for (const auto &D : Fw.Drivers())
    if (D->image->Contains(Address)) return true;
  return false;
}

// Boots the driver once on M. Platform runs before the driver starts, each After step once
// its entry has returned, Inspect last, while the boot's state is still alive.
inline Outcome BootStartUp(testbed::Machine &M, FirmwareStep Platform = {}, std::vector<FirmwareStep> After = {},
                           FirmwareStep Inspect = {}) {
  Outcome Out;
  testbed::BootPlan Plan;
  Plan.platform = std::move(Platform);
  Plan.drivers = {BootOrderDriver()};
  Plan.companions = std::move(After);
  Plan.inspect = [&](testbed::Firmware &Fw, const testbed::BootReport &Report) {
    Out.Report = Report;
    Out.Marker = !Fw.Protocols().HandlesWith(gBootRefreshRequiredProtocolGuid).empty();
    Out.UefiReady = Installs(Fw, gUefiBootOrderReadySignalGuid);
    Out.LegacyReady = Installs(Fw, gLegacyBootOrderReadySignalGuid);
    Out.Service = Fw.Protocols().Find(gBootOrderServiceProtocolGuid) != nullptr;
    Out.ServiceAt = FirstInstallAt(Fw, gBootOrderServiceProtocolGuid);
    Out.UefiReadyAt = FirstInstallAt(Fw, gUefiBootOrderReadySignalGuid);
    Out.GateAt = FirstInstallAt(Fw, gBootOrderStartGateProtocolGuid);

    Out.ListInstalls = Installs(Fw, gProtectedVariableListProtocolGuid);
    auto Handles = Fw.Protocols().HandlesWith(gProtectedVariableListProtocolGuid);
    if (!Handles.empty()) {
      auto *List = static_cast<ProtectedVariableListProtocol *>(
          Fw.Protocols().Interface(Handles[0], gProtectedVariableListProtocolGuid));
      if (List) {
        EXPECT_EQ(Fw.Memory().SizeOf(List), sizeof(ProtectedVariableListProtocol));
        Out.ListCount = List->Count;
        for (UINT64 I = 0; List->Entries && I < List->Count && I < 8; ++I) {
          const ProtectedVariableEntry &E = List->Entries[I];
          ProtectedEntry P{Fw.Memory().IsLive(E.VendorGuid), Fw.Memory().IsLive(E.Name), {}, {}, 0};
          if (E.VendorGuid) P.Guid = *E.VendorGuid;
          if (E.Name) P.Name = E.Name;
          P.NameBlockSize = Fw.Memory().SizeOf(E.Name);
          Out.List.push_back(P);
        }
      }
    }

    Out.TscTable = Fw.Config().Find(gTscFrequencyTableGuid);
    if (Out.TscTable) {
      std::memcpy(&Out.TscValue, Out.TscTable, sizeof Out.TscValue);
      Out.TscTableInImage = ImageHolds(Fw, Out.TscTable);
    }
    Out.InterruptsEnabled = Fw.Hardware().InterruptsEnabled();
    Out.InterruptDisables = Fw.Hardware().InterruptDisables();
    if (Inspect) Inspect(Fw);
  };
  M.Boot(Plan);
  return Out;
}

// The store of a machine whose records agree with BootOrder: UEFI {1, 2}, legacy {3}.
inline void PutConsistentStore(testbed::VariableStore &Store) {
  PutRecord(Store, gUefiBootOrderRecordName, MakeRecord({1, 2}));
  PutRecord(Store, gLegacyBootOrderRecordName, MakeRecord({3}));
  PutBootOrder(Store, {1, 2, 3});
}

inline void SetQuickPathBit(testbed::Machine &M, bool On) { M.Hardware().SetCmos(1, 0xEB, On ? 0x01 : 0xFE); }

}  // namespace boot_order_test
