// The boot services table: EFIAPI trampolines into the live Firmware. Each provided
// service ends with LeaveToDriver(), so a boot that ended inside (a notify function that
// reset the machine) never resumes the driver that made the call.
#include <cstring>

#include "testbed/firmware.h"
#include "testbed/service_tables.h"

namespace testbed {

namespace {

// Looked up anew on every call, because the table entries are plain functions with no context
// argument; nothing here caches a Firmware from one boot to the next.
Firmware &Fw() { return Firmware::Live(); }

// The argument is evaluated before the body runs, so in Leave(Service(...)) the service has
// finished and its result is held in value before LeaveToDriver is called. The driver sees that
// result only if LeaveToDriver returns.
template <typename T>
T Leave(T value) {
  Fw().LeaveToDriver();
  return value;
}

// Records the call under CallKind::Unsupported with the given name, which is the text
// CallLog::Count compares, and returns without touching the caller's output arguments. It does no
// other work for the driver, so it does not go through Leave.
EFI_STATUS Unsupported(const char *service) {
  Fw().Log().Record(CallKind::Unsupported, service, EFI_UNSUPPORTED, "not provided by the testbed");
  return EFI_UNSUPPORTED;
}

// ---- task priority ----

EFI_TPL EFIAPI RaiseTpl(EFI_TPL new_tpl) { return Leave(Fw().Events().RaiseTpl(new_tpl)); }

// Has no value to hand to Leave, so it calls LeaveToDriver itself. The order matters: under UEFI,
// lowering the priority lets pending notify functions run, and one of them may end the boot before
// the driver is resumed.
void EFIAPI RestoreTpl(EFI_TPL old_tpl) {
  Fw().Events().RestoreTpl(old_tpl);
  Fw().LeaveToDriver();
}

// ---- memory ----

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS *memory) {
  // UEFI allows the memory services up to TPL_NOTIFY. The check comes before the allocation and
  // this function does not branch on it, so the priority rule never changes the status returned
  // here.
  Fw().CheckTpl("AllocatePages", TPL_NOTIFY);
  return Leave(Fw().Memory().AllocatePages(type, memory_type, pages, memory));
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  Fw().CheckTpl("FreePages", TPL_NOTIFY);
  return Leave(Fw().Memory().FreePages(memory, pages));
}

// The parameters are unnamed because none is read or written: a caller that passed a map size
// finds it unchanged.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return Unsupported("GetMemoryMap");
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  Fw().CheckTpl("AllocatePool", TPL_NOTIFY);
  return Leave(Fw().Memory().AllocatePool(type, size, buffer));
}

EFI_STATUS EFIAPI FreePool(void *buffer) {
  Fw().CheckTpl("FreePool", TPL_NOTIFY);
  return Leave(Fw().Memory().FreePool(buffer));
}

// ---- events ----

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context, EFI_EVENT *event) {
  // A plain event is a CreateEventEx event without a group: both entries share one
  // Events().CreateEvent, and the null in the fifth position stands for no group.
  return Leave(Fw().Events().CreateEvent(type, tpl, notify, context, nullptr, event));
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void *context,
                                const EFI_GUID *group, EFI_EVENT *event) {
  return Leave(Fw().Events().CreateEvent(type, tpl, notify, context, group, event));
}

// No timer is armed, so a driver that ignores the status and then waits for this event to fire
// gets no signal from here.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return Unsupported("SetTimer"); }

EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT *, UINTN *) { return Unsupported("WaitForEvent"); }

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) { return Leave(Fw().Events().SignalEvent(event)); }

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) { return Leave(Fw().Events().CloseEvent(event)); }

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) { return Leave(Fw().Events().CheckEvent(event)); }

