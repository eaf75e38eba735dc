// The memo file SIFTOUT.IDX: its bytes, what a run writes back, and which memos a run
// accepts as the resume point.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

// The fixed texts in code page 437 (0x82 e acute, 0x85 a grave), each with its zero fill.
const std::string kNoteField =
    std::string(
        "Ceci est le fichier de m\x82morisation du travail effectu\x82 par\r\n"
        "siftout.exe.   En cas d'utilisation d'un fichier de config,\r\n"
        "supprimer ce fichier reviendra \x85 faire reprendre depuis  le\r\n"
        "d\x82"
        "but le prochain traitement. Poil aux dents.              \r\n"
        "                              \r\n") +
    std::string(24, '\0');
const std::string kClosingField = std::string(
                                      "\r\nVous venez de voir les donn\x82"
                                      "es :-)\r\n") +
                                  std::string(42, '\0');

// The printed form of a time value; the runs use TZ=UTC0.
std::string TimeText(int32_t t) {
  time_t tt = t;
  struct tm tm;
  gmtime_r(&tt, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

// The target name field: the name, its zero, and the given bytes behind it up to 80.
std::string NameField(const std::string& name, const std::string& behind = "") {
  std::string f = name + '\0' + behind;
  f.resize(80, '\0');
  return f;
}

class MemoFile : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    target_ = Cwd("List.txt");
    NameTarget(target_);
  }
  void NameTarget(const std::string& target) {
    target_ = target;
    WriteConfig("#list\r\n" + target + "\r\n*SYSOP*\r\n");
  }
  void SetMemo(const std::string& bytes) { WriteFile(Prog("SIFTOUT.IDX"), bytes); }
  // A first run: three lines, one removed, the memo written.
  void FirstRun() {
    WriteFile(target_, "one\r\nby the sysop\r\ntwo\r\n");
    RunResult r = Run({});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Memo().size(), 516u);
  }
  std::string target_;
};

