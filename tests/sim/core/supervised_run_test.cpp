// Runs whose boots each run in a supervised process: a driver that crashes or hangs ends its
// boot and the run reports it; what it wrote before stays written; a run killed from outside
// leaves a readable state directory.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sim/core/supervised_run.h"
#include "sim/runtime/state_directory.h"
#include "tests/sim/image/probe_fixture.h"
#include "tests/temp_dir.h"

namespace sim::test {
namespace {

class NullSink : public LogSink {
 public:
  void Write(const LogEntry&) override {}
};

// Where ProbeEntry lies in the probe's shared object: [value, value + size) from its load base.
struct Symbol {
  UINT64 value = 0, size = 0;
};
Symbol ProbeEntrySymbol() {
  const std::vector<UINT8>& elf = ProbeSharedObject();
  Elf64_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), elf.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const char* names = reinterpret_cast<const char*>(elf.data() + sections[s.sh_link].sh_offset);
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, elf.data() + s.sh_offset + at, sizeof sym);
      if (std::strcmp(names + sym.st_name, "ProbeEntry") == 0) return {sym.st_value, sym.st_size};
    }
  }
  ADD_FAILURE() << "no ProbeEntry in the probe's dynamic symbols";
  return {};
}

void ExpectInProbeEntry(const std::optional<CodeLocation>& location) {
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->image, "ProbeDriver") << LocationText(*location);
  const Symbol entry = ProbeEntrySymbol();
  EXPECT_GE(location->offset, entry.value) << LocationText(*location);
  EXPECT_LT(location->offset, entry.value + entry.size) << LocationText(*location);
}

std::vector<UINT8> NvData(const VariableStore& store, std::u16string_view name) {
  const VariableValue* v = store.Find(PROBE_VARIABLE_GUID, name);
  return v == nullptr ? std::vector<UINT8>{} : v->data;
}

class SupervisedRun : public ::testing::Test {
 protected:
  RunResult Run(const Machine& machine, double timeout = kDefaultBootTimeoutSeconds) {
    SupervisedRunOptions options;
    options.stateDir = dir_;
    options.timeoutSeconds = timeout;
    NullSink sink;
    return RunSupervised(machine, options, sink);
  }
  VariableStore Saved() const {
    VariableStore saved;
    EXPECT_TRUE(StateDirectory::Open(dir_).LoadVariables(saved));
    return saved;
  }
  // The texts of the boot's records, for checking what the log holds up to a fault.
  static std::vector<std::string> Texts(const RunResult& result) {
    std::vector<std::string> texts;
    for (const auto& e : result.log.Entries()) texts.push_back(e.text);
    return texts;
  }
  static bool Holds(const std::vector<std::string>& texts, std::string_view start) {
    return std::ranges::any_of(texts, [&](const std::string& t) { return t.starts_with(start); });
  }

  dxe_test::TempDir temp_{"supervised"};
  const std::filesystem::path& dir_ = temp_.Path();
};

