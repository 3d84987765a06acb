// Start-up of the real host image: the entry's steps and their order, seen from the firmware.
#include "tests/boot-order/options_fixture.h"
#include "tests/boot-order/start_up_boot.h"

namespace boot_order_test {
namespace {

using testbed::BootEndKind;
using testbed::Firmware;
using testbed::Machine;
using testbed::VariableStore;

// ---- the consistency check: whether the rescan marker is installed ----

TEST(StartUpConsistency, MarkerTable) {
  // Every case starts from UEFI {1, 2}, legacy {3} and BootOrder {1, 2, 3}, which alone gives no
  // marker. Store then makes one deviation, and where that would cause a second mismatch it
  // adjusts BootOrder too, so that the expected answer has a single cause.
  struct Case {
    const char *Name;
    std::function<void(VariableStore &)> Store;  // applied over the consistent store
    bool Marker;
  } Cases[] = {
      {"records agree with BootOrder", [](VariableStore &) {}, false},
      {"first boot: no maker variables", [](VariableStore &S) { S.Clear(); }, true},
      {"UEFI record missing", [](VariableStore &S) { S.Remove(gUefiBootOrderRecordName, gPlatformVariableGuid); }, true},
      {"legacy record missing",
       [](VariableStore &S) { S.Remove(gLegacyBootOrderRecordName, gPlatformVariableGuid); }, true},
      {"BootOrder missing", [](VariableStore &S) { S.Remove(u"BootOrder", gEfiGlobalVariableGuid); }, true},
      {"BootNext present",
       [](VariableStore &S) { S.Put(u"BootNext", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {1, 0}); }, true},
      {"a BootOrder entry neither record lists", [](VariableStore &S) { PutBootOrder(S, {1, 2, 3, 9}); }, true},
      {"BootOrder lists fewer than the records", [](VariableStore &S) { PutBootOrder(S, {2}); }, false},
      {"BootOrder of odd size: the last byte is no entry",
       [](VariableStore &S) { S.Put(u"BootOrder", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {1, 0, 9}); },
       false},
      {"UEFI record flagged and empty",
       [](VariableStore &S) { PutRecord(S, gUefiBootOrderRecordName, MakeRecord({}, {}, {}, 1)); }, true},
      {"UEFI record flagged, not empty",
       [](VariableStore &S) { PutRecord(S, gUefiBootOrderRecordName, MakeRecord({1, 2}, {}, {}, 1)); }, false},
      {"legacy record flagged and empty, no security settings",
       [](VariableStore &S) {
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({}, {}, {}, 1));
         // Entry 3 has to go from BootOrder as well. With the legacy record empty, no record would
         // list it, and that alone would bring the marker.
         PutBootOrder(S, {1, 2});
       },
       true},
      {"legacy record flagged and empty, security byte 7 set",
       [](VariableStore &S) {
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({}, {}, {}, 1));
         PutBootOrder(S, {1, 2});
         // Eight bytes, so index 7 is the last one and just fits.
         PutPlatformVariable(S, gSecuritySettingsName, {0, 0, 0, 0, 0, 0, 0, 1});
       },
       true},
      {"legacy record flagged and empty, security byte 7 clear",
       [](VariableStore &S) {
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({}, {}, {}, 1));
         PutBootOrder(S, {1, 2});
         // Every byte except index 7 is set, and the value is one byte longer than needed. A check
         // that read a neighbouring byte, or insisted on exactly eight bytes, would give the other
         // answer.
         PutPlatformVariable(S, gSecuritySettingsName, {1, 1, 1, 1, 1, 1, 1, 0, 1});
       },
       false},
      {"legacy record flagged and empty, security settings too short to hold byte 7",
       [](VariableStore &S) {
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({}, {}, {}, 1));
         PutBootOrder(S, {1, 2});
         // Byte 7 lies outside these four bytes, and the outcome is the same as with no security
         // settings at all.
         PutPlatformVariable(S, gSecuritySettingsName, {0, 0, 0, 0});
       },
       true},
      {"pending UEFI reorder",
       [](VariableStore &S) { PutRecord(S, gUefiBootOrderRecordName, MakeRecord({1, 2}, {2, 1})); }, true},
      {"pending legacy reorder",
       [](VariableStore &S) {
         // The reorder would turn {3, 4} into {4, 3}. BootOrder gets the extra entry 4 so that the
         // pending reorder is the only reason for the marker.
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({3, 4}, {2, 1}));
         PutBootOrder(S, {1, 2, 3, 4});
       },
       true},
      {"pending reorder that moves only Enabled bytes",
       [](VariableStore &S) {
         // Swapping two equal items gives {5, 5} again; only the Enabled bytes would change from
         // {1, 0} to {0, 1}. The marker depends on whether the item order changes, so this reorder
         // does not count.
         PutRecord(S, gUefiBootOrderRecordName, MakeRecord({5, 5}, {2, 1}, {1, 0}));
         PutBootOrder(S, {5, 3});
       },
       false},
      // The records have runtime access: the operating system may store anything in them.
      {"UEFI record longer than 104 bytes",
       [](VariableStore &S) {
         Bytes Longer = RecordBytes(MakeRecord({1, 2}));
         // The first 104 bytes are still a good record for {1, 2}. The marker shows that an
         // oversized value is rejected as a whole and not cut to length.
         Longer.push_back(0);
         PutPlatformVariable(S, gUefiBootOrderRecordName, Longer);
       },
       true},
      {"UEFI record shorter than 104 bytes reads zero-extended",
       [](VariableStore &S) {
         Bytes Short = RecordBytes(MakeRecord({1, 2}));
         // The cut keeps both items, and whatever follows them reads as zero. Items 1 and 2 still
         // cover BootOrder, so there is no marker.
         Short.resize(31);  // up to Item[1]
         PutPlatformVariable(S, gUefiBootOrderRecordName, Short);
       },
       false},
      {"UEFI record with Count above 25",
       [](VariableStore &S) {
         BootOrderRecord R = MakeRecord({1, 2});
         // The items themselves stay valid; the count alone makes the record unusable, since it
         // would lead far past the 25 entries.
         R.Count = 0xFFFF;
         PutRecord(S, gUefiBootOrderRecordName, R);
       },
       true},
      {"legacy record with Count 26",
       [](VariableStore &S) {
         BootOrderRecord R = MakeRecord({3});
         // 26 is the first count past the limit, so this case pins the boundary where the one
         // above uses an extreme value.
         R.Count = 26;
         PutRecord(S, gLegacyBootOrderRecordName, R);
       },
       true},
      {"UEFI record with unusable Position bytes: the reorder is dropped",
       [](VariableStore &S) { PutRecord(S, gUefiBootOrderRecordName, MakeRecord({1, 2}, {0, 200})); }, false},
      {"legacy record with a repeated Position byte: the reorder is dropped",
       [](VariableStore &S) {
         // Position {2, 2} names the second item twice and the first never, so applying it would
         // lose item 3. With the reorder ignored, the items stay {3, 4} and agree with the
         // BootOrder written below.
         PutRecord(S, gLegacyBootOrderRecordName, MakeRecord({3, 4}, {2, 2}));
         PutBootOrder(S, {1, 2, 3, 4});
       },
       false},
  };
  for (const Case &C : Cases) {
    // A machine keeps its variables from boot to boot, so each case needs a new one.
    Machine M;
    PutConsistentStore(M.Variables());
    C.Store(M.Variables());
    // Taken after the case's own change, so the comparison below covers only what the boot did.
    // The counters catch a write that stores the same bytes again, which the comparison alone
    // would miss.
    Bytes Before = M.Variables().Serialize();
    Outcome Out = BootStartUp(M);
    EXPECT_EQ(Out.Marker, C.Marker) << C.Name;
    ASSERT_EQ(Out.Report.images.size(), 1u);
    EXPECT_TRUE(Out.Report.images[0].returned) << C.Name;
    EXPECT_EQ(Out.Report.images[0].status, EFI_SUCCESS) << C.Name;
    // Whatever the entry allocated while it read the variables must be freed by the time it
    // returns, on the early-exit cases too.
    EXPECT_EQ(Out.Report.pool.live_allocations, 0u) << C.Name;
    EXPECT_EQ(Out.Report.variables.writes + Out.Report.variables.deletes, 0u) << C.Name;
    EXPECT_EQ(M.Variables().Serialize(), Before) << C.Name;
  }
}

