/*
 * Keeps the handles of a boot with their interfaces, open records, notification registrations and
 * a history of changes, and provides the UEFI protocol services on top. The services check the
 * priority level and arguments, do their work through shared helpers and report failures through
 * the firmware's Result. An install or reinstall queues the handle for matching registrations and
 * marks their events, which are dispatched once the records are complete. The connect and
 * disconnect hooks may change these records, so handle and interface pointers are looked up again
 * after a disconnect.
 */
#include "testbed/protocol_database.h"

#include <algorithm>
#include <cstring>

#include "testbed/device_path_walk.h"
#include "testbed/firmware.h"

namespace testbed {

namespace {

// EFI_GUID is 16 bytes without padding, so comparing bytes equals comparing fields.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

}  // namespace

// ---- records ----

ProtocolDatabase::Handle *ProtocolDatabase::FindHandle(EFI_HANDLE handle) {
  // The handle is only compared as a key and never followed, so a stale or invented pointer from a
  // driver gives null instead of a crash.
  auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second;
}

const ProtocolDatabase::Handle *ProtocolDatabase::FindHandle(EFI_HANDLE handle) const {
  auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second;
}

// The result points into the handle's own list. Callers must look it up again after anything that
// can install or remove interfaces.
ProtocolDatabase::InterfaceRecord *ProtocolDatabase::FindInterface(Handle &h, const EFI_GUID &protocol) {
  for (auto &i : h.interfaces)
    if (SameGuid(i.protocol, protocol)) return &i;
  return nullptr;
}

// The key a driver holds is the address of the record itself. It is compared, not followed, and a
// retired registration no longer matches. registrations_ must therefore keep its elements in place
// as it grows.
ProtocolDatabase::Registration *ProtocolDatabase::FindRegistration(void *key) {
  for (auto &r : registrations_)
    if (&r == key && r.alive) return &r;
  return nullptr;
}

// Gives one lasting address per distinct GUID. ProtocolsPerHandle hands these addresses to
// drivers, so guids_ must not move its elements, and an entry stays after the last interface using
// it is gone.
const EFI_GUID *ProtocolDatabase::StableGuid(const EFI_GUID &guid) {
  for (const auto &g : guids_)
    if (SameGuid(g, guid)) return &g;
  return &guids_.emplace_back(guid);
}

// The handle value is the address of its record. live_ answers whether a handle is valid, order_
// keeps the order of creation.
EFI_HANDLE ProtocolDatabase::NewHandle() {
  Handle &h = handles_.emplace_back();
  live_[&h] = &h;
  order_.push_back(&h);
  return &h;
}

// The record leaves live_ and order_ but stays in handles_, so a later handle does not get the
// same address while a driver may still hold the old one. A handle that still has interfaces, or
// is already gone, is left alone.
void ProtocolDatabase::DestroyIfEmpty(EFI_HANDLE handle) {
  Handle *h = FindHandle(handle);
  if (!h || !h->interfaces.empty()) return;
  h->alive = false;
  live_.erase(handle);
  std::erase(order_, handle);
}

void ProtocolDatabase::Log(ProtocolChange::Kind kind, const EFI_GUID &protocol, EFI_HANDLE handle,
                           void *interface) {
  // The entry names the caller the call log holds at this moment; InstallCount later counts these
  // entries.
  history_.push_back(ProtocolChange{kind, protocol, handle, interface, fw_.Log().Caller()});
}

// Only queues the handle and marks the event; the callers decide when events are dispatched. The
// handle is queued first, so that a watcher finds it through its registration key.
void ProtocolDatabase::Notify(EFI_HANDLE handle, const EFI_GUID &protocol) {
  for (auto &r : registrations_) {
    if (!r.alive || !SameGuid(r.protocol, protocol)) continue;
    r.pending.push_back(handle);
    fw_.Events().MarkSignalled(r.event);
  }
}

// A null *handle gets a new handle. An existing one is checked for validity and for a second
// interface of the same GUID before anything changes, so a failure leaves the database as it was.
// The notify flag is off only when a failed multiple uninstall puts interfaces back.
EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *handle, const EFI_GUID &protocol, void *interface, bool notify) {
  if (*handle) {
    Handle *h = FindHandle(*handle);
    if (!h) return EFI_INVALID_PARAMETER;
    if (FindInterface(*h, protocol)) return EFI_INVALID_PARAMETER;
  } else {
    *handle = NewHandle();
  }
  Handle *h = FindHandle(*handle);
  // The rising sequence number is what HandlesWith sorts by; the new interface starts with no open
  // records.
  h->interfaces.push_back(InterfaceRecord{protocol, StableGuid(protocol), interface, ++install_seq_, {}});
  Log(ProtocolChange::Installed, protocol, *handle, interface);
  if (notify) Notify(*handle, protocol);
  return EFI_SUCCESS;
}

