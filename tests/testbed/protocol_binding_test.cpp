// The models that serve a protocol through a binding, called with a `This` that is no live
// interface of theirs: a null pointer, a copy of the protocol table, the interface of a model
// that is gone. Each call is answered EFI_INVALID_PARAMETER and recorded as misuse of the
// member, and nothing behind the pointer is read.
#include "testbed/protocol_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testbed/csm/legacy_bios.h"
#include "testbed/firmware.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "testbed/smbios/smbios_table.h"
#include "testbed/smm_communication.h"

namespace {

using testbed::CallKind;
using testbed::Firmware;

// Calls protocol members with a `This` pointer that belongs to no live model and checks the answer
// and the log. Through turns a model factory, its interface getter and one member call into a
// BadCall, which builds a model, copies its member table and then makes the call with the chosen
// bad pointer. The test runs each case with all three kinds against one firmware, whose log
// collects the misuse records. Because that log is shared, every check compares with the count
// taken just before the call.
enum class BadThis { Null, Copy, Stale };

// Calls one member with each kind of bad `This` in turn; the member is taken from a live
// model's table first, as a driver holding it would have it.
using BadCall = std::function<EFI_STATUS(Firmware &Fw, BadThis Kind)>;

// Hides the model and protocol types behind one signature so that different protocols fit in one
// table. The lambda captures by value, since it runs long after the arguments of Through are gone.
template <typename Model, typename Protocol>
BadCall Through(std::function<std::unique_ptr<Model>(Firmware &)> Make, Protocol *(Model::*Interface)(),
                std::function<EFI_STATUS(const Protocol &Members, Protocol *This)> Call) {
  return [=](Firmware &Fw, BadThis Kind) -> EFI_STATUS {
    std::unique_ptr<Model> Live = Make(Fw);
    // The members are copied while the model lives; in the stale case the table they came from is
    // gone by the time of the call.
    const Protocol Members = *((*Live).*Interface)();
    // Has the same contents as the real table at another address, so a model that judged `This` by
    // what it holds would be fooled.
    Protocol Copy = Members;
    if (Kind == BadThis::Null) return Call(Members, nullptr);
    if (Kind == BadThis::Copy) return Call(Members, &Copy);
    // The address has to be taken before the reset. Afterwards it dangles, and a model that looked
    // behind it would read freed memory.
    Protocol *Gone = ((*Live).*Interface)();
    Live.reset();
    return Call(Members, Gone);
  };
}

// Service must be spelled exactly as the model logs it, because the misuse count is filtered by
// this name.
struct Case {
  const char *Service;
  BadCall Call;
};

TEST(ProtocolBinding, BadThisIsAnsweredAndRecordedAsMisuse) {
  Firmware Fw;
  // The HII string model needs a database besides the firmware. This one is captured by reference
  // and outlives the cases that use it.
  testbed::HiiDatabase Database(Fw);
  const std::vector<Case> Cases = {
      {"Smbios.GetNext",
       Through<testbed::SmbiosTable, EFI_SMBIOS_PROTOCOL>(
           [](Firmware &F) { return std::make_unique<testbed::SmbiosTable>(F); }, &testbed::SmbiosTable::Protocol,
           [](const EFI_SMBIOS_PROTOCOL &M, EFI_SMBIOS_PROTOCOL *This) {
             EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
             EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
             return M.GetNext(This, &Handle, nullptr, &Record, nullptr);
           })},
      {"HiiDatabase.ListPackageLists",
       Through<testbed::HiiDatabase, EFI_HII_DATABASE_PROTOCOL>(
           [](Firmware &F) { return std::make_unique<testbed::HiiDatabase>(F); }, &testbed::HiiDatabase::Protocol,
           [](const EFI_HII_DATABASE_PROTOCOL &M, EFI_HII_DATABASE_PROTOCOL *This) {
             UINTN Size = 0;
             return M.ListPackageLists(This, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
           })},
      {"HiiString.GetLanguages",
       Through<testbed::HiiString, EFI_HII_STRING_PROTOCOL>(
           [&](Firmware &F) { return std::make_unique<testbed::HiiString>(F, Database); },
           &testbed::HiiString::Protocol,
           [](const EFI_HII_STRING_PROTOCOL &M, EFI_HII_STRING_PROTOCOL *This) {
             UINTN Size = 0;
             return M.GetLanguages(This, nullptr, nullptr, &Size);
           })},
      {"SmmCommunication.Communicate",
       Through<testbed::SmmCommunication, EFI_SMM_COMMUNICATION_PROTOCOL>(
           [](Firmware &F) { return std::make_unique<testbed::SmmCommunication>(F); },
           &testbed::SmmCommunication::Protocol,
           [](const EFI_SMM_COMMUNICATION_PROTOCOL &M, EFI_SMM_COMMUNICATION_PROTOCOL *This) {
             uint8_t Message[8] = {};
             UINTN Size = sizeof Message;
             return M.Communicate(This, Message, &Size);
           })},
      {"LegacyBios.GetBbsInfo",
       Through<testbed::csm::LegacyBios, EFI_LEGACY_BIOS_PROTOCOL>(
           [](Firmware &F) { return std::make_unique<testbed::csm::LegacyBios>(F.Hardware()); },
           &testbed::csm::LegacyBios::Interface,
           [](const EFI_LEGACY_BIOS_PROTOCOL &M, EFI_LEGACY_BIOS_PROTOCOL *This) {
             // The legacy BIOS model is built from F.Hardware() alone, yet its misuse has to reach
             // the log of Fw all the same.
             UINT16 Hdds = 0, Entries = 0;
             HDD_INFO *Hdd = nullptr;
             BBS_TABLE *Table = nullptr;
             return M.GetBbsInfo(This, &Hdds, &Hdd, &Entries, &Table);
           })},
      {"LegacyBios.CheckPciRom",
       Through<testbed::csm::LegacyBios, EFI_LEGACY_BIOS_PROTOCOL>(
           [](Firmware &F) { return std::make_unique<testbed::csm::LegacyBios>(F.Hardware()); },
           &testbed::csm::LegacyBios::Interface,
           [](const EFI_LEGACY_BIOS_PROTOCOL &M, EFI_LEGACY_BIOS_PROTOCOL *This) {
             // A second member of the same model, which shows that misuse is recorded under the
             // member called and not only under the model.
             UINTN Flags = 0;
             return M.CheckPciRom(This, nullptr, nullptr, nullptr, &Flags);
           })},
  };
  for (const Case &C : Cases) {
    for (BadThis Kind : {BadThis::Null, BadThis::Copy, BadThis::Stale}) {
      const size_t Before = Fw.Log().Count(CallKind::Misuse, C.Service);
      EXPECT_EQ(C.Call(Fw, Kind), EFI_INVALID_PARAMETER) << C.Service << " kind " << int(Kind);
      // Fatal on purpose: without a new record, the back() below would look at the record of an
      // earlier call or at an empty log.
      ASSERT_EQ(Fw.Log().Count(CallKind::Misuse, C.Service), Before + 1) << C.Service << " kind " << int(Kind);
      // Only null has its own wording; a copy and a stale pointer are both just not live
      // interfaces.
      EXPECT_EQ(Fw.Log().Records().back().detail,
                Kind == BadThis::Null ? "This is null" : "This is not a live interface of the model")
          << C.Service;
    }
  }
  // A refused call must not be logged a second time as a failed one.
  EXPECT_EQ(Fw.Log().Count(CallKind::Failed), 0u) << "only the misuse is recorded";
}

}  // namespace
