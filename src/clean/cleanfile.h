// The clean-up run for one file: every line that matches a keyword is dropped, every other
// line is kept, unchanged and in order.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"
#include "common/env.h"

// The in-place runs write here, in the current directory, then put it in the input's place.
extern const char kTemporaryName[];

enum class CleanResult {
  // The result is in place: the list itself (in place), or the second file. A configuration
  // run's memo records it, unless the memo could not be written (which is said, and leaves
  // the old memo whole).
  kCleaned,
  kUnchanged,  // a configuration run found nothing new since the memo: nothing was done
  // After printing why. The list is as it was, with one exception: the output was renamed
  // over the list, and syncing it or the directory then failed. The list then holds the
  // result, which may not be on the disk yet, and the memo stays as it was.
  kFailed,
};

// With replace set the output is a temporary file that takes the input's place at the end;
// otherwise the output is the result and the input is left alone. The run asks `env` for what
// it needs of the system (the memo module reads and writes the memo). Prints the figures of the
// pass, and why it did not run or failed. A dry run (job->dry_run) shows the lines that the run
// would remove and its figures, and writes nothing: kCleaned then means that it read the list.
CleanResult CleanFile(Env* env, const CleanupJob* job, const char* input, const char* output,
                      int replace);

// The file's size in bytes as stored, or -1 when it cannot be opened.
int64_t FileLength(Env* env, const char* path);
