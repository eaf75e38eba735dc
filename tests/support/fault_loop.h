// The fault loop: a run of the program, in-process on real files, with each of its file
// operations made to fail in turn, alone and together with every operation after it. Whatever
// fails, the run either reports it (status 255, one of the program's messages at the end, the
// list and the memo as they were) or the fault did no harm (status 0, a correct result).
// Nothing is ever half done under the list's name.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/scratch_dir.h"

struct FaultLoopCase {
  const char* what;
  std::vector<std::string> args;  // without the program
  std::string list;               // LIST.TXT before each run, with mode kFaultLoopListMode
  std::string cleaned;            // what the run makes of it
  bool in_place = true;           // else the result goes to OUT.TXT, which holds an older one
  // SIFTOUT.IDX before each run; empty: there is none. A memo that vouches for the list is
  // made to vouch for the list as written before each run (its identity changes).
  std::string memo = {};
  // The messages a failed run may end with, besides the ones every run has: Access Denied
  // and a replacement whose directory entry could not be made durable.
  std::vector<std::string> failure_messages = {};
  std::string fault_free_console = {};  // a text that the run without faults prints
  long min_operations = 1;              // the run without faults makes more than these
  // A configuration run: its memo records how much of the list is clean, and never claims
  // more, whatever failed. A flag run keeps no memo.
  bool records_length = false;
};

inline constexpr mode_t kFaultLoopListMode = 0640;

class FaultLoopTest : public ScratchDirTest {
 protected:
  // Runs the case without faults, then with every fault, each checked as above, and each
  // once more with the lines matched in several threads, which must end the same way.
  void ExpectEveryFaultReportedOrHarmless(const FaultLoopCase& c);

 private:
  void Prepare(const FaultLoopCase& c);
  int Run(const FaultLoopCase& c, FaultEnv* env);
  void Check(const FaultLoopCase& c, long k, bool onward, int status, const FaultEnv& env);

  std::string memo_;  // SIFTOUT.IDX as Prepare wrote it
};
