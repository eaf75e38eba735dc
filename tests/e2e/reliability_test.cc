// Nothing a user has is lost, whatever happens to a run: another run at the same time, lines
// appended while the list is cleaned, a kill at any moment, an interrupt, a full or read-only
// file system, a directory that is not there.
//
// These tests start, stop and kill the program themselves. Nothing is judged by the clock:
// random pauses only vary the moment at which a run is caught, waits are for states of the
// files or processes, and every wait has a deadline that only a hang reaches.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/process_sandbox.h"
#include "support/process_state.h"
#include "support/sandbox.h"

namespace {

const std::string kInUse = "Temporary file SIFT$OUT.TMP in use !\n";
const std::string kUnchanged = Unchanged("LIST.TXT");

// A download list of about `bytes` bytes: every 61st line (the first too) is from the sysop
// and goes, every 1009th ends in a bare LF that the clean-up turns into CR LF.
std::string MakeList(size_t bytes, char tag = 'a') {
  std::string s;
  s.reserve(bytes + 64);
  char line[96];
  for (long i = 0; s.size() < bytes; i++) {
    int n =
        i % 61 == 0
            ? std::snprintf(line, sizeof line, "%c%07ld.txt  from the SysOp: read me first", tag, i)
            : std::snprintf(line, sizeof line, "%c%07ld.zip  a useful program, version %ld", tag, i,
                            i % 13);
    s.append(line, static_cast<size_t>(n));
    s += i % 1009 == 7 ? "\n" : "\r\n";
  }
  return s;
}

// What a clean-up with *SYSOP* makes of such a list.
std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SYSOP"); }

class Reliability : public ProcessSandbox {
 protected:
  // A configuration run on LIST.TXT (these bytes) held at its look at the end, waiting for the
  // lock of a writer, who appends `appended` meanwhile: the list must end as `cleaned` and
  // `result`, and the memo record that length.
  void AppendWhileTheRunLooksAtTheEnd(const std::string& list, const std::string& cleaned,
                                      const std::string& appended, const std::string& result) {
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    int fd = open(Cwd("LIST.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t run = Start({{}});
    ASSERT_TRUE(WaitUntil([&] { return WaitsForALock(run); }))
        << "the run never took its look at the end";
    ASSERT_EQ(write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
    close(fd);  // the run may look now
    RunResult r = Finish(run);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadFile(Cwd("LIST.TXT")) == cleaned + result)
        << "the list ends in "
        << testing::PrintToString(ReadFile(Cwd("LIST.TXT")).substr(cleaned.size()));
    EXPECT_EQ(RecordedLength(Memo()), static_cast<int32_t>(cleaned.size() + result.size()));
  }
};

// The two ways to clean LIST.TXT in place with *SYSOP* (the configuration written by the test).
struct InPlaceMode {
  const char* what;
  std::vector<std::string> args;
};
const InPlaceMode kInPlaceModes[] = {{"flag mode", {"LIST.TXT", "*SYSOP*"}},
                                     {"configuration mode", {}}};

// ---- Runs that share the temporary file take turns ---------------------------------------

TEST_F(Reliability, RunFailsAndWritesNothingWhileAnotherHoldsTheTemporaryFile) {
  const std::string list = MakeList(20000);
  const std::string cleaned = Cleaned(list);
  const std::string other = "the first lines of another run's result\r\n";
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool recorded_clean;  // a memo says the list is clean as it is
    std::string console;
  } kCases[] = {
      {"flag mode", {"LIST.TXT", "*SYSOP*"}, false, kInUse},
      {"configuration mode", {}, false, kReading + kInUse},
      // The memo is judged under the lock too: the other run may be about to rewrite it.
      {"configuration mode, nothing appended since", {}, true, kReading + kInUse},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    const std::string before = c.recorded_clean ? cleaned : list;
    WriteFile(Cwd("LIST.TXT"), before);
    if (c.recorded_clean) {
      ASSERT_EQ(Run({}).status, 0);
    }
    const std::string memo = Memo();
    WriteFile(Cwd(kTmp), other);
    int fd = open(Cwd(kTmp).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBannerText + c.console);
    EXPECT_EQ(ReadFile(Cwd(kTmp)), other);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), before));
    EXPECT_EQ(Memo(), memo);
    close(fd);

    // The other run is gone: its leftover is taken over.
    RunResult again = Run(c.args);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), cleaned));
    if (c.recorded_clean) {
      EXPECT_EQ(again.status, 255);
      EXPECT_EQ(again.out, kBannerText + kReading + kUnchanged);
      EXPECT_EQ(ReadFile(Cwd(kTmp)), other) << "a run with nothing to do touches no file";
    } else {
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_TRUE(EndsWith(again.out, kDoneText));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
    }
  }
}