// ---- the quick path ----

TEST(StartUpQuickPath, Table) {
  // The quick path needs three things at once: no rescan marker, the CMOS bit set, and a boot-mode
  // query that does not object. A query that is absent or fails does not object; one that succeeds
  // must answer 1.
  struct Case {
    const char *Name;
    bool CmosBit;
    bool BootNext;  // asks for a full enumeration
    bool BootModeInstalled;
    EFI_STATUS BootModeStatus;
    // With no value here the query succeeds without writing its output, so the driver sees the
    // value it had put there itself.
    std::optional<UINT32> BootModeState;
    bool Quick;
  } Cases[] = {
      {"bit set, no boot-mode query", true, false, false, EFI_SUCCESS, std::nullopt, true},
      {"bit clear", false, false, false, EFI_SUCCESS, std::nullopt, false},
      {"bit set, full enumeration asked for", true, true, false, EFI_SUCCESS, std::nullopt, false},
      {"boot-mode query answers 1", true, false, true, EFI_SUCCESS, 1u, true},
      {"boot-mode query answers 5", true, false, true, EFI_SUCCESS, 5u, false},
      {"boot-mode query leaves the preset", true, false, true, EFI_SUCCESS, std::nullopt, false},
      {"boot-mode query answers 0", true, false, true, EFI_SUCCESS, 0u, false},
      {"boot-mode query fails", true, false, true, EFI_DEVICE_ERROR, 1u, true},
  };
  for (const Case &C : Cases) {
    Machine M;
    PutConsistentStore(M.Variables());
    // BootNext brings the rescan marker, and the marker closes the quick path even though the
    // records agree with BootOrder.
    if (C.BootNext) M.Variables().Put(u"BootNext", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {1, 0});
    SetQuickPathBit(M, C.CmosBit);
    Companions K;
    K.BootMode.status = C.BootModeStatus;
    K.BootMode.state = C.BootModeState;
    Outcome Out = BootStartUp(M, [&](Firmware &Fw) {
      if (C.BootModeInstalled) K.BootMode.Install(Fw);
      K.Gate.Install(Fw);
    });
    // Only the quick branch signals both lists ready without enumerating anything.
    EXPECT_EQ(Out.UefiReady, C.Quick ? 1u : 0u) << C.Name;
    EXPECT_EQ(Out.LegacyReady, C.Quick ? 1u : 0u) << C.Name;
    // Neither branch may end the boot with a reset here, as no reorder is pending in the
    // consistent store.
    EXPECT_EQ(Out.Report.end.kind, BootEndKind::None) << C.Name;
    EXPECT_TRUE(Out.Service) << C.Name;
    // The driver presets 5 before it asks, and 5 is not the quick answer. A query that succeeds
    // but leaves the output alone therefore leads to the normal branch. The loop has nothing to
    // check when the query was not asked.
    for (UINT32 Preset : K.BootMode.PresetsSeen()) EXPECT_EQ(Preset, 5u) << C.Name;
    // The query is asked only after the marker and the CMOS bit let the quick path through.
    bool Asked = C.BootModeInstalled && C.CmosBit && !C.BootNext;
    EXPECT_EQ(!K.BootMode.PresetsSeen().empty(), Asked) << C.Name;
  }
}

