// The program's companion files: the configuration file and the memo, at fixed names in the
// program's directory or in a chosen one.
#pragma once

#include "common/env.h"

struct Companions {
  char config_path[kPathSlot];
  char memo_path[kPathSlot];
};

// The paths in the program's directory: everything of program_path up to its last separator.
void BuildCompanionPaths(Companions* paths, const char* program_path);
// The longest directory name BuildCompanionPathsIn takes: a path field holds it, a separator,
// a fixed name and the terminating zero.
constexpr int kMaxHomeLength = kPathSlot - 1 - 11 - 1;
// The same paths in a chosen directory (SIFTOUT_HOME), not empty: its name as given, then a
// separator unless it ends in one, then the fixed names. Answers 0, and sets nothing, when the
// name is longer than kMaxHomeLength.
int BuildCompanionPathsIn(Companions* paths, const char* directory);
// The companions lie in $SIFTOUT_HOME when it is set and not empty, else beside the program
// (argv0 when the system cannot tell where it is). Answers 0 when $SIFTOUT_HOME is too long to
// make paths of.
int FindCompanions(Companions* paths, const char* argv0);
