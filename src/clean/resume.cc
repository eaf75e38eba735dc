#include "clean/resume.h"

#include "common/console.h"
#include "common/hash64.h"

namespace {

// The end of the first `n` bytes of the open file `h`, read back: the hash of their last
// min(n, kMemoHeadSpan) bytes, and the offset just after the last LF among them (0 when there
// is none). Answers 0 when they cannot all be read (the file is shorter now, or unreadable).
int ReadHeadEnd(Env* env, int h, int64_t n, uint64_t* hash, int64_t* line_end) {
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
  if (n == 0) *hash = Hash64(nullptr, 0);
  if (*line_end < 0) *line_end = 0;
  return 1;
}

// Does the list open as `h` still hold the head that the memo vouches for: the same file,
// at least that long, ending the head with the same bytes? Sets *line_end where the head's
// last whole line ends.
int HeadAsVouched(Env* env, int h, const Memo& memo, int64_t* line_end) {
  FileInfo info;
  uint64_t hash = 0;
  if (!env->StatHandle(h, &info) || !ReadHeadEnd(env, h, memo.resume_offset, &hash, line_end))
    return 0;
  if (!memo.vouched) return 1;
  return info.device == memo.vouch.device && info.inode == memo.vouch.inode &&
         hash == memo.vouch.head_hash;
}

}  // namespace

ResumePoint Decide(Env* env, const CleanupJob& job, const char* input, const ListTurn& turn) {
  // Only a configuration run resumes: a flag run always scans its file from the beginning.
  if (!job.config_mode || job.start_flag) return {Resume::kScan, 0, NewMemoRecord()};
  Memo loaded = LoadMemo(env, job.memo_path, job.target_name, job.config_stamp, job.config_hash);
  ResumePoint point{Resume::kScan, 0, loaded.record};
  int64_t offset = loaded.resume_offset;
  // The list is read back through a handle of its own (the turn's may not read), when there is
  // a head to read back or no turn to take the length from.
  int h = offset > 0 || !turn.held() ? env->OpenRead(input) : -1;
  int64_t length = turn.held() ? env->Size(turn.handle()) : h >= 0 ? env->Size(h) : -1;
  // A damaged memo, or a list rebuilt shorter than what was clean: no memo applies.
  if (offset < 0 || (length >= 0 && offset > length)) offset = 0;
  int64_t line_end = offset;
  if (offset > 0 && h >= 0) {
    // An older program's memo has no vouch: only its length is checked, as it always was.
    if (offset == length && !loaded.vouched) {
      line_end = length;
    } else if (!HeadAsVouched(env, h, loaded, &line_end)) {
      offset = 0;
      line_end = 0;
    }
  }
  if (h >= 0) env->Close(h);
  if (offset == length) {
    Print("File %s unchanged...\nNothing to do !\n\n", input);
    point.resume = Resume::kUnchanged;
    return point;
  }
  // A missing list with a memo that applies: the fast copy reports it. A preview copies
  // nothing: its figures say "more lines".
  if (line_end > 0) {
    if (!job.dry_run)
      Print("Fast copy of %lld bytes already processed...\n\n", static_cast<long long>(line_end));
    point.start = line_end;
  }
  return point;
}

MemoVouch VouchFor(Env* env, const CleanupJob& job, const char* input, int64_t length,
                   const FileInfo& file) {
  MemoVouch v = MemoVouch{};
  v.config_hash = job.config_hash;
  v.head_hash = Hash64(nullptr, 0);
  int h = env->OpenRead(input);
  if (h < 0) return v;
  FileInfo info;
  uint64_t hash = 0;
  int64_t line_end = 0;
  if (env->StatHandle(h, &info) && info.device == file.device && info.inode == file.inode &&
      info.inode != 0 && ReadHeadEnd(env, h, length, &hash, &line_end)) {
    v.length = length;
    v.device = info.device;
    v.inode = info.inode;
    v.head_hash = hash;
  }
  env->Close(h);
  return v;
}