// The same boots give the same log and variables whether they run here or supervised.
TEST_F(SupervisedRun, BootsAsARunInThisProcessDoes) {
  const Machine machine = ProbeMachine("reset-once");
  const RunResult here = RunMachine(machine);
  const RunResult supervised = Run(machine);
  EXPECT_EQ(supervised.outcome, RunOutcome::Completed);
  EXPECT_EQ(supervised.boots, 2);
  ASSERT_EQ(supervised.log.Entries().size(), here.log.Entries().size());
  for (size_t i = 0; i < here.log.Entries().size(); ++i) {
    const LogEntry &a = here.log.Entries()[i], &b = supervised.log.Entries()[i];
    SCOPED_TRACE(a.text);
    EXPECT_EQ(b.boot, a.boot);
    EXPECT_EQ(b.timeNs, a.timeNs);
    EXPECT_EQ(b.category, a.category);
    EXPECT_EQ(b.image, a.image);
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(b.fields.size(), a.fields.size());
  }
  EXPECT_EQ(supervised.state.variables.All().size(), here.state.variables.All().size());
  EXPECT_EQ(NvData(supervised.state.variables, u"ProbeSecondBoot"), (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(NvData(Saved(), u"ProbeSecondBoot"), (std::vector<UINT8>{1, 0}));
  ASSERT_EQ(supervised.bootReports.size(), 2u);
  EXPECT_EQ(supervised.bootReports[0].end, BootEnd::Reset);
  EXPECT_EQ(supervised.bootReports[1].end, BootEnd::Completed);
  ASSERT_EQ(supervised.bootReports[1].leaks.size(), here.bootReports[1].leaks.size());
}

TEST_F(SupervisedRun, ACrashEndsTheRunWithTheSignalAndWhereItStruck) {
  const RunResult result = Run(ProbeMachine("crash"));
  EXPECT_EQ(result.outcome, RunOutcome::Crashed);
  EXPECT_EQ(result.boots, 1);
  ASSERT_EQ(result.bootReports.size(), 1u);
  const BootReport& report = result.bootReports[0];
  EXPECT_EQ(report.end, BootEnd::Crashed);
  ASSERT_TRUE(report.crash.has_value());
  EXPECT_EQ(report.crash->signal, SIGILL);
  EXPECT_EQ(report.crash->image, "ProbeDriver");
  ExpectInProbeEntry(report.crash->instruction);
  EXPECT_FALSE(report.crash->address.has_value());

  // The log up to the fault, then the report; the write before it is kept.
  const auto texts = Texts(result);
  EXPECT_TRUE(Holds(texts, "ProbeDriver started"));
  EXPECT_TRUE(Holds(texts, "set ProbeWritten"));
  EXPECT_TRUE(texts.back().starts_with("boot 0 crashed: SIGILL (illegal instruction) in ProbeDriver at ProbeDriver+0x"))
      << texts.back();
  EXPECT_EQ(NvData(result.state.variables, u"ProbeWritten"), (std::vector<UINT8>{1}));
  EXPECT_EQ(NvData(Saved(), u"ProbeWritten"), (std::vector<UINT8>{1}));
}

TEST_F(SupervisedRun, ASegfaultNamesTheAddressOutsideEveryImage) {
  const RunResult result = Run(ProbeMachine("segv"));
  EXPECT_EQ(result.outcome, RunOutcome::Crashed);
  ASSERT_TRUE(result.bootReports.back().crash.has_value());
  const CrashReport& crash = *result.bootReports.back().crash;
  EXPECT_EQ(NvData(Saved(), u"ProbeWritten"), (std::vector<UINT8>{1}));
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
  // The sanitizer may report the fault itself and end the process its own way.
  if (crash.signal != SIGSEGV) {
    EXPECT_TRUE(crash.signal == SIGABRT || crash.exitStatus != 0) << DescribeBootEnd(result.bootReports.back());
    return;
  }
#endif
  EXPECT_EQ(crash.signal, SIGSEGV);
  EXPECT_EQ(crash.image, "ProbeDriver");
  ExpectInProbeEntry(crash.instruction);
  ASSERT_TRUE(crash.address.has_value());
  EXPECT_EQ(crash.address->address, PROBE_BAD_ADDRESS);
  EXPECT_EQ(crash.address->image, "");
  EXPECT_NE(DescribeBootEnd(result.bootReports.back()).find(", accessing 0x10"), std::string::npos)
      << DescribeBootEnd(result.bootReports.back());
}

TEST_F(SupervisedRun, ABootWithoutProgressEndsAsHungNamingTheImageAndTheLastRecord) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = Run(ProbeMachine("hang"), 1.0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.outcome, RunOutcome::Hung);
  EXPECT_EQ(result.boots, 1);
  ASSERT_TRUE(result.bootReports.back().hang.has_value());
  const HangReport& hang = *result.bootReports.back().hang;
  EXPECT_EQ(hang.seconds, 1.0);
  EXPECT_EQ(hang.image, "ProbeDriver");
  ExpectInProbeEntry(hang.instruction);
  ASSERT_TRUE(hang.lastRecord.has_value());
  EXPECT_TRUE(hang.lastRecord->text.starts_with("set ProbeWritten")) << hang.lastRecord->text;
  EXPECT_LT(seconds, 10.0);  // stopped, not waited out
  const std::string text = DescribeBootEnd(result.bootReports.back());
  EXPECT_TRUE(text.starts_with("boot 0 hung: no progress for 1 s in ProbeDriver at ProbeDriver+0x")) << text;
  EXPECT_NE(text.find("; last record: [    0.000000] [variable] ProbeDriver: set ProbeWritten"), std::string::npos)
      << text;
  EXPECT_EQ(NvData(Saved(), u"ProbeWritten"), (std::vector<UINT8>{1}));
}

TEST_F(SupervisedRun, AShutdownEndsTheRunPoweredOffAfterOneBoot) {
  Machine machine = ProbeMachine("shutdown");
  machine.bootLimit = 3;
  const RunResult result = Run(machine);
  EXPECT_EQ(result.outcome, RunOutcome::PoweredOff);
  EXPECT_EQ(result.boots, 1);
  EXPECT_EQ(result.log.Entries().back().text, "the platform powered off");
}

TEST_F(SupervisedRun, ARunHoldsItsStateDirectoryAgainstASecondRun) {
  const StateDirectory first = StateDirectory::Open(dir_);
  try {
    (void)Run(ProbeMachine("publish"));
    ADD_FAILURE() << "the second run started";
  } catch (const StateDirError& e) {
    EXPECT_NE(std::string(e.what()).find(dir_.string()), std::string::npos) << e.what();
  }
}

TEST_F(SupervisedRun, RefusesATimeLimitThatIsNotAPositiveNumber) {
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Run(ProbeMachine("publish"), bad), std::invalid_argument);
  }
}

