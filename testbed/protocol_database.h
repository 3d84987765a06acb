// Handles and the protocol interfaces on them, open records, notifications, and the
// controller-connection hooks a machine model may set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/device_path.h"
#include "platform/system_table.h"

namespace testbed {

class Firmware;

// One entry of the install history: what a user reads to see signals and publications.
struct ProtocolChange {
  enum Kind { Installed, Uninstalled, Reinstalled } kind;
  EFI_GUID protocol;
  EFI_HANDLE handle;
  void *interface;
  std::string caller;
};

using GuidInterfacePairs = std::vector<std::pair<const EFI_GUID *, void *>>;

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(Firmware &fw) : fw_(fw) {}
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;

  // The boot services, with UEFI semantics.
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                      void *interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *old_interface,
                                        void *new_interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *search_key,
                          UINTN *buffer_size, EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *search_key,
                                UINTN *count, EFI_HANDLE **buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **device_path,
                              EFI_HANDLE *device);
  // All or nothing; notifications are delivered after the whole set is in place.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, const GuidInterfacePairs &pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, const GuidInterfacePairs &pairs);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *driver_images,
                               EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver_image, EFI_HANDLE child);

  // Hooks of the machine model. Defaults: nothing connects (EFI_NOT_FOUND); disconnecting
  // a valid controller succeeds with nothing to do.
  std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE *driver_images, EFI_DEVICE_PATH_PROTOCOL *remaining,
                           BOOLEAN recursive)>
      connect_controller;
  std::function<EFI_STATUS(EFI_HANDLE controller, EFI_HANDLE driver_image, EFI_HANDLE child)>
      disconnect_controller;

  // Host-side views.
  bool IsHandle(EFI_HANDLE handle) const { return live_.count(handle) != 0; }
  std::vector<EFI_HANDLE> Handles() const;                          // creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &protocol) const;  // install order
  // The interface of a protocol on a handle, or null (also when the interface is null).
  void *Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  bool Has(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  // The first interface of a protocol in install order, or null.
  void *Find(const EFI_GUID &protocol) const;
  const std::vector<ProtocolChange> &History() const { return history_; }
  // How many times the protocol was installed (or reinstalled) this boot.
  size_t InstallCount(const EFI_GUID &protocol) const;
  // Drops the registrations of a closed event.
  void ForgetEvent(EFI_EVENT event);

 private:
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 open_count;
  };
  struct InterfaceRecord {
    EFI_GUID protocol;
    const EFI_GUID *guid_storage;  // stable copy handed out by ProtocolsPerHandle
    void *interface;
    uint64_t install_seq;
    std::vector<OpenRecord> opens;
  };
  struct Handle {
    std::vector<InterfaceRecord> interfaces;
    bool alive = true;
  };
  struct Registration {
    EFI_GUID protocol;
    EFI_EVENT event;
    std::deque<EFI_HANDLE> pending;  // handles installed since, not yet located
    bool alive = true;
  };

  Handle *FindHandle(EFI_HANDLE handle);
  const Handle *FindHandle(EFI_HANDLE handle) const;
  static InterfaceRecord *FindInterface(Handle &h, const EFI_GUID &protocol);
  Registration *FindRegistration(void *key);
  const EFI_GUID *StableGuid(const EFI_GUID &guid);
  EFI_HANDLE NewHandle();
  void DestroyIfEmpty(EFI_HANDLE handle);
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &protocol, void *interface, bool notify);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &protocol, void *interface);
  void Notify(EFI_HANDLE handle, const EFI_GUID &protocol);
  bool DisconnectDrivers(EFI_HANDLE handle, InterfaceRecord &iface);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *search_key,
                                 EFI_STATUS *status, bool consume);
  void Log(ProtocolChange::Kind kind, const EFI_GUID &protocol, EFI_HANDLE handle, void *interface);

  Firmware &fw_;
  // Records are never erased during a boot, so handle values are never reused.
  std::deque<Handle> handles_;
  std::unordered_map<EFI_HANDLE, Handle *> live_;
  std::vector<EFI_HANDLE> order_;
  std::deque<Registration> registrations_;
  std::deque<EFI_GUID> guids_;
  uint64_t install_seq_ = 0;
  std::vector<ProtocolChange> history_;
};

}  // namespace testbed