// Asks the drivers that hold the interface BY_DRIVER to let go; true when none holds it.
bool ProtocolDatabase::DisconnectDrivers(EFI_HANDLE handle, InterfaceRecord &iface) {
  // The agents are collected first, because the hook may close protocols and so change the open
  // list during the walk.
  std::vector<EFI_HANDLE> agents;
  for (const auto &r : iface.opens)
    if (r.attributes & kByDriver) agents.push_back(r.agent);
  // Copied, because the hook may remove the record that iface refers to.
  const EFI_GUID protocol = iface.protocol;
  for (EFI_HANDLE agent : agents)
    if (disconnect_controller) disconnect_controller(handle, agent, nullptr);
  Handle *h = FindHandle(handle);
  InterfaceRecord *i = h ? FindInterface(*h, protocol) : nullptr;
  // An interface that vanished meanwhile counts as let go, so after a true result callers still
  // have to look for it.
  if (!i) return true;
  // Exclusive opens block as well, although only BY_DRIVER holders were asked to leave. An agent
  // holding the interface with plain EXCLUSIVE therefore makes an uninstall end in
  // EFI_ACCESS_DENIED.
  return std::none_of(i->opens.begin(), i->opens.end(),
                      [](const OpenRecord &r) { return (r.attributes & (kByDriver | kExclusive)) != 0; });
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface) {
  Handle *h = FindHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  InterfaceRecord *i = FindInterface(*h, protocol);
  // The GUID alone is not enough: the caller must name the very interface that is installed.
  if (!i || i->interface != interface) return EFI_NOT_FOUND;
  if (!DisconnectDrivers(handle, *i)) return EFI_ACCESS_DENIED;
  // The disconnect may have removed the handle or the interface, so both are searched and compared
  // afresh.
  h = FindHandle(handle);
  if (!h) return EFI_NOT_FOUND;
  auto it = std::find_if(h->interfaces.begin(), h->interfaces.end(),
                         [&](const InterfaceRecord &x) { return SameGuid(x.protocol, protocol); });
  if (it == h->interfaces.end() || it->interface != interface) return EFI_NOT_FOUND;
  // The remaining open records, such as those of HandleProtocol, go with the interface. The handle
  // stays even when it is now empty; the services destroy it when their whole job is done.
  h->interfaces.erase(it);
  Log(ProtocolChange::Uninstalled, protocol, handle, interface);
  return EFI_SUCCESS;
}