TEST(StartUpQuickPath, UefiReadySignalComesBeforeLegacy) {
  Machine M;
  PutConsistentStore(M.Variables());
  SetQuickPathBit(M, true);
  Companions K;
  size_t Uefi = 0, Legacy = 0;
  BootStartUp(M, [&](Firmware &Fw) { K.Gate.Install(Fw); }, {}, [&](Firmware &Fw) {
    Uefi = FirstInstallAt(Fw, gUefiBootOrderReadySignalGuid);
    Legacy = FirstInstallAt(Fw, gLegacyBootOrderReadySignalGuid);
    // A signal is installed and at once uninstalled.
    EXPECT_TRUE(Fw.Protocols().HandlesWith(gUefiBootOrderReadySignalGuid).empty());
    EXPECT_TRUE(Fw.Protocols().HandlesWith(gLegacyBootOrderReadySignalGuid).empty());
  });
  // Both positions are checked first, because npos is the largest size_t: a legacy signal that
  // never came would otherwise pass the comparison below.
  ASSERT_NE(Uefi, std::string::npos);
  ASSERT_NE(Legacy, std::string::npos);
  EXPECT_LT(Uefi, Legacy);
}

// A pending UEFI reorder also asks for a full enumeration, so the quick path can apply it only
// when the marker could not be installed. This platform refuses to install the marker.
EFI_STATUS InstallPairs(EFI_HANDLE *Handle, __builtin_ms_va_list &Args) {
  // The arguments are GUID and interface pointers in turn, ended by a null GUID. They are gathered
  // into a list first, because the variable arguments can be walked only once and the firmware
  // model takes pairs.
  testbed::GuidInterfacePairs Pairs;
  for (;;) {
    auto *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (!Guid) break;
    Pairs.push_back({Guid, __builtin_va_arg(Args, void *)});
  }
  // Only the first pair is compared, over the 16 bytes of an EFI_GUID. The refusal comes before
  // anything is installed, so the handle database is left as it was.
  if (!Pairs.empty() && std::memcmp(Pairs[0].first, &gBootRefreshRequiredProtocolGuid, 16) == 0)
    return EFI_OUT_OF_RESOURCES;
  // Other protocols go through to the firmware model, so the ready signals and the service
  // protocol still install as usual.
  return Firmware::Live().Protocols().InstallMultipleProtocolInterfaces(Handle, Pairs);
}
EFI_STATUS EFIAPI InstallRefusingMarker(EFI_HANDLE *Handle, ...) {
  // An EFIAPI function takes its variable arguments by the Microsoft x64 convention, so the list
  // needs the ms variants of the built-ins; the plain ones would look for the arguments in the
  // wrong places.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  EFI_STATUS Status = InstallPairs(Handle, Args);
  __builtin_ms_va_end(Args);
  Firmware::Live().LeaveToDriver();
  return Status;
}

