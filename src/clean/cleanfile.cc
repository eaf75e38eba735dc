#include "clean/cleanfile.h"

#include <memory>
#include <new>

#include "clean/output.h"
#include "clean/pass.h"
#include "common/console.h"
#include "common/env.h"
#include "memo/memo.h"

const char kTemporaryName[] = "SIFT$OUT.TMP";

namespace {

int SameFile(const char* a, const char* b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->Stat(a, &x) && env->Stat(b, &y) && x.device == y.device && x.inode == y.inode;
}

// A name that names no file is left to the opening of the list, which reports it.
int IsRegularOrMissing(const char* path) {
  FileInfo info;
  return !CurrentEnv()->Stat(path, &info) || info.is_regular;
}

// The resume decision: answers 0 when the input is unchanged since the last run. Otherwise
// sets *start to the clean head that the memo records, and *memo to the record read. The
// list's length is read through its turn (-1 when the run has none), which holds the file that
// the name names.
int Decide(const CleanupJob* job, const char* input, int turn, int64_t* start, MemoRecord* memo) {
  // Only a configuration run resumes: a flag run always scans its file from the beginning.
  if (job->config_mode && !job->start_flag) {
    Memo loaded = LoadMemo(job->memo_path, job->target_name, job->config_stamp);
    *memo = loaded.record;
    int64_t offset = loaded.resume_offset;
    int64_t length = turn >= 0 ? CurrentEnv()->Size(turn) : FileLength(input);
    // A damaged memo, or a list rebuilt shorter than what was clean: no memo applies.
    if (offset < 0 || (length >= 0 && offset > length)) offset = 0;
    if (offset == length) {
      Print("File %s unchanged...\nNothing to do !\n\n", input);
      return 0;
    }
    if (offset > 0) {
      Print("Fast copy of %ld bytes already processed...\n\n", static_cast<long>(offset));
      *start = offset;
    }
  }
  return 1;
}

// Runs on one list take turns, whatever their current directories. Answers the turn's lock
// (-1 when the system has none to give); sets *changing when the list's name keeps changing,
// after reporting it: each time the run had the turn, something had put another file in the
// list's place (many runs on one list, one after the other).
int TakeListTurn(const char* input, int* changing) {
  int busy = 0;
  int turn = CurrentEnv()->LockListTurn(input, &busy);
  *changing = turn < 0 && busy;
  if (*changing) Print("File %s keeps being replaced !\n", input);
  return turn;
}

// The pass, which stops with a message when memory runs out (an address-space limit): the
// incomplete output is removed and the list stays as it was.
int PassWithinMemory(Pass* p) {
  try {
    return RunPass(p);
  } catch (const std::bad_alloc&) {
    Print("Not enough memory !\n");
    AbandonPass(p);
    return 0;
  }
}

}  // namespace

CleanResult CleanFile(const CleanupJob* job, const char* input, const char* output, int replace) {
  // Also an in-place run: a list that is the temporary file itself, or a link to it.
  if (SameFile(input, output)) {
    Print("Input and output are the same file !\n");
    return CleanResult::kFailed;
  }
  // Only a regular file can be replaced: a device (/dev/zero, /dev/urandom) would be read for
  // ever into the temporary file. Refused before anything is written.
  if (replace && !IsRegularOrMissing(input)) {
    Print("Unable to open file %s\n", input);
    return CleanResult::kFailed;
  }
  auto pass = std::make_unique<Pass>();
  Pass& p = *pass;
  p.job = job;
  p.input = input;
  p.output = output;
  p.replace = replace;
  p.progress = NewProgress();
  p.lock = -1;
  int turn = -1;
  // Two runs in one directory share the temporary file: the second must not empty it while
  // the first writes it, nor judge the memo while the first is about to rewrite it.
  Env* env = CurrentEnv();
  FileInfo before;
  int created = replace && !env->LinkStat(output, &before);
  int temp_failed = 0;
  CleanResult result = CleanResult::kCleaned;
  if (replace) {
    int busy = 0;
    p.lock = env->OpenWriteLocked(output, &busy);
    if (p.lock < 0 && busy) {
      Print("Temporary file %s in use !\n", output);
      return CleanResult::kFailed;
    }
    temp_failed = p.lock < 0;
    // A signal while the run waits for its turn removes the file it made.
    if (!temp_failed && created) env->GuardOutput(output);
    // The memo is judged in this run's turn too.
    int changing = 0;
    if (!temp_failed) turn = TakeListTurn(input, &changing);
    if (changing) result = CleanResult::kFailed;
  }
  // The memo's record goes from the resume decision to the result, as read: a person's edits
  // of its texts stay.
  MemoRecord memo = NewMemoRecord();
  if (result == CleanResult::kCleaned && !Decide(job, input, turn, &p.start, &memo))
    result = CleanResult::kUnchanged;
  if (result == CleanResult::kCleaned && temp_failed) {
    Print(p.start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n",
          output);
    result = CleanResult::kFailed;
  }
  if (result == CleanResult::kCleaned) {
    if (PassWithinMemory(&p))
      SaveMemo(job->memo_path, memo, job->target_name, job->config_stamp, p.result_length);
    else
      result = CleanResult::kFailed;
  }
  // A temporary file that this run made, and that never took a result, is not left behind.
  if (result != CleanResult::kCleaned && p.lock >= 0 && created && !p.output_opened) {
    env->GuardOutput(nullptr);
    env->Remove(output);
  }
  if (p.lock >= 0) env->Close(p.lock);
  // The turn ends once the result is in place and recorded.
  if (turn >= 0) env->Close(turn);
  return result;
}

int64_t FileLength(const char* path) {
  Env* env = CurrentEnv();
  int h = env->OpenRead(path);
  if (h < 0) return -1;
  int64_t size = env->Size(h);
  env->Close(h);
  return size;
}