// ---- install, uninstall, reinstall ----

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                                      EFI_INTERFACE_TYPE type, void *interface) {
  const char *service = "InstallProtocolInterface";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!handle || !protocol) return fw_.Result(service, EFI_INVALID_PARAMETER, "Handle or Protocol is null");
  if (type != EFI_NATIVE_INTERFACE) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a native interface");
  EFI_STATUS status = Install(handle, *protocol, interface, true);
  // Install fails only for a handle that was passed in, and leaves it unchanged, so whether it is
  // live tells the two causes apart.
  if (EFI_ERROR(status))
    return fw_.Result(service, status,
                      GuidText(*protocol) + (FindHandle(*handle) ? " already on the handle" : " on an invalid handle"));
  // Comes last, since a watcher may search for, open or remove what was just installed; the
  // caller's handle is already written by then.
  fw_.Events().DispatchPending();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                        void *interface) {
  const char *service = "UninstallProtocolInterface";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!handle || !protocol) return fw_.Result(service, EFI_INVALID_PARAMETER, "Handle or Protocol is null");
  EFI_STATUS status = Uninstall(handle, *protocol, interface);
  if (EFI_ERROR(status)) return fw_.Result(service, status, GuidText(*protocol));
  // Once its last interface is gone the handle is no longer valid, and lookups of it fail.
  DestroyIfEmpty(handle);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                        void *old_interface, void *new_interface) {
  const char *service = "ReinstallProtocolInterface";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol) return fw_.Result(service, EFI_INVALID_PARAMETER, "Protocol is null");
  Handle *h = FindHandle(handle);
  if (!h) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  InterfaceRecord *i = FindInterface(*h, *protocol);
  if (!i || i->interface != old_interface) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol));
  if (!DisconnectDrivers(handle, *i)) return fw_.Result(service, EFI_ACCESS_DENIED, GuidText(*protocol));
  // The disconnect may have run drivers that removed the interface or the whole handle.
  h = FindHandle(handle);
  i = h ? FindInterface(*h, *protocol) : nullptr;
  if (!i) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol));
  // As for an uninstall, the remaining (non-driver) open records go with the old interface.
  i->opens.clear();
  // Replaced in place, so the interface keeps its sequence number and with it its position in
  // HandlesWith, unlike an uninstall followed by an install.
  i->interface = new_interface;
  Log(ProtocolChange::Reinstalled, *protocol, handle, new_interface);
  Notify(handle, *protocol);
  // Gives drivers the chance to bind to the new interface. The hook's status does not affect the
  // result, and the record pointers are not used after it.
  if (connect_controller) connect_controller(handle, nullptr, nullptr, TRUE);
  fw_.Events().DispatchPending();
  return EFI_SUCCESS;
}

// Installs the whole set or nothing. The GUID pointers in the pairs must not be null, as they are
// followed without a test.
EFI_STATUS ProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, const GuidInterfacePairs &pairs) {
  const char *service = "InstallMultipleProtocolInterfaces";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!handle) return fw_.Result(service, EFI_INVALID_PARAMETER, "Handle is null");
  if (*handle && !FindHandle(*handle)) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  // A device path that some handle already carries would make a second device of it.
  for (const auto &[guid, interface] : pairs) {
    if (!SameGuid(*guid, gEfiDevicePathProtocolGuid) || !interface) continue;
    auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface);
    size_t size = TotalSize(path);
    for (EFI_HANDLE other : HandlesWith(gEfiDevicePathProtocolGuid)) {
      auto *existing = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface(other, gEfiDevicePathProtocolGuid));
      // Only a path of the same size and bytes is a duplicate; a path that merely begins like
      // another is not. A size of 0 matches nothing.
      if (existing && size && TotalSize(existing) == size && std::memcmp(existing, path, size) == 0)
        return fw_.Result(service, EFI_ALREADY_STARTED, "device path already installed");
    }
  }
  // Watchers are told only once the whole set is in place.
  EFI_TPL old_tpl = fw_.Events().RaiseTpl(std::max<EFI_TPL>(fw_.Events().CurrentTpl(), TPL_NOTIFY));
  // Works on a copy, so that the caller's handle stays untouched if any pair fails.
  EFI_HANDLE target = *handle;
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  // done counts the pairs already installed and, after a failure, is the index of the failing one.
  // An empty list succeeds and leaves the handle as it was.
  for (; done < pairs.size(); ++done) {
    status = Install(&target, *pairs[done].first, pairs[done].second, true);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Undoes the installed pairs from last to first. If the second of three pairs fails, done is
    // 1: only pair 0 is removed, and the message names pair 1. Testing before the decrement ends
    // the unsigned loop at 0.
    for (size_t k = done; k-- > 0;) Uninstall(target, *pairs[k].first, pairs[k].second);
    // A handle created by this call is empty again and goes; one that had interfaces before stays.
    if (target) DestroyIfEmpty(target);
    fw_.Events().RestoreTpl(old_tpl);
    return fw_.Result(service, status, GuidText(*pairs[done].first) + " already on the handle");
  }
  *handle = target;
  // Lowering the level can let the watchers run, so the caller's handle is set before it.
  fw_.Events().RestoreTpl(old_tpl);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, const GuidInterfacePairs &pairs) {
  const char *service = "UninstallMultipleProtocolInterfaces";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!FindHandle(handle)) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; done < pairs.size(); ++done) {
    // Each removal may disconnect drivers, and a driver that keeps its open makes this step fail.
    status = Uninstall(handle, *pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Put back what was removed: all or nothing.
    for (size_t k = done; k-- > 0;) {
      // Install takes the address of a handle, so it gets a copy. The handle is still valid even
      // if it was emptied, because Uninstall never destroys it.
      EFI_HANDLE h = handle;
      // No watcher is signalled. A restored interface does get a new sequence number, an empty
      // open list and a new Installed entry in the history.
      Install(&h, *pairs[k].first, pairs[k].second, false);
    }
    // The caller gets EFI_INVALID_PARAMETER whatever the cause; the status of the failing pair
    // appears only in the message.
    return fw_.Result(service, EFI_INVALID_PARAMETER, GuidText(*pairs[done].first) + ": " + StatusName(status));
  }
  DestroyIfEmpty(handle);
  return EFI_SUCCESS;
}