class QuickPathReorder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Position holds one-based source indexes: slot i receives the item at Position[i]. {3, 1, 2}
    // over {1, 2, 4} thus gives {4, 1, 2}, and the Enabled bytes {1, 0, 1} move along to {1, 1,
    // 0}.
    PutRecord(M.Variables(), gUefiBootOrderRecordName, MakeRecord({1, 2, 4}, {3, 1, 2}, {1, 0, 1}, 2));
    PutRecord(M.Variables(), gLegacyBootOrderRecordName, MakeRecord({3}));
    // Every item of both records is listed, so the pending reorder is the one thing that asks for
    // the marker.
    PutBootOrder(M.Variables(), {1, 2, 4, 3});
    // The options behind BootOrder, so that re-sorting it keeps them: three UEFI disk options
    // and one legacy option carrying its BBS index.
    for (uint16_t N : {1, 2, 4}) options_test::PutOption(M.Variables(), N, options_test::OptionBytes(1, "Disk", options_test::kDiskPath));
    options_test::PutOption(M.Variables(), 3,
                            options_test::OptionBytes(1, "Legacy", test_bytes::DevicePath({options_test::Bbs(2)}),
                                                      test_bytes::Le16(3)));
    SetQuickPathBit(M, true);
  }
  Outcome Boot() {
    return BootStartUp(M, [&](Firmware &Fw) {
      // The table entry is replaced before the driver starts and again on every boot, since each
      // boot brings its own Firmware object.
      Fw.BootServices()->InstallMultipleProtocolInterfaces = InstallRefusingMarker;
      K.Gate.Install(Fw);
    });
  }
  // A member rather than a local of Boot, so that a second boot finds the variables that the first
  // one wrote.
  Machine M;
  Companions K;
};

