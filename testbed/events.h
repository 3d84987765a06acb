// Events and task priority levels. A signalled notify-signal event runs its notify
// function, at the event's TPL, as soon as the current TPL is below it: at once when the
// signaller runs at TPL_APPLICATION, later when RestoreTPL drops below the event's TPL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/system_table.h"

namespace testbed {

class Firmware;

class EventSystem {
 public:
  explicit EventSystem(Firmware &fw) : fw_(fw) {}
  EventSystem(const EventSystem &) = delete;
  EventSystem &operator=(const EventSystem &) = delete;

  // CreateEvent and CreateEventEx (group may be null).
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify, const void *context,
                         const EFI_GUID *group, EFI_EVENT *event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_TPL RaiseTpl(EFI_TPL new_tpl);
  void RestoreTpl(EFI_TPL old_tpl);

  EFI_TPL CurrentTpl() const { return tpl_; }
  // Signals every event of a group (the firmware's own group signals, config tables).
  void SignalGroup(const EFI_GUID &group);
  // Marks an event signalled without dispatching (the caller dispatches).
  void MarkSignalled(EFI_EVENT event);
  // Runs the pending notify functions whose TPL is above the current one.
  void DispatchPending();

  bool IsEvent(EFI_EVENT event) const { return live_.count(event) != 0; }
  size_t LiveEvents() const { return live_.size(); }
  // How many times the event's notify function has run.
  size_t NotifyCount(EFI_EVENT event) const;

 private:
  struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
    bool has_group;
    EFI_GUID group;
    bool signalled = false;
    bool queued = false;
    uint64_t queue_seq = 0;
    size_t notify_count = 0;
    bool closed = false;
  };
  Event *Find(EFI_EVENT event);
  void Queue(Event &e);
  void RunNotify(Event &e);

  Firmware &fw_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  // Records are never erased during a boot: a closed event's handle stays unique.
  std::deque<Event> events_;
  std::unordered_map<EFI_EVENT, Event *> live_;
  std::vector<Event *> queue_;
  uint64_t seq_ = 0;
};

}  // namespace testbed
