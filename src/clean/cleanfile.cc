#include "clean/cleanfile.h"

#include <cstring>
#include <memory>
#include <new>

#include "clean/output.h"
#include "clean/pass.h"
#include "clean/preview.h"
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

// An in-place list must be a regular file: a device could be read for ever, or fill the disk.
// Answers 1 after saying why a list is refused. A name that names no file is left to the
// opening of the list, which reports it.
int RefusedAsNoRegularFile(const char* path) {
  FileInfo info;
  if (!CurrentEnv()->Stat(path, &info) || info.is_regular) return 0;
  Print("Unable to open file %s\n", path);
  // What else the name names, after the message.
  if (info.is_directory)
    PrintError("siftout: %s: Is a directory\n", path);
  else
    PrintError("siftout: %s: not a regular file (a device or a pipe)\n", path);
  return 1;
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
  Memo loaded =
      LoadMemo(CurrentEnv(), job->memo_path, job->target_name, job->config_stamp, job->config_hash);
  *memo = loaded.record;
  int64_t offset = loaded.resume_offset;
  // The list is read back through a handle of its own (the turn's may not read), when there is
  // a head to read back or no turn to take the length from.
  int h = offset > 0 || turn < 0 ? env->OpenRead(input) : -1;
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
  // A missing list with a memo that applies: the fast copy reports it. A preview copies
  // nothing: its figures say "more lines".
  if (line_end > 0) {
    if (!job->dry_run)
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
// after reporting it: each time the run had the turn, something had put another file in the
// list's place (many runs on one list, one after the other).
int TakeListTurn(const char* input, int* changing) {
  int busy = 0;
  int turn = CurrentEnv()->LockListTurn(input, &busy);
  *changing = turn < 0 && busy;
  if (*changing) Print("File %s keeps being replaced !\n", input);
  return turn;
}

// May the run put its result in the list's place? Not when the list is read-only (no write
// permission bit, whoever runs the program) or the directory that holds it may not be written
// by this user: that is told before any work, and before the temporary file is made. A name
// that names no file is left to the opening of the list, which reports it.
int MayReplaceList(const char* input) {
  Env* env = CurrentEnv();
  FileInfo info;
  if (!env->Stat(input, &info)) return 1;
  if ((info.mode & 0222) == 0) return 0;
  if (env->MayWriteDirectoryOf(input)) return 1;
  // The system's reason, named by the directory that refuses it.
  const int cause = env->LastError();
  char dir[kPathSlot];
  if (!env->ResolvePath(input, dir, sizeof dir)) return 0;
  char* last = dir;
  for (char* c = dir; *c; c++)
    if (std::strchr(kPathSeparators, *c)) last = c;
  last[last == dir ? 1 : 0] = '\0';
  Print("Access Denied !\nFile unchanged.\n");
  PrintCauseOf(dir, cause);
  return -1;
}

// A preview: the resume decision as the run would make it, from the memo read and left as it
// is, then the lines that the run would remove. Nothing is locked, written or removed.
CleanResult Preview(const CleanupJob* job, const char* input, int replace) {
  if (replace && RefusedAsNoRegularFile(input)) return CleanResult::kFailed;
  int64_t start = 0;
  MemoRecord memo = NewMemoRecord();
  if (!Decide(job, input, -1, &start, &memo)) return CleanResult::kUnchanged;
  try {
    return PreviewPass(job, input, start) ? CleanResult::kCleaned : CleanResult::kFailed;
  } catch (const std::bad_alloc&) {
    Print("Not enough memory !\n");
    return CleanResult::kFailed;
  }
}

// The pass, which stops with a message when memory runs out (an address-space limit): the
// incomplete output is removed and the list stays as it was.
int PassWithinMemory(Pass* p) {
  // What the run has said so far reaches a log before the long work, should the run be ended.
  ConsoleFlush();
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
  if (job->dry_run) return Preview(job, input, replace);
  // Also an in-place run: a list that is the temporary file itself, or a link to it.
  if (SameFile(input, output)) {
    Print("Input and output are the same file !\n");
    return CleanResult::kFailed;
  }
  // Only a regular file can be replaced: a device (/dev/zero, /dev/urandom) would be read for
  // ever into the temporary file. Refused before anything is written.
  if (replace && RefusedAsNoRegularFile(input)) return CleanResult::kFailed;
  if (replace) {
    const int may = MayReplaceList(input);
    if (may == 0) Print("Access Denied !\nFile unchanged.\n");
    if (may <= 0) return CleanResult::kFailed;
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
  p.progress = NewProgress(CurrentEnv()->ConsoleIsTerminal());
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
  int temp_cause = 0;  // why the temporary file could not be opened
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
    if (temp_failed) temp_cause = env->LastError();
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
    PrintCauseOf(output, temp_cause);
    result = CleanResult::kFailed;
  }
  if (result == CleanResult::kCleaned) {
    if (!PassWithinMemory(&p))
      result = CleanResult::kFailed;
    else if (job->config_mode)
      SaveMemo(CurrentEnv(), job->memo_path, memo, job->target_name, job->config_stamp,
               VouchFor(job, input, p));
    else
      PrintJobDate(CurrentEnv());
  }
  // A temporary file that this run made, and that never took a result, is not left behind;
  // unless the name is another run's file by now (this run's was removed to be made anew).
  FileInfo held, named;
  if (result != CleanResult::kCleaned && p.lock >= 0 && created && !p.output_opened &&
      env->StatHandle(p.lock, &held) && env->LinkStat(output, &named) &&
      held.device == named.device && held.inode == named.inode) {
    env->GuardOutput(nullptr);
    env->Remove(output);
  }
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