TEST_F(Reliability, TwoRunsStartedTogetherTakeTurns) {
  const std::string list = MakeList(16 << 20);
  const std::string cleaned = Cleaned(list);
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string busy;
  } kModes[] = {
      {"flag mode", {"LIST.TXT", "*SYSOP*"}, kBannerText + kInUse},
      {"configuration mode", {}, kBannerText + kReading + kInUse},
  };
  for (const auto& mode : kModes) {
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(std::string(mode.what) + ", round " + std::to_string(round));
      WriteFile(Cwd("LIST.TXT"), list);
      std::remove(Prog("SIFTOUT.IDX").c_str());
      pid_t pids[2];
      {
        Gate gate;
        for (pid_t& pid : pids) pid = Start({mode.args, {}, &gate});
      }
      int succeeded = 0;
      for (pid_t pid : pids) {
        RunResult r = Finish(pid);
        if (r.status == 0) {
          succeeded++;
          EXPECT_TRUE(EndsWith(r.out, kDoneText)) << r.out;
          continue;
        }
        EXPECT_EQ(r.status, 255);
        // A configuration run that came after the other one finds nothing to do.
        bool after = mode.args.empty() && r.out == kBannerText + kReading + kUnchanged;
        EXPECT_TRUE(r.out == mode.busy || after) << r.out;
      }
      EXPECT_GE(succeeded, 1);
      EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), cleaned));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
      // Only a configuration run keeps a memo.
      const std::string memo = Memo();
      if (mode.args.empty()) {
        ASSERT_EQ(memo.size(), 516u);
        EXPECT_EQ(RecordedLength(memo), static_cast<int32_t>(cleaned.size()));
      } else {
        EXPECT_EQ(memo, "");
      }
      if (HasFailure()) return;
    }
  }
}

// A run that opened the temporary file just before another run put it in the list's place,
// and locks it just after, holds a lock on the list itself: it must not empty it. strace holds
// the run between its open and its lock; its other steps are untouched.
TEST_F(Reliability, RunThatLocksTheNameTooLateLeavesTheListAlone) {
  if (!CanTrace())
    GTEST_SKIP() << "strace is not installed or cannot trace here: the run cannot be held "
                    "between its open and its lock";
  const std::string list = "one.zip\r\nfrom the sysop\r\ntwo.zip\r\n";
  const std::string cleaned = "one.zip\r\ntwo.zip\r\n";
  WriteFile(Cwd("LIST.TXT"), list);
  Launch held{{"LIST.TXT", "*SYSOP*"}};
  UnderStrace(&held, {"-e", "trace=flock", "-e", "inject=flock:delay_enter=1500000:when=1"});
  pid_t late = Start(held);
  // The held run created the temporary file; the other one uses it, puts it in the list's
  // place and ends.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(Cwd(kTmp)); }));
  RunResult first = Run({"LIST.TXT", "*SYSOP*"});
  RunResult second = Finish(late);
  if (second.status == 255 && EndsWith(second.out, kInUse)) {
    // The machine was too slow to show the case: the first run still held the file.
    EXPECT_EQ(first.status, 0);
  } else {
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(EndsWith(second.out, kDoneText)) << second.out;
  }
  EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), cleaned));
  EXPECT_FALSE(FileExists(Cwd(kTmp)));
}

// ---- Lines appended while a run cleans the list -------------------------------------------

// Lines appended by another program: every 7th is from the sysop. Their ".ZIP" end matters:
// "*.ZIP" takes a last line without a line end only, so a line caught half-written and judged
// as the last one would go.
const char kGrowingConfig[] = "LIST.TXT\r\n*SYSOP*\r\n*.ZIP\r\n";

std::string AppendedLine(long i) {
  char line[64];
  int n = i % 7 == 3 ? std::snprintf(line, sizeof line, "NEW%06ld from the SYSOP.ZIP\r\n", i)
                     : std::snprintf(line, sizeof line, "NEW%06ld.ZIP\r\n", i);
  return std::string(line, static_cast<size_t>(n));
}

// The list after a run while lines 0..n-1 were appended: the run cleaned the original and the
// first k appended lines (some k), and recorded that in the memo; the later lines stayed as
// they were written.
void ExpectCleanedUpToSomeLine(const std::string& now, const std::string& cleaned_original, long n,
                               const std::string& memo) {
  ASSERT_GE(now.size(), cleaned_original.size());
  ASSERT_EQ(now.compare(0, cleaned_original.size(), cleaned_original), 0)
      << "the original lines were not cleaned as they should be";
  const std::string rest = now.substr(cleaned_original.size());
  ASSERT_EQ(memo.size(), 516u);
  const int64_t recorded = RecordedLength(memo) - static_cast<int64_t>(cleaned_original.size());
  std::vector<std::string> lines;
  for (long i = 0; i < n; i++) lines.push_back(AppendedLine(i));
  std::vector<size_t> raw_after(static_cast<size_t>(n) + 1, 0);
  for (long i = n - 1; i >= 0; i--) raw_after[i] = raw_after[i + 1] + lines[i].size();
  size_t kept = 0;  // bytes of the first k lines after the clean-up
  bool shape = false;
  for (long k = 0; k <= n; k++) {
    if (k > 0 && lines[k - 1].find("SYSOP") == std::string::npos) kept += lines[k - 1].size();
    if (kept + raw_after[k] != rest.size()) continue;
    std::string expect;
    for (long i = 0; i < n; i++)
      if (i >= k || lines[i].find("SYSOP") == std::string::npos) expect += lines[i];
    if (expect != rest) continue;
    shape = true;
    if (static_cast<int64_t>(kept) == recorded) return;
  }
  if (shape) {
    ADD_FAILURE() << "the memo records " << recorded << " bytes of appended text, which is no "
                  << "cut between cleaned and later lines";
    return;
  }
  // Show where it goes wrong: behind the longest stretch that some cut explains.
  size_t at = 0;
  for (long k = 0; k <= n; k++) {
    std::string expect;
    for (long i = 0; i < n; i++)
      if (i >= k || lines[i].find("SYSOP") == std::string::npos) expect += lines[i];
    size_t same = 0;
    while (same < rest.size() && same < expect.size() && rest[same] == expect[same]) same++;
    at = std::max(at, same);
  }
  std::string shown;
  for (char ch : rest.substr(at > 40 ? at - 40 : 0, 100))
    shown += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
  ADD_FAILURE() << n << " lines appended; no cut k gives the list. From 40 bytes before byte " << at
                << " of the appended part it holds: [" << shown << "]";
}

