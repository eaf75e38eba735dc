#include "run/entry.h"

#include <cstring>

#include "clean/cleanfile.h"
#include "common/console.h"
#include "common/env.h"
#include "config/readconfig.h"
#include "memo/memo.h"
#include "pattern/wildmatch.h"
#include "run/help.h"
#include "run/switches.h"

namespace {

CleanupJob g_job;
char g_program[4096];  // with the fixed names it fits a path field

const char kBanner[] =
    "\n\n"
    "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xB8\n"
    "\xB3 SIFTOUT \xFE The SIFTOUT development team \xFE 2026 \xB3\n"
    "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xB5\n"
    "\xB3              File Clean-up utility            \xB3\n"
    "\xB3        Free software for bulletin boards      \xB3\n"
    "\xB3         Documentation : see the README        \xB3\n"
    "\xB3                Help : SIFTOUT /h              \xB3\n"
    "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "[" SIFTOUT_VERSION "]\xCD\xBE\n"
    "\n\n";
static_assert(sizeof SIFTOUT_VERSION - 1 == 3, "the banner's bottom line holds a version of 3 characters");
const char kVersion[] = SIFTOUT_VERSION;

#ifndef _WIN32
// Room for the longest argument the system passes, upper-cased for the switch tests.
char g_switch[128 * 1024 + 1];

// An upper-cased copy: names on this system are case-sensitive, so arguments stay as typed.
const char* UpperCopy(const char* arg) {
  CopyBounded(g_switch, arg, sizeof g_switch);
  ToUpperAscii(g_switch);
  return g_switch;
}
#endif

// The two paths: n bytes of dir, the separator unless it is 0, and the fixed name.
void SetCompanionPaths(CleanupJob* job, const char* dir, size_t n, char separator) {
  static const char kConfigName[] = "SIFTOUT.CFG";
  static const char kMemoName[] = "SIFTOUT.IDX";
  std::memcpy(job->config_path, dir, n);
  if (separator) job->config_path[n++] = separator;
  std::memcpy(job->memo_path, job->config_path, n);
  std::memcpy(job->config_path + n, kConfigName, sizeof kConfigName);
  std::memcpy(job->memo_path + n, kMemoName, sizeof kMemoName);
}

int RunFlagMode(CleanupJob* job, const char* input, const char* output, const char* keyword,
                int replace) {
  if (std::strlen(keyword) >= kKeywordSlot) {
    Print("KeyWord too long !!! Max = %d\n", kKeywordSlot - 1);
    return kExitFailure;
  }
  std::strcpy(job->keywords.slot[0], keyword);
  ToUpperAscii(job->keywords.slot[0]);
  job->keywords.count = 1;
  if (!CleanFile(job, input, output, replace)) return kExitFailure;
  PrintDoneMessage();
  return kExitSuccess;
}

// "--version" as the only argument; before, it was a syntax error.
int IsVersionRequest(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

// The companions lie in $SIFTOUT_HOME when it is set and not empty, else beside the program.
// Answers 0 when $SIFTOUT_HOME is too long to make paths of.
int FindCompanions(CleanupJob* job, const char* argv0) {
  const char* home = CurrentEnv()->Variable("SIFTOUT_HOME");
  if (home && *home) return BuildCompanionPathsIn(job, home);
  if (!CurrentEnv()->ProgramPath(argv0, g_program, sizeof g_program))
    CopyBounded(g_program, argv0 ? argv0 : "", sizeof g_program);
  BuildCompanionPaths(job, g_program);
  return 1;
}

int Dispatch(int argc, char** argv) {
  std::memset(&g_job, 0, sizeof g_job);
  ResetMemoRecord();
  if (IsVersionRequest(argc, argv)) {
    Print("siftout %s\n", kVersion);
    return kExitSuccess;
  }
  int home_fits = FindCompanions(&g_job, argv[0]);

  if (IsHelpRequest(argc > 1 ? argv[1] : nullptr)) {
    ShowHelpPages();
    return kExitSuccess;
  }
  int n = argc;
  if (IsStartFlag(n, argv)) {
    n--;
    g_job.start_flag = 1;
  }
  PrintBanner();
  if (!home_fits) {
    Print("SIFTOUT_HOME too long !!! Max = %d\n", kMaxHomeLength);
    return kExitFailure;
  }
  switch (n) {
    case 1:
      return RunConfigMode(&g_job);
    case 3:
      return RunFlagMode(&g_job, argv[1], kTemporaryName, argv[2], 1);
    case 4:
      return RunFlagMode(&g_job, argv[1], argv[2], argv[3], 0);
    default:
      Print("Syntax Error !%c\n", 7);
      return kExitFailure;
  }
}

}  // namespace

int SiftoutMain(int argc, char** argv) {
  int status = Dispatch(argc, argv);
  ConsoleFlush();
  return status;
}

void BuildCompanionPaths(CleanupJob* job, const char* program_path) {
  size_t keep = 0;
  for (size_t i = 0; program_path[i]; i++)
    if (std::strchr(kPathSeparators, program_path[i])) keep = i + 1;
  SetCompanionPaths(job, program_path, keep, 0);
}

int BuildCompanionPathsIn(CleanupJob* job, const char* directory) {
  size_t n = std::strlen(directory);
  if (n > static_cast<size_t>(kMaxHomeLength)) return 0;
  // A name that already ends in a separator gets no second one ("/" serves on Windows too).
  char last = n > 0 ? directory[n - 1] : kPathSeparators[0];
  int ends_in_separator = std::strchr(kPathSeparators, last) || last == '/';
  SetCompanionPaths(job, directory, n, ends_in_separator ? 0 : kPathSeparators[0]);
  return 1;
}

int IsStartFlag(int argc, char** argv) {
  if (argc <= 1) return 0;
#ifdef _WIN32
  // Names ignore case here and "/" marks a switch, as on DOS: the argument is upper-cased in
  // place and a switch counts anywhere in it.
  char* arg = argv[argc - 1];
  ToUpperAscii(arg);
  return WildMatch(arg, "*/S*") || WildMatch(arg, "*-S*");
#else
  const char* arg = UpperCopy(argv[argc - 1]);
  // "/" separates directories here, so a slash switch must be the whole argument, and "-"
  // belongs to names and patterns, so a dash switch must begin it.
  if (std::strcmp(arg, "/S") == 0 || std::strcmp(arg, "/START") == 0) return 1;
  return DashSwitch(arg) == 'S';
#endif
}

void PrintBanner() { PrintCp437(kBanner); }

void PrintDoneMessage() { Print("\n\nThe cleaning up of the file is done !\n\n"); }