// ---- protocol handler services ----

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                           void *interface) {
  return Leave(Fw().Protocols().InstallProtocolInterface(handle, protocol, type, interface));
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *old_interface,
                                             void *new_interface) {
  return Leave(Fw().Protocols().ReinstallProtocolInterface(handle, protocol, old_interface, new_interface));
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  return Leave(Fw().Protocols().UninstallProtocolInterface(handle, protocol, interface));
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  return Leave(Fw().Protocols().HandleProtocol(handle, protocol, interface));
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  return Leave(Fw().Protocols().RegisterProtocolNotify(protocol, event, registration));
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *size,
                               EFI_HANDLE *buffer) {
  return Leave(Fw().Protocols().LocateHandle(type, protocol, key, size, buffer));
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
  return Leave(Fw().Protocols().LocateDevicePath(protocol, path, device));
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *guid, void *table) {
  return Leave(Fw().Config().Install(guid, table));
}

// ---- images ----

EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN, EFI_HANDLE *) {
  return Unsupported("LoadImage");
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return Unsupported("StartImage"); }
// UEFI's Exit does not come back to an image that ends itself, but this one returns
// EFI_UNSUPPORTED, so the code after the driver's call does run.
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return Unsupported("Exit"); }
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) { return Unsupported("UnloadImage"); }
// The error tells a caller that boot services have not ended; the tables stay as they were filled.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) { return Unsupported("ExitBootServices"); }

// ---- miscellaneous ----

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *count) {
  // Tested first, so a rejected call does not draw a number from the counter.
  if (!count) return Fw().Result("GetNextMonotonicCount", EFI_INVALID_PARAMETER, "Count is null");
  *count = Fw().NextMonotonicCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  // Converts microseconds to nanoseconds: Stall(50) passes 50000 to Wait. The cast makes the
  // multiplication a 64-bit one whatever the width of UINTN.
  Fw().Hardware().Wait(static_cast<uint64_t>(microseconds) * 1000);
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return Unsupported("SetWatchdogTimer"); }

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers, EFI_DEVICE_PATH_PROTOCOL *remaining,
                                    BOOLEAN recursive) {
  return Leave(Fw().Protocols().ConnectController(controller, drivers, remaining, recursive));
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  return Leave(Fw().Protocols().DisconnectController(controller, driver, child));
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attributes) {
  return Leave(Fw().Protocols().OpenProtocol(handle, protocol, interface, agent, controller, attributes));
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
  return Leave(Fw().Protocols().CloseProtocol(handle, protocol, agent, controller));
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  return Leave(Fw().Protocols().OpenProtocolInformation(handle, protocol, entries, count));
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  return Leave(Fw().Protocols().ProtocolsPerHandle(handle, protocols, count));
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *count,
                                     EFI_HANDLE **buffer) {
  return Leave(Fw().Protocols().LocateHandleBuffer(type, protocol, key, count, buffer));
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  return Leave(Fw().Protocols().LocateProtocol(protocol, registration, interface));
}

// The variadic lists are (GUID pointer, interface) pairs closed by a null GUID pointer;
// read with the Microsoft x64 conventions the caller used.
constexpr size_t kMaxPairs = 1024;

// Takes the list by reference, so each read advances the caller's own args. Returns true at the
// closing null, with the pairs in call order, and false when the limit is reached first. The
// arguments A, a, B, b, null take five reads and give two pairs.
bool ReadPairs(__builtin_ms_va_list &args, GuidInterfacePairs &pairs) {
  for (;;) {
    auto *guid = __builtin_va_arg(args, const EFI_GUID *);
    // Tested before the interface is read, since the closing null has no partner; reading one more
    // argument would go past the end of the list.
    if (!guid) return true;
    void *interface = __builtin_va_arg(args, void *);
    // Keeps a list without its closing null from being read without end. Exactly 1024 pairs
    // followed by the null are accepted, because the null is seen before this test; a 1025th GUID
    // makes it fail.
    if (pairs.size() == kMaxPairs) return false;
    pairs.emplace_back(guid, interface);
  }
}

