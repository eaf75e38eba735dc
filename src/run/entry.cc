#include "run/entry.h"

#include <cstring>
#include <new>

#include "clean/cleanfile.h"
#include "common/console.h"
#include "common/env.h"
#include "run/banner.h"
#include "run/companions.h"
#include "run/help.h"
#include "run/switches.h"

namespace {

const char kVersion[] = SIFTOUT_VERSION;

// "--version" as the only argument; before, it was a syntax error.
int IsVersionRequest(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

// "--help", exactly, as the first argument: the short usage, where the other help switches
// show the pages. On Windows it is one of them ("-H" anywhere).
int IsUsageRequest(int argc, char** argv) {
#ifdef _WIN32
  (void)argc, (void)argv;
  return 0;
#else
  return argc > 1 && std::strcmp(argv[1], "--help") == 0;
#endif
}

// "--dry-run" as the first argument, before any of the usual forms: a preview.
int IsDryRun(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], "--dry-run") == 0; }

int Dispatch(int argc, char** argv) {
  // A preview takes the usual forms after it: the program's name goes in its place.
  const int dry_run = IsDryRun(argc, argv);
  if (dry_run) {
    argv[1] = argv[0];
    argv++;
    argc--;
  }
  if (IsVersionRequest(argc, argv)) {
    Print("siftout %s\n", kVersion);
    return kExitSuccess;
  }
  if (IsUsageRequest(argc, argv)) {
    ShowUsage();
    return kExitSuccess;
  }
  Companions paths;
  int home_fits = FindCompanions(&paths, argv[0]);

  if (IsHelpRequest(argc > 1 ? argv[1] : nullptr)) {
    ShowHelpPages();
    return kExitSuccess;
  }
  int n = argc;
  int start_flag = IsStartFlag(n, argv);
  if (start_flag) n--;
  // A preview's output is the lines it shows and its figures.
  if (!dry_run) PrintBanner();
  if (!home_fits) {
    Print("SIFTOUT_HOME too long !!! Max = %d\n", kMaxHomeLength);
    return kExitFailure;
  }
  switch (n) {
    case 1:
      return RunConfigMode(paths.config_path, paths.memo_path, start_flag, dry_run);
    case 3:
      return RunFlagMode(paths.memo_path, argv[1], kTemporaryName, argv[2], 1, dry_run);
    case 4:
      return RunFlagMode(paths.memo_path, argv[1], argv[2], argv[3], 0, dry_run);
    default:
      Print("Syntax Error !%c\n", 7);
      PrintError("%s\n", kUsageLine);
      return kExitFailure;
  }
}

}  // namespace

int SiftoutMain(int argc, char** argv) {
  int status;
  try {
    status = Dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    // Where no step could fall back: nothing is half written (a pass removes its output).
    Print("Not enough memory !\n");
    status = kExitFailure;
  }
  // A signal that came once the list was being replaced did not stop the run, which told what
  // it did; it still ends with the status of an interrupted run.
  if (CurrentEnv()->Interrupted()) status = kExitFailure;
  ConsoleFlush();
  return status;
}
