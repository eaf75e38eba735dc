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
    "[2.0]\xCD\xBE\n"
    "\n\n";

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

int Dispatch(int argc, char** argv) {
  std::memset(&g_job, 0, sizeof g_job);
  ResetMemoRecord();
  if (!CurrentEnv()->ProgramPath(argv[0], g_program, sizeof g_program))
    CopyBounded(g_program, argv[0] ? argv[0] : "", sizeof g_program);
  BuildCompanionPaths(&g_job, g_program);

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
  static const char kConfigName[] = "SIFTOUT.CFG";
  static const char kMemoName[] = "SIFTOUT.IDX";
  size_t keep = 0;
  for (size_t i = 0; program_path[i]; i++)
    if (std::strchr(kPathSeparators, program_path[i])) keep = i + 1;
  std::memcpy(job->config_path, program_path, keep);
  std::memcpy(job->config_path + keep, kConfigName, sizeof kConfigName);
  std::memcpy(job->memo_path, program_path, keep);
  std::memcpy(job->memo_path + keep, kMemoName, sizeof kMemoName);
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
