// The memo file: how many bytes at the head of the target are already clean, for which
// target and which state of the configuration file, and when that was recorded. Its record
// goes from LoadMemo to SaveMemo as a value: the texts in it are written back as they were
// read, so a person's edits of them stay.
#pragma once

#include <cstdint>

class Env;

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

// The bytes at the end of the clean head that a memo vouches for: at most this many.
constexpr int64_t kMemoHeadSpan = 4096;

// What a memo written now says of the list it vouches for, besides the record's own four
// fields. It lies in the record's zero-filled tails (the 24 bytes after the note text and the
// 42 after the closing text), so that a reader of the four fields alone still reads the same
// record, and a memo of an older program, whose tails are zero, still loads.
struct MemoVouch {
  int64_t length;        // the clean head: whole lines at the start of the list
  uint64_t device;       // the list as the run left it (POSIX device and inode; on Windows
  uint64_t inode;        // the volume serial and the file index)
  uint64_t head_hash;    // Hash64 of the head's last min(length, kMemoHeadSpan) bytes
  uint64_t config_hash;  // of the configuration text as read (ConfigFile::text_hash)
};

// A memo as read: its record, and the offset at which the target's run may resume.
struct Memo {
  MemoRecord record;
  int64_t resume_offset;  // 0 when no memo applies
  // Set when the memo vouches for a file and a head, which the run must check before it
  // takes the offset: the list must still be that file and end the head with those bytes.
  int vouched;
  MemoVouch vouch;
};

// Reads the memo at `path` through `env`. The record holds the bytes read over a new record's, whether or
// not the memo applies. The offset is the recorded length when the record is whole, is dated
// no later than now, names `target_name` (upper-cased) and holds `config_stamp`, and, where
// it vouches for the list, holds `config_hash` and a length that agrees with its 32-bit field;
// otherwise 0. Tails that are neither zero nor a whole vouch of this program make it apply to
// nothing. Prints nothing.
Memo LoadMemo(Env* env, const char* path, const char* target_name, int32_t config_stamp,
              uint64_t config_hash);

// Replaces the memo at `path`, through `env`, by `record` with this run's fields: the date, vouch.length
// (0 in the 32-bit field when it does not fit), `target_name`, `config_stamp`, and the vouch.
// Prints the job date, or why the memo could not be written (the old one then stays whole).
void SaveMemo(Env* env, const char* path, const MemoRecord& record, const char* target_name,
              int32_t config_stamp, const MemoVouch& vouch);

// The job date line of a run that keeps no memo: now, as `env` tells the time.
void PrintJobDate(Env* env);
