/*
 * Simulates UEFI events, event groups and task priority levels on a single thread. Signalling only
 * marks an event and puts it in the queue of its level; DispatchAbove then runs queued
 * notifications, highest level first, until none is left above the given level. Signalling,
 * checking and lowering the level all end in that dispatch, so notifications run inside those
 * calls and may nest. Closed events stay allocated, which keeps pointers to them valid while a
 * dispatch is under way.
 */
#include "sim/services/event_system.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "sim/services/reserve_one_more.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// The bits a caller may combine freely. The two special signal types carry further bits and are
// recognised by their whole value before this mask is applied.
constexpr UINT32 kPlainTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

EFI_HANDLE CurrentImage() { return HasActiveBoot() ? ActiveBoot().currentImage : nullptr; }

std::string TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION:
      return "TPL_APPLICATION";
    case TPL_CALLBACK:
      return "TPL_CALLBACK";
    case TPL_NOTIFY:
      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:
      return "TPL_HIGH_LEVEL";
    default:
      return "TPL " + std::to_string(tpl);
  }
}

// Puts the level back to where a dispatch was asked to leave it, however the dispatch ends.
class LevelRestore {
 public:
  LevelRestore(EFI_TPL& tpl, EFI_TPL level) : tpl_(tpl), level_(level) {}
  ~LevelRestore() { tpl_ = level_; }
  LevelRestore(const LevelRestore&) = delete;
  LevelRestore& operator=(const LevelRestore&) = delete;

 private:
  EFI_TPL& tpl_;
  EFI_TPL level_;
};

// Charges what a notification does to the image that created its event, for its duration
// (also when the boot ends inside it).
class CurrentImageScope {
 public:
  // Remembers whether there was a boot at the start, so the destructor restores only what this
  // constructor replaced.
  explicit CurrentImageScope(EFI_HANDLE image) : active_(HasActiveBoot()) {
    if (!active_) return;
    saved_ = ActiveBoot().currentImage;
    ActiveBoot().currentImage = image;
  }
  ~CurrentImageScope() {
    if (active_) ActiveBoot().currentImage = saved_;
  }
  CurrentImageScope(const CurrentImageScope&) = delete;
  CurrentImageScope& operator=(const CurrentImageScope&) = delete;

 private:
  bool active_;
  EFI_HANDLE saved_ = nullptr;
};

}  // namespace

EventSystem::EventSystem(BootLog* log) : log_(log) {}
EventSystem::~EventSystem() = default;

// The handle is looked up as a key and not dereferenced, so a stray pointer from an image is
// merely not found. A closed event counts as unknown.
EventSystem::Event* EventSystem::Lookup(EFI_EVENT event) const {
  auto it = byHandle_.find(event);
  if (it == byHandle_.end() || it->second->closed) return nullptr;
  return it->second;
}

bool EventSystem::IsEvent(EFI_EVENT event) const { return Lookup(event) != nullptr; }

EFI_STATUS EventSystem::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                    const void* notifyContext, EFI_EVENT* event) {
  return CreateEventEx(type, notifyTpl, notifyFunction, notifyContext, nullptr, event);
}

