// The entry: companion paths, the help test, the start flag, the banner and the run modes.
#pragma once

#include "common/job.h"

enum { kExitSuccess = 0, kExitFailure = 255 };

// The whole run; answers the exit status. argv[0] is the program as started.
int SiftoutMain(int argc, char** argv);

// The configuration and memo paths: the program's directory and their fixed names.
void BuildCompanionPaths(CleanupJob* job, const char* program_path);
// Is the last argument the start flag?
int IsStartFlag(int argc, char** argv);
void PrintBanner();
void PrintDoneMessage();
