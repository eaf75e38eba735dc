// Every file operation of a flag-mode run, made to fail in turn: alone, and together with
// every operation after it. Whatever fails, the run either reports it (status 255, one of the
// program's messages, the input as it was) or the fault did no harm (status 0, a correct
// result). Nothing is ever half done under the input's name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "run/entry.h"
#include "support/fault_env.h"
#include "support/scratch_dir.h"
#include "support/sandbox.h"

namespace {

const char kTmp[] = "SIFT$OUT.TMP";
const char kAccessDenied[] = "Access Denied !\nFile unchanged, temporary file not removed.\n";
const char kJunk[] = "an older output\r\n";
const mode_t kInputMode = 0640;

struct Scenario {
  const char* what;
  std::vector<std::string> args;  // without the program
  std::string input;
  std::string cleaned;
  bool in_place;
};

// Over one stream buffer, so that reads and writes happen more than once; dropped lines at
// the head, in the middle and at the end, and bare LF line ends that must be rewritten. With
// neither, an in-place run has nothing to change.
std::string BigList(bool with_junk, bool bare_lf) {
  std::string s;
  for (int i = 0; i < 30000; i++) {
    if (with_junk && (i == 3 || i == 15000 || i == 29999)) s += "from the SysOp " + std::to_string(i) + "\r\n";
    s += "file" + std::to_string(i) + ".zip" + (bare_lf && i % 1000 == 7 ? "\n" : "\r\n");
  }
  return s;
}

std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SysOp"); }

class FlagFaultLoop : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
  }

  void Prepare(const Scenario& s) {
    for (const char* name : {"LIST.TXT", "OUT.TXT", kTmp, "SIFTOUT.IDX"}) unlink(name);
    WriteFile("LIST.TXT", s.input);
    ASSERT_EQ(chmod("LIST.TXT", kInputMode), 0);
    if (!s.in_place) WriteFile("OUT.TXT", kJunk);
  }

  int Run(const Scenario& s, FaultEnv* env) {
    std::vector<std::string> words = {"siftout"};
    words.insert(words.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    env->program_path = dir() + "/siftout";
    ScopedEnv scope(env);
    return SiftoutMain(static_cast<int>(words.size()), argv.data());
  }

  // The messages with which a failing run may end.
  std::vector<std::string> FailureMessages(const Scenario& s) const {
    const std::string out = s.in_place ? kTmp : "OUT.TXT";
    return {"Unable to open file LIST.TXT\n",     "Unable to read file LIST.TXT\n",
            "Unable to seek 0 bytes\n",           "Unable to open temporary file " + out + "\n",
            "Unable to write file " + out + "\n", kAccessDenied,
            AfterRenameMessage()};
  }
  // The replacement is in place, but the directory entry could not be made durable.
  std::string AfterRenameMessage() const { return "Unable to write file " + dir() + "/LIST.TXT\n"; }
  std::string MemoMessage() const { return "Unable to create memo file " + dir() + "/SIFTOUT.IDX\n"; }

  void Check(const Scenario& s, long k, bool onward, int status, const FaultEnv& env);

};

mode_t ModeOf(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

void FlagFaultLoop::Check(const Scenario& s, long k, bool onward, int status, const FaultEnv& env) {
  const std::string where = std::string(s.what) + ": op " + std::to_string(k) + " (" +
                            FaultOpName(env.last_failed()) + (onward ? ") and on" : ") alone") +
                            "\n..." + env.console.substr(env.console.size() - std::min<size_t>(env.console.size(), 300));
  ASSERT_TRUE(env.injected()) << where;
  ASSERT_EQ(env.console.rfind(kBannerText, 0), 0u) << where;
  const std::string input = ReadFile("LIST.TXT");
  const bool memo_failed = env.console.find(MemoMessage()) != std::string::npos;

  if (status == kExitSuccess) {
    // Only a fault that changes nothing about the result may pass: the memo, or a check.
    EXPECT_TRUE(EndsWith(env.console, kDoneText)) << where;
    if (s.in_place) {
      EXPECT_EQ(input, s.cleaned) << where;
      EXPECT_EQ(ModeOf("LIST.TXT"), kInputMode) << where;
      // An empty leftover temporary file holds nothing a user could lose.
      EXPECT_TRUE(!FileExists(kTmp) || ReadFile(kTmp).empty()) << where;
    } else {
      EXPECT_EQ(input, s.input) << where;
      EXPECT_EQ(ReadFile("OUT.TXT"), s.cleaned) << where;
    }
    if (!memo_failed) {
      EXPECT_EQ(ReadFile("SIFTOUT.IDX").size(), 516u) << where;
    }
    return;
  }

  ASSERT_EQ(status, kExitFailure) << where;
  EXPECT_EQ(env.console.find(kDoneText), std::string::npos) << where;
  std::string message;
  for (const std::string& m : FailureMessages(s))
    if (EndsWith(env.console, m)) message = m;
  ASSERT_FALSE(message.empty()) << "no known message at the end; " << where;
  // A failed run records nothing.
  EXPECT_FALSE(FileExists("SIFTOUT.IDX")) << where;

  if (s.in_place && message == AfterRenameMessage()) {
    EXPECT_EQ(input, s.cleaned) << where;
    EXPECT_EQ(ModeOf("LIST.TXT"), kInputMode) << where;
    return;
  }
  EXPECT_EQ(input, s.input) << "the input changed; " << where;
  EXPECT_EQ(ModeOf("LIST.TXT"), kInputMode) << where;
  if (message == kAccessDenied) {
    // The finished output stays under its own name for the user.
    EXPECT_EQ(ReadFile(kTmp), s.cleaned) << where;
    return;
  }
  // Failing alone, the fault leaves the clean-up free to remove its incomplete output.
  if (!onward) {
    if (s.in_place) {
      EXPECT_FALSE(FileExists(kTmp)) << where;
    } else {
      EXPECT_TRUE(!FileExists("OUT.TXT") || ReadFile("OUT.TXT") == kJunk) << where;
    }
  }
}

TEST_F(FlagFaultLoop, EveryFailedOperationIsReportedOrHarmless) {
  const std::string list = BigList(true, true);
  const std::string plain = BigList(false, false);
  const Scenario kScenarios[] = {
      {"in place", {"LIST.TXT", "*sysop*"}, list, Cleaned(list), true},
      {"in place, nothing dropped", {"LIST.TXT", "*NOTHING*"}, plain, Cleaned(plain), true},
      {"two files", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, list, Cleaned(list), false},
  };
  for (const Scenario& s : kScenarios) {
    Prepare(s);
    FaultEnv clean;
    clean.FailAt(0);
    ASSERT_EQ(Run(s, &clean), kExitSuccess) << s.what << "\n" << clean.console;
    ASSERT_EQ(ReadFile(s.in_place ? "LIST.TXT" : "OUT.TXT"), s.cleaned) << s.what;
    const long ops = clean.operations();
    ASSERT_GT(ops, 5) << s.what;
    for (long k = 1; k <= ops; k++) {
      for (bool onward : {false, true}) {
        Prepare(s);
        FaultEnv env;
        env.FailAt(k, onward);
        int status = Run(s, &env);
        Check(s, k, onward, status, env);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
