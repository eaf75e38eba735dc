// A run started or kept in a world that works against it: standard descriptors closed, limits
// on memory, stack, processor time and processes, signals at every step, locks that others
// hold for as long as they like, and a device named as the list. Each case ends with the list
// as it was or cleaned, no temporary file left, and the status and message that say which.
//
// The runs are real processes with real limits and real signals, held at a step by strace or
// by a lock that the test holds; nothing is judged by the clock.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/process_sandbox.h"
#include "support/process_state.h"
#include "support/sandbox.h"

namespace {

// A download list of about `bytes` bytes, every 61st line from the sysop.
std::string MakeList(size_t bytes) {
  std::string s;
  char line[96];
  for (long i = 0; s.size() < bytes; i++) {
    int n = i % 61 == 0 ? std::snprintf(line, sizeof line,
                                        "s%07ld.txt  from the SysOp: read me first\r\n", i)
                        : std::snprintf(line, sizeof line,
                                        "p%07ld.zip  a useful program, version %ld\r\n", i, i % 13);
    s.append(line, static_cast<size_t>(n));
  }
  return s;
}

std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SYSOP"); }

// A configuration of 18 patterns, *SYSOP* among them: enough for the pass to match in
// threads, and for the literal filter to be built from a sample.
std::string ManyPatterns() {
  std::string cfg = "LIST.TXT\r\n";
  for (int i = 0; i < 17; i++) cfg += "*W" + std::to_string(10 + i) + "Q*\r\n";
  return cfg + "*SYSOP*\r\n";
}

// The ways to clean LIST.TXT with *SYSOP*, and where the result goes.
struct Mode {
  const char* what;
  std::vector<std::string> args;
  const char* result;  // LIST.TXT, or the output of the two-file mode
};
const Mode kInPlace[] = {{"flag mode", {"LIST.TXT", "*SYSOP*"}, "LIST.TXT"},
                         {"configuration mode", {}, "LIST.TXT"}};
const Mode kEveryMode[] = {{"flag mode", {"LIST.TXT", "*SYSOP*"}, "LIST.TXT"},
                           {"configuration mode", {}, "LIST.TXT"},
                           {"two files", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT"}};

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit rl = {soft, hard};
  if (setrlimit(resource, &rl) != 0) _exit(125);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

class HostileStart : public ProcessSandbox {
 protected:
  void SetUp() override {
    ProcessSandbox::SetUp();
    if (IsSkipped()) return;
    WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  }

  void Prepare(const std::string& list) {
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Cwd("OUT.TXT").c_str());
    std::remove(Cwd(kTmp).c_str());
    std::remove(Prog("SIFTOUT.IDX").c_str());
  }

  // The list and the memo as a run left them that stopped before it replaced anything.
  void ExpectUntouched(const std::string& list) {
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << "the temporary file is left";
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX"))) << "a memo was written";
  }
};

// ---- Closed standard descriptors ------------------------------------------------------------

// Started with some of its standard descriptors closed, the run must not open the list, the
// temporary file or the output under their numbers: the console's texts (the banner, two
// megabytes' worth of progress lines) would go into that file.
TEST_F(HostileStart, ClosedStandardDescriptorsTakeNoFile) {
  const std::string list = MakeList(2 << 20);
  const std::string cleaned = Cleaned(list);
  const struct {
    const char* what;
    std::vector<int> closed;
  } kClosed[] = {
      {"<&- >&-", {STDIN_FILENO, STDOUT_FILENO}},
      {">&-", {STDOUT_FILENO}},
      {"2>&-", {STDERR_FILENO}},
      {"<&- >&- 2>&-", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
  };
  for (const Mode& mode : kEveryMode) {
    for (const auto& c : kClosed) {
      SCOPED_TRACE(std::string(mode.what) + ", " + c.what);
      Prepare(list);
      Launch l{mode.args};
      l.in_child = [&] {
        for (int fd : c.closed) close(fd);
      };
      RunResult r = Finish(Start(l));
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(SameBytes(ReadFile(Cwd(mode.result)), cleaned));
      if (std::string(mode.result) != "LIST.TXT") {
        EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
      }
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
      bool console_open =
          std::find(c.closed.begin(), c.closed.end(), STDOUT_FILENO) == c.closed.end();
      if (console_open) {
        EXPECT_TRUE(EndsWith(r.out, kDoneText)) << r.out.substr(0, 200);
      }
      if (HasFailure()) return;
    }
  }
}

// ---- Memory, stack, processes and processor time -------------------------------------------

// Under an address-space limit the run falls back to fewer threads, or stops with a message;
// it is never killed, and never leaves its temporary file.
TEST_F(HostileStart, AddressSpaceLimitFallsBackOrStopsWithAMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  WriteConfig(ManyPatterns());
  const std::string list = MakeList(8 << 20);
  const std::string cleaned = Cleaned(list);
  int cleaned_runs = 0;
  for (rlim_t mb : {8, 12, 16, 20, 24, 32, 48, 64, 100, 128, 256}) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    Prepare(list);
    Launch l{{}};
    l.env = {"SIFTOUT_THREADS=4"};
    l.in_child = [mb] { SetLimit(RLIMIT_AS, mb << 20, mb << 20); };
    RunResult r = Finish(Start(l));
    if (r.status == 0) {
      cleaned_runs++;
      EXPECT_TRUE(EndsWith(r.out, kDoneText));
      EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), cleaned));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
    } else {
      EXPECT_EQ(r.status, 255) << "killed by signal " << r.status - 128;
      EXPECT_TRUE(EndsWith(r.out, "Not enough memory !\n"))
          << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
      ExpectUntouched(list);
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(cleaned_runs, 0) << "no limit left the run enough memory";
}

// A small stack (ulimit -s 96, below the 128 KB of some embedded systems) is enough: no large
// buffer lies on it, in the run's thread or in the matching threads.
TEST_F(HostileStart, SmallStackIsEnough) {
  if (kThreadSanitized) GTEST_SKIP() << "ThreadSanitizer's own frames need a larger stack";
  WriteConfig(ManyPatterns());
  const std::string list = MakeList(4 << 20);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("SIFTOUT_THREADS=") + threads);
    Prepare(list);
    Launch l{{}};
    l.env = {std::string("SIFTOUT_THREADS=") + threads};
    l.in_child = [] { SetLimit(RLIMIT_STACK, 96 << 10, 96 << 10); };
    RunResult r = Finish(Start(l));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), Cleaned(list)));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
}