TEST_F(QuickPathReorder, RecordRewrittenThenColdResetThenNoSecondReset) {
  Outcome First = Boot();
  // The refused marker does not stop the entry. It goes on to the quick path, where the reorder is
  // applied and the reset follows.
  EXPECT_FALSE(First.Marker);
  EXPECT_EQ(First.Report.end.kind, BootEndKind::Reset);
  EXPECT_EQ(First.Report.end.reset_type, EfiResetCold);
  EXPECT_EQ(First.Report.end.reset_status, EFI_SUCCESS);
  EXPECT_TRUE(First.Report.end.reset_data.empty());
  EXPECT_EQ(First.Report.end.caller, "BootOrderDxe");
  // Nothing after the reset step ran: no sequence although the gate was there, no protocol.
  EXPECT_EQ(First.UefiReady, 0u);
  EXPECT_FALSE(First.Service);
  EXPECT_EQ(First.Report.pool.live_allocations, 0u);
  // The applied record has the moved items and Enabled bytes, and its Position is back to the
  // identity {1, 2, 3}. That is what stops the next boot from applying the same move again. The
  // last argument, 2, comes through unchanged.
  BootOrderRecord Applied = MakeRecord({4, 1, 2}, {1, 2, 3}, {1, 1, 0}, 2);
  EXPECT_EQ(StoredBytes(M.Variables(), gUefiBootOrderRecordName), RecordBytes(Applied));
  // 7 is non-volatile (1) plus boot-service access (2) plus runtime access (4).
  EXPECT_EQ(M.Variables().Find(gUefiBootOrderRecordName, gPlatformVariableGuid)->attributes, 7u);
  EXPECT_EQ(StoredBytes(M.Variables(), gLegacyBootOrderRecordName), RecordBytes(MakeRecord({3})));
  // BootOrder follows the applied record: its UEFI items first, then the legacy one.
  EXPECT_EQ(options_test::Global(M.Variables(), u"BootOrder"), options_test::Numbers({4, 1, 2, 3}));

  // The marker is refused again, so the different ending comes from the stored record alone: an
  // identity Position leaves nothing to apply, nothing to write and no reason to reset.
  Outcome Second = Boot();
  EXPECT_EQ(Second.Report.end.kind, BootEndKind::None);
  EXPECT_EQ(Second.Report.variables.writes, 0u);
  EXPECT_EQ(Second.UefiReady, 1u);  // the quick branch ran this time
  EXPECT_TRUE(Second.Service);
  EXPECT_EQ(StoredBytes(M.Variables(), gUefiBootOrderRecordName), RecordBytes(Applied));
}

TEST_F(QuickPathReorder, FailedWriteStillResets) {
  Bytes Stored = StoredBytes(M.Variables(), gUefiBootOrderRecordName);
  // Only the UEFI record refuses writes; other variables can still be stored.
  M.Variables().FailWritesTo(gUefiBootOrderRecordName, gPlatformVariableGuid);
  Outcome Out = Boot();
  // The reset does not depend on the result of the write. The stored record keeps its old bytes,
  // with the reorder still in it.
  EXPECT_EQ(Out.Report.end.kind, BootEndKind::Reset);
  EXPECT_EQ(Out.Report.variables.failed_writes, 1u);
  EXPECT_EQ(StoredBytes(M.Variables(), gUefiBootOrderRecordName), Stored);
}

TEST_F(QuickPathReorder, NoPendingReorderNoReset) {
  // Replaces the record from SetUp with the same items and no reorder. The marker is still
  // refused, so this shows that the refusal alone causes neither a write nor a reset.
  PutRecord(M.Variables(), gUefiBootOrderRecordName, MakeRecord({1, 2, 4}));
  Outcome Out = Boot();
  EXPECT_EQ(Out.Report.end.kind, BootEndKind::None);
  EXPECT_EQ(Out.Report.variables.writes, 0u);
  EXPECT_EQ(Out.UefiReady, 1u);
}

TEST_F(QuickPathReorder, UnusablePositionsNeverReset) {
  // Position bytes the operating system wrote: 0 and far beyond the arrays.
  BootOrderRecord Hostile = MakeRecord({1, 2, 4}, {0, 3, 250});
  PutRecord(M.Variables(), gUefiBootOrderRecordName, Hostile);
  Outcome Out = Boot();
  EXPECT_EQ(Out.Report.end.kind, BootEndKind::None);
  EXPECT_EQ(Out.Report.variables.writes, 0u);
  // The unusable record is left as found; the driver does not repair it in the store.
  EXPECT_EQ(StoredBytes(M.Variables(), gUefiBootOrderRecordName), RecordBytes(Hostile));
}

// ---- the start gate ----

