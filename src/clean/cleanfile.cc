#include "clean/cleanfile.h"

#include <cstring>

#include "common/console.h"
#include "common/env.h"
#include "common/textstream.h"
#include "memo/memo.h"
#include "pattern/wildmatch.h"

const char kTemporaryName[] = "SIFT$OUT.TMP";

namespace {

TextStream g_in, g_out;
char g_line[kLineBuffer];
char g_upper[kLineBuffer];

struct PassCounts {
  long long read, deleted;
  int tick;
  int64_t last_shown_ms;
};

int MatchesKeyword(const KeywordTable* table, const char* upper, long n) {
  for (int i = 0; i < table->count; i++)
    if (WildMatchSpan(upper, n, table->slot[i])) return 1;
  return 0;
}

// On a terminal a few updates a second show the same; redirected, every tenth line is shown.
void ShowProgress(PassCounts* c) {
  Env* env = CurrentEnv();
  if (env->ConsoleIsTerminal()) {
    int64_t now = env->MonotonicMillis();
    if (now - c->last_shown_ms < 100) return;
    c->last_shown_ms = now;
  }
  Print("\r\tLigne : %lld\r", c->read);
}

int SameFile(const char* a, const char* b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->Stat(a, &x) && env->Stat(b, &y) && x.device == y.device && x.inode == y.inode;
}

// Closes both streams of a pass that went wrong; its output holds nothing to keep.
int AbandonPass(const char* output) {
  TextClose(&g_in);
  TextClose(&g_out);
  RemoveIncompleteOutput(output);
  return 0;
}

int ReadFailed(const char* input, const char* output) {
  Print("Unable to read file %s\n", input);
  return AbandonPass(output);
}

int WriteFailed(const char* output) {
  Print("Unable to write file %s\n", output);
  return AbandonPass(output);
}

// Puts the finished output in the input's place in one atomic step. The input stays as it
// was on every failure, and the output stays beside it.
int ReplaceInput(const char* input, const char* output) {
  Env* env = CurrentEnv();
  FileInfo info;
  char target[kPathSlot];
  if (!env->Stat(input, &info) || !info.is_regular || (info.mode & 0222) == 0 ||
      !env->ResolvePath(input, target, sizeof target) || !env->Rename(output, target)) {
    Print("Access Denied !\nFile unchanged, temporary file not removed.\n");
    return 0;
  }
  if (!env->SyncDirectoryOf(target)) {
    Print("Unable to write file %s\n", target);
    return 0;
  }
  return 1;
}

int RunPass(const CleanupJob* job, const char* input, const char* output, int replace,
            int64_t start, TextMode mode) {
  Env* env = CurrentEnv();
  if (!TextOpen(&g_in, input, kTextRead)) {
    Print("Unable to open file %s\n", input);
    return 0;
  }
  if (!TextSeek(&g_in, start)) {
    Print("Unable to seek %ld bytes\n", static_cast<long>(start));
    TextClose(&g_in);
    return 0;
  }
  if (!TextOpen(&g_out, output, mode)) {
    Print("Unable to open temporary file %s\n", output);
    TextClose(&g_in);
    return 0;
  }
  PassCounts c = {0, 0, 0, -1000};
  for (;;) {
    long n = ReadLine(&g_in, g_line);
    if (n == 0) break;
    if (n < 0) return ReadFailed(input, output);
    std::memcpy(g_upper, g_line, static_cast<size_t>(n) + 1);
    ToUpperAsciiSpan(g_upper, n);
    if (MatchesKeyword(&job->keywords, g_upper, n))
      c.deleted++;
    else if (!TextWrite(&g_out, g_line, n))
      return WriteFailed(output);
    c.read++;
    if (++c.tick > 9) {
      c.tick = 0;
      ShowProgress(&c);
    }
  }
  Print("\t  Prodessed lines : %lld\n", c.read);
  Print("\t    Deleted lines : %lld\n", c.deleted);
  Print("\t              Now : %lld %s\n", c.read - c.deleted, start > 0 ? "more lines" : "lines");

  if (replace) {
    // The replacement keeps the input's permissions; a read-only input is refused later.
    FileInfo info;
    if (env->Stat(input, &info) && (info.mode & 0222) != 0 && !env->SetMode(g_out.handle, info.mode))
      return WriteFailed(output);
  }
  if (!TextFlush(&g_out)) return WriteFailed(output);
  int64_t length = TextPosition(&g_out);
  // Only a file that is on the disk may take the input's place.
  if (replace && !TextSync(&g_out)) return WriteFailed(output);
  if (!TextClose(&g_in)) {
    Print("Unable to read file %s\n", input);
    return AbandonPass(output);
  }
  if (!TextClose(&g_out)) {
    Print("Unable to write file %s\n", output);
    RemoveIncompleteOutput(output);
    return 0;
  }
  if (replace && !ReplaceInput(input, output)) return 0;
  SaveMemo(job, length);
  return 1;
}

}  // namespace

int CleanFile(const CleanupJob* job, const char* input, const char* output, int replace) {
  if (!replace && SameFile(input, output)) {
    Print("Input and output are the same file !\n");
    return 0;
  }
  int64_t start = 0;
  TextMode mode = kTextWrite;
  // Only a configuration run resumes: a flag run always scans its file from the beginning.
  if (job->config_mode && !job->start_flag) {
    int64_t offset = LoadMemo(job);
    int64_t length = FileLength(input);
    // A damaged memo, or a list rebuilt shorter than what was clean: no memo applies.
    if (offset < 0 || (length >= 0 && offset > length)) offset = 0;
    if (offset == length) {
      Print("File %s unchanged...\nNothing to do !\n\n", input);
      return 0;
    }
    if (offset > 0) {
      Print("Fast copy of %ld bytes already processed...\n\n", static_cast<long>(offset));
      if (!FastCopyPrefix(input, output, offset)) return 0;
      start = offset;
      mode = kTextAppend;
    }
  }
  return RunPass(job, input, output, replace, start, mode);
}
