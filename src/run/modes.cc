#include "run/modes.h"

#include <cerrno>
#include <cstring>

#include "clean/cleanfile.h"
#include "clean/places.h"
#include "common/ascii.h"
#include "common/console.h"
#include "common/env.h"
#include "config/readconfig.h"

namespace {

// A list found unchanged is no success: nothing was cleaned. A preview succeeds when it could
// read everything, the list found unchanged too: it then shows that the run has nothing to do.
int ExitStatusOf(CleanResult result, int dry_run) {
  if (dry_run) return result == CleanResult::kFailed ? kExitFailure : kExitSuccess;
  if (result != CleanResult::kCleaned) return kExitFailure;
  Print("\n\nThe cleaning up of the file is done !\n\n");
  return kExitSuccess;
}

}  // namespace

int RunConfigMode(const char* config_path, const char* memo_path, int start_flag, int dry_run) {
  // The configuration and the memo are trusted only in a directory that no other user may
  // change: checked before either is read.
  Env* env = CurrentEnv();
  char dir[kPathSlot];
  for (const char* path : {config_path, memo_path}) {
    // One that cannot be opened at all holds nothing to read: the reads below report it.
    int h = SplitPath(path, dir, sizeof dir) ? OpenOwnDirectory(env, dir, path) : -2;
    if (h == -1) return kExitFailure;
    if (h >= 0) env->Close(h);
  }
  ConfigFile config;
  std::memset(&config, 0, sizeof config);
  int16_t count = ReadConfig(env, config_path, &config, !dry_run);
  if (count == 0) {
    // A configuration that is not there: most likely SIFTOUT_HOME is not set, or not for it.
    FileInfo info;
    if (!CurrentEnv()->Stat(config_path, &info) && CurrentEnv()->LastError() == ENOENT)
      PrintError(
          "siftout: a run without arguments reads SIFTOUT.CFG in $SIFTOUT_HOME, or else beside "
          "the program: set SIFTOUT_HOME to the directory that holds it, or see siftout --help\n");
    return kExitFailure;
  }
  CleanupJob job;
  job.keywords = config.keywords;
  job.keywords.count = count;
  job.memo_path = memo_path;
  job.target_name = config.target_name;
  job.config_stamp = config.config_stamp;
  job.config_hash = config.text_hash;
  job.config_mode = 1;
  job.start_flag = start_flag;
  job.dry_run = dry_run;
  return ExitStatusOf(CleanFile(env, &job, config.target_open, kTemporaryName, 1), dry_run);
}

int RunFlagMode(const char* memo_path, const char* input, const char* output, const char* keyword,
                int replace, int dry_run) {
  if (std::strlen(keyword) >= kKeywordSlot) {
    Print("KeyWord too long !!! Max = %d\n", kKeywordSlot - 1);
    return kExitFailure;
  }
  CleanupJob job;
  std::memset(&job.keywords, 0, sizeof job.keywords);
  std::strcpy(job.keywords.slot[0], keyword);
  ToUpperAscii(job.keywords.slot[0]);
  job.keywords.count = 1;
  job.memo_path = memo_path;
  job.dry_run = dry_run;
  return ExitStatusOf(CleanFile(CurrentEnv(), &job, input, output, replace), dry_run);
}
