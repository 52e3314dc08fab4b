// Events and task priority levels for one boot. A notification runs when its event is signalled
// and the current level is below the event's level; otherwise it waits in a queue, and when the
// level drops the queued notifications run, higher levels first and in signal order within a
// level. Each run is logged with the level it runs at. Whatever leaves a notification (a return,
// Exit, a reset or halt that ends the boot) puts the level back where the dispatch found it.
// Events live until the EventSystem is destroyed (a closed event is only marked), so a handle
// that was closed never aliases a new event and closing during dispatch is safe.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/boot_services.h"
#include "uefi/status.h"

namespace sim {

class BootLog;

// Group that EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE events join.
inline constexpr EFI_GUID kVirtualAddressChangeGroup = {0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

class EventSystem {
 public:
  explicit EventSystem(BootLog* log = nullptr);
  ~EventSystem();
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, const void* notifyContext,
                         EFI_EVENT* event);
  EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                           const void* notifyContext, const EFI_GUID* eventGroup, EFI_EVENT* event);
  // Signalling a member of a group signals every member of the group.
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  // No timers: succeeds only when one of the events is already signalled, else EFI_UNSUPPORTED.
  EFI_STATUS WaitForEvent(UINTN numberOfEvents, EFI_EVENT* events, UINTN* index);
  // TimerCancel succeeds; arming a timer is EFI_UNSUPPORTED (there is no real time).
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);

  // A raise below the current level or a restore above it is logged as a misuse and leaves the
  // level as it is.
  EFI_TPL RaiseTPL(EFI_TPL newTpl);
  void RestoreTPL(EFI_TPL oldTpl);
  EFI_TPL CurrentTpl() const { return tpl_; }

  // The level raised (never lowered) for the length of a service's own work, so that the
  // notifications it causes wait until it is done. Restore() lowers it again and runs them; a
  // scope left without Restore() (an exception) only puts the level back, and what was queued
  // runs at the next dispatch.
  class RaisedLevel {
   public:
    RaisedLevel(EventSystem& events, EFI_TPL tpl);
    ~RaisedLevel();
    RaisedLevel(const RaisedLevel&) = delete;
    RaisedLevel& operator=(const RaisedLevel&) = delete;
    void Restore();

   private:
    EventSystem& events_;
    EFI_TPL old_;
    bool restored_ = false;
  };

  // Signals every member of a group (end of DXE, ready to boot, ...). A group with no member
  // is only logged, and only when logEmpty is set: the firmware's milestones are worth a line,
  // a table change nobody waits for is not.
  void SignalGroup(const EFI_GUID& group, bool logEmpty = true);
  bool IsEvent(EFI_EVENT event) const;
  // Notifications waiting for the level to drop.
  size_t PendingCount() const;

  // Low 32 bits of GetNextMonotonicCount: 0, 1, 2, ... within the boot.
  UINT32 NextMonotonicLow() { return monotonicLow_++; }

  // Names creators in log entries; by default "firmware core" or the handle's address.
  void SetOwnerNamer(std::function<std::string(EFI_HANDLE)> namer) { namer_ = std::move(namer); }

 private:
  struct Event {
    UINT64 id = 0;
    UINT32 type = 0;
    EFI_TPL tpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    std::optional<EFI_GUID> group;
    EFI_HANDLE creator = nullptr;
    bool signaled = false;
    bool queued = false;
    bool closed = false;
    // Links of the queue of its level while queued: queueing allocates nothing, so a signal
    // cannot fail halfway.
    Event* queuePrev = nullptr;
    Event* queueNext = nullptr;
  };
  struct LevelQueue {
    Event* head = nullptr;
    Event* tail = nullptr;
  };
  Event* Lookup(EFI_EVENT event) const;
  void Signal(Event& e);
  void Queue(Event& e);
  void Unqueue(Event& e);
  Event* PopFront(EFI_TPL level);
  void LogMisuse(const char* service, EFI_TPL requested, const char* how) const;
  // Runs the queued notifications above `level`, then leaves the level at `level`.
  void DispatchAbove(EFI_TPL level);
  void Notify(Event& e);
  std::string Describe(const Event& e) const;
  std::string OwnerName(EFI_HANDLE h) const;

  BootLog* log_;
  std::vector<std::unique_ptr<Event>> events_;  // every event ever created, in creation order
  std::map<const void*, Event*> byHandle_;
  std::array<LevelQueue, TPL_HIGH_LEVEL + 1> queues_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  UINT32 monotonicLow_ = 0;
  std::function<std::string(EFI_HANDLE)> namer_;
};

}  // namespace sim
