// The clean-up run for one file: every line that matches a keyword is dropped, every other
// line is kept, unchanged and in order.
#pragma once

#include <cstdint>

#include "common/job.h"
#include "common/textstream.h"

// The in-place runs write here, in the current directory, then put it in the input's place.
extern const char kTemporaryName[];

// With replace set the output is a temporary file that takes the input's place at the end;
// otherwise the output is the result and the input is left alone. Answers 1 on success, 0
// on failure, after printing why.
int CleanFile(const CleanupJob* job, const char* input, const char* output, int replace);

// The file's size in bytes as stored, or -1 when it cannot be opened.
int64_t FileLength(const char* path);
// Appends the first count bytes of the file behind `source` to the output, as they are (in
// the kernel where it can: the clean head of a list is copied, never read as lines).
int FastCopyPrefix(TextStream* out, int source, int64_t count);
// Removes a failed run's output, when it is a regular file (never a device or a pipe).
void RemoveIncompleteOutput(const char* path);