// A user at the process limit can start no thread: the run matches and syncs in its own.
TEST_F(HostileStart, ProcessLimitMeansOneThread) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made (setuid)";
  const uid_t kUser = 54322;  // a user that runs nothing else
  WriteConfig(ManyPatterns());
  const std::string list = MakeList(8 << 20);
  Prepare(list);
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  for (const std::string& path : {cwd(), prog_dir(), Cwd("LIST.TXT"), Prog("SIFTOUT.CFG")})
    ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
  Launch l{{}};
  // The leak check at the end runs in a thread of its own, which the limit allows no more.
  l.env = {"SIFTOUT_THREADS=4", "ASAN_OPTIONS=detect_leaks=0"};
  l.in_child = [kUser] {
    SetLimit(RLIMIT_NPROC, 1, 1);
    gid_t g = kUser;
    if (setgroups(1, &g) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
        setresuid(kUser, kUser, kUser) != 0)
      _exit(125);
  };
  RunResult r = Finish(Start(l));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
  EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), Cleaned(list)));
  EXPECT_FALSE(FileExists(Cwd(kTmp)));
}

// The processor-time limit's signal (SIGXCPU) ends the run as an interrupt does. The test
// spends the child's second of processor time with the signal blocked, so that it is waiting
// when the program starts (which unblocks what it handles).
TEST_F(HostileStart, ProcessorTimeLimitEndsTheRunAsAnInterrupt) {
  const std::string list = MakeList(1 << 20);
  for (const Mode& mode : kInPlace) {
    SCOPED_TRACE(mode.what);
    Prepare(list);
    Launch l{mode.args};
    l.in_child = [] {
      sigset_t xcpu;
      sigemptyset(&xcpu);
      sigaddset(&xcpu, SIGXCPU);
      sigprocmask(SIG_BLOCK, &xcpu, nullptr);
      SetLimit(RLIMIT_CPU, 1, RLIM_INFINITY);
      sigset_t pending;
      volatile unsigned sink = 0;
      do {
        for (unsigned i = 0; i < 1000000; i++) sink = sink * 31 + i;
        sigpending(&pending);
      } while (!sigismember(&pending, SIGXCPU));
    };
    RunResult r = Finish(Start(l));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(EndsWith(r.out, "\nInterrupted !\n")) << r.out;
    ExpectUntouched(list);
  }
}