// ---- open records ----

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  fw_.CheckTpl("HandleProtocol", TPL_NOTIFY);
  if (!protocol || !interface) return fw_.Result("HandleProtocol", EFI_INVALID_PARAMETER, "null argument");
  Handle *h = FindHandle(handle);
  if (!h) return fw_.Result("HandleProtocol", EFI_INVALID_PARAMETER, "not a handle");
  InterfaceRecord *i = FindInterface(*h, *protocol);
  if (!i) {
    *interface = nullptr;
    return fw_.Result("HandleProtocol", EFI_UNSUPPORTED, GuidText(*protocol) + " not on the handle");
  }
  // HandleProtocol is OpenProtocol by the firmware core's image, BY_HANDLE_PROTOCOL.
  *interface = i->interface;
  EFI_HANDLE agent = fw_.CoreImageHandle();
  // Repeated calls raise the count of one record instead of adding more. CloseProtocol with the
  // core image as agent and a null controller removes it.
  for (auto &r : i->opens)
    if (r.agent == agent && r.controller == nullptr && r.attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL) {
      ++r.open_count;
      return EFI_SUCCESS;
    }
  i->opens.push_back(OpenRecord{agent, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, 1});
  return EFI_SUCCESS;
}

// Works in three stages: the handles each kind of open needs, conflicts with the existing open
// records, and then the new record or a higher count on a matching one.
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  const char *service = "OpenProtocol";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol) return fw_.Result(service, EFI_INVALID_PARAMETER, "Protocol is null");
  // A test open only asks whether the protocol is there: it needs no place for the interface and
  // leaves no open record.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && !interface)
    return fw_.Result(service, EFI_INVALID_PARAMETER, "Interface is null");
  Handle *h = FindHandle(handle);
  if (!h) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  // Matches whole values, not single bits. BY_DRIVER with EXCLUSIVE (0x30) is the one combination
  // accepted; GET_PROTOCOL with EXCLUSIVE (0x22) goes to the default case.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // The controller here is the child, so it cannot be the handle that is being opened.
      if (!IsHandle(agent) || !IsHandle(controller) || handle == controller)
        return fw_.Result(service, EFI_INVALID_PARAMETER, "BY_CHILD_CONTROLLER needs agent and another controller");
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent) || !IsHandle(controller))
        return fw_.Result(service, EFI_INVALID_PARAMETER, "BY_DRIVER needs agent and controller handles");
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent)) return fw_.Result(service, EFI_INVALID_PARAMETER, "EXCLUSIVE needs an agent handle");
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return fw_.Result(service, EFI_INVALID_PARAMETER, "attributes " + std::to_string(attributes));
  }
  InterfaceRecord *i = FindInterface(*h, *protocol);
  if (!i) {
    if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = nullptr;
    return fw_.Result(service, EFI_UNSUPPORTED, GuidText(*protocol) + " not on the handle");
  }
  // Stored before the conflict checks, so the caller also receives the interface along with
  // EFI_ALREADY_STARTED.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = i->interface;

  bool exclusive = false, by_driver_same = false, by_driver_other = false, exact = false;
  // One record can set several flags: an open with BY_DRIVER and EXCLUSIVE counts as exclusive and
  // as held by a driver. The driver flags compare the agent alone, while an exact match also needs
  // the same controller and attributes.
  for (const auto &r : i->opens) {
    if (r.attributes & kExclusive) exclusive = true;
    if (r.attributes & kByDriver) (r.agent == agent ? by_driver_same : by_driver_other) = true;
    if (r.agent == agent && r.controller == controller && r.attributes == attributes) exact = true;
  }
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A BY_DRIVER holder is no obstacle, since a bus driver opens the parent it already manages
      // once for each child.
      if (exclusive) return fw_.Result(service, EFI_ACCESS_DENIED, "opened exclusively");
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      // The same agent is tested first. If a driver holds the interface with BY_DRIVER and
      // EXCLUSIVE, its own second BY_DRIVER open gives EFI_ALREADY_STARTED, while another driver's
      // gives EFI_ACCESS_DENIED.
      if (exact || by_driver_same) return fw_.Result(service, EFI_ALREADY_STARTED, "already opened by this driver");
      if (exclusive || by_driver_other) return fw_.Result(service, EFI_ACCESS_DENIED, "opened by another driver");
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (exact) return fw_.Result(service, EFI_ALREADY_STARTED, "already opened exclusively by this agent");
      // This includes an exclusive open by the same agent for another controller or with other
      // attributes.
      if (exclusive) return fw_.Result(service, EFI_ACCESS_DENIED, "opened exclusively");
      // An exclusive open pushes out drivers that hold the interface without exclusivity; other
      // kinds of open stay.
      if (by_driver_other || by_driver_same) {
        if (!DisconnectDrivers(handle, *i)) return fw_.Result(service, EFI_ACCESS_DENIED, "drivers would not let go");
        // The disconnect may have removed the interface, and DisconnectDrivers reports success in
        // that case too.
        h = FindHandle(handle);
        i = h ? FindInterface(*h, *protocol) : nullptr;
        if (!i) return fw_.Result(service, EFI_UNSUPPORTED, "removed while disconnecting");
      }
      break;
    // Opens by handle, get and test conflict with nothing, not even with an exclusive holder.
    default:
      break;
  }
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  // A repeated child, handle or get open raises the count of its record; repeated driver and
  // exclusive opens were answered above.
  for (auto &r : i->opens)
    if (r.agent == agent && r.controller == controller && r.attributes == attributes) {
      ++r.open_count;
      return EFI_SUCCESS;
    }
  i->opens.push_back(OpenRecord{agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  const char *service = "CloseProtocol";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol) return fw_.Result(service, EFI_INVALID_PARAMETER, "Protocol is null");
  Handle *h = FindHandle(handle);
  // A null controller is allowed and matches records that were opened without one.
  if (!h || !IsHandle(agent) || (controller && !IsHandle(controller)))
    return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  InterfaceRecord *i = FindInterface(*h, *protocol);
  if (!i) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol) + " not on the handle");
  size_t before = i->opens.size();
  // Removes every record of this agent and controller, whatever its attributes or count: three
  // GET_PROTOCOL opens and a BY_DRIVER open all go in a single call.
  std::erase_if(i->opens, [&](const OpenRecord &r) { return r.agent == agent && r.controller == controller; });
  if (i->opens.size() == before) return fw_.Result(service, EFI_NOT_FOUND, "not opened by this agent");
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  const char *service = "OpenProtocolInformation";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol || !entries || !count) return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  Handle *h = FindHandle(handle);
  InterfaceRecord *i = h ? FindInterface(*h, *protocol) : nullptr;
  if (!i) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol) + " not on the handle");
  size_t n = i->opens.size();
  void *buffer = nullptr;
  // Room for at least one entry, so a count of 0 still comes with a buffer the caller can free.
  size_t bytes = std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  // Taken from the pool the drivers use, so the caller releases it with FreePool, and an injected
  // allocation failure reaches this service as well.
  if (EFI_ERROR(fw_.Memory().AllocatePool(EfiBootServicesData, bytes, &buffer)))
    return fw_.Result(service, EFI_OUT_OF_RESOURCES);
  auto *out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(buffer);
  for (size_t k = 0; k < n; ++k)
    out[k] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{i->opens[k].agent, i->opens[k].controller, i->opens[k].attributes,
                                                 i->opens[k].open_count};
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  const char *service = "ProtocolsPerHandle";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocols || !count) return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  Handle *h = FindHandle(handle);
  if (!h) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  size_t n = h->interfaces.size();
  void *buffer = nullptr;
  if (EFI_ERROR(fw_.Memory().AllocatePool(EfiBootServicesData, std::max<size_t>(n, 1) * sizeof(EFI_GUID *), &buffer)))
    return fw_.Result(service, EFI_OUT_OF_RESOURCES);
  auto *out = static_cast<EFI_GUID **>(buffer);
  // The entries point at the stored GUIDs, not at copies: the caller frees the array but not what
  // it points to.
  for (size_t k = 0; k < n; ++k) out[k] = const_cast<EFI_GUID *>(h->interfaces[k].guid_storage);
  *protocols = out;
  *count = n;
  return EFI_SUCCESS;
}

