#include "support/fault_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "run/entry.h"
#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

const char kOldOutput[] = "an older output\r\n";

}  // namespace

void FaultLoopTest::Prepare(const FaultLoopCase& c) {
  for (const char* name : {"LIST.TXT", "OUT.TXT", kTmp, "SIFTOUT.IDX"}) unlink(name);
  WriteFile("LIST.TXT", c.list);
  ASSERT_EQ(chmod("LIST.TXT", kFaultLoopListMode), 0);
  if (!c.in_place) WriteFile("OUT.TXT", kOldOutput);
  memo_ = c.memo;
  VouchFields vouch;
  if (ReadVouch(memo_, &vouch)) {
    const VouchFields now = VouchForList("LIST.TXT", c.list, vouch.length, vouch.config_hash);
    ASSERT_EQ(now.head_hash, vouch.head_hash) << "the memo vouches for another head";
    PutVouch(&memo_, now);
  }
  if (!memo_.empty()) WriteFile("SIFTOUT.IDX", memo_);
}

int FaultLoopTest::Run(const FaultLoopCase& c, FaultEnv* env) {
  std::vector<std::string> words = {"siftout"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  Args args(words);
  env->program_path = dir() + "/siftout";
  ScopedEnv scope(env);
  return SiftoutMain(args.argc(), args.argv());
}

void FaultLoopTest::Check(const FaultLoopCase& c, long k, bool onward, int status,
                          const FaultEnv& env) {
  const std::string where =
      std::string(c.what) + ": op " + std::to_string(k) + " (" + FaultOpName(env.last_failed()) +
      (onward ? ") and on" : ") alone") + "\n..." +
      env.console.substr(env.console.size() - std::min<size_t>(env.console.size(), 300));
  ASSERT_TRUE(env.injected()) << where;
  ASSERT_EQ(env.console.rfind(kBannerText, 0), 0u) << where;
  // The one system cause here is the injected one: standard error never tells a cause that an
  // earlier call, a call that succeeded, or the console left behind.
  for (size_t start = 0, end; (end = env.errors.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = env.errors.substr(start, end - start);
    EXPECT_TRUE(line.rfind("siftout: ", 0) == 0 && EndsWith(line, ": Input/output error"))
        << line << "\n"
        << where;
  }
  const std::string list = ReadFile("LIST.TXT");
  const std::string memo = ReadFile("SIFTOUT.IDX");
  const std::string output = c.in_place ? kTmp : "OUT.TXT";
  const std::string after_rename = "Unable to write file " + dir() + "/LIST.TXT\n";
  const std::string memo_failed = "Unable to create memo file " + dir() + "/SIFTOUT.IDX\n";
  if (c.records_length) ExpectMemoClaimsOnlyCleanText(memo, list, "SysOp", where);

  if (status == kExitSuccess) {
    // Only a fault that changes nothing about the result may pass: the memo, or a check.
    EXPECT_TRUE(EndsWith(env.console, kDoneText)) << where;
    if (c.in_place) {
      EXPECT_TRUE(SameBytes(list, c.cleaned)) << where;
      EXPECT_EQ(ModeOf("LIST.TXT"), kFaultLoopListMode) << where;
      // An empty leftover temporary file holds nothing a user could lose.
      EXPECT_TRUE(!FileExists(kTmp) || ReadFile(kTmp).empty()) << where;
    } else {
      EXPECT_TRUE(SameBytes(list, c.list)) << where;
      EXPECT_TRUE(SameBytes(ReadFile("OUT.TXT"), c.cleaned)) << where;
    }
    if (!c.records_length) {
      EXPECT_TRUE(SameBytes(memo, memo_)) << "a flag run wrote the memo; " << where;
    } else if (env.console.find(memo_failed) == std::string::npos) {
      ASSERT_EQ(memo.size(), kMemoFileBytes) << where;
      // Or 0, when the result could not be read back as the file the run left: a memo that
      // vouches for no head, so that the next run scans it all.
      const int32_t recorded = RecordedLength(memo);
      if (recorded != 0 || c.cleaned.empty()) {
        EXPECT_EQ(recorded, static_cast<int32_t>(c.cleaned.size())) << where;
      }
    }
    return;
  }

  ASSERT_EQ(status, kExitFailure) << where;
  EXPECT_EQ(env.console.find(kDoneText), std::string::npos) << where;
  std::vector<std::string> messages = c.failure_messages;
  messages.push_back(kAccessDenied);
  messages.push_back(after_rename);
  std::string message;
  for (const std::string& m : messages)
    if (EndsWith(env.console, m)) message = m;
  ASSERT_FALSE(message.empty()) << "no known message at the end; " << where;
  // A failed run records nothing.
  if (memo_.empty()) {
    EXPECT_FALSE(FileExists("SIFTOUT.IDX")) << where;
  } else {
    EXPECT_TRUE(SameBytes(memo, memo_)) << "the memo changed; " << where;
  }
  EXPECT_EQ(ModeOf("LIST.TXT"), kFaultLoopListMode) << where;

  if (c.in_place && message == after_rename) {
    EXPECT_TRUE(SameBytes(list, c.cleaned)) << where;
    return;
  }
  EXPECT_TRUE(SameBytes(list, c.list)) << "the list changed; " << where;
  if (message == kAccessDenied) {
    // The finished output stays under its own name for the user.
    EXPECT_TRUE(SameBytes(ReadFile(kTmp), c.cleaned))
        << "the finished output is not kept; " << where;
    return;
  }
  // Failing alone, the fault leaves the clean-up free to remove its incomplete output.
  if (!onward) {
    if (c.in_place) {
      EXPECT_FALSE(FileExists(kTmp)) << where;
    } else {
      EXPECT_TRUE(!FileExists(output) || ReadFile(output) == kOldOutput) << where;
    }
  }
}

void FaultLoopTest::ExpectEveryFaultReportedOrHarmless(const FaultLoopCase& c) {
  SCOPED_TRACE(c.what);
  Prepare(c);
  FaultEnv clean;
  clean.FailAt(0);
  ASSERT_EQ(Run(c, &clean), kExitSuccess) << clean.console;
  ASSERT_NE(clean.console.find(c.fault_free_console), std::string::npos)
      << "not the run this case is about:\n"
      << clean.console;
  ASSERT_TRUE(SameBytes(ReadFile(c.in_place ? "LIST.TXT" : "OUT.TXT"), c.cleaned));
  const long ops = clean.operations();
  ASSERT_GT(ops, c.min_operations);
  const std::string output = c.in_place ? kTmp : "OUT.TXT";
  for (long k = 1; k <= ops; k++) {
    for (bool onward : {false, true}) {
      Prepare(c);
      FaultEnv env;
      env.variables["SIFTOUT_THREADS"] = "1";
      env.FailAt(k, onward);
      const int status = Run(c, &env);
      Check(c, k, onward, status, env);
      if (HasFatalFailure()) return;
      // Matched in several threads, the run takes the same way through the same operations,
      // to the same end: the same files, the same console, byte for byte.
      const std::string list = ReadFile("LIST.TXT"), memo = ReadFile("SIFTOUT.IDX"),
                        out = ReadFile(output);
      Prepare(c);
      FaultEnv threaded;
      threaded.variables["SIFTOUT_THREADS"] = "3";
      threaded.FailAt(k, onward);
      const std::string where = std::string(c.what) + ": op " + std::to_string(k) +
                                (onward ? " and on" : " alone") + ", three threads";
      EXPECT_EQ(Run(c, &threaded), status) << where;
      EXPECT_EQ(threaded.console, env.console) << where;
      EXPECT_TRUE(SameBytes(ReadFile("LIST.TXT"), list)) << where;
      // The list it vouches for is another file, the same bytes.
      EXPECT_TRUE(SameBytes(WithoutIdentity(ReadFile("SIFTOUT.IDX")), WithoutIdentity(memo)))
          << where;
      EXPECT_TRUE(SameBytes(ReadFile(output), out)) << where;
      if (HasFailure()) return;
    }
  }
}
