#include "sim/services/event_system.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/guid_names.h"
#include "uefi/guids.h"

namespace sim {
namespace {

constexpr UINT32 kPlainTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

EFI_HANDLE CurrentImage() { return HasActiveBoot() ? ActiveBoot().currentImage : nullptr; }

// Charges what a notification does to the image that created its event, for its duration
// (also when the boot ends inside it).
class CurrentImageScope {
 public:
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
  if (wait || signal) {
    if (notifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl != TPL_CALLBACK && notifyTpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  e->id = events_.size() + 1;
  e->type = type;
  e->tpl = notifyTpl;
  e->notify = (wait || signal) ? notifyFunction : nullptr;
  e->context = const_cast<void*>(notifyContext);
  e->group = group;
  e->creator = CurrentImage();
  byHandle_[e.get()] = e.get();
  *event = e.get();
  events_.push_back(std::move(e));
  return EFI_SUCCESS;
}

void EventSystem::Queue(Event& e) {
  if (e.queued) return;
  queues_[e.tpl].push_back(&e);
  e.queued = true;
}

void EventSystem::Unqueue(Event& e) {
  if (!e.queued) return;
  auto& q = queues_[e.tpl];
  q.erase(std::remove(q.begin(), q.end(), &e), q.end());
  e.queued = false;
}

void EventSystem::Signal(Event& e) {
  if (e.closed || e.signaled) return;
  e.signaled = true;
  if ((e.type & EVT_NOTIFY_SIGNAL) != 0) Queue(e);
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->group) {
    SignalGroup(*e->group);
    return EFI_SUCCESS;
  }
  if (log_ != nullptr) log_->Add(log_category::kEvent, "signal " + Describe(*e));
  Signal(*e);
  DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

void EventSystem::SignalGroup(const EFI_GUID& group, bool logEmpty) {
  size_t members = 0;
  for (const auto& e : events_) {
    if (e->closed || !e->group || !GuidEquals(*e->group, group)) continue;
    ++members;
    Signal(*e);
  }
  if (log_ != nullptr && (members > 0 || logEmpty)) {
    char text[64];
    std::snprintf(text, sizeof text, " (%zu member%s)", members, members == 1 ? "" : "s");
    log_->Add(log_category::kEvent, "signal group " + GuidName(group) + text);
  }
  DispatchAbove(tpl_);
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  Unqueue(*e);
  e->closed = true;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT event) {
  Event* e = Lookup(event);
  if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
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
  if (log_ != nullptr) log_->Add(log_category::kEvent, "WaitForEvent on unsignalled events: would wait forever");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EventSystem::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event* e = Lookup(event);
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  return type == TimerCancel ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_TPL EventSystem::RaiseTPL(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  // Raising never lowers the level, and nothing goes above TPL_HIGH_LEVEL.
  tpl_ = std::max(old, std::min<EFI_TPL>(newTpl, TPL_HIGH_LEVEL));
  return old;
}

void EventSystem::RestoreTPL(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) return;  // restoring never raises the level
  DispatchAbove(oldTpl);
}

size_t EventSystem::PendingCount() const {
  size_t n = 0;
  for (const auto& q : queues_) n += q.size();
  return n;
}

void EventSystem::DispatchAbove(EFI_TPL level) {
  for (;;) {
    Event* next = nullptr;
    for (EFI_TPL t = TPL_HIGH_LEVEL; t > level; --t) {
      if (!queues_[t].empty()) {
        next = queues_[t].front();
        queues_[t].pop_front();
        break;
      }
    }
    if (next == nullptr) break;
    next->queued = false;
    if (next->closed) continue;
    if ((next->type & EVT_NOTIFY_SIGNAL) != 0) next->signaled = false;
    tpl_ = next->tpl;
    Notify(*next);
  }
  tpl_ = level;
}

void EventSystem::Notify(Event& e) {
  CurrentImageScope scope(e.creator);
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
