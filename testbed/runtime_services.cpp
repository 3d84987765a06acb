// The runtime services table: variables from the machine's store, ResetSystem ending the
// boot, the rest EFI_UNSUPPORTED.
#include "testbed/firmware.h"
#include "testbed/service_tables.h"

namespace testbed {

namespace {

// The table entries are plain function pointers with no context argument, so each one looks up the
// live machine when it is called.
Firmware &Fw() { return Firmware::Live(); }

// Logs the refusal under the service's name and returns the same status, leaving the caller's
// output arguments untouched.
EFI_STATUS Unsupported(const char *service) {
  Fw().Log().Record(CallKind::Unsupported, service, EFI_UNSUPPORTED, "not provided by the testbed");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return Unsupported("GetTime"); }
EFI_STATUS EFIAPI SetTime(EFI_TIME *) { return Unsupported("SetTime"); }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return Unsupported("GetWakeupTime"); }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return Unsupported("SetWakeupTime"); }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return Unsupported("SetVirtualAddressMap");
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, void **) { return Unsupported("ConvertPointer"); }
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *) { return Unsupported("GetNextHighMonotonicCount"); }
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return Unsupported("UpdateCapsule");
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return Unsupported("QueryCapsuleCapabilities");
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size,
                              void *data) {
  Firmware &fw = Fw();
  fw.CheckTpl("GetVariable", TPL_CALLBACK);
  EFI_STATUS status = fw.Variables().GetVariable(name, guid, attributes, size, data);
  // Only errors pass through Result with the variable's name. That includes EFI_BUFFER_TOO_SMALL,
  // which a caller probing for the size gets in the normal course; a successful read returns
  // directly.
  return EFI_ERROR(status) ? fw.Result("GetVariable", status, NarrowName(name)) : status;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid) {
  Firmware &fw = Fw();
  fw.CheckTpl("GetNextVariableName", TPL_CALLBACK);
  EFI_STATUS status = fw.Variables().GetNextVariableName(size, name, guid);
  // Reaching the end of the walk is the normal way out, not a failure.
  return status == EFI_NOT_FOUND ? status : fw.Result("GetNextVariableName", status);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
                              const void *data) {
  Firmware &fw = Fw();
  fw.CheckTpl("SetVariable", TPL_CALLBACK);
  // This point can be reached after the end of the boot, because LeaveToDriver returns when called
  // outside Run(). Refusing here, before the store is touched, keeps the variables as the ended
  // boot left them.
  if (fw.BootEnded()) {
    fw.Result("SetVariable", EFI_DEVICE_ERROR, NarrowName(name) + ": the machine is off");
    return EFI_DEVICE_ERROR;
  }
  // The store reports a power cut through this flag, apart from the status, so the flag is tested
  // first, whatever the status says.
  bool power_cut = false;
  EFI_STATUS status = fw.Variables().SetVariable(name, guid, attributes, size, data, &power_cut);
  if (power_cut) {
    fw.Result("SetVariable", status, NarrowName(name) + ": power cut");
    // The result and the end of the boot must be recorded before LeaveToDriver, since inside Run()
    // nothing after that call executes.
    fw.EndBoot(BootEndKind::PowerCut);
    fw.LeaveToDriver();  // does not return inside Run()
    return status;
  }
  return EFI_ERROR(status) ? fw.Result("SetVariable", status, NarrowName(name)) : status;
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining, UINT64 *max_variable) {
  Firmware &fw = Fw();
  EFI_STATUS status = fw.Variables().QueryVariableInfo(attributes, max_storage, remaining, max_variable);
  return fw.Result("QueryVariableInfo", status);
}

void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const void *data) {
  Firmware &fw = Fw();
  // EndBoot takes data before size, the reverse of this service's own parameter order.
  fw.EndBoot(BootEndKind::Reset, type, status, data, size);
  fw.LeaveToDriver();
  // Only reached outside Firmware::Run(): there is no driver code to leave.
  fw.Log().Record(CallKind::Misuse, "ResetSystem", EFI_SUCCESS,
                  "called outside Firmware::Run; the boot is marked ended and the call returns");
}

}  // namespace

void FillRuntimeServices(EFI_RUNTIME_SERVICES &t) {
  // Clears the whole table first, so header fields not assigned below are zero.
  t = EFI_RUNTIME_SERVICES{};
  t.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  // The major version sits in the upper 16 bits and the minor in the lower, counted in tenths and
  // hundredths: 2 and 70 give 0x00020046, which is UEFI 2.7.
  t.Hdr.Revision = (2u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  t.GetTime = GetTime;
  t.SetTime = SetTime;
  t.GetWakeupTime = GetWakeupTime;
  t.SetWakeupTime = SetWakeupTime;
  t.SetVirtualAddressMap = SetVirtualAddressMap;
  t.ConvertPointer = ConvertPointer;
  t.GetVariable = GetVariable;
  t.GetNextVariableName = GetNextVariableName;
  t.SetVariable = SetVariable;
  t.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  t.ResetSystem = ResetSystem;
  t.UpdateCapsule = UpdateCapsule;
  t.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  t.QueryVariableInfo = QueryVariableInfo;
  // Has to stay last: the CRC32 covers HeaderSize bytes, here the whole table, so a pointer set
  // after this would leave the checksum stale.
  SealTableHeader(t.Hdr);
}

}  // namespace testbed