// A writer that follows the locking rule: it locks the list, checks that the name still names
// the file it locked (a run may have put its result in that place meanwhile), and writes the
// line in two parts, as a buffered writer may, before it lets go. Ends the process on failure.
void AppendLineWithLock(const std::string& path, const std::string& line, std::mt19937& rng) {
  int fd;
  for (;;) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) _exit(2);
    if (flock(fd, LOCK_EX) != 0) _exit(3);
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    close(fd);
  }
  size_t split = rng() % (line.size() + 1);
  if (rng() % 3 == 0) split = line.size() - 2 + rng() % 2;  // just before CR LF, or inside it
  if (write(fd, line.data(), split) != static_cast<ssize_t>(split)) _exit(4);
  if (rng() % 2) usleep(static_cast<useconds_t>(rng() % 300));
  if (write(fd, line.data() + split, line.size() - split) !=
      static_cast<ssize_t>(line.size() - split))
    _exit(4);
  close(fd);
}

// Appends lines with the lock until the test closes its end of stop_fd, then reports how many.
[[noreturn]] void AppendWithLock(const std::string& path, int stop_fd, int report_fd,
                                 unsigned seed) {
  std::mt19937 rng(seed);
  long i = 0;
  for (; i < 100000; i++) {
    char c;
    if (read(stop_fd, &c, 1) == 0) break;  // the test closed its end
    AppendLineWithLock(path, AppendedLine(i), rng);
    usleep(static_cast<useconds_t>(rng() % 200));
  }
  if (write(report_fd, &i, sizeof i) != sizeof i) _exit(5);
  _exit(0);
}

