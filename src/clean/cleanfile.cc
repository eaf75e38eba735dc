#include "clean/cleanfile.h"

#include <cstring>
#include <memory>

#include "clean/pass.h"
#include "clean/places.h"
#include "common/console.h"
#include "common/env.h"
#include "common/hash64.h"
#include "memo/memo.h"

const char kTemporaryName[] = "SIFT$OUT.TMP";

namespace {

int SameFile(const char* a, const char* b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->Stat(a, &x) && env->Stat(b, &y) && x.device == y.device && x.inode == y.inode;
}

// The end of the first `n` bytes of the open file `h`, read back: the hash of their last
// min(n, kMemoHeadSpan) bytes, and the offset just after the last LF among them (0 when there
// is none). Answers 0 when they cannot all be read (the file is shorter now, or unreadable).
int ReadHeadEnd(int h, int64_t n, uint64_t* hash, int64_t* line_end) {
  Env* env = CurrentEnv();
  unsigned char block[kMemoHeadSpan];
  *line_end = -1;
  int64_t end = n;
  for (int first = 1; end > 0 && *line_end < 0; first = 0) {
    const long want = static_cast<long>(end < kMemoHeadSpan ? end : kMemoHeadSpan);
    const int64_t at = end - want;
    if (!env->Seek(h, at)) return 0;
    long got = 0;
    while (got < want) {
      long r = env->Read(h, block + got, want - got);
      if (r <= 0) return 0;
      got += r;
    }
    if (first) *hash = Hash64(block, static_cast<size_t>(want));
    for (long i = want; i > 0; i--) {
      if (block[i - 1] == '\n') {
        *line_end = at + i;
        break;
      }
    }
    end = at;
  }
  if (n == 0) *hash = Hash64(block, 0);
  if (*line_end < 0) *line_end = 0;
  return 1;
}

// Does the list open as `h` still hold the head that the memo vouches for: the same file,
// at least that long, ending the head with the same bytes? Sets *line_end where the head's
// last whole line ends.
int HeadAsVouched(int h, const Memo& memo, int64_t* line_end) {
  FileInfo info;
  uint64_t hash = 0;
  if (!CurrentEnv()->StatHandle(h, &info) || !ReadHeadEnd(h, memo.resume_offset, &hash, line_end))
    return 0;
  if (!memo.vouched) return 1;
  return info.device == memo.vouch.device && info.inode == memo.vouch.inode &&
         hash == memo.vouch.head_hash;
}

// The resume decision: answers 0 when the input is unchanged since the last run. Otherwise
// sets *start to the clean head that the memo records, and *memo to the record read. The
// list's length is read through its turn (-1 when the run has none), which holds the file that
// the name names.
//
// The head copied unexamined ends with the last line end at or before the recorded length: a
// last line that was not over (no line end, or a CR whose LF was still to come) is read again,
// with whatever was appended to it. A memo that vouches for the list is taken only when the
// list is still the file it names and ends the head with the bytes it hashed.
int Decide(const CleanupJob* job, const char* input, int turn, int64_t* start, MemoRecord* memo) {
  // Only a configuration run resumes: a flag run always scans its file from the beginning.
  if (!job->config_mode || job->start_flag) return 1;
  Env* env = CurrentEnv();
  Memo loaded = LoadMemo(job->memo_path, job->target_name, job->config_stamp, job->config_hash);
  *memo = loaded.record;
  int64_t offset = loaded.resume_offset;
  // The list is read back through a handle of its own (the turn's may not read).
  int h = env->OpenRead(input);
  int64_t length = turn >= 0 ? env->Size(turn) : h >= 0 ? env->Size(h) : -1;
  // A damaged memo, or a list rebuilt shorter than what was clean: no memo applies.
  if (offset < 0 || (length >= 0 && offset > length)) offset = 0;
  int64_t line_end = offset;
  if (offset > 0 && h >= 0) {
    // An older program's memo has no vouch: only its length is checked, as it always was.
    if (offset == length && !loaded.vouched) {
      line_end = length;
    } else if (!HeadAsVouched(h, loaded, &line_end)) {
      offset = 0;
      line_end = 0;
    }
  }
  if (h >= 0) env->Close(h);
  if (offset == length) {
    Print("File %s unchanged...\nNothing to do !\n\n", input);
    return 0;
  }
  // A missing list with a memo that applies: the fast copy reports it.
  if (line_end > 0) {
    Print("Fast copy of %lld bytes already processed...\n\n", static_cast<long long>(line_end));
    *start = line_end;
  }
  return 1;
}

// The memo a finished configuration run leaves: the result's length, and what the next run
// checks before it trusts it (the file that holds the result, the result's last bytes, the
// configuration as read). When the result cannot be read back as the file this run left, the
// memo vouches for no head at all: the next run makes a full pass.
MemoVouch VouchFor(const CleanupJob* job, const char* input, const Pass& p) {
  Env* env = CurrentEnv();
  MemoVouch v = MemoVouch{};
  v.config_hash = job->config_hash;
  v.head_hash = Hash64(nullptr, 0);
  int h = env->OpenRead(input);
  if (h < 0) return v;
  FileInfo info;
  uint64_t hash = 0;
  int64_t line_end = 0;
  if (env->StatHandle(h, &info) && info.device == p.result_file.device &&
      info.inode == p.result_file.inode && info.inode != 0 &&
      ReadHeadEnd(h, p.result_length, &hash, &line_end)) {
    v.length = p.result_length;
    v.device = info.device;
    v.inode = info.inode;
    v.head_hash = hash;
  }
  env->Close(h);
  return v;
}

// Runs on one list take turns, whatever their current directories. Answers the turn's lock
// (-1 when the system has none to give); sets *changing when the list's name keeps changing,
// after reporting it.
int TakeListTurn(const char* input, const char* output, int* changing) {
  int busy = 0;
  int turn = CurrentEnv()->LockListTurn(input, &busy);
  *changing = turn < 0 && busy;
  if (*changing) Print("Temporary file %s in use !\n", output);
  return turn;
}

}  // namespace