// ---- notifications and searches ----

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  const char *service = "RegisterProtocolNotify";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol || !event || !registration) return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  if (!fw_.Events().IsEvent(event)) return fw_.Result(service, EFI_INVALID_PARAMETER, "not an event");
  // Starts with nothing pending, so handles that already carry the protocol are not reported
  // through this key; only later installs and reinstalls are.
  Registration &r = registrations_.emplace_back();
  r.protocol = *protocol;
  r.event = event;
  *registration = &r;
  return EFI_SUCCESS;
}

// The records are marked dead rather than erased. Notify then skips them, and an old key finds
// nothing instead of hitting a newer registration at the same address.
void ProtocolDatabase::ForgetEvent(EFI_EVENT event) {
  for (auto &r : registrations_)
    if (r.event == event) {
      r.alive = false;
      r.pending.clear();
    }
}

// With consume false a pending handle is only looked at, so a caller can still fail and leave it
// for the next try. The flag matters only for ByRegisterNotify.
std::vector<EFI_HANDLE> ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol,
                                                 void *search_key, EFI_STATUS *status, bool consume) {
  *status = EFI_SUCCESS;
  std::vector<EFI_HANDLE> found;
  switch (type) {
    case AllHandles:
      found = order_;
      break;
    case ByProtocol:
      if (!protocol) {
        *status = EFI_INVALID_PARAMETER;
        return {};
      }
      found = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      Registration *r = search_key ? FindRegistration(search_key) : nullptr;
      if (!r) {
        *status = EFI_INVALID_PARAMETER;
        return {};
      }
      // The next handle that got the protocol since the last search; one at a time.
      while (!r->pending.empty() && !Has(r->pending.front(), r->protocol)) r->pending.pop_front();
      // Handles that have lost the protocol since were dropped just above, even when nothing is
      // consumed.
      if (!r->pending.empty()) {
        found.push_back(r->pending.front());
        if (consume) r->pending.pop_front();
      }
      break;
    }
    default:
      *status = EFI_INVALID_PARAMETER;
      return {};
  }
  // An empty result is an error, so callers that see success have at least one handle.
  if (found.empty()) *status = EFI_NOT_FOUND;
  return found;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *search_key,
                                          UINTN *buffer_size, EFI_HANDLE *buffer) {
  const char *service = "LocateHandle";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!buffer_size) return fw_.Result(service, EFI_INVALID_PARAMETER, "BufferSize is null");
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, search_key, &status, false);
  if (EFI_ERROR(status)) return fw_.Result(service, status, protocol ? GuidText(*protocol) : std::string());
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  // With 8-byte handles, three results need 24 bytes. A caller offering 16 gets
  // EFI_BUFFER_TOO_SMALL with the size set to 24, and a pending notification is kept.
  if (*buffer_size < need) {
    *buffer_size = need;
    return fw_.Result(service, EFI_BUFFER_TOO_SMALL);
  }
  // Tested only after the size, so that asking for the size with 0 and a null buffer works.
  if (!buffer) return fw_.Result(service, EFI_INVALID_PARAMETER, "Buffer is null");
  std::copy(found.begin(), found.end(), buffer);
  *buffer_size = need;
  // The handle has been delivered, so a second search now takes it off the queue.
  if (type == ByRegisterNotify) Search(type, protocol, search_key, &status, true);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol,
                                                void *search_key, UINTN *count, EFI_HANDLE **buffer) {
  const char *service = "LocateHandleBuffer";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!count || !buffer) return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  *count = 0;
  *buffer = nullptr;
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, search_key, &status, false);
  if (EFI_ERROR(status)) return fw_.Result(service, status, protocol ? GuidText(*protocol) : std::string());
  void *out = nullptr;
  if (EFI_ERROR(fw_.Memory().AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &out)))
    return fw_.Result(service, EFI_OUT_OF_RESOURCES);
  std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE *>(out));
  // Taken off the queue only after the allocation succeeded; when it fails, the handle is still
  // there for another call.
  if (type == ByRegisterNotify) Search(type, protocol, search_key, &status, true);
  *buffer = static_cast<EFI_HANDLE *>(out);
  *count = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  const char *service = "LocateProtocol";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol || !interface) return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  *interface = nullptr;
  // Without a registration the handle that has had the protocol longest wins, and repeated calls
  // give the same answer as long as it keeps the protocol.
  if (!registration) {
    std::vector<EFI_HANDLE> found = HandlesWith(*protocol);
    if (found.empty()) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol));
    *interface = Interface(found.front(), *protocol);
    return EFI_SUCCESS;
  }
  Registration *r = FindRegistration(registration);
  if (!r) return fw_.Result(service, EFI_NOT_FOUND, "unknown registration");
  if (!SameGuid(r->protocol, *protocol)) {
    // A valid key used with another GUID is a mistake in the driver, so it is recorded as misuse.
    // Nothing is taken from the queue.
    fw_.Log().Record(CallKind::Misuse, service, EFI_NOT_FOUND, "registration is for another protocol");
    return EFI_NOT_FOUND;
  }
  while (!r->pending.empty() && !Has(r->pending.front(), r->protocol)) r->pending.pop_front();
  if (r->pending.empty()) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol) + " nothing new");
  *interface = Interface(r->pending.front(), *protocol);
  // Each call moves on by one handle, so a watcher can call repeatedly until EFI_NOT_FOUND.
  r->pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **device_path,
                                              EFI_HANDLE *device) {
  const char *service = "LocateDevicePath";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!protocol || !device_path || !*device_path || !device)
    return fw_.Result(service, EFI_INVALID_PARAMETER, "null argument");
  const EFI_DEVICE_PATH_PROTOCOL *source = *device_path;
  EFI_HANDLE best = nullptr;
  // Starting at -1 lets a match of length 0 beat no match, while a negative result is never
  // chosen.
  long best_size = -1;
  for (EFI_HANDLE h : HandlesWith(*protocol)) {
    auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface(h, gEfiDevicePathProtocolGuid));
    if (!path) continue;
    long size = PrefixMatch(path, source);
    // The longest match wins. With matches of 10 and 22 bytes the second handle is returned, and
    // the caller's path pointer moves on 22 bytes to the part that is left.
    if (size > best_size) {
      best = h;
      best_size = size;
    } else if (size >= 0 && size == best_size) {
      // On a tie the handle found first is kept.
      fw_.Log().Record(CallKind::Misuse, service, EFI_SUCCESS, "two handles carry the same device path");
    }
  }
  if (!best) return fw_.Result(service, EFI_NOT_FOUND, GuidText(*protocol));
  *device = best;
  *device_path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      reinterpret_cast<UINT8 *>(*device_path) + best_size);
  return EFI_SUCCESS;
}

