#include "sim/core/supervised_run.h"

#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim/core/boot_session.h"
#include "sim/core/flight_recorder.h"
#include "sim/core/run_channel.h"
#include "sim/emulator/cpu_engine.h"
#include "sim/emulator/guest_fault.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/image_table.h"

namespace sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a boot asked where it is may take to answer before it is stopped anyway.
constexpr auto kSnapshotGrace = std::chrono::seconds(1);
// The longest time limit honoured as given; a longer one waits this long.
constexpr double kLongestTimeoutSeconds = 1e7;
// The boot's process found the run gone: nobody is left to tell.
constexpr int kExitRunGone = 111;

// ---- The boot's process ----

class ChannelSink : public LogSink {
 public:
  explicit ChannelSink(RunChannel& channel) : channel_(channel) {}
  void Write(const LogEntry& entry) override {
    if (!channel_.Send(entry)) _exit(kExitRunGone);
  }

 private:
  RunChannel& channel_;
};

// The image with the extent of its code: for a host image the load base of the shared object
// that holds its entry point and the end of that object's last segment; for a target image its
// memory, where the CPU emulator runs it.
ImageAdded DescribeImage(const Image& image) {
  ImageAdded added{reinterpret_cast<UINT64>(image.handle), image.name, 0, 0, false};
  if (!image.guestMemory.empty()) {
    added.codeBase = reinterpret_cast<UINT64>(image.guestMemory.data());
    added.codeEnd = added.codeBase + image.guestMemory.size();
    added.target = true;
    return added;
  }
  if (image.entry == nullptr) return added;
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(image.entry), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return added;
  struct Search {
    ElfW(Addr) base;
    UINT64 end;
  } search{map->l_addr, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (object->dlpi_addr != s->base) return 0;
        for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = object->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD) s->end = std::max<UINT64>(s->end, s->base + segment.p_vaddr + segment.p_memsz);
        }
        return 1;
      },
      &search);
  if (search.end > search.base) {
    added.codeBase = search.base;
    added.codeEnd = search.end;
  }
  return added;
}

void SendImage(RunChannel& channel, const Image& image) {
  if (!channel.Send(DescribeImage(image))) _exit(kExitRunGone);
}

// A fault of guest code ends the boot as a native fault of its kind would: recorded for the run
// with what the emulator knows of it (the function, and the cause where the signal alone does
// not say it), then the process ends with that fault's signal.
[[noreturn]] void EndWithGuestFault(const GuestFault& fault, FlightRecorder& recorder) {
  FlightRecorder::Snapshot snapshot;
  snapshot.signal = GuestFaultSignal(fault.kind);
  snapshot.code = GuestFaultCode(fault.kind);
  snapshot.address = fault.address;
  snapshot.instruction = fault.instruction;
  snapshot.runningImage = fault.runningImage;
  snapshot.function = fault.function;
  if (fault.kind == GuestFault::Kind::TooDeep)
    snapshot.cause = std::string(GuestFaultName(fault.kind)) + " (more than " + std::to_string(CpuEngine::kMaxDepth) +
                     " levels, or the guest stack is spent)";
  (void)recorder.Record(snapshot);
  std::fflush(nullptr);
  (void)signal(snapshot.signal, SIG_DFL);
  (void)raise(snapshot.signal);
  _exit(128 + snapshot.signal);  // not reached: the signal's default action ends the process
}

