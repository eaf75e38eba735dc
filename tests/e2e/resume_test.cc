// Incremental resume: a configuration run finds in the memo how much of the list is already
// clean, stops when nothing was added, and otherwise copies the clean head unexamined and
// scans only what was appended.
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

const time_t kLongAgo = 1000000000;  // set on the files before a run, to see what it rewrites

std::string Full(long long read, long long deleted) { return kReading + Stats(read, deleted); }

std::string Resumed(long offset, long long read, long long deleted) {
  return kReading + FastCopy(offset) + Stats(read, deleted, "more lines");
}

std::string NothingToDo(const std::string& target) { return kReading + Unchanged(target); }

struct Snapshot {
  bool exists = false;
  ino_t inode = 0;
  time_t mtime = 0;
  std::string bytes;
};

// Dates the file back first, so that a run that rewrites it shows in its time.
Snapshot TakeSnapshot(const std::string& path) {
  Snapshot s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  utimbuf times = {kLongAgo, kLongAgo};
  utime(path.c_str(), &times);
  s.exists = true;
  s.inode = st.st_ino;
  s.mtime = kLongAgo;
  s.bytes = ReadFile(path);
  return s;
}

void ExpectUntouched(const Snapshot& before, const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st) == 0, before.exists) << path;
  if (!before.exists) return;
  EXPECT_EQ(st.st_ino, before.inode) << path;
  EXPECT_EQ(st.st_mtime, before.mtime) << path;
  EXPECT_EQ(ReadFile(path), before.bytes) << path;
}

struct RunStep {
  const char* what;
  std::function<void()> change;  // what happens to the files before the run
  std::vector<std::string> args;
  std::string console;  // after the banner; for a success up to the job date
  int status;
  std::optional<std::string> target;  // the target afterwards; nullopt when there is none
};

class Resume : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    NameTarget(Cwd("Download.txt"));
  }
  void NameTarget(const std::string& target) {
    target_ = target;
    WriteConfig("#-- list\r\n" + target + "\r\n*SYSOP*\r\n");
  }
  static void Touch(const std::string& path, time_t when) {
    utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  void Append(const std::string& text) { WriteFile(target_, ReadFile(target_) + text); }

  // Runs the steps in order, each checked for its console, status and files. A success
  // records the target's new length in the memo; a failure leaves the memo as it was, and
  // an unchanged target is not even opened for writing.
  void Play(const std::vector<RunStep>& steps) {
    for (const RunStep& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.change) step.change();
      Snapshot memo = TakeSnapshot(Prog("SIFTOUT.IDX"));
      Snapshot list = TakeSnapshot(target_);
      RunResult r = Run(step.args);
      EXPECT_EQ(r.status, step.status);
      std::optional<std::string> now;
      if (FileExists(target_)) now = ReadFile(target_);
      EXPECT_EQ(now, step.target);
      const bool flag_run = step.args.size() >= 2;
      if (step.status == 0 && flag_run) {
        // A flag run keeps no memo; its job date is the clock's.
        ExpectUntouched(memo, Prog("SIFTOUT.IDX"));
        const size_t date = r.out.find(kDateLabel);
        ASSERT_NE(date, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(0, date), kBannerText + step.console);
        EXPECT_TRUE(EndsWith(r.out, kDoneText)) << r.out;
      } else if (step.status == 0) {
        const std::string m = Memo();
        ASSERT_EQ(m.size(), kMemoFileBytes);
        EXPECT_EQ(r.out, kBannerText + step.console + JobDateLine(m) + kDoneText);
        if (now) {
          EXPECT_EQ(RecordedLength(m), static_cast<int32_t>(now->size()));
        }
      } else {
        EXPECT_EQ(r.out, kBannerText + step.console);
        ExpectUntouched(memo, Prog("SIFTOUT.IDX"));
      }
      if (step.console.find(" unchanged...\n") != std::string::npos) {
        ExpectUntouched(list, target_);
        EXPECT_FALSE(FileExists(Cwd(kTmp)));
      }
    }
  }

  std::string target_;
};