// ---- controllers ----

EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE controller, EFI_HANDLE *driver_images,
                                               EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive) {
  const char *service = "ConnectController";
  fw_.CheckTpl(service, TPL_CALLBACK);
  if (!IsHandle(controller)) return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  // Without a hook there is no driver to start, hence EFI_NOT_FOUND.
  EFI_STATUS status =
      connect_controller ? connect_controller(controller, driver_images, remaining, recursive) : EFI_NOT_FOUND;
  return fw_.Result(service, status, connect_controller ? "" : "no driver connects (no machine hook)");
}

EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver_image, EFI_HANDLE child) {
  const char *service = "DisconnectController";
  // This check covers direct calls of the service only; uninstall, reinstall and exclusive opens
  // reach the hook through DisconnectDrivers.
  fw_.CheckTpl(service, TPL_CALLBACK);
  if (!IsHandle(controller) || (driver_image && !IsHandle(driver_image)) || (child && !IsHandle(child)))
    return fw_.Result(service, EFI_INVALID_PARAMETER, "not a handle");
  // Without a hook nothing was ever connected, so there is nothing to undo and the call succeeds.
  EFI_STATUS status = disconnect_controller ? disconnect_controller(controller, driver_image, child) : EFI_SUCCESS;
  return fw_.Result(service, status);
}

