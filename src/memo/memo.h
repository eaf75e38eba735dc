// The memo file: how many bytes at the head of the target are already clean, for which
// target and which state of the configuration file, and when that was recorded.
#pragma once

#include <cstdint>

#include "common/job.h"

enum {
  kMemoRecordSize = 472,
  kMemoNoteOffset = 0,
  kMemoTargetOffset = 300,
  kMemoTargetField = 80,
  kMemoJobTimeOffset = 380,
  kMemoLengthOffset = 384,
  kMemoStampOffset = 388,
  kMemoClosingOffset = 392,
  kMemoFileSize = 516,
};

// The one record of the run, as read or as it will be written.
struct MemoRecord {
  unsigned char bytes[kMemoRecordSize];
};

// Puts the fixed texts and zero fields back, as at program start.
void ResetMemoRecord();
// The resume offset recorded for this job, or 0 when no memo applies. Prints nothing.
int32_t LoadMemo(const CleanupJob* job);
// Records the output length of a successful run and prints the job date.
void SaveMemo(const CleanupJob* job, int64_t output_length);
