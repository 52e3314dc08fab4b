/*
 * Checks that a state directory carries variables from one run to the next without losing, mixing
 * or misplacing data. Opening a directory creates it if needed, takes its lock and clears what
 * interrupted saves left; loading and saving then move a VariableStore from and to the state file.
 * The lock lasts as long as the StateDirectory object, so tests use scopes, temporaries and
 * optionals to decide when the next open may succeed. Other tests plant links, special files and
 * oversized files, or kill a saving process, and compare what remains.
 */
#include "sim/runtime/state_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "sim/runtime/scratch_dir.h"
#include "sim/runtime/variable_file.h"
#include "sim/runtime/variable_fixture.h"

namespace sim {
namespace {

using Bytes = std::vector<UINT8>;

// What() of the StateDirError that `call` throws; fails the test when it throws none.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    // Only StateDirError is caught; an exception of another type passes through and fails the
    // test.
    call();
  } catch (const StateDirError& e) {
    return e.what();
  }
  // Records the failure without throwing, so the caller goes on with an empty message and its
  // other checks still run.
  ADD_FAILURE() << "no StateDirError";
  return {};
}

// A macro, so that a failure is reported at the line using it. The text is evaluated a second time
// for the message when the check fails.
#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

class StateDirFiles : public testing::Test {
 protected:
  // Each call takes the lock. When the result is not kept, it is released at the end of the full
  // expression, which lets a one-line open and save be followed by another open.
  StateDirectory Open() const { return StateDirectory::Open(dir_.state); }

  ScratchDir dir_;
};

TEST_F(StateDirFiles, SavedVariablesLoadExactly) {
  // Holds every byte value once, so a value that the file's encoding could not carry would show.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<UINT8>(i);
  // Plain, non-ASCII, a lone surrogate (kept as UTF-16 hex), and JSON's special characters.
  const std::u16string names[] = {u"Boot0001", u"Gr\u00FC\u00DFe \U0001F600", std::u16string(u"Lone\xD800", 5),
                                  u"Quote\"Back\\slash\nLine"};
  VariableStore store;
  for (const auto& name : names) store.Put(kVendor, name, kNvBsRt, all);
  const UINT32 timeAuth = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  store.Put(EFI_IMAGE_SECURITY_DATABASE_GUID, u"db", timeAuth, Bytes{1});
  const StateDirectory state = Open();
  state.SaveVariables(store);

  VariableStore loaded;
  // Must be gone after the load, which replaces the contents and does not merge: the four names
  // and db make the five variables counted below.
  loaded.Put(kVendor, u"Stale", kNvBsRt, Bytes{1});
  ASSERT_TRUE(state.LoadVariables(loaded));
  ASSERT_EQ(loaded.All().size(), 5u);
  for (const auto& name : names) {
    const VariableValue* v = loaded.Find(kVendor, name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->attributes, kNvBsRt);
    EXPECT_EQ(v->data, all);
  }
  EXPECT_EQ(loaded.Find(EFI_IMAGE_SECURITY_DATABASE_GUID, u"db")->attributes, timeAuth);
  // The byte count has to be rebuilt along with the variables, since the limits of the next boot
  // are measured against it.
  EXPECT_EQ(loaded.UsedBytes(), store.UsedBytes());
}

TEST_F(StateDirFiles, WithoutAStateFileTheStoreIsEmptiedAndLoadSaysSo) {
  VariableStore store;
  store.Put(kVendor, u"Stale", kNvBsRt, Bytes{1});
  // A missing file is an ordinary first run, reported by the return value and an emptied store. A
  // file that is refused throws instead and leaves the store untouched.
  EXPECT_FALSE(Open().LoadVariables(store));
  EXPECT_TRUE(store.Empty());
  EXPECT_EQ(store.UsedBytes(), 0u);
}

