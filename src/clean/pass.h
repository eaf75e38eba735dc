// One pass over a list: the line loop and its filter. The output is the input less the dropped
// lines, every kept line as it was read (or, where the job's rule says so, with a bare LF line
// end made CR LF). Until the first place where the two differ nothing
// is written: the unchanged head is copied in the kernel when that place comes, and not at all
// when an in-place run changes nothing.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"
#include "clean/progress.h"
#include "clean/verdicts.h"
#include "common/env.h"
#include "common/textstream.h"
#include "pattern/keywordset.h"

// A pass's answer when the list grew once more before the replacement: it reads on.
const int kReadOn = 2;

// The state of one pass: its two streams, its counters and where its filter stands. Large (the
// streams' buffers): made on the heap, value-initialised, then given its first fields.
struct Pass {
  // Given by the run.
  const CleanupJob* job;
  const char* input;
  const char* output;
  int replace;
  int64_t start;  // the input offset the pass begins at (a resumed run's clean head)
  int lock;       // the locked output (the temporary file of an in-place run), or -1
  // An in-place run's directories, held since they were checked: the temporary file's and
  // that of the file that the list's name reaches (-1 when not open).
  int work_dir, list_dir;

  TextStream in, out;
  int64_t verbatim;  // bytes at the head of the input that the output repeats, not written yet
  int diverged;      // the output is written as the pass goes
  const char* span;  // kept bytes in the input buffer that are not written yet
  long span_len;
  int64_t candidate;  // input offset before which no piece can match
  int bulk;           // lines before the candidate may be passed over in bulk
  int crlf;           // a kept line's bare LF is written as CR LF
  int tuned;          // the search has seen a sample of this text
  int output_opened;  // the output was emptied for this run's result
  int input_locked;   // writers that lock the input wait until it is replaced
  long long read, deleted;
  Progress progress;
  // A line that comes in several pieces is matched as it comes and is neither kept nor
  // written until its last piece: a kept one is then copied from the input, as it stands
  // there, so that no piece of it is ever written that would have to be taken back.
  int in_line;         // the pieces so far began a line that is not over
  int64_t line_start;  // its input offset
  KeywordScan scan;
  KeywordMatcher* matcher;  // the search state of this pass, over the run's keyword set
  // With more than one thread: the lines in view, matched ahead (else null).
  LineVerdicts* verdicts;
  int64_t ahead_seen;     // the input offset of the last block read ahead that was looked at
  int64_t result_length;  // once the pass succeeded: the length of the result
  FileInfo result_file;   // and, for an in-place run, the file that now holds it (its identity)
};

// Opens the streams, passes the input from p->start to its end and puts the output in place,
// reading on while the list grows. Answers 1 when the result is in place (its length in
// p->result_length), 0 after printing why not; either way both streams are closed.
int RunPass(Pass* p);