TEST(StartUpGate, AbsentAtEntryTheSequenceRunsAtEachInstallation) {
  Machine M;
  PutConsistentStore(M.Variables());
  SetQuickPathBit(M, true);
  Companions K;
  // 99 can't be mistaken for the expected 0, so the check below also fails if the step never runs.
  size_t ReadyAfterEntry = 99;
  Outcome Out = BootStartUp(M, {},
                            {[&](Firmware &Fw) {
                               // This step runs after the entry has returned and before the gate
                               // exists, so a count of 0 shows that the driver really waits for
                               // the gate.
                               ReadyAfterEntry = Installs(Fw, gUefiBootOrderReadySignalGuid);
                               K.Gate.Install(Fw);
                             },
                             [&](Firmware &Fw) {
                               // Installing the gate anew triggers the sequence a second time. The
                               // driver keeps listening after the first run, which is why both
                               // signals are counted twice below.
                               K.Gate.Uninstall(Fw);
                               K.Gate.Install(Fw);
                             }});
  EXPECT_EQ(ReadyAfterEntry, 0u);
  EXPECT_EQ(Out.UefiReady, 2u);
  EXPECT_EQ(Out.LegacyReady, 2u);
  ASSERT_NE(Out.ServiceAt, std::string::npos);
  // These are positions of first installations, so the second round of the gate does not disturb
  // the order.
  EXPECT_LT(Out.ServiceAt, Out.GateAt);  // the service protocol was there before the gate
  EXPECT_LT(Out.GateAt, Out.UefiReadyAt);
}

TEST(StartUpGate, PresentAtEntryTheSequenceRunsBeforeTheServiceIsInstalled) {
  Machine M;
  PutConsistentStore(M.Variables());
  SetQuickPathBit(M, true);
  Companions K;
  // Same store and CMOS bit as in the test above; only the moment when the gate appears differs.
  // Here the sequence runs within the entry, which installs its service protocol afterwards.
  Outcome Out = BootStartUp(M, [&](Firmware &Fw) { K.Gate.Install(Fw); });
  EXPECT_EQ(Out.UefiReady, 1u);
  ASSERT_NE(Out.UefiReadyAt, std::string::npos);
  EXPECT_LT(Out.UefiReadyAt, Out.ServiceAt);
}

TEST(StartUpGate, FirstBootTakesTheNormalBranch) {
  // The variable store stays empty, so the check installs the marker, and the marker outweighs the
  // CMOS bit set below.
  Machine M;
  SetQuickPathBit(M, true);
  Companions K;
  Outcome Out = BootStartUp(M, [&](Firmware &Fw) { K.Gate.Install(Fw); });
  EXPECT_TRUE(Out.Marker);
  EXPECT_EQ(Out.UefiReady, 0u);
  EXPECT_EQ(Out.Report.end.kind, BootEndKind::None);
  EXPECT_TRUE(Out.Service);
}

// ---- the order questions and the boot device database ----

TEST(StartUpQuestions, RegistrationTable) {
  // The database is started only if it is present and both questions were accepted. The legacy
  // question, 12550, is registered first; when it is refused, the UEFI question 12551 is not tried
  // at all.
  struct Case {
    const char *Name;
    bool Registry;
    bool Database;
    std::map<UINT16, EFI_STATUS> Refuse;
    // Attempts in order with the status each one got, so a refused attempt is listed as well.
    std::vector<std::pair<UINT16, EFI_STATUS>> Registrations;
    bool Started;
  } Cases[] = {
      {"both registered, database started", true, true, {}, {{12550, EFI_SUCCESS}, {12551, EFI_SUCCESS}}, true},
      {"legacy question refused", true, true, {{12550, EFI_ACCESS_DENIED}}, {{12550, EFI_ACCESS_DENIED}}, false},
      {"UEFI question refused",
       true,
       true,
       {{12551, EFI_OUT_OF_RESOURCES}},
       {{12550, EFI_SUCCESS}, {12551, EFI_OUT_OF_RESOURCES}},
       false},
      {"no registry", false, true, {}, {}, false},
      {"no database", true, false, {}, {{12550, EFI_SUCCESS}, {12551, EFI_SUCCESS}}, false},
  };
  for (const Case &C : Cases) {
    Machine M;
    Companions K;
    K.Questions.refuse = C.Refuse;
    // Starts as true and can only fall to false, so cases without registrations pass. The handlers
    // are checked in the Inspect step because the driver images must still be loaded then.
    bool HandlersInImage = true;
    Outcome Out = BootStartUp(
        M,
        [&](Firmware &Fw) {
          if (C.Registry) K.Questions.Install(Fw);
          if (C.Database) K.Database.Install(Fw);
        },
        {},
        [&](Firmware &Fw) {
          for (const auto &R : K.Questions.Registrations())
            HandlersInImage = HandlersInImage && ImageHolds(Fw, reinterpret_cast<const void *>(R.handler));
        });
    std::vector<std::pair<UINT16, EFI_STATUS>> Seen;
    for (const auto &R : K.Questions.Registrations()) Seen.push_back({R.question_id, R.status});
    EXPECT_EQ(Seen, C.Registrations) << C.Name;
    EXPECT_TRUE(HandlersInImage) << C.Name;
    if (C.Started) {
      ASSERT_EQ(K.Database.StartCalls().size(), 1u) << C.Name;
      // The start call has to receive the database's own interface pointer as its argument.
      EXPECT_EQ(K.Database.StartCalls()[0], K.Database.Interface()) << C.Name;
    } else {
      EXPECT_TRUE(K.Database.StartCalls().empty()) << C.Name;
    }
    // No refusal or missing companion keeps the service protocol from being installed.
    EXPECT_TRUE(Out.Service) << C.Name;
  }
}