// Collects the whole list before the protocol database is asked for anything, so an unterminated
// list installs nothing. Being apart from the variadic entry, it can return early without skipping
// that entry's va_end.
EFI_STATUS InstallMultiple(EFI_HANDLE *handle, __builtin_ms_va_list &args) {
  GuidInterfacePairs pairs;
  if (!ReadPairs(args, pairs))
    return Fw().Result("InstallMultipleProtocolInterfaces", EFI_INVALID_PARAMETER, "no closing null");
  return Fw().Protocols().InstallMultipleProtocolInterfaces(handle, pairs);
}

// Mirrors InstallMultiple, but takes the handle by value, since uninstalling has no new handle to
// give back. Here too an unterminated list changes nothing.
EFI_STATUS UninstallMultiple(EFI_HANDLE handle, __builtin_ms_va_list &args) {
  GuidInterfacePairs pairs;
  if (!ReadPairs(args, pairs))
    return Fw().Result("UninstallMultipleProtocolInterfaces", EFI_INVALID_PARAMETER, "no closing null");
  return Fw().Protocols().UninstallMultipleProtocolInterfaces(handle, pairs);
}

// The ms_ forms of the va builtins are required because EFIAPI variadic arguments are laid out by
// the Microsoft x64 convention, while the testbed's own functions may use another.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  EFI_STATUS status = InstallMultiple(handle, args);
  // The list is closed before Leave, because LeaveToDriver may not return when the boot ended
  // inside the service.
  __builtin_ms_va_end(args);
  return Leave(status);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  EFI_STATUS status = UninstallMultiple(handle, args);
  __builtin_ms_va_end(args);
  return Leave(status);
}

// An empty range is refused along with null pointers, as UEFI specifies, and *crc is then left as
// it was.
EFI_STATUS EFIAPI CalculateCrc32(const void *data, UINTN size, UINT32 *crc) {
  if (!data || !crc || size == 0) return Fw().Result("CalculateCrc32", EFI_INVALID_PARAMETER, "null or empty");
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}

// memmove, not memcpy: UEFI lets the two ranges overlap. The length test keeps null pointers with
// length 0 away from the C library, which does not define that case.
void EFIAPI CopyMem(void *destination, const void *source, UINTN length) {
  if (length) std::memmove(destination, source, length);
}

// UEFI passes the size before the value and memset the value before the size, so the arguments
// swap places here.
void EFIAPI SetMem(void *buffer, UINTN size, UINT8 value) {
  if (size) std::memset(buffer, value, size);
}

}  // namespace

namespace {

// The global coherency domain services keep untyped slots; callers pass arguments the stub
// ignores (the caller cleans up under the Microsoft x64 convention).
EFI_STATUS EFIAPI DxeGcdService() { return Unsupported("DXE memory and I/O space services"); }
// The name passed is what the call log shows, which is how a refused Schedule is told from a
// refused Trust.
EFI_STATUS EFIAPI DxeSchedule(EFI_HANDLE, const EFI_GUID *) { return Unsupported("Schedule"); }
EFI_STATUS EFIAPI DxeTrust(EFI_HANDLE, const EFI_GUID *) { return Unsupported("Trust"); }
EFI_STATUS EFIAPI DxeProcessFirmwareVolume(const void *, UINTN, EFI_HANDLE *) {
  return Unsupported("ProcessFirmwareVolume");
}

}  // namespace

