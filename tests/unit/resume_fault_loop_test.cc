// Every file operation of a resumed configuration run, made to fail in turn (see
// support/fault_loop.h). The run reads the configuration file and the memo, copies the clean
// head, cleans the appended lines, replaces the list and records the new length; a memo
// never claims more than the list holds clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "run/entry.h"
#include "support/console_text.h"
#include "support/fault_loop.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

const char kConfig[] = "#-- the download list\r\nLIST.TXT\r\n*sysop*\r\n";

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

class ResumeFaultLoop : public FaultLoopTest {
 protected:
  void SetUp() override {
    FaultLoopTest::SetUp();
    // Written once: its time stamp is what the memo records.
    WriteFile("SIFTOUT.CFG", kConfig);
  }
};

TEST_F(ResumeFaultLoop, EveryFailedOperationIsReportedOrHarmless) {
  // A first run cleans the head and records it; then lines are appended.
  WriteFile("LIST.TXT", Lines("head", 30000));
  ASSERT_EQ(chmod("LIST.TXT", kFaultLoopListMode), 0);
  {
    FaultEnv first;
    first.program_path = dir() + "/siftout";
    ScopedEnv scope(&first);
    Args args({"siftout"});
    ASSERT_EQ(SiftoutMain(args.argc(), args.argv()), kExitSuccess) << first.console;
  }
  const std::string head = ReadFile("LIST.TXT");
  const std::string memo = ReadFile("SIFTOUT.IDX");
  ASSERT_EQ(RecordedLength(memo), static_cast<int32_t>(head.size()));
  const std::string tail = Lines("tail", 30000);
  const std::string config = dir() + "/SIFTOUT.CFG";
  FaultLoopCase resumed = {
      "resumed run",
      {},
      head + tail,
      head + Cleaned(tail),
      true,
      memo,
      {"Unable to open file : " + config + "\n", "Unable to read file " + config + "\n",
       "Unable to open file LIST.TXT\n", "Unable to read file LIST.TXT\n",
       "Unable to seek " + std::to_string(head.size()) + " bytes\n",
       "Unable to open temporary file SIFT$OUT.TMP\n", "Unable to create file SIFT$OUT.TMP\n",
       "Unable to write file SIFT$OUT.TMP\n"},
      "Fast copy of " + std::to_string(head.size()) + " bytes",
      10,
      true};
  ExpectEveryFaultReportedOrHarmless(resumed);
}

}  // namespace
