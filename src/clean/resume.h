// Where a configuration run resumes, and what its memo says of the result: the memo records
// the list's clean head, and vouches for it (the file that holds it, the hash of its last
// bytes, the configuration read), which the next run checks before it trusts the head.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"
#include "clean/turns.h"
#include "common/env.h"
#include "memo/memo.h"

// The resume decision.
enum class Resume {
  kUnchanged,  // the list is as the memo records it: there is nothing to do
  kScan,       // the list is to be scanned from `start` on
};
struct ResumePoint {
  Resume resume;
  // The clean head that the memo records, to be copied unexamined (0 for a full pass). It ends
  // with the last line end at or before the recorded length: a last line that was not over (no
  // line end, or a CR whose LF was still to come) is read again, with whatever was appended.
  int64_t start;
  // The memo's record as read (a new one when none applies): it goes on to the result as it
  // was, so that a person's edits of its texts stay.
  MemoRecord memo;
};

// Only a configuration run resumes (a flag run, and one with the start flag, scan the whole
// list). A memo that vouches for the list is taken only when the list is still the file it
// names and ends the head with the bytes it hashed; an older program's memo, which vouches for
// nothing, only when the length agrees. The list's length is read through `turn` when it is
// held (the turn holds the file that the name names). Prints that the list is unchanged, or
// the fast copy that a run (not a preview) makes.
ResumePoint Decide(Env* env, const CleanupJob& job, const char* input, const ListTurn& turn);

// The vouch that a finished configuration run leaves: the result's `length`, and what the next
// run checks before it trusts it (`file`, the file that holds the result; the result's last
// bytes; the configuration as read). When the list cannot be read back as that file the memo
// vouches for no head at all: the next run makes a full pass.
MemoVouch VouchFor(Env* env, const CleanupJob& job, const char* input, int64_t length,
                   const FileInfo& file);