// Clears the table first, so a slot not assigned below is null, then fills the header and the
// slots, and seals last.
void FillDxeServices(EFI_DXE_SERVICES &t) {
  t = EFI_DXE_SERVICES{};
  t.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  // UEFI table revisions keep the major number in the upper 16 bits and the minor in the lower:
  // this is 0x00010046, read as 1.70.
  t.Hdr.Revision = (1u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  // One stub fills fourteen slots, so the log shows the same text for each of them and does not
  // tell which slot was called.
  void *gcd = reinterpret_cast<void *>(&DxeGcdService);
  for (void **slot : {&t.AddMemorySpace, &t.AllocateMemorySpace, &t.FreeMemorySpace, &t.RemoveMemorySpace,
                      &t.GetMemorySpaceDescriptor, &t.SetMemorySpaceAttributes, &t.GetMemorySpaceMap, &t.AddIoSpace,
                      &t.AllocateIoSpace, &t.FreeIoSpace, &t.RemoveIoSpace, &t.GetIoSpaceDescriptor, &t.GetIoSpaceMap,
                      &t.SetMemorySpaceCapabilities})
    *slot = gcd;
  // Unlike the stubs, DxeDispatch is defined below, outside the unnamed namespace, so code in
  // other files can link to it too.
  t.Dispatch = DxeDispatch;
  t.Schedule = DxeSchedule;
  t.Trust = DxeTrust;
  t.ProcessFirmwareVolume = DxeProcessFirmwareVolume;
  SealTableHeader(t.Hdr);
}

// Runs the live Firmware's dispatch hook when one is set; without one it answers EFI_NOT_FOUND.
// Either way the status passes through Result before Leave, as the hook may run driver code that
// ends the boot.
EFI_STATUS EFIAPI DxeDispatch() {
  Firmware &fw = Fw();
  EFI_STATUS status = fw.dispatch ? fw.dispatch() : EFI_NOT_FOUND;
  return Leave(fw.Result("Dispatch", status, fw.dispatch ? "" : "nothing to dispatch"));
}

// Services the testbed does not provide get a stub rather than a null pointer, so a driver that
// calls one receives EFI_UNSUPPORTED and leaves a log record instead of jumping through null. A
// service added later needs its assignment here, before the seal.
void FillBootServices(EFI_BOOT_SERVICES &t) {
  t = EFI_BOOT_SERVICES{};
  t.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // The same encoding as in the DXE table: 0x00020046, read as 2.70.
  t.Hdr.Revision = (2u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  t.RaiseTPL = RaiseTpl;
  t.RestoreTPL = RestoreTpl;
  t.AllocatePages = AllocatePages;
  t.FreePages = FreePages;
  t.GetMemoryMap = GetMemoryMap;
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SetTimer = SetTimer;
  t.WaitForEvent = WaitForEvent;
  t.SignalEvent = SignalEvent;
  t.CloseEvent = CloseEvent;
  t.CheckEvent = CheckEvent;
  t.InstallProtocolInterface = InstallProtocolInterface;
  t.ReinstallProtocolInterface = ReinstallProtocolInterface;
  t.UninstallProtocolInterface = UninstallProtocolInterface;
  t.HandleProtocol = HandleProtocol;
  t.Reserved = nullptr;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.LocateHandle = LocateHandle;
  t.LocateDevicePath = LocateDevicePath;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.LoadImage = LoadImage;
  t.StartImage = StartImage;
  t.Exit = Exit;
  t.UnloadImage = UnloadImage;
  t.ExitBootServices = ExitBootServices;
  t.GetNextMonotonicCount = GetNextMonotonicCount;
  t.Stall = Stall;
  t.SetWatchdogTimer = SetWatchdogTimer;
  t.ConnectController = ConnectController;
  t.DisconnectController = DisconnectController;
  t.OpenProtocol = OpenProtocol;
  t.CloseProtocol = CloseProtocol;
  t.OpenProtocolInformation = OpenProtocolInformation;
  t.ProtocolsPerHandle = ProtocolsPerHandle;
  t.LocateHandleBuffer = LocateHandleBuffer;
  t.LocateProtocol = LocateProtocol;
  t.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t.CalculateCrc32 = CalculateCrc32;
  t.CopyMem = CopyMem;
  t.SetMem = SetMem;
  t.CreateEventEx = CreateEventEx;
  // Must stay the last step, with HeaderSize already set: the CRC32 in a UEFI table header covers
  // HeaderSize bytes, function pointers included, so a later assignment would no longer match it.
  SealTableHeader(t.Hdr);
}

}  // namespace testbed