// ---- Signals at every step -------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int sig;
};
const SignalCase kSignals[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                               {"SIGQUIT", SIGQUIT}, {"SIGXCPU", SIGXCPU}, {"SIGUSR1", SIGUSR1}};

// Holds the list's turn as another run on it does: the next run waits for it.
class TurnHolder {
 public:
  explicit TurnHolder(const std::string& list) {
    fd_ = open(list.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(1) << 62;
    fl.l_len = 1;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~TurnHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A signal while the run waits for its turn on the list ends it with 255, nothing written.
TEST_F(HostileStart, SignalWhileWaitingForTheTurnEndsTheRunWithNothingLeft) {
  if (kThreadSanitized)
    GTEST_SKIP() << "ThreadSanitizer runs a handler only at a call that it intercepts, and the "
                    "wait for the turn (fcntl) is none: the run would wait on";
  const std::string list = MakeList(1 << 20);
  for (const Mode& mode : kInPlace) {
    for (const SignalCase& s : kSignals) {
      SCOPED_TRACE(std::string(mode.what) + ", " + s.name);
      Prepare(list);
      TurnHolder turn(Cwd("LIST.TXT"));
      ASSERT_TRUE(turn.held());
      pid_t pid = Start({mode.args});
      ASSERT_TRUE(WaitUntil([&] { return WaitsForTurn(pid); })) << "the run never waited";
      kill(pid, s.sig);
      RunResult r = Finish(pid);
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, "\nInterrupted !\n")) << r.out;
      ExpectUntouched(list);
      if (HasFailure()) return;
    }
  }
}

// strace delivers the signal as the run's first call of `syscall` returns.
Launch SignalAt(const Mode& mode, const char* syscall, int sig) {
  Launch l{mode.args};
  UnderStrace(&l,
              {"-e", std::string("trace=") + syscall, "-e",
               std::string("inject=") + syscall + ":signal=" + std::to_string(sig) + ":when=1"});
  return l;
}

// Once the output is synced, before the rename: the list stays as it was.
TEST_F(HostileStart, SignalAtTheFinalSyncLeavesTheListAsItWas) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  const std::string list = MakeList(1 << 20);
  for (const Mode& mode : kInPlace) {
    for (const SignalCase& s : kSignals) {
      SCOPED_TRACE(std::string(mode.what) + ", " + s.name);
      Prepare(list);
      RunResult r = Finish(Start(SignalAt(mode, "fsync", s.sig)));
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, "\nInterrupted !\n")) << r.out;
      ExpectUntouched(list);
      if (HasFailure()) return;
    }
  }
}