TEST_F(Reliability, LinesAppendedByALockingWriterAreCleanedOrKept) {
  WriteConfig(kGrowingConfig);
  const std::string list = MakeList(8 << 20);
  const std::string cleaned = Cleaned(list);
  for (unsigned round = 0; round < 6; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    int stop[2], report[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t writer = fork();
    if (writer == 0) {
      setpgid(0, 0);
      close(stop[1]);
      close(report[0]);
      AppendWithLock(Cwd("LIST.TXT"), stop[0], report[1], round);
    }
    ASSERT_GT(writer, 0);
    setpgid(writer, writer);  // whichever runs first
    Track(writer);
    close(stop[0]);
    close(report[1]);
    RunResult r = Finish(Start({{}}));
    // Some more lines go to the cleaned list, then the writer stops.
    std::mt19937 rng(round);
    Pause(rng, 20000);
    close(stop[1]);
    long appended = -1;
    EXPECT_EQ(read(report[0], &appended, sizeof appended), static_cast<ssize_t>(sizeof appended));
    close(report[0]);
    int st;
    waitpid(writer, &st, 0);
    Untrack(writer);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer failed: " << st;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    ExpectCleanedUpToSomeLine(ReadFile(Cwd("LIST.TXT")), cleaned, appended, Memo());
    if (HasFailure()) return;
  }
}

// A writer that takes no lock: its lines are cleaned too when they come before the run's last
// look at the list. The run is stopped for each batch of lines, and lines are only added while
// it has not locked the list for that look (a writer without the lock cannot know; see the
// locking writer above).
TEST_F(Reliability, LinesAppendedWithoutALockBeforeTheLastLookAreCleanedOrKept) {
  WriteConfig(kGrowingConfig);
  const std::string list = MakeList(16 << 20);
  const std::string cleaned = Cleaned(list);
  for (unsigned round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    std::mt19937 rng(100 + round);
    long appended = 0;
    auto append = [&](long lines) {
      int fd = open(Cwd("LIST.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (long k = 0; k < lines; k++) {
        const std::string line = AppendedLine(appended++);
        size_t split = rng() % (line.size() + 1);
        ASSERT_EQ(write(fd, line.data(), split), static_cast<ssize_t>(split));
        ASSERT_EQ(write(fd, line.data() + split, line.size() - split),
                  static_cast<ssize_t>(line.size() - split));
      }
      close(fd);
    };
    pid_t run = Start({{}});
    for (int step = 0; step < 100000 && Stop(run); step++) {
      if (!IsLocked(Cwd("LIST.TXT"))) append(1 + rng() % 40);
      Continue(run);
      Pause(rng, 3000);
    }
    RunResult r = Finish(run);
    append(5);  // to the cleaned list
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    ExpectCleanedUpToSomeLine(ReadFile(Cwd("LIST.TXT")), cleaned, appended, Memo());
    if (HasFailure()) return;
  }
}

// A list that ends in Ctrl-Z and grows while it is cleaned: what counts is the last look. The
// run is held at that look, waiting for the lock a writer holds, while the writer appends.
TEST_F(Reliability, FinalCtrlZThatLinesFollowAtTheLastLookIsAByteOfTheList) {
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const std::string list = MakeList(1 << 20);
  const std::string cleaned = Cleaned(list);
  const struct {
    const char* what;
    std::string appended;  // behind the Ctrl-Z, while the run waits
    std::string result;    // behind the cleaned lines
  } kCases[] = {
      {"lines follow: the Ctrl-Z is a byte of the first one", "new\r\nsysop\r\nlast\r\n",
       "\x1Anew\r\nlast\r\n"},
      {"the first line that follows is dropped with its Ctrl-Z", "a sysop line\r\nkept\r\n",
       "kept\r\n"},
      {"only more Ctrl-Z bytes: they end the text", "\x1A\x1A", ""},
      {"nothing follows: the marker is dropped", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AppendWhileTheRunLooksAtTheEnd(list + "\x1A", cleaned, c.appended, c.result);
    if (HasFailure()) return;
  }
}

// A last line without its line end may be one that a writer has not finished: it is judged
// only once the list has stopped growing. The run is held at its look at the end, waiting for
// the lock of a writer who then finishes the line ("*.ZIP" takes a last line without a line
// end only, so the half line judged too early would go).
TEST_F(Reliability, HalfWrittenLastLineIsJudgedOnceTheWriterHasFinishedIt) {
  WriteConfig(kGrowingConfig);
  const std::string list = MakeList(64 << 10);
  const std::string cleaned = Cleaned(list);
  const struct {
    const char* what;
    std::string appended;  // to the half line "NEW000001.ZIP", while the run waits
    std::string result;    // behind the cleaned lines
  } kCases[] = {
      {"its line end", "\r\n", "NEW000001.ZIP\r\n"},
      {"its line end and another line", "\r\nNEW000002.ZIP\r\n",
       "NEW000001.ZIP\r\nNEW000002.ZIP\r\n"},
      {"more of the line: it ends otherwise", ".TXT\r\n", "NEW000001.ZIP.TXT\r\n"},
      {"more of the line, which then goes", " from the SYSOP\r\n", ""},
      {"nothing: it stays the last line, and goes", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AppendWhileTheRunLooksAtTheEnd(list + "NEW000001.ZIP", cleaned, c.appended, c.result);
    if (HasFailure()) return;
  }
}

// ---- A kill at any moment -------------------------------------------------------------------

TEST_F(Reliability, KilledAtAnyMomentTheListIsAsItWasOrCleanedAndTheMemoClaimsNoMore) {
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  struct Scenario {
    const char* what;
    std::string list;
    std::string memo;  // empty: none
    std::string cleaned;
    double run_us = 0;
  };
  Scenario full = {"full pass", MakeList(20 << 20, 'f'), "", ""};
  full.cleaned = Cleaned(full.list);
  // A resumed run: a memo records the clean head, lines were appended.
  Scenario resumed = {"resumed run", Cleaned(MakeList(10 << 20, 'h')), "", ""};
  WriteFile(Cwd("LIST.TXT"), resumed.list);
  std::remove(Prog("SIFTOUT.IDX").c_str());
  ASSERT_EQ(Run({}).status, 0);
  resumed.memo = Memo();
  ASSERT_EQ(RecordedLength(resumed.memo), static_cast<int32_t>(resumed.list.size()));
  resumed.list += MakeList(10 << 20, 't');
  resumed.cleaned = Cleaned(resumed.list);

  Scenario* scenarios[] = {&full, &resumed};
  auto prepare = [&](const Scenario& s) {
    WriteFile(Cwd("LIST.TXT"), s.list);
    if (s.memo.empty())
      std::remove(Prog("SIFTOUT.IDX").c_str());
    else
      WriteFile(Prog("SIFTOUT.IDX"), s.memo);
  };
  // How long a whole run takes here, to spread the kills over it.
  for (Scenario* s : scenarios) {
    prepare(*s);
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = Finish(Start({{}}));
    s->run_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 0) << s->what << "\n" << r.out;
    ASSERT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), s->cleaned)) << s->what;
  }

  std::mt19937 rng(20260606);
  for (int i = 0; i < 30; i++) {
    const Scenario& s = *scenarios[i % 2];
    SCOPED_TRACE(std::string(s.what) + ", kill " + std::to_string(i));
    // A leftover temporary file of the last killed run stays for this one.
    prepare(s);
    pid_t pid = Start({{}});
    // The final sync takes much of a run: the kills lean towards its start.
    const double u = static_cast<double>(rng() % 1000) / 1000.0;
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<long>(s.run_us * 1.1 * u * u)));
    kill(pid, SIGKILL);
    RunResult killed = Finish(pid);
    EXPECT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << killed.status;

    const std::string now = ReadFile(Cwd("LIST.TXT"));
    const std::string memo = Memo();
    ASSERT_TRUE(now == s.list || now == s.cleaned)
        << "the list is neither as it was nor cleaned: " << now.size() << " bytes";
    if (now == s.list) {
      EXPECT_EQ(memo, s.memo) << "a memo was written before the list was replaced";
    }
    ExpectMemoClaimsOnlyCleanText(memo, now, "SYSOP");

    // The next run finishes the work.
    RunResult next = Run({});
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), s.cleaned));
    const std::string memo_after = Memo();
    ASSERT_EQ(memo_after.size(), 516u);
    EXPECT_EQ(RecordedLength(memo_after), static_cast<int32_t>(s.cleaned.size()));
    if (next.status == 0) {
      EXPECT_TRUE(EndsWith(next.out, kDoneText)) << next.out;
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
    } else {
      // The killed run had finished its work and recorded it.
      EXPECT_EQ(next.status, 255);
      EXPECT_EQ(next.out, kBannerText + kReading + kUnchanged);
      EXPECT_EQ(memo_after, memo);
    }
    if (HasFailure()) return;
  }
}

// ---- Ctrl-C and termination --------------------------------------------------------------