TEST_F(StateDirFiles, OpenCreatesTheDirectoryAndRefusesWhatIsNotOne) {
  const auto nested = dir_.root / "a" / "b";
  // Neither a nor b exists yet, so missing parents are created too.
  EXPECT_EQ(StateDirectory::Open(nested).Path(), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  const auto file = dir_.root / "plain-file";
  WriteText(file, "x");
  EXPECT_HAS(ErrorOf([&] { StateDirectory::Open(file); }),
             "state directory " + file.string() + " exists and is not a directory");
  // The parent is a regular file, so the directory cannot be created, and the message names the
  // path that was asked for.
  EXPECT_HAS(ErrorOf([&] { StateDirectory::Open(file / "sub"); }), "state directory " + (file / "sub").string());
  EXPECT_HAS(ErrorOf([&] { StateDirectory::Open(""); }), "empty");
  EXPECT_EQ(ReadText(file), "x");
}

TEST_F(StateDirFiles, ASecondRunFailsAtOnceNamingTheDirectoryUntilTheFirstEnds) {
  // Held in an optional so that the test can end this run's ownership at a chosen point with
  // reset().
  std::optional<StateDirectory> first(Open());
  const std::string expected = "state directory " + dir_.state.string() + " is in use by another dxesim run";
  // Refused within the same process too, so the lock has to belong to the open directory and not
  // to the process.
  EXPECT_EQ(ErrorOf([&] { Open(); }), expected);

  // A move hands the lock over; it is not released.
  std::optional<StateDirectory> moved(std::move(*first));
  // Destroys the moved-from object, which must not release the lock it no longer owns.
  first.reset();
  EXPECT_EQ(ErrorOf([&] { Open(); }), expected);

  // Another process is refused as well.
  const pid_t child = fork();
  // The child reports through its exit code alone. It leaves by _exit so that it runs neither the
  // destructors of the objects copied by fork nor the rest of the test program.
  if (child == 0) {
    try {
      StateDirectory::Open(dir_.state);
    } catch (const StateDirError&) {
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process took the lock";

  // The last owner goes, and with it the lock, so opening works again.
  moved.reset();
  EXPECT_NO_THROW(Open());
}

TEST_F(StateDirFiles, SaveReplacesTheFileByRenameAndKeepsItsMode) {
  const StateDirectory state = Open();
  VariableStore store;
  store.Put(kVendor, u"Setup", kNvBsRt, Bytes{1});
  state.SaveVariables(store);
  EXPECT_EQ(ModeOf(dir_.File()), 0600u);  // a new state file is private

  // A second name for the old file: an in-place rewrite would change it, a rename does not.
  const auto oldLink = dir_.root / "old";
  // Both names refer to the same file until a save puts a new one at the state file's name.
  std::filesystem::create_hard_link(dir_.File(), oldLink);
  const std::string before = ReadText(oldLink);
  // Differs from the 0600 given to new files, so keeping it requires the save to copy the mode
  // from the file it replaces.
  ASSERT_EQ(chmod(dir_.File().c_str(), 0640), 0);
  store.Put(kVendor, u"Setup", kNvBsRt, Bytes{2});
  state.SaveVariables(store);
  EXPECT_EQ(ReadText(oldLink), before);
  EXPECT_NE(ReadText(dir_.File()), before);
  EXPECT_EQ(ModeOf(dir_.File()), 0640u);
  // The lock file stays, and the save's temporary file does not.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{".dxesim.lock", "variables.json"}));
}

// A link in the state directory is never followed: not read, not written through, not
// truncated, whatever it points at.
TEST_F(StateDirFiles, NothingInItIsFollowedAsALink) {
  std::filesystem::create_directories(dir_.state);
  const auto target = dir_.root / "precious";
  // A valid state file with no variables: were the link followed, the load would succeed and empty
  // the store, and a write would change this text.
  const std::string precious = R"({"format": "dxesim-variables", "version": 1, "variables": []})";
  WriteText(target, precious);

  // The write probe of earlier versions truncated the target of a link at its name.
  std::filesystem::create_symlink(target, dir_.state / ".dxesim-write-test");
  std::filesystem::create_symlink(target, dir_.File());
  {
    // Opened in a block of its own, so that the lock is released before the lock file is swapped
    // for a link below.
    const StateDirectory state = Open();
    VariableStore store;
    store.Put(kVendor, u"Kept", kNvBsRt, Bytes{1});
    EXPECT_EQ(ErrorOf([&] { state.LoadVariables(store); }),
              dir_.File().string() + ": is a symbolic link; nothing in a state directory is followed");
    // The failed load must not have emptied the store first.
    EXPECT_NE(store.Find(kVendor, u"Kept"), nullptr);
    EXPECT_EQ(ReadText(target), precious);

    // A save replaces the link itself.
    state.SaveVariables(store);
    EXPECT_FALSE(std::filesystem::is_symlink(dir_.File()));
    EXPECT_EQ(ReadText(target), precious);
  }

  std::filesystem::create_symlink(target, dir_.root / "lock-target");
  // The lock file outlives the object that held it, and a link cannot be created while the name is
  // taken.
  std::filesystem::remove(dir_.state / ".dxesim.lock");
  std::filesystem::create_symlink(target, dir_.state / ".dxesim.lock");
  EXPECT_HAS(ErrorOf([&] { Open(); }), ".dxesim.lock is a symbolic link");
  EXPECT_EQ(ReadText(target), precious);
}

TEST_F(StateDirFiles, OnlyARegularFileIsTakenAsTheStateFile) {
  struct Case {
    const char* what;
    // Puts the object under test at the given path. An ASSERT inside it returns from the lambda
    // only, not from the test.
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  const Case cases[] = {
      {"a FIFO (opening it must not wait for a writer)",
       [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); },
       "is a directory, not a regular file"},
      {"a socket",
       [](const auto& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a short fixed array, so the length is checked before strcpy; the strict
         // comparison leaves room for the terminator.
         ASSERT_LT(p.string().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, p.c_str());
         // Binding creates the socket's entry in the file system, and it stays there after the
         // descriptor is closed.
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       "is a socket, not a regular file"},
      {"a link to an endless device",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the object made by the previous case, whatever its kind; Open then creates the
    // directory again.
    std::filesystem::remove_all(dir_.state);
    const StateDirectory state = Open();
    c.make(dir_.File());
    VariableStore store;
    store.Put(kVendor, u"Kept", kNvBsRt, Bytes{1});
    alarm(20);  // a hang fails the test rather than stalling the suite
    const std::string error = ErrorOf([&] { state.LoadVariables(store); });
    alarm(0);
    // rfind from position 0 matches only at the start, so the message has to begin with the path.
    EXPECT_EQ(error.rfind(dir_.File().string() + ": ", 0), 0u) << error;
    EXPECT_HAS(error, c.message);
    EXPECT_EQ(store.All().size(), 1u);
  }
}

TEST_F(StateDirFiles, ADirectoryInPlaceOfTheStateFileIsNeitherSavedOverNorLeftWithATemporaryFile) {
  const StateDirectory state = Open();
  // The inner directory makes the obstacle non-empty and lets the last check show that its
  // contents were left alone.
  std::filesystem::create_directories(dir_.File() / "in-the-way");
  VariableStore store;
  store.Put(kVendor, u"Setup", kNvBsRt, Bytes{1});
  const std::string error = ErrorOf([&] { state.SaveVariables(store); });
  EXPECT_HAS(error, dir_.File().string() + ": is a directory");
  // The failed save has to remove its own temporary file, not leave it for the next open.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{".dxesim.lock", "variables.json"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File() / "in-the-way"));
}

TEST_F(StateDirFiles, AFileLongerThanTheStoreCanGiveIsRefusedUnread) {
  const StateDirectory state = Open();
  VariableStore store;
  store.Put(kVendor, u"Kept", kNvBsRt, Bytes{1});

  // 1 GiB without a byte on disk: read whole, it would take a gigabyte of memory.
  {
    std::ofstream(dir_.File()).flush();
    // Extending the empty file only sets its length: 1 << 30 is the 1073741824 in the expected
    // message.
    std::filesystem::resize_file(dir_.File(), UINT64{1} << 30);
  }
  std::string error = ErrorOf([&] { state.LoadVariables(store); });
  EXPECT_HAS(error, dir_.File().string() + ": is 1073741824 bytes, more than the");

  // The bound follows the machine's store: a file a small store could never give.
  const VariableLimits small{.nonVolatileStorageBytes = 64};
  // One byte past the limit, the smallest size to be refused. The text is blank, so the expected
  // message shows that the size was judged and not the contents.
  WriteText(dir_.File(), std::string(VariableFileByteLimit(small) + 1, ' '));
  error = ErrorOf([&] { state.LoadVariables(store, small); });
  EXPECT_HAS(error, "more than the " + std::to_string(VariableFileByteLimit(small)) + " bytes");
  EXPECT_EQ(store.All().size(), 1u);
}

TEST_F(StateDirFiles, OpenRemovesWhatKilledSavesLeftAndNothingElse) {
  // Made by hand, because the leftovers must be in place before Open runs its clean-up.
  std::filesystem::create_directories(dir_.state);
  const auto target = dir_.root / "target";
  WriteText(target, "kept");
  WriteText(dir_.state / ".variables.json.tmp-123-456-0", "{ half a file");
  WriteText(dir_.state / ".variables.json.Xy12Ab", "{ left by an earlier version");
  // Clean-up has to remove the link itself and leave the file it points to.
  std::filesystem::create_symlink(target, dir_.state / ".variables.json.tmp-link");
  WriteText(dir_.state / "notes.txt", "mine");
  WriteText(dir_.File(), R"({"format": "dxesim-variables", "version": 1, "variables": []})");

  const StateDirectory state = Open();
  // The three names starting with ".variables.json." are gone, while the unrelated note and the
  // state file remain.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{".dxesim.lock", "notes.txt", "variables.json"}));
  EXPECT_EQ(ReadText(target), "kept");
  VariableStore store;
  EXPECT_TRUE(state.LoadVariables(store));
}

// A save killed at any moment leaves the old file or the new one: each of 16 variables changes
// between the two contents, and the file holds all old or all new values, never a mix.
TEST_F(StateDirFiles, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewContent) {
  // Each store holds 16 variables of 8 KiB, filled with 0xA0 in the first and 0xA1 in the second.
  // That makes each save long enough for a kill to land inside it.
  VariableStore contents[2];
  for (int v = 0; v < 2; ++v)
    for (int i = 0; i < 16; ++i)
      contents[v].Put(kVendor, u"Var" + std::u16string(1, static_cast<char16_t>(u'A' + i)), kNvBsRt,
                      Bytes(8 * 1024, static_cast<UINT8>(0xA0 + v)));
  const std::string encoded[2] = {EncodeVariables(contents[0]), EncodeVariables(contents[1])};
  // Gives the first round a complete file, so even a kill before the child's first save leaves
  // something to load. The lock ends with this statement and is free for the child.
  Open().SaveVariables(contents[0]);

  // A fixed seed repeats the same delays on every run, though where each kill lands still depends
  // on scheduling.
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  int killedMidSave = 0;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    // The child writes a byte once it holds the lock, so the delay before the kill is counted from
    // the point where saving begins.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      try {
        const StateDirectory state = StateDirectory::Open(dir_.state);
        (void)!write(ready[1], "r", 1);
        // Starts with the new contents and alternates, so successive saves write different values
        // and a mix would be visible.
        for (unsigned i = 1;; ++i) state.SaveVariables(contents[i % 2]);
      } catch (...) {
      }
      _exit(1);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the saving process did not start";
    close(ready[0]);
    usleep(delayUs(random));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waits until the child is gone, and its lock with it; opening the directory earlier could be
    // refused.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself";

    // Counted before Open, which deletes these leftovers. The state file's own name has no leading
    // dot and does not match.
    for (const std::string& name : dir_.Names()) killedMidSave += name.starts_with(".variables.json.");
    const StateDirectory state = Open();
    VariableStore loaded;
    ASSERT_TRUE(state.LoadVariables(loaded)) << "round " << round;
    const std::string got = EncodeVariables(loaded);
    // Either content is right, since the kill may come before or after a rename. Encoding the
    // loaded store allows all 16 variables to be compared at once.
    ASSERT_TRUE(got == encoded[0] || got == encoded[1]) << "round " << round << ": a mix of old and new";
    ASSERT_EQ(dir_.Names(), (std::vector<std::string>{".dxesim.lock", "variables.json"})) << "round " << round;
  }
  // Reported but not asserted, because the number depends on timing.
  RecordProperty("KilledMidSave", killedMidSave);
  std::printf("%d of %d kills landed in the middle of a save\n", killedMidSave, kRounds);
}

// What a reset keeps, through the state directory as the next run finds it.
class StateDirAcrossRuns : public RuntimeFixture {
 protected:
  ScratchDir dir_;
};

TEST_F(StateDirAcrossRuns, NonVolatileVariablesSurviveVolatileOnesDoNot) {
  // Makes the boot publish SecureBoot, so that the test has a variable the firmware set itself
  // besides the ones it sets below.
  variables_->ApplyBootSpec(VariableSpec{.secureBoot = 1});
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOrder", kNvBsRt, {0, 0}, EFI_GLOBAL_VARIABLE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Scratch", kBsRt, {4}), EFI_SUCCESS);
  // The temporary releases the lock at the end of the statement, as the end of a run would, so the
  // open below can succeed.
  StateDirectory::Open(dir_.state).SaveVariables(nv_);

  // The next run: a new store loaded from the state directory, a new boot.
  nv_ = VariableStore{};
  ASSERT_TRUE(StateDirectory::Open(dir_.state).LoadVariables(nv_));
  // The load comes before the new boot, which therefore starts with the saved variables in place.
  StartBoot();
  const Read setup = Get(u"Setup");
  EXPECT_EQ(setup.status, EFI_SUCCESS);
  EXPECT_EQ(setup.attributes, kNvBsRt);
  EXPECT_EQ(setup.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(Get(u"BootOrder", EFI_GLOBAL_VARIABLE).data, (Bytes{0, 0}));
  EXPECT_EQ(Get(u"Scratch").status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"SecureBoot", EFI_GLOBAL_VARIABLE).status, EFI_NOT_FOUND);  // published per boot only
  // Setup and BootOrder alone; the volatile Scratch and SecureBoot reached neither the file nor
  // the store.
  EXPECT_EQ(nv_.All().size(), 2u);
}

}  // namespace
}  // namespace sim
