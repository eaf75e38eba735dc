// The memo file: how many bytes at the head of the target are already clean, for which
// target and which state of the configuration file, and when that was recorded. Its record
// goes from LoadMemo to SaveMemo as a value: the texts in it are written back as they were
// read, so a person's edits of them stay.
#pragma once

#include <cstdint>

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

// The record of a run, as read or as it will be written.
struct MemoRecord {
  unsigned char bytes[kMemoRecordSize];
};

// The record of a run that read no memo: the fixed texts, every other byte zero.
MemoRecord NewMemoRecord();

// A memo as read: its record, and the offset at which the target's run may resume.
struct Memo {
  MemoRecord record;
  int32_t resume_offset;
};

// Reads the memo at `path`. The record holds the bytes read over a new record's, whether or
// not the memo applies. The offset is the recorded length when the record is whole, is dated
// no later than now, names `target_name` (upper-cased) and holds `config_stamp`; otherwise 0.
// Prints nothing.
Memo LoadMemo(const char* path, const char* target_name, int32_t config_stamp);

// Replaces the memo at `path` by `record` with this run's fields: the date, the output
// length, `target_name` and `config_stamp`. Prints the job date, or why the memo could not be
// written (the old one then stays whole).
void SaveMemo(const char* path, const MemoRecord& record, const char* target_name,
              int32_t config_stamp, int64_t output_length);
