// The clean-up run for one file: every line that matches a keyword is dropped, every other
// line is kept, unchanged and in order.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"

// The in-place runs write here, in the current directory, then put it in the input's place.
extern const char kTemporaryName[];

enum class CleanResult {
  kCleaned,    // the output holds the result, and the memo records it
  kUnchanged,  // a configuration run found nothing new since the memo: nothing was done
  kFailed,     // after printing why; the input is as it was
};

// With replace set the output is a temporary file that takes the input's place at the end;
// otherwise the output is the result and the input is left alone. Prints the figures of the
// pass, and why it did not run or failed. A dry run (job->dry_run) shows the lines that the run
// would remove and its figures, and writes nothing: kCleaned then means that it read the list.
CleanResult CleanFile(const CleanupJob* job, const char* input, const char* output, int replace);

// The file's size in bytes as stored, or -1 when it cannot be opened.
int64_t FileLength(const char* path);