// ---- host views ----

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const { return order_; }

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &protocol) const {
  std::vector<std::pair<uint64_t, EFI_HANDLE>> found;
  for (EFI_HANDLE handle : order_) {
    // order_ holds live handles only, so the lookup finds a record for each of them.
    const Handle *h = FindHandle(handle);
    for (const auto &i : h->interfaces)
      if (SameGuid(i.protocol, protocol)) found.emplace_back(i.install_seq, handle);
  }
  // Sorts by the time the protocol was installed, not by the age of the handle: if B was created
  // after A but got the protocol first, B comes first.
  std::sort(found.begin(), found.end());
  std::vector<EFI_HANDLE> out;
  for (auto &[seq, handle] : found) out.push_back(handle);
  return out;
}

bool ProtocolDatabase::Has(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  const Handle *h = FindHandle(handle);
  if (!h) return false;
  for (const auto &i : h->interfaces)
    if (SameGuid(i.protocol, protocol)) return true;
  return false;
}

// Null can also mean that the protocol was installed with a null interface; Has tells the two
// cases apart.
void *ProtocolDatabase::Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  const Handle *h = FindHandle(handle);
  if (!h) return nullptr;
  for (const auto &i : h->interfaces)
    if (SameGuid(i.protocol, protocol)) return i.interface;
  return nullptr;
}

// Picks the same interface as LocateProtocol without a registration, but checks no priority level
// and reports nothing.
void *ProtocolDatabase::Find(const EFI_GUID &protocol) const {
  std::vector<EFI_HANDLE> found = HandlesWith(protocol);
  return found.empty() ? nullptr : Interface(found.front(), protocol);
}

// Reinstalls count too, and an uninstall takes nothing away: install, reinstall and uninstall
// together give 2.
size_t ProtocolDatabase::InstallCount(const EFI_GUID &protocol) const {
  return std::count_if(history_.begin(), history_.end(), [&](const ProtocolChange &c) {
    return c.kind != ProtocolChange::Uninstalled && SameGuid(c.protocol, protocol);
  });
}

}  // namespace testbed
