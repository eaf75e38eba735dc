// Every file operation of a resumed configuration run, made to fail in turn: alone, and
// together with every operation after it. The run reads the configuration file and the memo,
// copies the clean head, cleans the appended lines, replaces the list and records the new
// length. Whatever fails, it either reports it (status 255, one of the program's messages, the
// list and the memo as they were) or the fault did no harm (status 0, the list cleaned); a
// memo never claims more than the list holds clean.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "run/entry.h"
#include "support/fault_env.h"
#include "support/scratch_dir.h"
#include "support/sandbox.h"

namespace {

const char kTmp[] = "SIFT$OUT.TMP";
const char kAccessDenied[] = "Access Denied !\nFile unchanged, temporary file not removed.\n";
const char kConfig[] = "#-- the download list\r\nLIST.TXT\r\n*sysop*\r\n";
const mode_t kListMode = 0640;

// Lines over more than one stream buffer, from the sysop at the start, in the middle and at
// the end; with bare LF line ends that the clean-up makes CR LF.
std::string Lines(const std::string& tag, int count) {
  std::string s;
  for (int i = 0; i < count; i++) {
    if (i == 0 || i == count / 2 || i == count - 1)
      s += tag + " from the SysOp " + std::to_string(i) + "\r\n";
    s += tag + std::to_string(i) + ".zip" + (i % 1000 == 7 ? "\n" : "\r\n");
  }
  return s;
}

std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SysOp"); }

mode_t ModeOf(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

int32_t RecordedLength(const std::string& memo) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(memo[384 + i]);
  return static_cast<int32_t>(v);
}

class ResumeFaultLoop : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // Written once: its time stamp is what the memo records.
    WriteFile("SIFTOUT.CFG", kConfig);
  }

  int Run(FaultEnv* env) {
    char name[] = "siftout";
    char* argv[] = {name, nullptr};
    env->program_path = dir() + "/siftout";
    ScopedEnv scope(env);
    return SiftoutMain(1, argv);
  }

  void Restore() {
    unlink(kTmp);
    WriteFile("LIST.TXT", list_);
    ASSERT_EQ(chmod("LIST.TXT", kListMode), 0);
    WriteFile("SIFTOUT.IDX", memo_);
  }

  std::vector<std::string> FailureMessages() const {
    const std::string config = dir() + "/SIFTOUT.CFG";
    return {"Unable to open file : " + config + "\n",
            "Unable to read file " + config + "\n",
            "Unable to open file LIST.TXT\n",
            "Unable to read file LIST.TXT\n",
            "Unable to seek " + std::to_string(head_) + " bytes\n",
            "Unable to open temporary file SIFT$OUT.TMP\n",
            "Unable to create file SIFT$OUT.TMP\n",
            "Unable to write file SIFT$OUT.TMP\n",
            kAccessDenied,
            AfterRenameMessage()};
  }
  // The replacement is in place, but the directory entry could not be made durable.
  std::string AfterRenameMessage() const { return "Unable to write file " + dir() + "/LIST.TXT\n"; }
  std::string MemoMessage() const { return "Unable to create memo file " + dir() + "/SIFTOUT.IDX\n"; }

  void Check(long k, bool onward, int status, const FaultEnv& env);

  std::string list_;      // the clean head and the appended lines
  std::string memo_;      // records the head
  std::string cleaned_;   // what the run makes of the list
  long head_ = 0;
};