CleanResult CleanFile(const CleanupJob* job, const char* input, const char* output, int replace) {
  // Also an in-place run: a list that is the temporary file itself, or a link to it.
  if (SameFile(input, output)) {
    Print("Input and output are the same file !\n");
    return CleanResult::kFailed;
  }
  // Nothing is written in a directory that another user controls, nor through their link.
  Places places;
  if (!OpenPlaces(input, replace, &places)) return CleanResult::kFailed;
  auto pass = std::make_unique<Pass>();
  Pass& p = *pass;
  p.job = job;
  p.input = input;
  p.output = output;
  p.replace = replace;
  p.progress = NewProgress();
  p.lock = -1;
  p.work_dir = places.work_dir;
  p.list_dir = places.list_dir;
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
      ClosePlaces(&places);
      return CleanResult::kFailed;
    }
    temp_failed = p.lock < 0;
    // The memo is judged in this run's turn too.
    int changing = 0;
    if (!temp_failed) turn = TakeListTurn(input, output, &changing);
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
    // Only the scheduled, configuration-mode run keeps a memo: a flag run never reads one,
    // and must not leave one that another run of the same program would trust.
    if (!RunPass(&p))
      result = CleanResult::kFailed;
    else if (job->config_mode)
      SaveMemo(job->memo_path, memo, job->target_name, job->config_stamp, VouchFor(job, input, p));
    else
      PrintJobDate();
  }
  // A temporary file that this run made, and that never took a result, is not left behind;
  // unless the name is another run's file by now (this run's was removed to be made anew).
  FileInfo held, named;
  if (result != CleanResult::kCleaned && p.lock >= 0 && created && !p.output_opened &&
      env->StatHandle(p.lock, &held) && env->LinkStat(output, &named) &&
      held.device == named.device && held.inode == named.inode)
    env->Remove(output);
  if (p.lock >= 0) env->Close(p.lock);
  // The turn ends once the result is in place and recorded.
  if (turn >= 0) env->Close(turn);
  ClosePlaces(&places);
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
