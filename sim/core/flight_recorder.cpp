#include "sim/core/flight_recorder.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "sim/core/boot.h"

namespace sim {

struct FlightRecorder::Page {
  // 0: nothing yet; kWriting: a handler is writing; kFault: signal to instruction written;
  // kComplete: the running image too.
  std::atomic<UINT32> state;
  INT32 signal;
  INT32 code;
  UINT64 address;
  UINT64 instruction;
  UINT64 runningImage;
  UINT32 functionBytes;
  UINT32 causeBytes;
  char function[FlightRecorder::kTextBytes];
  char cause[FlightRecorder::kTextBytes];
};

namespace {

constexpr UINT32 kWriting = 1, kFault = 2, kComplete = 3;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS};
constexpr size_t kHandlerStackBytes = 64 * 1024;

// A signal handler receives no context of its own: the armed page is the one thing it reaches,
// set once in the boot's process before any driver runs.
FlightRecorder::Page* armedPage = nullptr;

void Record(int signal, const siginfo_t* info, const void* context) {
  FlightRecorder::Page* page = armedPage;
  UINT32 empty = 0;
  if (page == nullptr || !page->state.compare_exchange_strong(empty, kWriting)) return;  // the first one wins
  page->signal = signal;
  page->code = info->si_code;
  page->address = reinterpret_cast<UINT64>(info->si_addr);
  page->instruction = static_cast<UINT64>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  page->state.store(kFault);
  // Last, as the boot's memory may be what the driver broke: a fault here still leaves the rest.
  if (HasActiveBoot()) {
    page->runningImage = reinterpret_cast<UINT64>(ActiveBoot().currentImage);
    page->state.store(kComplete);
  }
}

void OnFault(int signal, siginfo_t* info, void* context) {
  Record(signal, info, context);
  // The handler is back to the default (SA_RESETHAND): the signal, raised again, ends the
  // process as it would have without the handler once this returns.
  raise(signal);
}

void OnSnapshot(int signal, siginfo_t* info, void* context) { Record(signal, info, context); }

}  // namespace

FlightRecorder::FlightRecorder() {
  void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "cannot map the flight recorder");
  page_ = new (p) Page{};
}

FlightRecorder::~FlightRecorder() { munmap(page_, sizeof(Page)); }

void FlightRecorder::Arm() {
  armedPage = page_;
  // The handlers' stack is never freed: the process ends with its boot.
  void* stack = mmap(nullptr, kHandlerStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack != MAP_FAILED) {
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = kHandlerStackBytes;
    (void)sigaltstack(&alt, nullptr);  // without it a stack overflow goes unrecorded
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  for (int signal : kFaultSignals) (void)sigaction(signal, &action, nullptr);
  action.sa_sigaction = OnSnapshot;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  (void)sigaction(kSnapshotSignal, &action, nullptr);
}

bool FlightRecorder::Record(const Snapshot& snapshot) {
  UINT32 empty = 0;
  if (!page_->state.compare_exchange_strong(empty, kWriting)) return false;
  page_->signal = snapshot.signal;
  page_->code = snapshot.code;
  page_->address = snapshot.address;
  page_->instruction = snapshot.instruction;
  page_->functionBytes = static_cast<UINT32>(std::min(snapshot.function.size(), kTextBytes));
  std::memcpy(page_->function, snapshot.function.data(), page_->functionBytes);
  page_->causeBytes = static_cast<UINT32>(std::min(snapshot.cause.size(), kTextBytes));
  std::memcpy(page_->cause, snapshot.cause.data(), page_->causeBytes);
  page_->state.store(kFault);
  if (snapshot.runningImage) {
    page_->runningImage = *snapshot.runningImage;
    page_->state.store(kComplete);
  }
  return true;
}

std::optional<FlightRecorder::Snapshot> FlightRecorder::Read() const {
  const UINT32 state = page_->state.load();
  if (state != kFault && state != kComplete) return std::nullopt;
  Snapshot s;
  s.signal = page_->signal;
  if (s.signal <= 0 || s.signal >= NSIG) return std::nullopt;
  s.code = page_->code;
  s.address = page_->address;
  s.instruction = page_->instruction;
  if (state == kComplete) s.runningImage = page_->runningImage;
  // Written by the process only (a handler leaves both at 0), and checked all the same.
  if (page_->functionBytes <= kTextBytes) s.function.assign(page_->function, page_->functionBytes);
  if (page_->causeBytes <= kTextBytes) s.cause.assign(page_->cause, page_->causeBytes);
  return s;
}

}  // namespace sim
