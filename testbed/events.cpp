/*
 * Keeps the events of one boot and decides when their notify functions run. Creation adds a record
 * whose address becomes the handle; signalling marks the record and queues it if it is a
 * notify-signal type; DispatchPending then drains the queue from the highest TPL down through
 * Firmware::RunNotify. The current TPL in tpl_ is what holds notifications back, so lowering it
 * has to be followed by a dispatch. Once the boot has ended, no further notify function starts.
 */
#include "testbed/events.h"

#include <cstring>

#include "testbed/firmware.h"

namespace testbed {

namespace {

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Event types the UEFI specification defines, also with EVT_RUNTIME where it may be given.
bool ValidType(UINT32 type) {
  // EVT_RUNTIME is masked off so that one case serves both forms. The address-change type carries
  // that bit in its own value, so it matches no case here and is compared whole in the default
  // branch.
  switch (type & ~EVT_RUNTIME) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
      return true;
    default:
      return type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  }
}

}  // namespace

EventSystem::Event *EventSystem::Find(EFI_EVENT event) {
  auto it = live_.find(event);
  return it == live_.end() ? nullptr : it->second;
}

EFI_STATUS EventSystem::CreateEvent(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                    const void *context, const EFI_GUID *group, EFI_EVENT *event) {
  const char *service = group ? "CreateEventEx" : "CreateEvent";
  fw_.CheckTpl(service, TPL_NOTIFY);
  if (!event) return fw_.Result(service, EFI_INVALID_PARAMETER, "Event is null");
  if (!ValidType(type)) return fw_.Result(service, EFI_INVALID_PARAMETER, "type " + std::to_string(type));
  if (group && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE))
    return fw_.Result(service, EFI_INVALID_PARAMETER, "a group with an exit or address-change type");
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (!notify) return fw_.Result(service, EFI_INVALID_PARAMETER, "NotifyFunction is null");
    if (notify_tpl <= TPL_APPLICATION || notify_tpl >= TPL_HIGH_LEVEL)
      return fw_.Result(service, EFI_INVALID_PARAMETER, "NotifyTpl " + std::to_string(notify_tpl));
  }
  // A deque does not move its elements on emplace_back, so the address handed out as the handle
  // stays valid.
  Event &e = events_.emplace_back();
  e.type = type;
  e.tpl = notify_tpl;
  e.notify = notify;
  e.context = const_cast<void *>(context);
  e.has_group = group != nullptr;
  if (group) e.group = *group;
  live_[&e] = &e;
  *event = &e;
  return EFI_SUCCESS;
}

void EventSystem::Queue(Event &e) {
  e.signalled = true;
  // Other event types only keep the flag, which CheckEvent consumes.
  if ((e.type & EVT_NOTIFY_SIGNAL) && !e.queued) {
    e.queued = true;
    e.queue_seq = ++seq_;
    queue_.push_back(&e);
  }
}

void EventSystem::MarkSignalled(EFI_EVENT event) {
  Event *e = Find(event);
  if (!e) return;
  // Signalling one member signals the whole group, this event included.
  if (e->has_group) {
    SignalGroup(e->group);
    return;
  }
  if (!e->signalled) Queue(*e);
}