TEST_F(Resume, GrowingList) {
  const std::string head = "A.ZIP first\r\nC.ZIP third\r\n";
  const std::string grown = head + "D.ZIP new\r\nF.ZIP newer\r\n";
  const long head_size = static_cast<long>(head.size());
  const long grown_size = static_cast<long>(grown.size());
  const std::string same_length = "A.ZIP sysop\r\nC.ZIP thing\r\nD.ZIP wet\r\nF.ZIP sysop\r\n";
  ASSERT_EQ(same_length.size(), grown.size());
  Play({
      {"the first run is a full pass",
       [&] { WriteFile(target_, "A.ZIP first\r\nB.ZIP by the sysop\r\nC.ZIP third\r\n"); },
       {},
       Full(3, 1),
       0,
       head},
      {"nothing appended", nullptr, {}, NothingToDo(target_), 255, head},
      {"lines appended: only they are scanned",
       [&] { Append("D.ZIP new\r\nE.ZIP sysop upload\r\nF.ZIP newer\r\n"); },
       {},
       Resumed(head_size, 3, 1),
       0,
       grown},
      {"nothing appended again", nullptr, {}, NothingToDo(target_), 255, grown},
      {"appended lines that all match",
       [&] { Append("G.ZIP sysop\r\nH.ZIP SYSOP\r\n"); },
       {},
       Resumed(grown_size, 2, 2),
       0,
       grown},
      {"the head alone was recorded", nullptr, {}, NothingToDo(target_), 255, grown},
      {"other lines of the same length: the head is not the one vouched for",
       [&] { WriteFile(target_, same_length); },
       {},
       Full(4, 2),
       0,
       "C.ZIP thing\r\nD.ZIP wet\r\n"},
      {"the head is copied, not scanned",
       [&] { Append("I.ZIP sysop\r\nJ.ZIP\r\n"); },
       {},
       Resumed(24, 2, 1),
       0,
       "C.ZIP thing\r\nD.ZIP wet\r\nJ.ZIP\r\n"},
  });
}

