// Every file operation of a flag-mode run, made to fail in turn (see support/fault_loop.h):
// in place and into a second file, with lines to drop and without.
#include <gtest/gtest.h>

#include <string>

#include "support/console_text.h"
#include "support/fault_loop.h"
#include "support/sandbox.h"

namespace {

// Over one stream buffer, so that reads and writes happen more than once; dropped lines at
// the head, in the middle and at the end, and bare LF line ends that must be rewritten. With
// neither, an in-place run has nothing to change.
std::string BigList(bool with_junk, bool bare_lf) {
  std::string s;
  for (int i = 0; i < 30000; i++) {
    if (with_junk && (i == 3 || i == 15000 || i == 29999))
      s += "from the SysOp " + std::to_string(i) + "\r\n";
    s += "file" + std::to_string(i) + ".zip" + (bare_lf && i % 1000 == 7 ? "\n" : "\r\n");
  }
  return s;
}

// A dropped line every few dozen: the kept lines between them are gathered and written in
// one piece from where they lie.
std::string DropsEverywhere() {
  std::string s;
  for (int i = 0; i < 20000; i++)
    s += (i % 37 == 5 ? "from the SysOp " : "file") + std::to_string(i) + ".zip\r\n";
  return s;
}

std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SysOp"); }

// The messages with which a failing run may end.
std::vector<std::string> FailureMessages(const std::string& output) {
  return {"Unable to open file LIST.TXT\n", "Unable to read file LIST.TXT\n",
          "Unable to seek 0 bytes\n", "Unable to open temporary file " + output + "\n",
          "Unable to write file " + output + "\n"};
}

class FlagFaultLoop : public FaultLoopTest {};

TEST_F(FlagFaultLoop, EveryFailedOperationIsReportedOrHarmless) {
  const std::string list = BigList(true, true);
  const std::string plain = BigList(false, false);
  const std::string drops = DropsEverywhere();
  const FaultLoopCase kCases[] = {
      {"in place",
       {"LIST.TXT", "*sysop*"},
       list,
       Cleaned(list),
       true,
       "",
       FailureMessages(kTmp),
       "",
       5},
      {"in place, dropped lines everywhere",
       {"LIST.TXT", "*sysop*"},
       drops,
       Cleaned(drops),
       true,
       "",
       FailureMessages(kTmp),
       "",
       5},
      {"in place, nothing dropped",
       {"LIST.TXT", "*NOTHING*"},
       plain,
       Cleaned(plain),
       true,
       "",
       FailureMessages(kTmp),
       "",
       5},
      {"two files",
       {"LIST.TXT", "OUT.TXT", "*SYSOP*"},
       list,
       Cleaned(list),
       false,
       "",
       FailureMessages("OUT.TXT"),
       "",
       5},
  };
  for (const FaultLoopCase& c : kCases) {
    ExpectEveryFaultReportedOrHarmless(c);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