void ResumeFaultLoop::Check(long k, bool onward, int status, const FaultEnv& env) {
  const std::string where = "op " + std::to_string(k) + " (" + FaultOpName(env.last_failed()) +
                            (onward ? ") and on" : ") alone") + "\n..." +
                            env.console.substr(env.console.size() - std::min<size_t>(env.console.size(), 300));
  ASSERT_TRUE(env.injected()) << where;
  ASSERT_EQ(env.console.rfind(kBannerText, 0), 0u) << where;
  const std::string list = ReadFile("LIST.TXT");
  const std::string memo = FileExists("SIFTOUT.IDX") ? ReadFile("SIFTOUT.IDX") : "";
  // Whatever happened, a memo that the next run would read claims only clean lines.
  if (memo.size() >= 472) {
    const int32_t length = RecordedLength(memo);
    EXPECT_GE(length, 0) << where;
    ASSERT_LE(length, static_cast<int64_t>(list.size())) << "the memo claims too much; " << where;
    const std::string prefix = list.substr(0, static_cast<size_t>(std::max(length, 0)));
    EXPECT_TRUE(prefix.empty() || prefix.back() == '\n') << "the memo claims part of a line; " << where;
    EXPECT_TRUE(Cleaned(prefix) == prefix) << "the memo claims unclean text; " << where;
  }

  if (status == kExitSuccess) {
    EXPECT_TRUE(EndsWith(env.console, kDoneText)) << where;
    EXPECT_TRUE(SameBytes(list, cleaned_)) << where;
    EXPECT_EQ(ModeOf("LIST.TXT"), kListMode) << where;
    EXPECT_TRUE(!FileExists(kTmp) || ReadFile(kTmp).empty()) << where;
    if (env.console.find(MemoMessage()) == std::string::npos) {
      ASSERT_EQ(memo.size(), 516u) << where;
      EXPECT_EQ(RecordedLength(memo), static_cast<int32_t>(cleaned_.size())) << where;
    }
    return;
  }

  ASSERT_EQ(status, kExitFailure) << where;
  EXPECT_EQ(env.console.find(kDoneText), std::string::npos) << where;
  std::string message;
  for (const std::string& m : FailureMessages())
    if (EndsWith(env.console, m)) message = m;
  ASSERT_FALSE(message.empty()) << "no known message at the end; " << where;
  // A failed run records nothing.
  EXPECT_TRUE(SameBytes(memo, memo_)) << "the memo changed; " << where;
  EXPECT_EQ(ModeOf("LIST.TXT"), kListMode) << where;
  if (message == AfterRenameMessage()) {
    EXPECT_TRUE(SameBytes(list, cleaned_)) << where;
    return;
  }
  EXPECT_TRUE(SameBytes(list, list_)) << "the list changed; " << where;
  if (message == kAccessDenied) {
    EXPECT_TRUE(SameBytes(ReadFile(kTmp), cleaned_)) << "the finished output is not kept; " << where;
  } else if (!onward) {
    EXPECT_FALSE(FileExists(kTmp)) << where;
  }
}

TEST_F(ResumeFaultLoop, EveryFailedOperationIsReportedOrHarmless) {
  // A first run cleans the head and records it; then lines are appended.
  WriteFile("LIST.TXT", Lines("head", 30000));
  ASSERT_EQ(chmod("LIST.TXT", kListMode), 0);
  {
    FaultEnv first;
    ASSERT_EQ(Run(&first), kExitSuccess) << first.console;
  }
  const std::string head = ReadFile("LIST.TXT");
  head_ = static_cast<long>(head.size());
  memo_ = ReadFile("SIFTOUT.IDX");
  ASSERT_EQ(RecordedLength(memo_), head_);
  const std::string tail = Lines("tail", 30000);
  list_ = head + tail;
  cleaned_ = head + Cleaned(tail);

  Restore();
  FaultEnv clean;
  clean.FailAt(0);
  ASSERT_EQ(Run(&clean), kExitSuccess) << clean.console;
  ASSERT_NE(clean.console.find("Fast copy of " + std::to_string(head_) + " bytes"), std::string::npos)
      << "not a resumed run:\n" << clean.console;
  ASSERT_TRUE(SameBytes(ReadFile("LIST.TXT"), cleaned_));
  const long ops = clean.operations();
  ASSERT_GT(ops, 10);
  for (long k = 1; k <= ops; k++) {
    for (bool onward : {false, true}) {
      Restore();
      FaultEnv env;
      env.FailAt(k, onward);
      int status = Run(&env);
      Check(k, onward, status, env);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