TEST_F(MemoFile, FirstRunWritesTheWholeFile) {
  WriteFile(target_, "one\r\nby the sysop\r\ntwo\r\n");
  const int32_t before = static_cast<int32_t>(time(nullptr));
  RunResult r = Run({});
  const int32_t after = static_cast<int32_t>(time(nullptr));
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string memo = Memo();
  ASSERT_EQ(memo.size(), 516u);
  // The fixed texts, and in their zero fills what the memo vouches for: the list as the run
  // left it, and the bytes its clean head ends with.
  EXPECT_EQ(WithoutVouch(memo).substr(0, 300), kNoteField);
  VouchFields vouch;
  ASSERT_TRUE(ReadVouch(memo, &vouch));
  EXPECT_EQ(vouch.length, 10);
  EXPECT_EQ(vouch.span, 10u);
  EXPECT_EQ(vouch.head_hash, VouchForList(target_, "one\r\ntwo\r\n", 10, 0).head_hash);
  if (!TargetIsWindows()) {
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(vouch.device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(vouch.inode, static_cast<uint64_t>(st.st_ino));
  }
  EXPECT_EQ(memo.substr(300, 80), NameField(Upper(target_)));
  const int32_t job_time = Int32At(memo, 380);
  EXPECT_GE(job_time, before);
  EXPECT_LE(job_time, after);
  EXPECT_EQ(Int32At(memo, 384), 10);  // "one\r\ntwo\r\n"
  EXPECT_EQ(Int32At(memo, 388), kConfigStamp);
  EXPECT_EQ(WithoutVouch(memo).substr(392, 80), kClosingField);
  EXPECT_EQ(memo.substr(472), "\r\nFile Created : " + TimeText(job_time) + "\n\r\n");

  // The job date stands under the statistics, then an empty line, then the closing message.
  EXPECT_EQ(r.out, kBannerText + (kReading + Stats(3, 1)) + kDateLabel + TimeText(job_time) +
                       "\n\n" + kDoneText);
}

// A run that read the memo writes its texts back as read; a run with the start flag reads
// none and writes the fixed texts again. The vouch in the texts' zero fills is always written
// anew: an edit that runs into them leaves a memo that vouches for nothing (a full pass), and
// the run writes the rest of the edit back.
TEST_F(MemoFile, EditedTextsSurviveUntilTheStartFlag) {
  FirstRun();
  std::string memo = Memo();
  std::string note = "My own note about this list.\r\n";
  note.resize(276, '#');
  const std::string closing = std::string(38, '=');
  memo.replace(0, 276, note);
  memo.replace(392, 38, closing);
  SetMemo(memo);

  WriteFile(target_, ReadFile(target_) + "three\r\n");
  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Fast copy of 10 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(Memo().substr(0, 276), note);
  EXPECT_EQ(Memo().substr(392, 38), closing);
  EXPECT_EQ(RecordedLength(Memo()), 17);

  // Over the zero fills: no memo applies; what the vouch does not need is kept.
  memo = Memo();
  const std::string longer_note(300, '+'), longer_closing(80, '-');
  memo.replace(0, 300, longer_note);
  memo.replace(392, 80, longer_closing);
  SetMemo(memo);
  WriteFile(target_, ReadFile(target_) + "four\r\n");
  r = Run({});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Fast copy"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Stats(4, 0)), std::string::npos) << r.out;
  EXPECT_EQ(Memo().substr(0, 276), longer_note.substr(0, 276));
  EXPECT_EQ(Memo().substr(392, 38), longer_closing.substr(0, 38));
  VouchFields vouch;
  EXPECT_TRUE(ReadVouch(Memo(), &vouch));

  r = Run({"/S"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WithoutVouch(Memo()).substr(0, 300), kNoteField);
  EXPECT_EQ(WithoutVouch(Memo()).substr(392, 80), kClosingField);
}

// A shorter name goes over the head of the field; the old name's bytes stay behind its zero
// only when the run read the old memo.
TEST_F(MemoFile, ShorterTargetAfterLongerOne) {
  struct {
    const char* what;
    std::function<void()> before_run;
    std::vector<std::string> args;
    bool memo_read;
  } cases[] = {
      {"a plain run reads the memo", [] {}, {}, true},
      {"the start flag reads none", [] {}, {"/S"}, false},
      {"no memo file", [this] { std::remove(Prog("SIFTOUT.IDX").c_str()); }, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string longer = Cwd("A-RATHER-LONG-NAME.TXT"), shorter = Cwd("B.TXT");
    NameTarget(longer);
    FirstRun();
    ASSERT_EQ(Memo().substr(300, 80), NameField(Upper(longer)));

    NameTarget(shorter);
    WriteFile(shorter, "x\r\n");
    c.before_run();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string upper = Upper(shorter);
    EXPECT_EQ(Memo().substr(300, 80),
              NameField(upper, c.memo_read ? Upper(longer).substr(upper.size() + 1) : ""));
    // The name reads up to its zero: the next run finds the file unchanged.
    r = Run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("File " + shorter + " unchanged...\n"), std::string::npos) << r.out;
  }
}

// A memo that cannot be replaced keeps its bytes; the clean-up itself still succeeds.
TEST_F(MemoFile, ReadOnlyMemo) {
  FirstRun();
  const std::string memo = Memo();
  ASSERT_EQ(chmod(Prog("SIFTOUT.IDX").c_str(), 0444), 0);
  WriteFile(target_, ReadFile(target_) + "sysop again\r\nthree\r\n");
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBannerText + (kReading + FastCopy(10) + Stats(2, 1, "more lines")) +
                       "Unable to create memo file " +
                       TargetPath(RealPath(prog_dir()) + "/SIFTOUT.IDX") + "\n" + kDoneText);
  EXPECT_EQ(ReadFile(target_), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(Memo(), memo);
}

// The memo is replaced whole, never written where its name leads: a symbolic link (dangling
// or not) or a hard link in its place gives way to a memo file of its own, and the file it led
// to stays as it was. A symbolic link is no memo, so that run scans the whole list.
TEST_F(MemoFile, LinkInTheMemosPlaceIsReplacedNotWrittenThrough) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine shows a link under Z: as the file it leads to";
  std::string applies;
  const std::string victim = root() + "/victim";
  const std::string precious = "the only copy of something else\r\n";
  const struct {
    const char* what;
    const std::string* victim_bytes;  // nullptr: no file at the link's end
    bool symbolic;
    bool resumes;
  } kCases[] = {
      {"symbolic link to another file", &precious, true, false},
      {"symbolic link to a memo that applies", &applies, true, false},
      {"dangling symbolic link", nullptr, true, false},
      {"hard link to another file", &precious, false, false},
      {"hard link to the memo that applies", &applies, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A memo that applies vouches for the list as this first run left it.
    std::remove(Prog("SIFTOUT.IDX").c_str());
    FirstRun();
    applies = Memo();
    std::remove(Prog("SIFTOUT.IDX").c_str());
    std::remove(victim.c_str());
    if (c.victim_bytes) WriteFile(victim, *c.victim_bytes);
    if (c.symbolic) {
      ASSERT_EQ(symlink("../victim", Prog("SIFTOUT.IDX").c_str()), 0);
    } else {
      ASSERT_EQ(link(victim.c_str(), Prog("SIFTOUT.IDX").c_str()), 0);
    }
    WriteFile(target_, "one\r\ntwo\r\nsysop\r\nthree\r\n");
    RunResult r = Run({});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Fast copy") != std::string::npos, c.resumes) << r.out;
    EXPECT_EQ(ReadFile(target_), "one\r\ntwo\r\nthree\r\n");
    struct stat st;
    ASSERT_EQ(lstat(Prog("SIFTOUT.IDX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(RecordedLength(Memo()), 17);
    if (c.victim_bytes) {
      EXPECT_EQ(ReadFile(victim), *c.victim_bytes) << "written through the link";
    } else {
      EXPECT_FALSE(FileExists(victim)) << "a file was planted where the link led";
    }
  }
}

// The new memo keeps the old one's permission bits and, for a run that may set them, its
// owner and group.
TEST_F(MemoFile, ReplacedMemoKeepsItsPermissionsAndOwner) {
  if (TargetIsWindows()) GTEST_SKIP() << "the Windows build has no owner or permission bits";
  if (geteuid() != 0) GTEST_SKIP() << "giving the memo to another user needs root";
  FirstRun();
  const uid_t kOwner = 54321;
  const gid_t kGroup = 54322;
  ASSERT_EQ(chown(Prog("SIFTOUT.IDX").c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(chmod(Prog("SIFTOUT.IDX").c_str(), 0640), 0);
  WriteFile(target_, ReadFile(target_) + "three\r\n");
  RunResult r = Run({});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RecordedLength(Memo()), 17);
  struct stat st;
  ASSERT_EQ(stat(Prog("SIFTOUT.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kGroup);
}

// A run that fails after its pass leaves the memo as it was.
TEST_F(MemoFile, FailedRunKeepsTheMemo) {
  FirstRun();
  const std::string memo = Memo();
  WriteFile(target_, ReadFile(target_) + "three\r\n");
  ASSERT_EQ(chmod(target_.c_str(), 0444), 0);
  RunResult r = Run({});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find(kAccessDeniedAtStart), std::string::npos) << r.out;
  EXPECT_EQ(Memo(), memo);
}

// Which memos give the resume point. Each case starts from a first run, appends two lines
// and alters the memo; a memo that applies resumes, any other gives a full pass.
TEST_F(MemoFile, WhichMemoApplies) {
  struct {
    const char* what;
    std::function<void(std::string*)> alter;
    bool resumes;
  } cases[] = {
      {"as written", [](std::string*) {}, true},
      {"the trailer cut off", [](std::string* m) { m->resize(472); }, true},
      {"bytes after the trailer", [](std::string* m) { *m += "more\r\n"; }, true},
      {"cut to 471 bytes", [](std::string* m) { m->resize(471); }, false},
      {"a job time in the future",
       [](std::string* m) { PutInt32(m, 380, static_cast<int32_t>(time(nullptr)) + 86400); },
       false},
      {"another configuration time stamp",
       [](std::string* m) { PutInt32(m, 388, kConfigStamp + 1); }, false},
      {"the target name in another case",
       [this](std::string* m) {
         std::string lower = target_;
         for (char& ch : lower) ch = static_cast<char>(tolower(ch));
         m->replace(300, lower.size(), lower);
       },
       false},
      {"a length above the file's",
       [this](std::string* m) {
         PutInt32(m, 384, static_cast<int32_t>(ReadFile(target_).size()) + 1);
       },
       false},
      {"a negative length", [](std::string* m) { PutInt32(m, 384, -1); }, false},
      {"the most negative length", [](std::string* m) { PutInt32(m, 384, INT32_MIN); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    FirstRun();
    WriteFile(target_, ReadFile(target_) + "sysop again\r\nthree\r\n");
    std::string memo = Memo();
    c.alter(&memo);
    SetMemo(memo);
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string expected =
        c.resumes ? kReading + FastCopy(10) + Stats(2, 1, "more lines") : kReading + Stats(4, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find(kDateLabel)), kBannerText + expected);
    EXPECT_EQ(ReadFile(target_), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(RecordedLength(Memo()), 17);
  }
}

// Neither flag mode reads the memo or writes one: a trial run of the operator's leaves the
// scheduled run's memo as it was, and a flag run of an installed program writes nothing
// beside it. The job date is shown all the same.
TEST_F(MemoFile, FlagModesLeaveTheMemoAlone) {
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"in place", {"IN.TXT", "*SYSOP*"}, "IN.TXT"},
      {"with an output file", {"IN.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT"},
  };
  for (bool had_memo : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (had_memo ? ", a memo there" : ", no memo"));
      std::remove(Prog("SIFTOUT.IDX").c_str());
      if (had_memo) FirstRun();
      const std::string memo = Memo();
      WriteFile(Cwd("IN.TXT"), "sysop\r\nkept line\r\n");
      const int32_t before = static_cast<int32_t>(time(nullptr));
      RunResult r = Run(c.args);
      const int32_t after = static_cast<int32_t>(time(nullptr));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(Memo(), memo);
      EXPECT_EQ(FileExists(Prog("SIFTOUT.IDX")), had_memo);
      EXPECT_EQ(ReadFile(Cwd(c.output)), "kept line\r\n");
      EXPECT_EQ(r.out.find("memo"), std::string::npos) << r.out;
      bool dated = false;
      for (int32_t t = before; t <= after; t++)
        dated = dated || r.out.find(kDateLabel + TimeText(t) + "\n\n") != std::string::npos;
      EXPECT_TRUE(dated) << r.out;
    }
  }
  EXPECT_EQ(ReadFile(Cwd("IN.TXT")), "sysop\r\nkept line\r\n");  // the two-file run left it
}

// The name field holds 79 characters: a longer target is stored cut, and its memo never
// gives a resume point.
TEST_F(MemoFile, LongTargetNames) {
  for (size_t length : {79u, 80u, 127u}) {
    SCOPED_TRACE(length);
    std::string name = Cwd("");
    name += std::string(length - name.size() - 4, 'N') + ".TXT";
    ASSERT_EQ(name.size(), length);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    NameTarget(name);
    const int32_t before = static_cast<int32_t>(time(nullptr));
    FirstRun();
    const std::string memo = Memo();
    EXPECT_EQ(memo.substr(300, 80), Upper(name).substr(0, 79) + '\0');
    EXPECT_GE(Int32At(memo, 380), before);  // nothing spilled over the job time
    EXPECT_EQ(Int32At(memo, 384), 10);

    RunResult r = Run({});
    if (length < 80) {
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(r.out.find("unchanged...\nNothing to do !\n\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find(kReading + Stats(2, 0)), std::string::npos) << r.out;
    }
  }
}

}  // namespace