struct InterruptCase {
  const char* what;
  int sig;
  std::vector<std::string> args;
  const char* output;
};
const InterruptCase kInterrupts[] = {
    {"Ctrl-C", SIGINT, {"LIST.TXT", "*SYSOP*"}, kTmp},
    {"termination", SIGTERM, {"LIST.TXT", "*SYSOP*"}, kTmp},
    {"hang-up", SIGHUP, {"LIST.TXT", "*SYSOP*"}, kTmp},
    {"quit", SIGQUIT, {"LIST.TXT", "*SYSOP*"}, kTmp},
    {"processor time limit", SIGXCPU, {"LIST.TXT", "*SYSOP*"}, kTmp},
    {"termination, configuration mode", SIGTERM, {}, kTmp},
    {"termination, two files", SIGTERM, {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT"},
};

TEST_F(Reliability, InterruptedRunRemovesItsOutputAndLeavesTheListAsItWas) {
  const std::string list = MakeList(16 << 20);
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  WriteFile(Cwd("LIST.TXT"), list);
  std::mt19937 rng(5);
  for (const InterruptCase& c : kInterrupts) {
    SCOPED_TRACE(c.what);
    const std::string output = Cwd(c.output);
    bool caught = false;
    RunResult r;
    for (int attempt = 0; attempt < 20 && !caught; attempt++) {
      std::remove(output.c_str());
      std::remove(Prog("SIFTOUT.IDX").c_str());
      pid_t pid = Start({c.args});
      caught = CatchInPass(pid, output, rng, [&] { kill(pid, c.sig); });
      r = Finish(pid);
      if (!caught) WriteFile(Cwd("LIST.TXT"), list);  // it finished first; again
    }
    ASSERT_TRUE(caught) << "every run ended before it could be interrupted";
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(EndsWith(r.out, "\nInterrupted !\n"))
        << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    EXPECT_FALSE(FileExists(output)) << "the incomplete output is left";
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
}

// Is the process waiting in a write to its standard output?
bool WaitsInConsoleWrite(pid_t pid) {
  std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  return call.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
}

TEST_F(Reliability, InterruptEndsTheRunAtOnceWhenItsConsoleIsStopped) {
  // Standard output is a terminal whose output is stopped (as Ctrl-S stops it): the run waits
  // in a console write, in the middle of its pass, where a terminal shows its progress. An
  // interrupt must still end it, without a message it cannot write.
  if (TargetIsWindows()) GTEST_SKIP() << "a POSIX terminal is no console of the Windows build";
  const std::string list = MakeList(64 << 20);
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  WriteFile(Cwd("LIST.TXT"), list);
  for (const InterruptCase& c : kInterrupts) {
    SCOPED_TRACE(c.what);
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    Launch launch{c.args};
    launch.stdout_fd = terminal;
    pid_t pid = Start(launch);
    // Stopped once the output is there: the next progress text waits.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(Cwd(c.output)); }));
    ASSERT_EQ(tcflow(terminal, TCOOFF), 0);
    const bool waits = WaitUntil([&] { return WaitsInConsoleWrite(pid); });
    ASSERT_TRUE(waits) << "the run never waited on its console";
    ASSERT_TRUE(FileExists(Cwd(c.output)));
    kill(pid, c.sig);
    // The run must end by itself; a handler stuck on the console is ended here instead.
    int st = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; });
    if (!ended) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    Untrack(pid);
    close(terminal);
    close(master);
    ASSERT_TRUE(ended) << "the interrupted run waits on its console";
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_FALSE(FileExists(Cwd(c.output))) << "the incomplete output is left";
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
  }
}

// ---- Real faults -----------------------------------------------------------------------------

TEST_F(Reliability, FullFileSystemFailsTheRunAndKeepsTheList) {
  std::string why;
  // The current directory, where the temporary file goes, and the list on a 1 MiB tmpfs.
  if (!MountTmpfs(cwd(), "size=1m,mode=0755", 0, &why)) GTEST_SKIP() << why;
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const std::string head = Cleaned(MakeList(600 << 10, 'h'));
  const struct {
    const char* what;
    std::string list;
    size_t filler;          // bytes of another file on the file system
    std::string memo_head;  // a clean head that a memo records
    std::vector<std::string> args;
    std::string console;  // what follows the banner, up to the message
  } kCases[] = {
      {"full in the middle of the pass", MakeList(640 << 10), 0, "", {"LIST.TXT", "*SYSOP*"}, ""},
      {"full at the last write", MakeList(40 << 10), 968 << 10, "", {"LIST.TXT", "*SYSOP*"}, ""},
      {"full during the fast copy of a resumed run",
       head + MakeList(20 << 10, 't'),
       0,
       head,
       {},
       kReading + "Fast copy of " + std::to_string(head.size()) +
           " bytes already processed...\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(Cwd("FILLER").c_str());
    std::remove(Prog("SIFTOUT.IDX").c_str());
    if (!c.memo_head.empty()) {
      WriteFile(Cwd("LIST.TXT"), c.memo_head);
      ASSERT_EQ(Run({}).status, 0);
    }
    WriteFile(Cwd("LIST.TXT"), c.list);
    ASSERT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), c.list)) << "the list does not fit";
    if (c.filler > 0) {
      WriteFile(Cwd("FILLER"), std::string(c.filler, 'x'));
      ASSERT_EQ(SizeOf(Cwd("FILLER")), static_cast<int64_t>(c.filler)) << "the filler does not fit";
    }
    const std::string memo = Memo();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 255);
    const std::string message = "Unable to write file SIFT$OUT.TMP\n";
    EXPECT_TRUE(EndsWith(r.out, message)) << r.out;
    EXPECT_EQ(r.err, "siftout: SIFT$OUT.TMP: No space left on device\n");
    EXPECT_EQ(r.out.rfind(kBannerText + c.console, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(kDoneText), std::string::npos);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), c.list));
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << "the incomplete output is left on the full disk";
    EXPECT_EQ(Memo(), memo);
  }
}