// Runs the boot and tells the run everything it must keep; never returns.
// The boot keeps the devices' flash and the disks' files in `devices` itself, each change
// written whole before the service returns (sim/devices/device_state_directory.h).
[[noreturn]] void RunBootProcess(const Machine& machine, int index, UINT64 clockNs, VariableStore& variables,
                                 DeviceStateDirectory* devices, RunChannel& channel, FlightRecorder& recorder,
                                 pid_t run) {
  // Ends with the run: an orphan would spin on in a hung driver, holding the state lock.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != run) _exit(kExitRunGone);
  // The run reports a crash itself; a core file per crashed boot would only litter.
  const rlimit noCore{0, 0};
  (void)setrlimit(RLIMIT_CORE, &noCore);
  channel.KeepBootEnd();
  recorder.Arm();
  try {
    ChannelSink sink(channel);
    BootLog log;
    log.SetKeepEntries(false);
    log.SetSink(&sink);
    VirtualClock clock(machine.hardware.clockEpoch);
    clock.AdvanceNanoseconds(clockNs);
    // A non-volatile change stands only once the run has kept it.
    variables.SetCommitHook([&channel](const VariableStore&, const VariableKey& key, const VariableValue* value) {
      VariableChange change{key, value != nullptr ? std::optional<VariableValue>(*value) : std::nullopt};
      if (!channel.Send(change)) _exit(kExitRunGone);
      const std::optional<CommitAnswer> answer = channel.AwaitAnswer();
      if (!answer) _exit(kExitRunGone);
      return answer->status;
    });
    BootReport report =
        run_steps::RunBoot(machine, index, log, clock, variables, devices, [&channel](BootSession& session) {
          ImageTable& images = *session.GetBoot().images;
          for (const auto& image : images.All()) SendImage(channel, *image);
          images.SetAddObserver([&channel](const Image& image) { SendImage(channel, image); });
        });
    (void)channel.Send(BootFinished{report.ended, report.endTimeNs, std::move(report.leaks), report.poolPeakBytes});
  } catch (const GuestFault& fault) {
    EndWithGuestFault(fault, recorder);
  } catch (const std::invalid_argument& e) {
    (void)channel.Send(BootFailed{true, e.what()});
  } catch (const std::exception& e) {
    (void)channel.Send(BootFailed{false, e.what()});
  } catch (...) {
    (void)channel.Send(BootFailed{false, "an exception that is not a std::exception"});
  }
  _exit(0);
}

// ---- The run ----

// A child process that is killed and reaped unless it was reaped already.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (pid_ > 0) {
      (void)kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reaps it; its wait status.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  // Reaps it once it ends, killing it when it has not by `deadline`.
  int WaitUntil(SteadyClock::time_point deadline) {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        pid_ = -1;
        return status;
      }
      if (SteadyClock::now() >= deadline) {
        (void)kill(pid_, SIGKILL);
        return Wait();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  pid_t pid_;
};

