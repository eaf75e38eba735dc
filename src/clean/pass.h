// One pass over a list: the line loop. It reads the list from where the pass begins through
// its input stream, asks the judge (judge.h) of each line whether it goes, hands the kept bytes
// to the output (output.h), counts the lines and shows the progress. The output is the list
// less the dropped lines, every kept line as it was read (or, where the job's rule says so,
// with a bare LF line end made CR LF).
//
// An in-place pass reads on while the list grows: at its end it takes a lock that keeps out
// the writers that lock the list, and, once its output is sealed, a last look for the lines
// that writers that do not lock it appended meanwhile; those are cleaned too, and the output
// sealed again, before it is committed.
#pragma once

#include <cstdint>

#include "clean/cleanup_job.h"
#include "clean/output.h"
#include "common/env.h"

// What a pass is given besides its output.
struct PassSetup {
  const CleanupJob* job;
  const char* input;  // the list
  int64_t start;      // the list offset the pass begins at (a resumed run's clean head)
};

// How a pass ended.
enum class PassEnd {
  kCommitted,  // the output is the result, in the list's place or as the second file
  kListKept,   // an in-place pass that changed nothing: the list, left as it is, is the result
  // After saying why. The list is as it was, unless the output took its place and was not
  // synced (CommitEnd::kNotDurable).
  kFailed,
};

// The result of a pass that did not fail.
struct PassResult {
  int64_t length;  // the result's length
  FileInfo file;   // for an in-place pass, the file that holds the result (zero when unknown)
};

// Opens the list at setup.start, then `out` for it, and passes the list to its end; then puts
// the output in place (see PassEnd). On return the list's stream is closed and the output is
// done with: committed, removed (kListKept), or, on a failure, as its message says (abandoned,
// or left beside the list). An exception (no memory) leaves the output open: the caller
// abandons it.
PassEnd RunPass(Env* env, const PassSetup& setup, Output* out, PassResult* result);