// A long temporary file is synced in the background as it is written. A failure of one of
// those syncs is the run's failure, although the final sync, which comes after it on the same
// descriptor, would no longer report it: the list stays as it was.
TEST_F(Reliability, FailedSyncDuringThePassFailsTheRunAndKeepsTheList) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const std::string list = MakeList(24 << 20);
  for (const InPlaceMode& mode : kInPlaceModes) {
    SCOPED_TRACE(mode.what);
    WriteFile(Cwd("LIST.TXT"), list);
    struct stat before;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &before), 0);
    const std::string memo = Memo();
    const std::string log = root() + "/strace.log";
    Launch l{mode.args};
    UnderStrace(&l, {"-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=1"}, log);
    RunResult r = Finish(Start(l));
    ASSERT_NE(ReadFile(log).find("fdatasync("), std::string::npos)
        << "no sync was made during the pass: the list is too short for this test";
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Unable to write file SIFT$OUT.TMP\n")) << r.out;
    struct stat after;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the list was replaced";
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << "the incomplete output is left";
    EXPECT_EQ(Memo(), memo);
  }
}

// A two-file run syncs its output before it reports success: a write-back error is a failed
// run. The incomplete output goes, but never a name that is not the file the run wrote: an
// output reached through a symbolic link, or that has a second name, is emptied instead.
TEST_F(Reliability, FailedSyncOfASecondFileFailsTheRunAndKeepsTheUsersNames) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const std::string list = MakeList(256 << 10);
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  const std::string elsewhere = data + "/OUT.TXT";
  enum Name { kPlain, kSymbolicLink, kSecondName };
  const struct {
    const char* what;
    Name name;
  } kCases[] = {
      {"a plain file", kPlain},
      {"a symbolic link to a file in another directory", kSymbolicLink},
      {"a second name of a file in another directory", kSecondName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Cwd("OUT.TXT").c_str());
    std::remove(elsewhere.c_str());
    if (c.name != kPlain) {
      WriteFile(elsewhere, "what the file held before\r\n");
      ASSERT_EQ(c.name == kSymbolicLink ? symlink("../data/OUT.TXT", Cwd("OUT.TXT").c_str())
                                        : link(elsewhere.c_str(), Cwd("OUT.TXT").c_str()),
                0);
    }
    const std::string log = root() + "/strace.log";
    Launch l{{"LIST.TXT", "OUT.TXT", "*SYSOP*"}};
    UnderStrace(&l, {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=1"}, log);
    RunResult r = Finish(Start(l));
    ASSERT_NE(ReadFile(log).find("fsync("), std::string::npos) << "the output was never synced";
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Unable to write file OUT.TXT\n")) << r.out;
    EXPECT_EQ(r.out.find(kDoneText), std::string::npos);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list));
    EXPECT_EQ(Memo(), "");
    struct stat named, held;
    switch (c.name) {
      case kPlain:
        EXPECT_FALSE(FileExists(Cwd("OUT.TXT"))) << "the incomplete output is left";
        break;
      case kSymbolicLink: {
        ASSERT_EQ(lstat(Cwd("OUT.TXT").c_str(), &named), 0) << "the user's link was removed";
        EXPECT_TRUE(S_ISLNK(named.st_mode));
        char to[64] = {};
        EXPECT_EQ(readlink(Cwd("OUT.TXT").c_str(), to, sizeof to - 1), 15);
        EXPECT_STREQ(to, "../data/OUT.TXT");
        EXPECT_EQ(SizeOf(elsewhere), 0) << "the incomplete output is left behind the link";
        break;
      }
      case kSecondName:
        ASSERT_EQ(lstat(Cwd("OUT.TXT").c_str(), &named), 0) << "a name of the file was removed";
        ASSERT_EQ(lstat(elsewhere.c_str(), &held), 0);
        EXPECT_EQ(named.st_ino, held.st_ino);
        EXPECT_EQ(SizeOf(elsewhere), 0) << "the incomplete output is left under the other name";
        break;
    }
  }
}

// The new memo is written beside the old one and renamed over it: it must be on the disk
// before the rename, or a crash just after could leave a memo of the right name and no bytes.
// strace shows the order of the calls.
TEST_F(Reliability, NewMemoIsSyncedBeforeItTakesTheOldOnesPlace) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const std::string log = root() + "/strace.log";
  for (bool had_memo : {false, true}) {
    SCOPED_TRACE(had_memo ? "a memo was there" : "the first memo");
    WriteFile(Cwd("LIST.TXT"), MakeList(4000));
    Launch l{{"/S"}};
    UnderStrace(&l, {"-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"}, log);
    RunResult r = Finish(Start(l));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Memo().size(), 516u);
    // The calls on the new memo: its sync, then its rename to SIFTOUT.IDX.
    std::vector<std::string> calls;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("SIFTOUT.IDX.") == std::string::npos) continue;
      if (line.find("sync(") != std::string::npos && EndsWith(line, "= 0"))
        calls.push_back("sync");
      else if (line.find("rename") != std::string::npos &&
               line.find("SIFTOUT.IDX\") = 0") != std::string::npos)
        calls.push_back("rename");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", "rename"})) << ReadFile(log);
  }
}