TEST(StartUpQuestions, EachQuestionHasItsOwnHandler) {
  Machine M;
  Companions K;
  BootStartUp(M, [&](Firmware &Fw) { K.Questions.Install(Fw); });
  // Both must exist before they are compared, since one null handler would also count as different
  // from the other.
  ASSERT_NE(K.Questions.HandlerFor(12550), nullptr);
  ASSERT_NE(K.Questions.HandlerFor(12551), nullptr);
  EXPECT_NE(K.Questions.HandlerFor(12550), K.Questions.HandlerFor(12551));
}

TEST(StartUpQuestions, DatabaseListsFillOnlyAtTheStartCall) {
  Machine M;
  Companions K;
  // Nodes added before the boot stay out of the visible lists until the driver starts the
  // database. The questions are installed too, because without both registrations there is no
  // start call.
  K.Database.AddUefi({.key = 0x10, .number = 1});
  K.Database.AddLegacy({.key = 0x20, .number = 3});
  EXPECT_TRUE(K.Database.UefiNodes().empty());
  BootStartUp(M, [&](Firmware &Fw) {
    K.Questions.Install(Fw);
    K.Database.Install(Fw);
  });
  // The sizes are asserted before indexing, so an empty list ends the test instead of being read
  // out of bounds.
  ASSERT_EQ(K.Database.UefiNodes().size(), 1u);
  EXPECT_EQ(K.Database.UefiNodes()[0]->Key, 0x10u);
  ASSERT_EQ(K.Database.LegacyNodes().size(), 1u);
  EXPECT_EQ(K.Database.LegacyNodes()[0]->Number, 3u);
}

// ---- the time-stamp frequency ----