// Each change makes the next run a full pass although nothing was appended; the run after
// that finds the target unchanged again.
TEST_F(Resume, WhatMakesAFullPass) {
  struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> args;
  } cases[] = {
      {"the configuration file touched",
       [&] { Touch(Prog("SIFTOUT.CFG"), kConfigStamp + 60); },
       {}},
      {"another target of the recorded length",
       [&] {
         NameTarget(Cwd("OTHER.TXT"));
         WriteFile(target_, "X.ZIP\r\nY.ZIP\r\n");  // the length of the first list
       },
       {}},
      {"the memo deleted", [&] { std::remove(Prog("SIFTOUT.IDX").c_str()); }, {}},
      {"the start flag", nullptr, {"/S"}},
      {"the start flag with a dash", nullptr, {"-S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    NameTarget(Cwd("Download.txt"));
    Play({
        {"first run",
         [&] { WriteFile(target_, "A.ZIP\r\nsysop\r\nB.ZIP\r\n"); },
         {},
         Full(3, 1),
         0,
         "A.ZIP\r\nB.ZIP\r\n"},
    });
    if (c.change) c.change();
    const std::string list = ReadFile(target_);
    Play({
        {"after the change", nullptr, c.args, Full(2, 0), 0, list},
        {"and then", nullptr, {}, NothingToDo(target_), 255, list},
    });
  }
}

// An empty target equals the resume point 0 of a missing memo; the start flag cleans it.
TEST_F(Resume, EmptyTarget) {
  Play({
      {"no memo", [&] { WriteFile(target_, ""); }, {}, NothingToDo(target_), 255, ""},
      {"the start flag", nullptr, {"/S"}, Full(0, 0), 0, ""},
      {"the recorded length 0", nullptr, {}, NothingToDo(target_), 255, ""},
      {"a resume point of 0 is a full pass", [&] { Append("x\r\n"); }, {}, Full(1, 0), 0, "x\r\n"},
  });
  EXPECT_EQ(RecordedLength(Memo()), 3);
}

// The fast copy goes in blocks of 4096 bytes: the head arrives whole and exact at every
// length around the block size.
TEST_F(Resume, HeadsAroundTheBlockSize) {
  for (long size : {13L, 100L, 4095L, 4096L, 4097L, 8192L, 12289L}) {
    SCOPED_TRACE(size);
    // Lines of 13 bytes, the last one longer to reach the size exactly.
    std::string head;
    for (long i = 0; head.size() + 26 <= static_cast<size_t>(size); i++) {
      char line[32];
      std::snprintf(line, sizeof line, "K%010ld\r\n", i);
      head += line;
    }
    head += std::string(static_cast<size_t>(size) - head.size() - 2, 'L') + "\r\n";
    ASSERT_EQ(head.size(), static_cast<size_t>(size));

    std::remove(Prog("SIFTOUT.IDX").c_str());
    WriteFile(target_, "by the sysop\r\n" + head);
    ASSERT_EQ(Run({}).status, 0);
    ASSERT_EQ(ReadFile(target_), head);
    Play({
        {"resumed",
         [&] { Append("new sysop\r\nnew line\r\n"); },
         {},
         Resumed(size, 2, 1),
         0,
         head + "new line\r\n"},
    });
  }
}

// The head copied ends with the last line end before the resume point: a last line without
// a line end is read again, whole, with the text appended to it. With nothing appended the
// list is unchanged, and that line is not read again.
TEST_F(Resume, LastLineWithoutLineEnd) {
  Play({
      {"first run", [&] { WriteFile(target_, "A\r\nB"); }, {}, Full(2, 0), 0, "A\r\nB"},
      {"nothing appended", nullptr, {}, NothingToDo(target_), 255, "A\r\nB"},
      {"the line continued",
       [&] { Append("SYSOP\r\nC\r\n"); },
       {},
       Resumed(3, 2, 1),
       0,
       "A\r\nC\r\n"},
      {"a list of one line without a line end",
       [&] { WriteFile(target_, "B"); },
       {},
       Full(1, 0),
       0,
       "B"},
      {"no line end in the head: a full pass",
       [&] { Append("SYSOP\r\nC\r\n"); },
       {},
       Full(2, 1),
       0,
       "C\r\n"},
  });
}

// What happens to the list between two runs, and what the second run makes of it. The memo
// vouches for the list the first run left (its identity, the last bytes of its clean head,
// the configuration as read): when any of that changed, the run scans the whole list. A memo
// of an older program knows only the length: the same changes get what such a memo always
// gave, but for a last line that was not over, which is read again whole.
TEST_F(Resume, WhatHappenedBetweenTwoRuns) {
  const std::string first = "A.ZIP first\r\nB.ZIP by the sysop\r\nC.ZIP third\r\n";
  const std::string head = "A.ZIP first\r\nC.ZIP third\r\n";
  const long n = static_cast<long>(head.size());
  ASSERT_EQ(n, 26);
  // Put in the list's place as a new file, as a board that rebuilds its list does.
  auto recreate = [this](const std::string& bytes) {
    WriteFile(target_ + ".new", bytes);
    ASSERT_EQ(std::rename((target_ + ".new").c_str(), target_.c_str()), 0);
  };
  struct Outcome {
    std::string console;
    int status;
    std::string list;
  };
  const std::string operator_home = Cwd("operator");
  // A head longer than the bytes the memo hashes, and a new list that ends its head with the
  // same bytes but begins with a line the patterns remove: only the list's identity tells.
  std::string long_head;
  for (char i = '0'; i < '8'; i++) long_head += "L" + std::string(597, i) + ".\r\n";
  std::string planted = long_head;
  planted.replace(0, 6, "SYSOP ");
  ASSERT_GT(long_head.size(), 4096u);
  const long ln = static_cast<long>(long_head.size());
  const struct {
    const char* what;
    std::string first_list;
    std::function<void()> change;
    Outcome vouched, older;
  } kCases[] = {
      {"a half-written last line, completed later",
       first + "D.ZIP by ",
       [&] { Append("SYSOP approved\r\nE.ZIP next\r\n"); },
       {Resumed(n, 2, 1), 0, head + "E.ZIP next\r\n"},
       {Resumed(n, 2, 1), 0, head + "E.ZIP next\r\n"}},
      {"a CR at the end, completed by its LF",
       first + "D.ZIP\r",
       [&] { Append("\nE.ZIP\r\n"); },
       {Resumed(n, 2, 0), 0, head + "D.ZIP\r\nE.ZIP\r\n"},
       {Resumed(n, 2, 0), 0, head + "D.ZIP\r\nE.ZIP\r\n"}},
      {"created anew, shorter",
       first,
       [&] { recreate("X.ZIP\r\nsysop\r\n"); },
       {Full(2, 1), 0, "X.ZIP\r\n"},
       {Full(2, 1), 0, "X.ZIP\r\n"}},
      {"created anew, the same length",
       first,
       [&] { recreate("SYSOP 1.ZIP\r\nQ.ZIP third\r\n"); },
       {Full(2, 1), 0, "Q.ZIP third\r\n"},
       {NothingToDo(target_), 255, "SYSOP 1.ZIP\r\nQ.ZIP third\r\n"}},
      {"created anew, longer",
       first,
       [&] { recreate("S.ZIP sysop\r\nT.ZIP sysop\r\nU.ZIP\r\nV.ZIP sysop\r\n"); },
       {Full(4, 3), 0, "U.ZIP\r\n"},
       {Resumed(n, 2, 1), 0, "S.ZIP sysop\r\nT.ZIP sysop\r\nU.ZIP\r\n"}},
      {"created anew, the hashed end of the head the same", long_head,
       [&] { recreate(planted + "M.ZIP\r\n"); },
       {Full(9, 1), 0, long_head.substr(601) + "M.ZIP\r\n"},
       {Resumed(ln, 1, 0), 0, planted + "M.ZIP\r\n"}},
      {"copied and truncated, then appended to",
       first,
       [&] { WriteFile(target_, "W.ZIP sysop\r\nX.ZIP\r\nY.ZIP sysop\r\n"); },
       {Full(3, 2), 0, "X.ZIP\r\n"},
       {Resumed(20, 1, 1), 0, "W.ZIP sysop\r\nX.ZIP\r\n"}},
      {"rewritten in place with the same length",
       first,
       [&] { WriteFile(target_, "A.ZIP sysop\r\nC.ZIP third\r\n"); },
       {Full(2, 1), 0, "C.ZIP third\r\n"},
       {NothingToDo(target_), 255, "A.ZIP sysop\r\nC.ZIP third\r\n"}},
      {"an operator's flag run with another home, then lines appended",
       first,
       [&] {
         RunOptions options;
         options.env["SIFTOUT_HOME"] = TargetPath(operator_home);
         RunResult r = Run({TargetPath(target_), "*THIRD*"}, options);
         ASSERT_EQ(r.status, 0) << r.out;
         Append("D.ZIP sysop\r\nE.ZIP\r\n");
       },
       {Full(3, 1), 0, "A.ZIP first\r\nE.ZIP\r\n"},
       {Resumed(n, 1, 0), 0, "A.ZIP first\r\nD.ZIP sysop\r\nE.ZIP\r\n"}},
      {"restored from a copy made before the first run",
       first,
       [&] { WriteFile(target_, first); },
       {Full(3, 1), 0, head},
       {Resumed(13, 2, 1), 0, head}},
      {"SIFTOUT.CFG edited within the same second",
       first,
       [&] { WriteConfig("#-- list\r\n" + target_ + "\r\n*THIRD*\r\n"); },
       {Full(2, 1), 0, "A.ZIP first\r\n"},
       {NothingToDo(target_), 255, head}},
  };
  for (bool older : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (older ? ", a memo of an older program" : ""));
      std::remove(Prog("SIFTOUT.IDX").c_str());
      NameTarget(Cwd("Download.txt"));
      WriteFile(target_, c.first_list);
      RunResult r = Run({});
      ASSERT_EQ(r.status, 0) << r.out;
      if (older) WriteFile(Prog("SIFTOUT.IDX"), WithoutVouch(Memo()));
      const Outcome& want = older ? c.older : c.vouched;
      Play({{"the second run", c.change, {}, want.console, want.status, want.list}});
      // The memo it leaves vouches for the list as it now is: a third run has nothing to do.
      if (want.status == 0) {
        VouchFields vouch;
        ASSERT_TRUE(ReadVouch(Memo(), &vouch));
        EXPECT_EQ(vouch.length, static_cast<int64_t>(want.list.size()));
        Play({{"the third run", nullptr, {}, NothingToDo(target_), 255, want.list}});
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(Resume, MissingTarget) {
  Play({
      {"first run", [&] { WriteFile(target_, "A\r\nsysop\r\n"); }, {}, Full(2, 1), 0, "A\r\n"},
      {"the target gone while the memo applies",
       [&] { std::remove(target_.c_str()); },
       {},
       kReading + FastCopy(3) + "Unable to read file " + target_ + "\n",
       255,
       std::nullopt},
      {"and no memo either",
       [&] { std::remove(Prog("SIFTOUT.IDX").c_str()); },
       {},
       kReading + "Unable to open file " + target_ + "\n",
       255,
       std::nullopt},
  });
  EXPECT_FALSE(FileExists(Cwd(kTmp)));
}

// A resumed run that fails leaves the list and the memo as they were.
TEST_F(Resume, FailuresOfAResumedRun) {
  const std::string tmp = Cwd(kTmp);
  Play({
      {"first run", [&] { WriteFile(target_, "A\r\nsysop\r\n"); }, {}, Full(2, 1), 0, "A\r\n"},
      {"the temporary file read-only",
       [&] {
         Append("B\r\nsysop\r\n");
         WriteFile(tmp, "");
         ASSERT_EQ(chmod(tmp.c_str(), 0444), 0);
       },
       {},
       kReading + FastCopy(3) + "Unable to create file SIFT$OUT.TMP\n",
       255,
       "A\r\nB\r\nsysop\r\n"},
      {"the list read-only",
       [&] {
         ASSERT_EQ(chmod(tmp.c_str(), 0644), 0);
         ASSERT_EQ(chmod(target_.c_str(), 0444), 0);
       },
       {},
       kReading + kAccessDeniedAtStart,
       255,
       "A\r\nB\r\nsysop\r\n"},
  });
  // Refused before any work: the leftover of the step before is as that step left it.
  EXPECT_TRUE(FileExists(tmp));
  EXPECT_EQ(ReadFile(tmp), "");
}

// A flag run scans its file from the beginning, whatever memo the last run left, and
// leaves none.
TEST_F(Resume, FlagModeNeverResumes) {
  target_ = Cwd("LIST.TXT");
  const std::vector<std::string> in_place = {"LIST.TXT", "*SYSOP*"};
  Play({
      {"first run", [&] { WriteFile(target_, "A\r\nsysop\r\nB\r\n"); }, in_place,
       Stats(3, 1, "lines"), 0, "A\r\nB\r\n"},
      {"nothing appended", nullptr, in_place, Stats(2, 0, "lines"), 0, "A\r\nB\r\n"},
      {"other lines of the recorded length", [&] { WriteFile(target_, "sysop\n"); }, in_place,
       Stats(1, 1, "lines"), 0, ""},
      {"empty", nullptr, in_place, Stats(0, 0, "lines"), 0, ""},
      {"lines appended", [&] { WriteFile(target_, "C\r\nsysop\r\n"); }, in_place,
       Stats(2, 1, "lines"), 0, "C\r\n"},
  });
}

}  // namespace