TEST_F(Reliability, ReadOnlyDirectoryForTheTemporaryFile) {
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  const std::string list_path = data + "/LIST.TXT";
  WriteConfig(list_path + "\r\n*SYSOP*\r\n");
  const std::string head = "one.zip\r\ntwo.zip\r\n";
  WriteFile(list_path, head);
  ASSERT_EQ(Run({}).status, 0);  // the memo records the clean head
  const std::string memo = Memo();
  const std::string list = head + "from the sysop\r\nthree.zip\r\n";
  WriteFile(list_path, list);

  // Root writes into any directory: a read-only mount is what stops root.
  std::string why;
  if (geteuid() == 0) {
    if (!MountTmpfs(cwd(), "size=64k", MS_RDONLY, &why)) GTEST_SKIP() << why;
  } else {
    ASSERT_EQ(chmod(cwd().c_str(), 0555), 0);
  }
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string console;
  } kCases[] = {
      {"flag mode",
       {"../data/LIST.TXT", "*SYSOP*"},
       "Unable to open temporary file SIFT$OUT.TMP\n"},
      {"resumed run",
       {},
       kReading + "Fast copy of " + std::to_string(head.size()) +
           " bytes already processed...\n\nUnable to create file SIFT$OUT.TMP\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBannerText + c.console);
    EXPECT_TRUE(SameBytes(ReadFile(list_path), list));
    EXPECT_EQ(Memo(), memo);
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
}

TEST_F(Reliability, MissingDirectories) {
  // Paths relative to the current directory: "-H" in a first argument asks for the help, and
  // the sandbox's own name may hold it.
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  const std::string list_path = data + "/LIST.TXT";
  const std::string list = "one.zip\r\nfrom the sysop\r\ntwo.zip\r\n";
  const std::string gone = root() + "/gone";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool remove_dir;  // the run starts in a directory that is removed then
    std::string console;
  } kCases[] = {
      {"in place, the current directory removed",
       {"../data/LIST.TXT", "*SYSOP*"},
       true,
       "Unable to open temporary file SIFT$OUT.TMP\n"},
      {"two files, the output's directory missing",
       {"../data/LIST.TXT", "../gone/sub/OUT.TXT", "*SYSOP*"},
       false,
       "Unable to open temporary file ../gone/sub/OUT.TXT\n"},
      {"two files, the input's directory missing",
       {"../gone/LIST.TXT", "OUT.TXT", "*SYSOP*"},
       false,
       "Unable to open file ../gone/LIST.TXT\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(list_path, list);
    Launch l{c.args};
    if (c.remove_dir) {
      ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
      l.dir = gone;
      l.remove_dir = true;
    }
    RunResult r = Finish(Start(l));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBannerText + c.console);
    EXPECT_TRUE(SameBytes(ReadFile(list_path), list));
    EXPECT_FALSE(FileExists(gone));
    EXPECT_FALSE(FileExists(Cwd("OUT.TXT")));
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
}

// ---- Runs held at their critical points -------------------------------------------------

// A writer that takes no lock and appends while the run makes its output durable: the run
// looks at the list once more after that, just before the rename, and cleans what came.
TEST_F(Reliability, LinesAppendedWithoutALockDuringTheFinalSyncAreCleaned) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const std::string list = MakeList(1 << 20);
  for (const InPlaceMode& mode : kInPlaceModes) {
    SCOPED_TRACE(mode.what);
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    pid_t run;
    pid_t tracer = StartHeld({mode.args}, &run);
    std::string appended;
    int fd = open(Cwd("LIST.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (long i = 0; i < 50; i++) {
      const std::string line = AppendedLine(i);
      ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      appended += line;
    }
    close(fd);
    Continue(run);
    RunResult r = Finish(tracer);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string cleaned = Cleaned(list + appended);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), cleaned));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    if (mode.args.empty()) {
      EXPECT_EQ(RecordedLength(Memo()), static_cast<int32_t>(cleaned.size()));
    }
  }
}

// Two runs on one list from two current directories, so with two temporary files, while a
// writer appends with the lock: the second run waits for its turn and cleans the first one's
// result, and every appended line stays.
TEST_F(Reliability, RunsOnOneListFromTwoDirectoriesTakeTurns) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  std::string list;
  char line[96];
  for (long i = 0; i < 20000; i++) {
    const char* what = i % 61 == 0 ? "from the SysOp" : i % 17 == 0 ? "a plain text" : "a program";
    list.append(
        line, static_cast<size_t>(std::snprintf(line, sizeof line, "a%07ld.zip  %s\r\n", i, what)));
  }
  const std::string other_dir = root() + "/other";
  const std::string other_prog = root() + "/prog2";
  ASSERT_EQ(mkdir(other_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other_prog.c_str(), 0755), 0);
  const std::string other_program = other_prog + "/" + program().substr(prog_dir().size() + 1);
  WriteFile(other_program, ReadFile(program()));
  ASSERT_EQ(chmod(other_program.c_str(), 0755), 0);
  WriteConfig(Cwd("LIST.TXT") + "\r\n*SYSOP*\r\n");
  WriteFile(other_prog + "/SIFTOUT.CFG", Cwd("LIST.TXT") + "\r\n*PLAIN*\r\n");
  const struct {
    const char* what;
    Launch first, second;
  } kCases[] = {
      {"relative paths",
       {{"LIST.TXT", "*SYSOP*"}},
       {{"../work/LIST.TXT", "*PLAIN*"}, {}, nullptr, other_dir}},
      {"absolute paths",
       {{Cwd("LIST.TXT"), "*SYSOP*"}},
       {{Cwd("LIST.TXT"), "*PLAIN*"}, {}, nullptr, other_dir}},
      {"configuration mode, two copies of the program",
       {{}},
       {{}, {}, nullptr, other_dir, {}, false, -1, other_program}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (!c.first.args.empty() && AsksForHelp(c.first.args[0])) continue;
    WriteFile(Cwd("LIST.TXT"), list);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    std::remove((other_prog + "/SIFTOUT.IDX").c_str());
    pid_t first;
    pid_t tracer = StartHeld(c.first, &first);
    pid_t second = Start(c.second);
    ASSERT_TRUE(WaitUntil([&] { return WaitsForTurn(second); }))
        << "the second run did not wait for its turn";
    // The writer waits for the first run's lock on the list, then appends to its result.
    pid_t writer = fork();
    if (writer == 0) {
      std::mt19937 rng(7);
      for (long i = 0; i < 300; i++) AppendLineWithLock(Cwd("LIST.TXT"), AppendedLine(i), rng);
      _exit(0);
    }
    ASSERT_GT(writer, 0);
    Continue(first);
    RunResult r1 = Finish(tracer);
    RunResult r2 = Finish(second);
    int st;
    waitpid(writer, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer failed: " << st;
    EXPECT_EQ(r1.status, 0) << r1.out;
    EXPECT_EQ(r2.status, 0) << r2.out;
    std::string appended;
    for (long i = 0; i < 300; i++) appended += AppendedLine(i);
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")),
                          DropLinesHolding(DropLinesHolding(list, "SYSOP"), "PLAIN") + appended));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    EXPECT_FALSE(FileExists(other_dir + "/" + kTmp));
    if (HasFailure()) return;
  }
}