class BootSupervisor {
 public:
  BootSupervisor(const Machine& machine, int index, const SupervisedRunOptions& options, const StateDirectory* stateDir,
                 RunResult& result)
      : machine_(machine),
        index_(index),
        timeout_(std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(std::min(options.timeoutSeconds, kLongestTimeoutSeconds)))),
        timeoutSeconds_(options.timeoutSeconds),
        stateDir_(stateDir),
        result_(result) {}

  BootReport Run(UINT64 startNs) {
    lastTimeNs_ = startNs;
    FlightRecorder recorder;
    RunChannel channel;
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t run = getpid();
    const pid_t pid = fork();
    if (pid < 0)
      throw std::system_error(errno, std::generic_category(),
                              "cannot start the process for boot " + std::to_string(index_));
    if (pid == 0)
      RunBootProcess(machine_, index_, startNs, result_.state.variables, result_.state.devices.get(), channel, recorder,
                     run);
    channel.KeepRunEnd();
    ChildProcess child(pid);

    const Watch how = Follow(channel);
    int status = 0;
    if (how == Watch::Hung) {
      // Ask where it is, then stop it.
      (void)kill(pid, FlightRecorder::kSnapshotSignal);
      const auto giveUp = SteadyClock::now() + kSnapshotGrace;
      while (!recorder.Read() && SteadyClock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      (void)kill(pid, SIGKILL);
      status = child.Wait();
    } else if (how == Watch::Malformed) {
      (void)kill(pid, SIGKILL);
      status = child.Wait();
    } else {
      status = child.WaitUntil(SteadyClock::now() + timeout_);
    }

    if (failed_) {
      if (failed_->invalidMachine) throw std::invalid_argument(failed_->what);
      throw std::runtime_error("boot " + std::to_string(index_) + ": the simulator failed: " + failed_->what);
    }
    BootReport report;
    report.index = index_;
    report.endTimeNs = lastTimeNs_;
    const std::optional<FlightRecorder::Snapshot> snapshot = recorder.Read();
    if (how == Watch::Hung) {
      report.end = BootEnd::Hung;
      report.hang = HangReport{timeoutSeconds_, RunningImage(snapshot), {}, lastRecord_};
      if (snapshot) report.hang->instruction = HangLocation(*snapshot);
    } else if (finished_ && how == Watch::Closed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      report.ended = finished_->ended;
      report.end = !report.ended                                     ? BootEnd::Completed
                   : report.ended->reason == BootEnded::Reason::Halt ? BootEnd::Halted
                                                                     : BootEnd::Reset;
      report.leaks = std::move(finished_->leaks);
      report.poolPeakBytes = finished_->poolPeakBytes;
      report.endTimeNs = std::max(lastTimeNs_, finished_->clockNs);
    } else {
      report.end = BootEnd::Crashed;
      report.crash = Crash(status, how, snapshot);
    }
    return report;
  }

 private:
  enum class Watch { Closed, Malformed, Hung };

  // Takes in what the boot sends until it closes the channel, sends something malformed or
  // sends nothing for the time limit.
  Watch Follow(RunChannel& channel) {
    auto deadline = SteadyClock::now() + timeout_;
    std::vector<BootMessage> messages;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      pollfd ready{channel.RunFd(), POLLIN, 0};
      const int n = poll(&ready, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw std::system_error(errno, std::generic_category(), "cannot wait for boot " + std::to_string(index_));
      if (n == 0) {
        if (SteadyClock::now() >= deadline) return Watch::Hung;
        continue;
      }
      messages.clear();
      const RunChannel::Received received = channel.Receive(messages);
      for (BootMessage& message : messages) std::visit([&](auto& m) { Take(channel, m); }, message);
      if (received == RunChannel::Received::Closed) return Watch::Closed;
      if (received == RunChannel::Received::Malformed) return Watch::Malformed;
      if (!messages.empty()) deadline = SteadyClock::now() + timeout_;
    }
  }

  void Take(RunChannel&, LogEntry& entry) {
    entry.boot = index_;  // whatever the process claims, it runs this boot
    lastTimeNs_ = std::max(lastTimeNs_, entry.timeNs);
    lastRecord_ = entry;
    result_.log.Append(std::move(entry));
  }
  void Take(RunChannel&, ImageAdded& image) { images_.push_back(std::move(image)); }
  void Take(RunChannel&, BootFinished& finished) { finished_ = std::move(finished); }
  void Take(RunChannel&, BootFailed& failed) { failed_ = std::move(failed); }

  // Keeps the change, saved when there is a state directory, and tells the boot whether it
  // stands. A save that fails leaves the variable as it was, here and in the boot.
  void Take(RunChannel& channel, VariableChange& change) {
    VariableStore& store = result_.state.variables;
    std::optional<VariableValue> old;
    if (const VariableValue* found = store.Find(change.key)) old = *found;
    auto put = [&](const std::optional<VariableValue>& value) {
      if (value)
        store.Put(change.key.guid, change.key.name, value->attributes, value->data);
      else
        (void)store.Erase(change.key.guid, change.key.name);
    };
    put(change.value);
    EFI_STATUS status = EFI_SUCCESS;
    if (stateDir_ != nullptr) {
      try {
        stateDir_->SaveVariables(store);
      } catch (const StateDirError& e) {
        if (!result_.stateError) result_.stateError = e.what();
        put(old);
        status = EFI_DEVICE_ERROR;
      }
    }
    (void)channel.Answer({status});  // a boot that is gone learns nothing more
  }

  std::string ImageName(UINT64 handle) const {
    if (handle == 0) return "firmware core";
    for (auto it = images_.rbegin(); it != images_.rend(); ++it)
      if (it->handle == handle) return it->name;
    char text[32];
    std::snprintf(text, sizeof text, "handle 0x%llx", static_cast<unsigned long long>(handle));
    return text;
  }

  std::string RunningImage(const std::optional<FlightRecorder::Snapshot>& snapshot) const {
    return snapshot && snapshot->runningImage ? ImageName(*snapshot->runningImage) : std::string();
  }

  // The latest image whose code holds the address (an unloaded one's range may be reused).
  CodeLocation Locate(UINT64 address) const {
    for (auto it = images_.rbegin(); it != images_.rend(); ++it)
      if (it->codeEnd != 0 && address >= it->codeBase && address < it->codeEnd)
        return {address, it->name, address - it->codeBase};
    return {address, {}, 0};
  }

  // Where a hung boot was stopped. A target image runs inside the CPU emulator, whose own code
  // is all the process shows: an address outside every image while one runs says nothing.
  std::optional<CodeLocation> HangLocation(const FlightRecorder::Snapshot& snapshot) const {
    CodeLocation location = Locate(snapshot.instruction);
    if (location.image.empty() && snapshot.runningImage)
      for (auto it = images_.rbegin(); it != images_.rend(); ++it)
        if (it->handle == *snapshot.runningImage) {
          if (it->target) return std::nullopt;
          break;
        }
    return location;
  }

  CrashReport Crash(int status, Watch how, const std::optional<FlightRecorder::Snapshot>& snapshot) const {
    CrashReport crash;
    if (WIFSIGNALED(status))
      crash.signal = WTERMSIG(status);
    else
      crash.exitStatus = WEXITSTATUS(status);
    if (how == Watch::Malformed) crash.cause = "the process running it sent a malformed message";
    if (snapshot && crash.cause.empty()) crash.cause = snapshot->cause;
    crash.image = RunningImage(snapshot);
    // Where it struck means something only for a fault the processor raised, not a signal sent.
    if (snapshot && snapshot->code > 0) {
      crash.instruction = Locate(snapshot->instruction);
      crash.instruction->function = snapshot->function;
      if (snapshot->signal == SIGSEGV || snapshot->signal == SIGBUS) crash.address = Locate(snapshot->address);
    }
    return crash;
  }

  const Machine& machine_;
  const int index_;
  const SteadyClock::duration timeout_;
  const double timeoutSeconds_;
  const StateDirectory* stateDir_;
  RunResult& result_;

  std::vector<ImageAdded> images_;
  std::optional<LogEntry> lastRecord_;
  UINT64 lastTimeNs_ = 0;
  std::optional<BootFinished> finished_;
  std::optional<BootFailed> failed_;
};

}  // namespace

RunResult RunSupervised(const Machine& machine, const SupervisedRunOptions& options, LogSink& sink) {
  if (machine.bootLimit < 1)
    throw std::invalid_argument("boot limit " + std::to_string(machine.bootLimit) + " is below 1");
  if (!std::isfinite(options.timeoutSeconds) || options.timeoutSeconds <= 0)
    throw std::invalid_argument("the boot time limit must be a positive number of seconds");
  RunResult result;
  result.log.SetSink(&sink);
  result.log.SetKeepEntries(options.keepRecords);
  std::optional<StateDirectory> stateDir;
  if (options.stateDir) stateDir.emplace(StateDirectory::Open(*options.stateDir));
  run_steps::LoadOrSeed(machine, stateDir ? &*stateDir : nullptr, result.state.variables);
  result.state.devices = run_steps::OpenDeviceState(options.stateDir);

  UINT64 clockNs = 0;
  for (int index = 0;; ++index) {
    BootReport report = BootSupervisor(machine, index, options, stateDir ? &*stateDir : nullptr, result).Run(clockNs);
    clockNs = report.endTimeNs;
    if (run_steps::EndBoot(machine, std::move(report), result)) break;
  }
  run_steps::Detach(result);
  return result;
}

}  // namespace sim