EFI_STATUS EventSystem::CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                      const void* notifyContext, const EFI_GUID* eventGroup, EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<EFI_GUID> group;
  if (eventGroup != nullptr) group = *eventGroup;
  // The two special types join their groups implicitly and take no explicit one.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (eventGroup != nullptr) return EFI_INVALID_PARAMETER;
    group = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EFI_EVENT_GROUP_EXIT_BOOT_SERVICES : kVirtualAddressChangeGroup;
  } else if ((type & ~kPlainTypeBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const bool wait = (type & EVT_NOTIFY_WAIT) != 0;
  const bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
  if (wait && signal) return EFI_INVALID_PARAMETER;
  // Only events with a notification need a valid function and level, and only they are ever
  // queued. That keeps the level used to index queues_ to TPL_CALLBACK or TPL_NOTIFY.
  if (wait || signal) {
    if (notifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl != TPL_CALLBACK && notifyTpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  // Events are not removed from events_, so ids start at 1 and are not reused, even after
  // CloseEvent.
  e->id = events_.size() + 1;
  e->type = type;
  e->tpl = notifyTpl;
  e->notify = (wait || signal) ? notifyFunction : nullptr;
  e->context = const_cast<void*>(notifyContext);
  e->group = group;
  e->creator = CurrentImage();
  Event* raw = e.get();
  // The map entry is the last step that can fail; the push_back has its room already.
  ReserveOneMore(events_);
  byHandle_.emplace(raw, raw);
  events_.push_back(std::move(e));
  *event = raw;
  return EFI_SUCCESS;
}

// Appends to the queue of the event's level, so events of one level run in the order they were
// signalled. The links live in the event itself, hence it can be in the queue only once and
// queueing needs no allocation.
void EventSystem::Queue(Event& e) {
  if (e.queued) return;
  LevelQueue& q = queues_[e.tpl];
  e.queuePrev = q.tail;
  e.queueNext = nullptr;
  (q.tail != nullptr ? q.tail->queueNext : q.head) = &e;
  q.tail = &e;
  e.queued = true;
}

void EventSystem::Unqueue(Event& e) {
  if (!e.queued) return;
  LevelQueue& q = queues_[e.tpl];
  (e.queuePrev != nullptr ? e.queuePrev->queueNext : q.head) = e.queueNext;
  (e.queueNext != nullptr ? e.queueNext->queuePrev : q.tail) = e.queuePrev;
  e.queuePrev = e.queueNext = nullptr;
  e.queued = false;
}

EventSystem::Event* EventSystem::PopFront(EFI_TPL level) {
  Event* e = queues_[level].head;
  if (e != nullptr) Unqueue(*e);
  return e;
}

void EventSystem::Signal(Event& e) {
  // Repeated signals before the notification has run collapse into one.
  if (e.closed || e.signaled) return;
  e.signaled = true;
  if ((e.type & EVT_NOTIFY_SIGNAL) != 0) Queue(e);
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // Signalling one member signals the whole group, this event included.
  if (e->group) {
    SignalGroup(*e->group);
    return EFI_SUCCESS;
  }
  AddRecord(log_, log_category::kEvent, [&] { return "signal " + Describe(*e); });
  Signal(*e);
  DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

void EventSystem::SignalGroup(const EFI_GUID& group, bool logEmpty) {
  size_t members = 0;
  // The loop only marks and queues. Notifications wait until it is done, so all members are
  // signalled before the first one runs, and a notification that creates events cannot disturb the
  // iteration over events_.
  for (const auto& e : events_) {
    if (e->closed || !e->group || !GuidEquals(*e->group, group)) continue;
    ++members;
    Signal(*e);
  }
  if (members > 0 || logEmpty) {
    AddRecord(log_, log_category::kEvent, [&] {
      char text[64];
      std::snprintf(text, sizeof text, " (%zu member%s)", members, members == 1 ? "" : "s");
      return "signal group " + GuidName(group) + text;
    });
  }
  DispatchAbove(tpl_);
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // Unqueueing drops a notification that is still pending. The object itself remains, so an event
  // may close itself from its own notification.
  Unqueue(*e);
  e->closed = true;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  // The wait notification gets its chance to signal the event. It runs now only if its level is
  // above the current one; otherwise it stays queued and this check reports EFI_NOT_READY.
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT) != 0) {
    Queue(*e);
    DispatchAbove(tpl_);
  }
  if (e->closed || !e->signaled) return EFI_NOT_READY;  // the notification may have closed it
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::WaitForEvent(UINTN numberOfEvents, EFI_EVENT* events, UINTN* index) {
  if (numberOfEvents == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (UINTN i = 0; i < numberOfEvents; ++i) {
    // Looked up in each round, since a notification run for an earlier event may have closed this
    // one. The index tells the caller which event was unusable.
    Event* e = Lookup(events[i]);
    if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) {
      *index = i;
      return EFI_INVALID_PARAMETER;
    }
    if (CheckEvent(events[i]) == EFI_SUCCESS) {
      *index = i;
      return EFI_SUCCESS;
    }
  }
  // Nothing can signal an event while the caller waits: there are no timers or devices.
  AddRecord(log_, log_category::kEvent,
            [] { return std::string("WaitForEvent on unsignalled events: would wait forever"); });
  return EFI_UNSUPPORTED;
}

EFI_STATUS EventSystem::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event* e = Lookup(event);
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  // No timer can be running, so cancelling one has nothing to do and succeeds; periodic and
  // relative timers are refused.
  return type == TimerCancel ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

void EventSystem::LogMisuse(const char* service, EFI_TPL requested, const char* how) const {
  AddRecord(log_, log_category::kMisuse, [&] {
    return LogLine{std::string(service) + "(" + TplName(requested) + ") by " + OwnerName(CurrentImage()) + " at " +
                       TplName(tpl_) + ": " + how + " the current level, which stays",
                   MakeFields(LogField{"service", std::string(service)},
                              LogField{"requested", static_cast<UINT64>(requested)},
                              LogField{"current", static_cast<UINT64>(tpl_)})};
  });
}

EFI_TPL EventSystem::RaiseTPL(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  // Raising never lowers the level, and nothing goes above TPL_HIGH_LEVEL.
  if (newTpl < old) LogMisuse("RaiseTPL", newTpl, "below");
  // At TPL_NOTIFY (16), a request for 8 leaves 16 and one for 40 gives 31. Raising dispatches
  // nothing.
  tpl_ = std::max(old, std::min<EFI_TPL>(newTpl, TPL_HIGH_LEVEL));
  return old;
}

void EventSystem::RestoreTPL(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    LogMisuse("RestoreTPL", oldTpl, "above");  // restoring never raises the level
    return;
  }
  // The dispatch also sets the level. From 16 with a TPL_CALLBACK event queued, restoring to 4
  // runs that event at 8 and ends at 4.
  DispatchAbove(oldTpl);
}

EventSystem::RaisedLevel::RaisedLevel(EventSystem& events, EFI_TPL tpl) : events_(events), old_(events.tpl_) {
  events_.tpl_ = std::max(old_, std::min<EFI_TPL>(tpl, TPL_HIGH_LEVEL));
}

EventSystem::RaisedLevel::~RaisedLevel() {
  // Leaving the scope without Restore() resets the level but runs nothing; queued events wait for
  // the next dispatch. No notification thus starts from a destructor.
  if (!restored_) events_.tpl_ = old_;
}

void EventSystem::RaisedLevel::Restore() {
  if (restored_) return;
  // Set before the dispatch, because a notification may unwind out of it; the level is then
  // already put back and the destructor has nothing to do.
  restored_ = true;
  events_.DispatchAbove(old_);
}

size_t EventSystem::PendingCount() const {
  size_t n = 0;
  for (const LevelQueue& q : queues_)
    for (const Event* e = q.head; e != nullptr; e = e->queueNext) ++n;
  return n;
}

void EventSystem::DispatchAbove(EFI_TPL level) {
  // A notification that does not return (Exit unwinds to its StartImage, a reset or halt ends
  // the boot) must not leave the rest of the boot at its level: later notifications would never
  // run. What is still queued then runs at the next dispatch.
  LevelRestore restore(tpl_, level);
  for (;;) {
    Event* next = nullptr;
    // The search starts from the top each time, since the last notification may have queued
    // something higher. A notification that signals events dispatches above its own level, so
    // events of its level wait for this loop.
    for (EFI_TPL t = TPL_HIGH_LEVEL; t > level && next == nullptr; --t) next = PopFront(t);
    if (next == nullptr) break;
    if (next->closed) continue;  // closing unqueues; kept as a guard
    // Cleared before the call, so a notification can signal its own event again and be queued for
    // another run. A wait event keeps its state, which CheckEvent reads afterwards.
    if ((next->type & EVT_NOTIFY_SIGNAL) != 0) next->signaled = false;
    tpl_ = next->tpl;
    Notify(*next);
  }
}

void EventSystem::Notify(Event& e) {
  CurrentImageScope scope(e.creator);
  AddRecord(log_, log_category::kEvent, [&] {
    return LogLine{"notify " + Describe(e) + " at " + TplName(e.tpl),
                   MakeFields(LogField{"event", e.id}, LogField{"tpl", static_cast<UINT64>(e.tpl)})};
  });
  e.notify(&e, e.context);
}

std::string EventSystem::OwnerName(EFI_HANDLE h) const {
  if (namer_) return namer_(h);
  if (h == nullptr) return "firmware core";
  char text[32];
  std::snprintf(text, sizeof text, "image %p", h);
  return text;
}

std::string EventSystem::Describe(const Event& e) const {
  return "event " + std::to_string(e.id) + " of " + OwnerName(e.creator);
}

}  // namespace sim
