// The entry: companion paths, the help test, the start flag, the banner and the run modes.
#pragma once

#include "common/job.h"

enum { kExitSuccess = 0, kExitFailure = 255 };

// The whole run; answers the exit status. argv[0] is the program as started.
int SiftoutMain(int argc, char** argv);

// The configuration and memo paths: the program's directory and their fixed names.
void BuildCompanionPaths(CleanupJob* job, const char* program_path);
// The longest directory name BuildCompanionPathsIn takes: a path field holds it, a separator,
// a fixed name and the terminating zero.
constexpr int kMaxHomeLength = kPathSlot - 1 - 11 - 1;
// The same paths in a chosen directory (SIFTOUT_HOME), not empty: its name as given, then a
// separator unless it ends in one, then the fixed names. Answers 0, and sets nothing, when the
// name is longer than kMaxHomeLength.
int BuildCompanionPathsIn(CleanupJob* job, const char* directory);
// Is the last argument the start flag?
int IsStartFlag(int argc, char** argv);
void PrintBanner();
void PrintDoneMessage();