void EventSystem::SignalGroup(const EFI_GUID &group) {
  // Creation order, so that the members of a group run in a repeatable order.
  for (Event &e : events_)
    if (!e.closed && e.has_group && SameGuid(e.group, group) && !e.signalled) Queue(e);
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT event) {
  fw_.CheckTpl("SignalEvent", TPL_HIGH_LEVEL);
  if (!Find(event)) return fw_.Result("SignalEvent", EFI_INVALID_PARAMETER, "not an event");
  MarkSignalled(event);
  DispatchPending();
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT event) {
  fw_.CheckTpl("CloseEvent", TPL_NOTIFY);
  Event *e = Find(event);
  if (!e) return fw_.Result("CloseEvent", EFI_INVALID_PARAMETER, "not an event");
  // The pending notification has to go as well, or DispatchPending would still call the function
  // of a closed event.
  std::erase(queue_, e);
  e->queued = false;
  e->closed = true;
  live_.erase(event);
  fw_.Protocols().ForgetEvent(event);
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT event) {
  fw_.CheckTpl("CheckEvent", TPL_CALLBACK);
  Event *e = Find(event);
  if (!e) return fw_.Result("CheckEvent", EFI_INVALID_PARAMETER, "not an event");
  if (e->type & EVT_NOTIFY_SIGNAL) return fw_.Result("CheckEvent", EFI_INVALID_PARAMETER, "a notify-signal event");
  if (!e->signalled && (e->type & EVT_NOTIFY_WAIT) && !fw_.BootEnded()) {
    // A wait event's notify function runs when it is checked and not yet signalled.
    EFI_TPL saved = tpl_;
    // When the caller is already at or above the event's TPL, the function is not run and the
    // result is EFI_NOT_READY.
    if (e->tpl > tpl_) {
      tpl_ = e->tpl;
      ++e->notify_count;
      fw_.RunNotify(e->notify, event, e->context);
      tpl_ = saved;
    }
  }
  // Tested again because the notify function may have signalled the event. Success consumes the
  // signal.
  if (e->signalled) {
    e->signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_TPL EventSystem::RaiseTpl(EFI_TPL new_tpl) {
  EFI_TPL old = tpl_;
  if (new_tpl < old) {
    fw_.Log().Record(CallKind::Misuse, "RaiseTPL", EFI_INVALID_PARAMETER,
                     "to " + std::to_string(new_tpl) + " below the current " + std::to_string(old));
    return old;
  }
  if (new_tpl > TPL_HIGH_LEVEL)
    fw_.Log().Record(CallKind::Misuse, "RaiseTPL", EFI_INVALID_PARAMETER, "above TPL_HIGH_LEVEL");
  if (new_tpl >= TPL_HIGH_LEVEL && old < TPL_HIGH_LEVEL) fw_.Hardware().SetInterruptsEnabled(false);
  tpl_ = new_tpl;
  return old;
}

void EventSystem::RestoreTpl(EFI_TPL old_tpl) {
  if (old_tpl > tpl_) {
    fw_.Log().Record(CallKind::Misuse, "RestoreTPL", EFI_INVALID_PARAMETER,
                     "to " + std::to_string(old_tpl) + " above the current " + std::to_string(tpl_));
    return;
  }
  bool was_high = tpl_ >= TPL_HIGH_LEVEL;
  tpl_ = old_tpl;
  if (was_high && old_tpl < TPL_HIGH_LEVEL) fw_.Hardware().SetInterruptsEnabled(true);
  DispatchPending();
}

void EventSystem::DispatchPending() {
  // A notify function that signals another event dispatches with its own TPL as the floor, so only
  // strictly higher events interrupt it. With TPL_CALLBACK (8) queued first and TPL_NOTIFY (16)
  // second, 16 runs first; equal TPLs go by queue_seq.
  const EFI_TPL floor = tpl_;
  while (!fw_.BootEnded()) {
    Event *next = nullptr;
    for (Event *e : queue_)
      if (e->tpl > floor && (!next || e->tpl > next->tpl || (e->tpl == next->tpl && e->queue_seq < next->queue_seq)))
        next = e;
    if (!next) break;
    // The event leaves the queue and loses its flags before the call, so that the function can
    // signal its own event and be queued again.
    std::erase(queue_, next);
    next->queued = false;
    next->signalled = false;
    ++next->notify_count;
    tpl_ = next->tpl;
    fw_.RunNotify(next->notify, next, next->context);
    if (!fw_.BootEnded() && tpl_ != next->tpl)
      fw_.Log().Record(CallKind::Misuse, "RestoreTPL", EFI_SUCCESS,
                       "a notify function returned at TPL " + std::to_string(tpl_));
  }
  // Also undoes a TPL that a notify function left changed, or could not restore because the boot
  // ended inside it.
  tpl_ = floor;
}

size_t EventSystem::NotifyCount(EFI_EVENT event) const {
  // Searches events_ rather than live_, so the count of a closed event can still be read.
  for (const Event &e : events_)
    if (&e == event) return e.notify_count;
  return 0;
}

}  // namespace testbed