// A write the state directory cannot keep fails as flash would, and the run goes on with its
// log whole, here and supervised. Once the run has loaded its variables, a directory takes the
// state file's place, so every save fails.
TEST_F(SupervisedRun, AWriteTheDirectoryCannotKeepFailsAndTheLogStays) {
  struct BreakStateFile : LogSink {
    std::filesystem::path file;
    void Write(const LogEntry&) override {
      if (std::filesystem::is_directory(file)) return;
      std::filesystem::remove(file);
      std::filesystem::create_directory(file);
    }
  } breaker;
  breaker.file = dir_ / "variables.json";
  Machine machine = ProbeMachine("reset-once");
  machine.bootLimit = 2;
  for (bool supervised : {false, true}) {
    SCOPED_TRACE(supervised ? "supervised" : "in this process");
    std::filesystem::remove_all(dir_);
    RunResult result;
    if (supervised) {
      SupervisedRunOptions options;
      options.stateDir = dir_;
      result = RunSupervised(machine, options, breaker);
    } else {
      RunOptions options;
      options.stateDir = dir_;
      options.sink = &breaker;
      result = RunMachine(machine, options);
    }
    const auto texts = Texts(result);
    EXPECT_EQ(result.outcome, RunOutcome::BootLimit);
    EXPECT_EQ(std::ranges::count_if(texts,
                                    [](const std::string& t) {
                                      return t.starts_with("set ProbeBooted") &&
                                             t.ends_with("failed: EFI_DEVICE_ERROR");
                                    }),
              2);
    EXPECT_EQ(result.state.variables.Find(PROBE_VARIABLE_GUID, u"ProbeBooted"), nullptr);
    ASSERT_TRUE(result.stateError.has_value());
    EXPECT_NE(result.stateError->find(breaker.file.string()), std::string::npos) << *result.stateError;
  }
}

// A run killed with SIGKILL in the middle of a write storm leaves a directory the next run
// opens at once, holding for each variable a value that was written whole, and the writes in
// the order they were made (each saved before the next began).
TEST_F(SupervisedRun, AKillInTheMiddleOfABootLeavesAReadableStateDirectory) {
  for (int killAfter : {1, 40, 250}) {
    SCOPED_TRACE(killAfter);
    std::filesystem::remove_all(dir_);
    int records[2];
    ASSERT_EQ(pipe(records), 0);
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      close(records[0]);
      // One byte to the test for every variable record.
      struct Tell : LogSink {
        int fd;
        void Write(const LogEntry& e) override {
          if (e.category == log_category::kVariable) (void)!write(fd, "v", 1);
        }
      } tell;
      tell.fd = records[1];
      SupervisedRunOptions options;
      options.stateDir = dir_;
      (void)RunSupervised(ProbeMachine("write-storm"), options, tell);
      _exit(0);
    }
    close(records[1]);
    char byte;
    int seen = 0;
    while (seen < killAfter && read(records[0], &byte, 1) == 1) ++seen;
    ASSERT_EQ(seen, killAfter) << "the run ended before the kill";
    ASSERT_EQ(kill(run, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    close(records[0]);

    // The boot's process goes with the run; until it has, the lock is still held.
    std::optional<StateDirectory> next;
    for (int attempt = 0; !next && attempt < 200; ++attempt) {
      try {
        next.emplace(StateDirectory::Open(dir_));
      } catch (const StateDirError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_TRUE(next.has_value()) << "the state directory is still locked";
    VariableStore saved;
    ASSERT_TRUE(next->LoadVariables(saved));
    UINT32 passes[3] = {};
    const char16_t* names[] = {u"ProbeStormA", u"ProbeStormB", u"ProbeStormC"};
    for (int i = 0; i < 3; ++i) {
      const std::vector<UINT8> data = NvData(saved, names[i]);
      if (data.empty()) continue;
      ASSERT_EQ(data.size(), PROBE_STORM_BYTES);
      EXPECT_TRUE(std::ranges::all_of(data, [&](UINT8 b) { return b == data[0]; })) << "torn value";
      passes[i] = data[0];
    }
    EXPECT_GE(passes[0], passes[1]);
    EXPECT_GE(passes[1], passes[2]);
    EXPECT_LE(passes[0], passes[2] + 1);
    // The storm got at least as far as the records the test saw (every record follows its save).
    EXPECT_GE(passes[0] * 3 + 2, static_cast<UINT32>(killAfter));
  }
}

}  // namespace
}  // namespace sim::test
