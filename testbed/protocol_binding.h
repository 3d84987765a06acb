// How a model of the testbed serves a protocol: the binding that leads a member's `This` back
// to the model, and the installation of an interface on a new handle.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "testbed/firmware.h"

namespace testbed {

// The interface a model hands to drivers: the C protocol struct first, so that the `This` a
// member receives is the binding itself, and the model behind it. A binding is registered
// while it lives; a null `This`, a copy of the struct or the interface of a model that is gone
// is answered EFI_INVALID_PARAMETER and recorded as misuse, never followed.
template <typename Protocol, typename Model>
class ProtocolBinding {
 public:
  explicit ProtocolBinding(Model &model) : model_(&model) {
    static_assert(std::is_standard_layout_v<ProtocolBinding>, "the protocol struct must lead the binding");
    static_assert(offsetof(ProtocolBinding, protocol_) == 0, "the protocol struct must lead the binding");
    Live().insert(this);
  }
  ~ProtocolBinding() { Live().erase(this); }
  ProtocolBinding(const ProtocolBinding &) = delete;
  ProtocolBinding &operator=(const ProtocolBinding &) = delete;

  // What drivers get; the model fills in its members.
  Protocol *Interface() { return &protocol_; }
  const Protocol *Interface() const { return &protocol_; }

  // Installs the interface under the GUID bound to its type on `*handle` (a new handle when null).
  EFI_STATUS Install(Firmware &fw, EFI_HANDLE *handle) {
    return fw.Protocols().InstallProtocolInterface(handle, &ProtocolGuidOf<Protocol>::Value, EFI_NATIVE_INTERFACE,
                                                   &protocol_);
  }

  // The model behind `This`, or null (recorded as misuse of `service`) when `This` is not the
  // interface of a live binding of this kind.
  static Model *ModelOf(const Protocol *This, const char *service) {
    if (This && Live().count(This)) return reinterpret_cast<const ProtocolBinding *>(This)->model_;
    Firmware::Live().Log().Record(CallKind::Misuse, service, EFI_INVALID_PARAMETER,
                                  This ? "This is not a live interface of the model" : "This is null");
    return nullptr;
  }

  // A member's trampoline: calls `member` on the model behind `This` with the arguments, or
  // answers a bad `This` with EFI_INVALID_PARAMETER.
  template <typename Member, typename... Arguments>
  static EFI_STATUS Call(const Protocol *This, const char *service, Member member, Arguments &&...arguments) {
    Model *model = ModelOf(This, service);
    if (!model) {
      Firmware::Live().LeaveToDriver();
      return EFI_INVALID_PARAMETER;
    }
    return (model->*member)(std::forward<Arguments>(arguments)...);
  }

 private:
  static std::unordered_set<const void *> &Live() {
    static std::unordered_set<const void *> live;
    return live;
  }

  Protocol protocol_{};
  Model *model_;
};

// Installs `interface` under `guid` on a new handle and, on success, stores that handle in
// `*handle` (when given). Given a name, the installation runs as that module's code inside
// Firmware::Run: the watchers it signals may end the boot, which leaves them and this call
// (after the end nothing is installed). Without one it is a plain call of whoever runs now.
EFI_STATUS InstallOnNewHandle(Firmware &fw, const EFI_GUID &guid, void *interface, const char *name = nullptr,
                              EFI_HANDLE *handle = nullptr);

// The same, with the GUID bound to the interface's type.
template <typename Protocol>
EFI_STATUS InstallOnNewHandle(Firmware &fw, Protocol *interface, const char *name = nullptr,
                              EFI_HANDLE *handle = nullptr) {
  return InstallOnNewHandle(fw, ProtocolGuidOf<Protocol>::Value, interface, name, handle);
}

}  // namespace testbed
