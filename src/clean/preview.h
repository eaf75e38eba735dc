// A preview of a clean-up: the lines that the run would remove, shown as they are, and its
// figures. Nothing is written, locked or removed.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"
#include "common/env.h"

// Reads `input` from the offset `start` (a resumed run's clean head) to its end and shows every
// line that the job's patterns match, then the figures of the pass. Answers 1 when the whole
// list was read, 0 after printing why not.
int PreviewPass(Env* env, const CleanupJob* job, const char* input, int64_t start);