TEST(StartUpTimeStamp, Table) {
  // Static, so its address stays valid for every boot that publishes it. Both the address and the
  // value are compared later to show that an existing table is neither replaced nor overwritten.
  static UINT64 Published = 1'234'567'000;
  struct Case {
    const char *Name;
    std::function<void(Machine &)> Hardware;
    bool TablePresent;
    bool InterruptsAtEntry;
    bool Measured;  // a frequency of the machine's counter is published
    size_t Disables;  // the platform's own switch-off counts too
  } Cases[] = {
      {"measured and published", [](Machine &) {}, false, true, true, 1},
      {"table already present", [](Machine &) {}, true, true, false, 0},
      {"timer stuck", [](Machine &M) { M.Hardware().SetPmTimerStuck(true); }, false, true, false, 1},
      {"timer at another port", [](Machine &M) { M.Hardware().SetPmTimerPort(0x608); }, false, true, false, 1},
      {"interrupts off at entry stay off", [](Machine &) {}, false, false, true, 1},
  };
  for (const Case &C : Cases) {
    Machine M;
    M.Hardware().SetTscFrequency(3'000'000'000ULL);
    C.Hardware(M);
    Outcome Out = BootStartUp(M, [&](Firmware &Fw) {
      if (C.TablePresent) Fw.BootServices()->InstallConfigurationTable(&gTscFrequencyTableGuid, &Published);
      // Set after the table and before the driver starts, so this is the interrupt state the entry
      // finds and has to leave behind.
      Fw.Hardware().SetInterruptsEnabled(C.InterruptsAtEntry);
    });
    EXPECT_EQ(Out.Report.end.kind, BootEndKind::None) << C.Name;
    // A failed measurement is no failure of the driver: the entry still succeeds and the service
    // is still installed.
    EXPECT_EQ(Out.Report.images[0].status, EFI_SUCCESS) << C.Name;
    EXPECT_TRUE(Out.Service) << C.Name;
    EXPECT_EQ(Out.InterruptsEnabled, C.InterruptsAtEntry) << C.Name;
    // With interrupts on at entry, a measurement switches them off once, even if the timer then
    // turns out to be unusable. With interrupts off at entry, the single count is the platform's
    // own, so the driver adds none. An existing table means no measurement and no count.
    EXPECT_EQ(Out.InterruptDisables, C.Disables) << C.Name;
    if (C.TablePresent) {
      EXPECT_EQ(Out.TscTable, &Published) << C.Name;
      EXPECT_EQ(Published, 1'234'567'000u) << C.Name;
    } else if (C.Measured) {
      ASSERT_NE(Out.TscTable, nullptr) << C.Name;
      EXPECT_TRUE(Out.TscTableInImage) << C.Name;  // the driver's own value
      // The tolerance is 2 percent of 3 GHz, or 60 MHz, so anything from 2.94 to 3.06 GHz passes.
      // The exact value depends on the measurement.
      EXPECT_NEAR(static_cast<double>(Out.TscValue), 3e9, 3e9 * 0.02) << C.Name;
      // The published frequency is a whole multiple of 10,000 Hz, which a raw counter difference
      // would hardly be.
      EXPECT_EQ(Out.TscValue % 10000, 0u) << C.Name;
    } else {
      EXPECT_EQ(Out.TscTable, nullptr) << C.Name;
    }
  }
}

// ---- the service protocol as installed ----

TEST(StartUpService, InstalledAndAnswering) {
  Machine M;
  std::vector<EFI_STATUS> Statuses;
  std::vector<BOOLEAN> Answers;
  size_t LiveAfter = 0;
  BootStartUp(M, {}, {}, [&](Firmware &Fw) {
    auto *Service = static_cast<BootOrderServiceProtocol *>(Fw.Protocols().Find(gBootOrderServiceProtocolGuid));
    ASSERT_NE(Service, nullptr);
    ASSERT_TRUE(ImageHolds(Fw, Service));
    // The baseline is taken just before the calls, so the difference counts only what they leave
    // allocated.
    size_t Live = Fw.Memory().Stats().live_allocations;
    Fw.Run([&] {
      // The size counts characters including the NUL, so "abc" needs 4. With 3 the terminator lies
      // outside the given size and the call is refused, while the next call with 4 succeeds.
      Statuses.push_back(Service->RegisterString(u"abc", 3));
      Statuses.push_back(Service->RegisterString(u"abc", 4));
      Statuses.push_back(Service->RegisterString(nullptr, 4));
      Answers.push_back(Service->IsStringRegistered(u"abc"));
      // The lookup distinguishes upper and lower case, so only the exact text is found.
      Answers.push_back(Service->IsStringRegistered(u"ABC"));
    });
    LiveAfter = Fw.Memory().Stats().live_allocations - Live;
  });
  EXPECT_EQ(Statuses, (std::vector<EFI_STATUS>{EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_INVALID_PARAMETER}));
  EXPECT_EQ(Answers, (std::vector<BOOLEAN>{TRUE, FALSE}));
  EXPECT_EQ(LiveAfter, 2u);  // the one-slot array and the copy
}

}  // namespace
}  // namespace boot_order_test

namespace boot_order_test {
namespace {

// Calls the driver's functions directly instead of booting the image, which lets the test read
// gStartUp and gServices.
class StartUpServices : public DriverFixture {};

TEST_F(StartUpServices, StuckTimerLeavesTheFrequencyAtZero) {
  // Must come before InitializeServices, which does the measuring.
  Fw.Hardware().SetPmTimerStuck(true);
  ASSERT_TRUE(Fw.Run([&] { InitializeServices(Fw.CoreImageHandle(), Fw.SystemTable()); }));
  // Zero stands for no usable frequency, and in that case no configuration table is published
  // either. Interrupts are on again although the measurement failed.
  EXPECT_EQ(gStartUp.TscFrequency, 0u);
  EXPECT_EQ(Fw.Config().Find(gTscFrequencyTableGuid), nullptr);
  EXPECT_TRUE(Fw.Hardware().InterruptsEnabled());
  // The other services were still cached.
  EXPECT_NE(gStartUp.DxeServices, nullptr);
  EXPECT_EQ(gServices.SystemTable, Fw.SystemTable());
}

}  // namespace
}  // namespace boot_order_test