// Once the list is replaced (its rename, a renameat), the run finishes: a configuration run's memo
// records the result and the report says what is true, the closing message and no
// "Interrupted !"; the status is an interrupted run's. (A two-file run renames nothing: the
// memo's rename marked its end when flag runs still kept one.)
TEST_F(HostileStart, SignalAfterTheRenameLetsTheRunFinishAndTellTheTruth) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  const std::string list = MakeList(1 << 20);
  const std::string cleaned = Cleaned(list);
  for (const Mode& mode : kInPlace) {
    for (const SignalCase& s : kSignals) {
      SCOPED_TRACE(std::string(mode.what) + ", " + s.name);
      Prepare(list);
      RunResult r = Finish(Start(SignalAt(mode, "renameat", s.sig)));
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, kDoneText)) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(r.out.find("Interrupted !"), std::string::npos);
      EXPECT_TRUE(SameBytes(ReadFile(Cwd(mode.result)), cleaned));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
      const std::string memo = Memo();
      if (mode.args.empty()) {
        ASSERT_EQ(memo.size(), 516u) << "the memo was not written";
        EXPECT_EQ(RecordedLength(memo), static_cast<int32_t>(cleaned.size()));
      } else {
        EXPECT_EQ(memo, "") << "a flag run keeps no memo";
      }
      if (HasFailure()) return;
    }
  }
}

// ---- Locks that others hold ------------------------------------------------------------------

// A lock that another program holds may be held for ever: after a second the run says, once
// and on standard error, what it waits for, and goes on once the lock is let go.
TEST_F(HostileStart, RunSaysOnceWhatItWaitsFor) {
  const std::string list = MakeList(1 << 20);
  const std::string path = Cwd("LIST.TXT");
  const struct {
    const char* what;
    std::function<int()> hold;  // takes the lock; answers the descriptor that holds it
    std::string notice;
  } kHolders[] = {
      {"a reader's shared flock",
       [&] {
         int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         return fd >= 0 && flock(fd, LOCK_SH) == 0 ? fd : -1;
       },
       "Waiting for " + path + ": another program holds a lock on it...\n"},
      {"a writer's lock on the whole file",
       [&] {
         int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         struct flock fl;
         std::memset(&fl, 0, sizeof fl);
         fl.l_type = F_WRLCK;
         fl.l_whence = SEEK_SET;
         return fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? fd : -1;
       },
       "Waiting for LIST.TXT: another run cleans it, or a program holds a lock on all of "
       "it...\n"},
  };
  for (const auto& h : kHolders) {
    SCOPED_TRACE(h.what);
    Prepare(list);
    int fd = h.hold();
    ASSERT_GE(fd, 0);
    pid_t pid = Start({{"LIST.TXT", "*SYSOP*"}});
    // The notice goes to standard error.
    bool told = WaitUntil(
        [&] { return ReadFile(OutputOf(pid) + ".err").find(h.notice) != std::string::npos; });
    close(fd);
    RunResult r = Finish(pid);
    EXPECT_TRUE(told) << "the run never said what it waits for";
    EXPECT_EQ(r.status, 0) << r.out;
    size_t first = r.err.find(h.notice);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(r.err.find(h.notice, first + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(r.out.find(h.notice), std::string::npos) << "the notice is not for the log";
    EXPECT_TRUE(SameBytes(ReadFile(path), Cleaned(list)));
    if (HasFailure()) return;
  }
}

// ---- A device as the list --------------------------------------------------------------------

// /dev/zero would be read for ever, /dev/urandom would fill the disk: an in-place list that is
// no regular file is refused before anything is written.
TEST_F(HostileStart, DeviceAsTheListIsRefusedBeforeAnythingIsWritten) {
  std::string why;
  // A small file system for the current directory: a run that wrote on would soon fill it.
  if (!MountTmpfs(cwd(), "size=1m,mode=0755", 0, &why)) GTEST_SKIP() << why;
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    const struct {
      const char* what;
      std::vector<std::string> args;
      std::string config;
    } kModes[] = {{"flag mode", {device, "*SYSOP*"}, ""},
                  {"configuration mode", {}, std::string(device) + "\r\n*SYSOP*\r\n"}};
    for (const auto& mode : kModes) {
      SCOPED_TRACE(std::string(device) + ", " + mode.what);
      if (!mode.config.empty()) WriteConfig(mode.config);
      std::remove(Prog("SIFTOUT.IDX").c_str());
      RunResult r = Finish(Start({mode.args}));
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, std::string("Unable to open file ") + device + "\n"))
          << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
      EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
    }
  }
}

}  // namespace