// Something else writes the temporary file while the run that owns it is held: another run
// that names it as its output is refused; any other change keeps the run from putting the
// file in the list's place.
TEST_F(Reliability, TemporaryFileChangedUnderTheRunIsNotInstalled) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  const std::string list = MakeList(1 << 20);
  const std::string small = "q one\r\nkeep\r\n";
  const std::string other_dir = root() + "/other";
  ASSERT_EQ(mkdir(other_dir.c_str(), 0755), 0);
  const std::string kUnableToWrite = "Unable to write file SIFT$OUT.TMP\n";
  // A two-file run meanwhile: refused with this message, its input and the held run's file as
  // they were.
  auto two_file_run = [&](const std::string& output, const std::string& dir) {
    return [=, this] {
      WriteFile(dir + "/SMALL.TXT", small);
      const int64_t size = SizeOf(Cwd(kTmp));
      RunResult r = Finish(Start({{"SMALL.TXT", output, "*Q*"}, {}, nullptr, dir}));
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, kBannerText + ("Temporary file " + output + " in use !\n"));
      EXPECT_EQ(ReadFile(dir + "/SMALL.TXT"), small);
      EXPECT_EQ(SizeOf(Cwd(kTmp)), size);
    };
  };
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    bool mid_pass;        // held while the pass writes (else at the final sync)
    std::string failure;  // what the held run ends with; empty: it succeeds
  } kCases[] = {
      {"a two-file run names it as its output", two_file_run(kTmp, cwd()), false, ""},
      {"a two-file run in another directory names it by its absolute path",
       two_file_run(Cwd(kTmp), other_dir), false, ""},
      {"a two-file run names the list as its output", two_file_run("../work/LIST.TXT", other_dir),
       false, ""},
      {"emptied", [&] { ASSERT_EQ(truncate(Cwd(kTmp).c_str(), 0), 0); }, false, kUnableToWrite},
      {"emptied while the pass writes it", [&] { ASSERT_EQ(truncate(Cwd(kTmp).c_str(), 0), 0); },
       true, kUnableToWrite},
      {"another file put in its place",
       [&] {
         WriteFile(Cwd("OTHER"), "another file\r\n");
         ASSERT_EQ(rename(Cwd("OTHER").c_str(), Cwd(kTmp).c_str()), 0);
       },
       false, kUnableToWrite},
      {"given a second name", [&] { ASSERT_EQ(link(Cwd(kTmp).c_str(), Cwd("SECOND").c_str()), 0); },
       false, kUnableToWrite},
  };
  std::mt19937 rng(11);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(Cwd(kTmp).c_str());
    std::remove(Cwd("SECOND").c_str());
    std::remove(Prog("SIFTOUT.IDX").c_str());
    const std::string before = c.mid_pass ? MakeList(16 << 20) : list;
    WriteFile(Cwd("LIST.TXT"), before);
    RunResult r;
    if (c.mid_pass) {
      bool caught = false;
      for (int attempt = 0; attempt < 20 && !caught; attempt++) {
        // A run that finished before it was caught left its result and its memo.
        WriteFile(Cwd("LIST.TXT"), before);
        std::remove(Prog("SIFTOUT.IDX").c_str());
        pid_t run = Start({{"LIST.TXT", "*SYSOP*"}});
        caught = CatchInPass(run, Cwd(kTmp), rng, c.meanwhile);
        r = Finish(run);
      }
      ASSERT_TRUE(caught) << "every run ended before it could be caught";
    } else {
      pid_t run;
      pid_t tracer = StartHeld({{"LIST.TXT", "*SYSOP*"}}, &run);
      c.meanwhile();
      Continue(run);
      r = Finish(tracer);
    }
    if (c.failure.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), Cleaned(before)));
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_TRUE(EndsWith(r.out, c.failure))
          << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
      EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), before)) << "the list was replaced";
      EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
    }
    if (HasFailure()) return;
  }
}

}  // namespace
