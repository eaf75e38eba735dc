#include "clean/cleanfile.h"

#include <cstring>
#include <memory>

#include "common/console.h"
#include "common/env.h"
#include "common/textstream.h"
#include "memo/memo.h"
#include "pattern/keywordset.h"

const char kTemporaryName[] = "SIFT$OUT.TMP";

namespace {

// FinishOutput's answer when the list grew once more before the replacement.
const int kReadOn = 2;

// The list stays as it was; the cleaned text waits in the temporary file.
void SayListUnchanged() { Print("Access Denied !\nFile unchanged, temporary file not removed.\n"); }

TextStream g_in, g_out;

// The output is the input less the dropped lines, with bare LF line ends made CR LF. Until the
// first place where the two differ nothing is written: the unchanged head is copied in the
// kernel when that place comes, and not at all when an in-place run changes nothing.
struct Pass {
  const CleanupJob* job;
  const char* input;
  const char* output;
  int replace;
  int64_t start;
  int64_t verbatim;   // bytes at the head of the input that the output repeats, not written yet
  int diverged;       // the output is written as the pass goes
  const char* span;   // kept bytes in the input buffer that are not written yet
  long span_len;
  int64_t candidate;  // input offset before which no piece can match
  int bulk;           // lines before the candidate may be passed over in bulk
  int tuned;          // the search has seen a sample of this text
  int lock;           // the locked output (the temporary file of an in-place run), or -1
  int turn;           // the list, locked while this run has its turn on it, or -1
  int output_opened;  // the output was emptied for this run's result
  int input_locked;   // writers that lock the input wait until it is replaced
  long long read, deleted;
  int tick;
  int64_t last_shown_ms;
  // A line that comes in several pieces is matched as it comes and is neither kept nor
  // written until its last piece: a kept one is then copied from the input, as it stands
  // there, so that no piece of it is ever written that would have to be taken back.
  int in_line;        // the pieces so far began a line that is not over
  int64_t line_start; // its input offset
  KeywordScan scan;
  KeywordMatcher* matcher;  // the search state of this pass, over the run's keyword set
};

// Pieces that lie wholly before the next place where the required stretch of a floating
// pattern may begin are kept without being matched. That place is searched for over the whole
// buffer, from the bytes at `from` (at input offset `offset`), once the last one is passed.
void FindCandidate(Pass* p, const char* from, int64_t offset) {
  if (p->candidate >= offset) return;
  const char* end = reinterpret_cast<const char*>(g_in.buf + g_in.tail);
  if (!p->tuned) {
    p->matcher->Tune(from, static_cast<long>(end - from));  // the first buffer of the text shows what is rare in it
    p->tuned = 1;
  }
  p->candidate = offset + p->matcher->NextCandidate(from, static_cast<long>(end - from));
}

int MayMatch(Pass* p, const TextPiece* piece, int64_t offset) {
  if (!piece->newline) return 1;
  FindCandidate(p, piece->bytes, offset);
  return p->candidate < offset + piece->raw;
}

// Kept bytes, as they lie in the input buffer and are written: before the output first
// differs they only lengthen the shared head; after, they join the bytes to write next.
void KeepBytes(Pass* p, const char* at, long n) {
  if (!p->diverged) {
    p->verbatim += n;
    return;
  }
  if (p->span_len == 0) p->span = at;
  p->span_len += n;
}

// Lines before the next candidate that every pattern must leave, in bulk: counted, kept as
// they are, never matched. Only when every pattern floats (an anchored one must see each line).
// Answers the lines passed over.
long SkipPlainLines(Pass* p) {
  if (!p->bulk || p->in_line || TextWillRefill(&g_in)) return 0;
  int64_t offset = TextOffset(&g_in);
  const char* at = reinterpret_cast<const char*>(g_in.buf + g_in.head);
  FindCandidate(p, at, offset);
  long bytes;
  long lines = TextSkipLines(&g_in, p->candidate, 10 - p->tick, &bytes);
  if (lines > 0) KeepBytes(p, at, bytes);
  return lines;
}

int MatchesKeyword(Pass* p, const TextPiece* piece, int64_t offset) {
  return p->matcher->MatchesAnchored(piece->bytes, piece->length, piece->newline) ||
         (MayMatch(p, piece, offset) &&
          p->matcher->MatchesFloating(piece->bytes, piece->length, piece->newline));
}

// On a terminal a few updates a second show the same; redirected, every tenth line is shown.
void ShowProgress(Pass* p) {
  Env* env = CurrentEnv();
  if (env->ConsoleIsTerminal()) {
    int64_t now = env->MonotonicMillis();
    if (now - p->last_shown_ms < 100) return;
    p->last_shown_ms = now;
  }
  // Printed every tenth line of a long list: formatted here, without the printf machinery.
  static const char kLabel[] = "\r\tLigne : ";
  char text[sizeof kLabel + 24];
  std::memcpy(text, kLabel, sizeof kLabel - 1);
  size_t len = sizeof kLabel - 1;
  char digits[24];
  int n = 0;
  long long v = p->read;
  do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) > 0);
  while (n > 0) text[len++] = digits[--n];
  text[len++] = '\r';
  PrintBytes(text, len);
}

// Lines read, and the progress shown after every tenth (bulk passes stop at each tenth).
void CountLines(Pass* p, long n) {
  p->read += n;
  p->tick += static_cast<int>(n);
  if (p->tick > 9) {
    p->tick = 0;
    ShowProgress(p);
  }
}

int SameFile(const char* a, const char* b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->Stat(a, &x) && env->Stat(b, &y) && x.device == y.device && x.inode == y.inode;
}

int SameOpenFile(int a, int b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->StatHandle(a, &x) && env->StatHandle(b, &y) && x.device == y.device &&
         x.inode == y.inode;
}

// Closes both streams of a pass that went wrong; its output holds nothing to keep.
int AbandonPass(const char* output) {
  TextClose(&g_in);
  TextClose(&g_out);
  RemoveIncompleteOutput(output);
  CurrentEnv()->GuardOutput(nullptr);
  return 0;
}

int ReadFailed(const Pass* p) {
  Print("Unable to read file %s\n", p->input);
  return AbandonPass(p->output);
}

int WriteFailed(const Pass* p) {
  Print("Unable to write file %s\n", p->output);
  return AbandonPass(p->output);
}

int FlushSpan(Pass* p) {
  if (p->span_len == 0) return 1;
  int ok = TextWriteRaw(&g_out, p->span, p->span_len);
  p->span_len = 0;
  return ok;
}

// From here on the output differs from the input: write the head it shares with it.
int Diverge(Pass* p) {
  p->diverged = 1;
  return FastCopyPrefix(&g_out, g_in.handle, p->verbatim);
}

int DropLine(Pass* p) {
  p->deleted++;
  return p->diverged ? FlushSpan(p) : Diverge(p);
}

// A line that came in several pieces, once its last piece is in hand: it is matched whole,
// then dropped, or kept as the input holds it (a bare LF made CR LF).
int EndLongLine(Pass* p, const TextPiece* last) {
  p->in_line = 0;
  int match = p->scan.verdict >= 0
                  ? p->scan.verdict
                  : p->matcher->ScanEnd(&p->scan, last->bytes, last->length, last->newline);
  if (match) return DropLine(p);
  int64_t raw = TextOffset(&g_in) - p->line_start;
  if (!last->bare_lf && !p->diverged) {
    p->verbatim += raw;
    return 1;
  }
  if (!p->diverged && !Diverge(p)) return 0;
  int64_t copied = last->bare_lf ? raw - 1 : raw;
  return FlushSpan(p) && TextCopyFrom(&g_out, g_in.handle, p->line_start, copied) &&
         (!last->bare_lf || TextWriteRaw(&g_out, "\r\n", 2));
}

int HandlePiece(Pass* p, const TextPiece* piece, int64_t offset) {
  if (piece->more || p->in_line) {
    if (!p->in_line) {
      p->in_line = 1;
      p->line_start = offset;
      p->matcher->ScanStart(&p->scan);
    }
    if (!piece->more) return EndLongLine(p, piece);
    if (p->scan.verdict < 0) p->matcher->ScanFeed(&p->scan, piece->bytes, piece->length);
    return 1;
  }
  if (MatchesKeyword(p, piece, offset)) return DropLine(p);
  if (piece->bare_lf) {
    if (!p->diverged && !Diverge(p)) return 0;
    return FlushSpan(p) && TextWriteRaw(&g_out, piece->bytes, piece->length) &&
           TextWriteRaw(&g_out, "\r\n", 2);
  }
  KeepBytes(p, piece->bytes, piece->raw);
  return 1;
}

// Can an in-place run whose output equals its input leave the input as it is? Only where the
// replacement would have succeeded, so that the result is the same either way.
int InputWouldBeReplaced(const char* input, int64_t verbatim) {
  Env* env = CurrentEnv();
  FileInfo in, here;
  return env->Stat(input, &in) && in.is_regular && (in.mode & 0222) != 0 &&
         in.size == verbatim && env->Stat(".", &here) && here.device == in.device;
}

// Puts the finished output in the input's place in one atomic step. The input stays as it
// was on every failure, and the output stays beside it.
int ReplaceInput(const char* input, const char* output) {
  Env* env = CurrentEnv();
  FileInfo info;
  char target[kPathSlot];
  if (!env->Stat(input, &info) || !info.is_regular || (info.mode & 0222) == 0 ||
      !env->ResolvePath(input, target, sizeof target) || !env->Rename(output, target)) {
    SayListUnchanged();
    return 0;
  }
  if (!env->SyncDirectoryOf(target)) {
    Print("Unable to write file %s\n", target);
    return 0;
  }
  return 1;
}

// The output is emptied only once this run holds its lock, and never when it is the input.
// Answers 1 when it is open, 0 when it cannot be opened, -1 after saying why it must not be.
int OpenOutput(Pass* p) {
  Env* env = CurrentEnv();
  if (p->lock < 0) {
    int busy = 0;
    p->lock = env->OpenOutputLocked(p->output, &busy);
    if (p->lock < 0) {
      if (!busy) return 0;
      Print("Temporary file %s in use !\n", p->output);
      return -1;
    }
  }
  if (SameOpenFile(g_in.handle, p->lock)) {
    Print("Input and output are the same file !\n");
    return -1;
  }
  int h = env->Duplicate(p->lock);
  if (h < 0) return 0;
  // Until it takes the list's metadata, the temporary file is its writer's alone: it is to
  // hold the list's lines, which others may not be allowed to read.
  FileInfo info;
  if (!env->StatHandle(h, &info) || (info.is_regular && !env->Truncate(h)) ||
      (p->replace && !env->SetMode(h, 0600))) {
    env->Close(h);
    return 0;
  }
  TextAttach(&g_out, h);
  return 1;
}

int OpenStreams(Pass* p) {
  // A resumed run opens both files first for its fast copy, and reports them in its words.
  if (!TextOpen(&g_in, p->input, kTextRead)) {
    Print(p->start > 0 ? "Unable to read file %s\n" : "Unable to open file %s\n", p->input);
    return 0;
  }
  if (!TextSeek(&g_in, p->start)) {
    Print("Unable to seek %ld bytes\n", static_cast<long>(p->start));
    TextClose(&g_in);
    return 0;
  }
  int opened = OpenOutput(p);
  if (opened <= 0) {
    if (opened == 0)
      Print(p->start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n",
            p->output);
    TextClose(&g_in);
    return 0;
  }
  p->output_opened = 1;
  if (p->replace) TextWriteBackEarly(&g_out);
  // An interrupted run leaves no incomplete output; never remove what is not a plain file.
  FileInfo info;
  if (CurrentEnv()->Stat(p->output, &info) && info.is_regular) CurrentEnv()->GuardOutput(p->output);
  return 1;
}

// The end of an in-place run that changed nothing: the input is already the result.
int KeepInput(const Pass* p) {
  TextClose(&g_in);
  if (!TextClose(&g_out)) {
    Print("Unable to write file %s\n", p->output);
    return AbandonPass(p->output);
  }
  // An empty temporary file left behind would be emptied again by the next run; no harm.
  CurrentEnv()->Remove(p->output);
  CurrentEnv()->GuardOutput(nullptr);
  SaveMemo(p->job, p->verbatim);
  return 1;
}

// Before the replacement: the list is to become the file that this run wrote, still under
// its name, with one link, the length written and no hole (a foreign truncation followed by
// this run's later writes leaves one). Another run never writes it (it is locked), but a
// program that ignores the lock might. Answers 1 when it is, 0 when it is not, -1 when the
// status cannot be read.
int OutputIsAsWritten(const Pass* p, int64_t length) {
  Env* env = CurrentEnv();
  FileInfo held, named;
  if (!env->StatHandle(p->lock, &held) || !env->LinkStat(p->output, &named)) return -1;
  return named.is_regular && held.device == named.device && held.inode == named.inode &&
         held.links == 1 && held.size == length && env->IsDense(p->lock);
}

// The temporary file is not what this run wrote: the list stays, and so does that file,
// which may now be somebody else's.
int OutputChanged(const Pass* p) {
  Print("Unable to write file %s\n", p->output);
  TextClose(&g_out);
  TextClose(&g_in);
  CurrentEnv()->GuardOutput(nullptr);
  return 0;
}

// The last look at the list, taken once the output is on the disk, just before the rename:
// a writer that does not lock the list may have appended lines during the final sync. They
// are read and cleaned too. Answers 1 to read on, 0 when the list has not grown, -1 on error.
int GrewSinceLastLook() {
  int64_t size = CurrentEnv()->Size(g_in.handle);
  if (size < 0) return -1;
  // Measured against every byte read, a final Ctrl-Z that ended the text among them.
  if (size <= TextSeen(&g_in)) return 0;
  return TextReadOn(&g_in) ? 1 : -1;
}

// The replacement is the list in every respect but its bytes: owner, group, permission bits,
// access list and other extended attributes go from the list to the temporary file before it
// takes the list's place. Answers 0 when they cannot all be kept: the list is then left as it
// is.
int KeepListMetadata(const Pass* p) {
  // A read-only list is refused at the replacement; its temporary file stays its writer's.
  FileInfo info;
  if (CurrentEnv()->Stat(p->input, &info) && (info.mode & 0222) == 0) return 1;
  return CurrentEnv()->KeepMetadata(g_in.handle, g_out.handle);
}

int FinishOutput(const Pass* p) {
  Env* env = CurrentEnv();
  if (!TextFlush(&g_out)) return WriteFailed(p);
  int64_t length = TextPosition(&g_out);
  // After the last write (a write may clear set-user-ID bits and file capabilities); the
  // sync then makes the metadata durable with the bytes.
  int kept = !p->replace || KeepListMetadata(p);
  // Only a file that is on the disk may take the input's place.
  if (p->replace && !TextSync(&g_out)) return WriteFailed(p);
  if (p->replace && kept) {
    int same = OutputIsAsWritten(p, length);
    if (same < 0) return WriteFailed(p);
    if (same == 0) return OutputChanged(p);
    int grew = GrewSinceLastLook();
    if (grew < 0) return ReadFailed(p);
    if (grew) return kReadOn;
  }
  if (!TextClose(&g_out)) {
    Print("Unable to write file %s\n", p->output);
    return AbandonPass(p->output);
  }
  if (!kept) SayListUnchanged();
  // The input stays open, and locked in place, until its replacement is in place.
  if (p->replace && (!kept || !ReplaceInput(p->input, p->output))) {
    TextClose(&g_in);
    env->GuardOutput(nullptr);
    return 0;
  }
  env->GuardOutput(nullptr);
  // Nothing is left to read: a failed close of the input changes no result.
  TextClose(&g_in);
  SaveMemo(p->job, length);
  return 1;
}

// The list may grow while it is cleaned; the replacement must not lose what was appended.
// Lines that came after the end was reached are cleaned too, until the list stops growing;
// the look at the end is taken under a lock that keeps out writers that lock the file, and
// that lock lasts until the replacement is in place (the very last look, for writers that do
// not lock, is GrewSinceLastLook). Answers 1 to read on, 0 when done, -1 on error.
int InputGrew(Pass* p) {
  if (!p->replace) return 0;
  Env* env = CurrentEnv();
  // Ctrl-Z bytes that ended the text are ordinary bytes if lines were appended behind them.
  int64_t size = env->Size(g_in.handle);
  if (size < 0) return -1;
  if (size <= TextSeen(&g_in)) {
    if (p->input_locked) return 0;
    if (!env->LockExclusive(g_in.handle)) return -1;
    p->input_locked = 1;
    size = env->Size(g_in.handle);
    if (size < 0) return -1;
    if (size <= TextSeen(&g_in)) return 0;
  }
  return TextReadOn(&g_in) ? 1 : -1;
}

// The pass from where the input stands to its end, then the output put in place. Answers 1
// or 0 as CleanFile does, or kReadOn when the list grew again just before the replacement.
int PassToTheEnd(Pass* p) {
  TextPiece piece;
  for (;;) {
    // The kept bytes must go out before the buffer they lie in is refilled.
    if (p->span_len > 0 && TextWillRefill(&g_in) && !FlushSpan(p)) return WriteFailed(p);
    long skipped = SkipPlainLines(p);
    if (skipped > 0) {
      CountLines(p, skipped);
      continue;
    }
    int64_t offset = TextOffset(&g_in);
    int r = NextPiece(&g_in, &piece);
    if (r < 0) return ReadFailed(p);
    if (r == 0) {
      int grew = InputGrew(p);
      if (grew < 0) return ReadFailed(p);
      if (grew) continue;
      break;
    }
    // A last piece without a line end may be a line that the writer has not finished: it is
    // judged once the list has stopped growing, and read again, whole, when it grew.
    if (!piece.newline && !piece.more) {
      int grew = InputGrew(p);
      if (grew < 0) return ReadFailed(p);
      if (grew) {
        g_in.head -= piece.raw;
        continue;
      }
    }
    if (!HandlePiece(p, &piece, offset)) return WriteFailed(p);
    if (!piece.more) CountLines(p, 1);
  }
  if (!FlushSpan(p)) return WriteFailed(p);
  Print("\t  Prodessed lines : %lld\n", p->read);
  Print("\t    Deleted lines : %lld\n", p->deleted);
  Print("\t              Now : %lld %s\n", p->read - p->deleted,
        p->start > 0 ? "more lines" : "lines");
  if (!p->diverged) {
    if (p->replace && InputWouldBeReplaced(p->input, p->verbatim)) return KeepInput(p);
    if (!Diverge(p)) return WriteFailed(p);
  }
  return FinishOutput(p);
}

int RunPass(Pass* p) {
  if (!OpenStreams(p)) return 0;
  p->verbatim = p->start;
  std::unique_ptr<const KeywordSet> keywords = KeywordSet::Build(p->job->keywords);
  if (!keywords) {
    // Never for a table that the configuration or the command line can give.
    Print("Too many KeyWords !!! Max = %d\n", kMaxKeywords);
    return AbandonPass(p->output);
  }
  KeywordMatcher matcher(*keywords);
  p->matcher = &matcher;
  p->candidate = -1;
  p->bulk = keywords->AllFloat();
  // Lines that came during the final sync are cleaned too, and the figures shown again.
  int r;
  do r = PassToTheEnd(p); while (r == kReadOn);
  return r;
}

// The resume decision: answers 0 when the input is unchanged since the last run.
int Decide(Pass* pass) {
  Pass& p = *pass;
  const CleanupJob* job = p.job;
  const char* input = p.input;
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
      p.start = offset;
    }
  }
  return 1;
}

// Runs on one list take turns, whatever their current directories. Answers 0 after
// reporting a list whose name keeps changing.
int TakeListTurn(Pass* p) {
  int busy = 0;
  p->turn = CurrentEnv()->LockListTurn(p->input, &busy);
  if (p->turn < 0 && busy) {
    Print("Temporary file %s in use !\n", p->output);
    return 0;
  }
  return 1;
}

}  // namespace

int CleanFile(const CleanupJob* job, const char* input, const char* output, int replace) {
  // Also an in-place run: a list that is the temporary file itself, or a link to it.
  if (SameFile(input, output)) {
    Print("Input and output are the same file !\n");
    return 0;
  }
  Pass p;
  std::memset(&p, 0, sizeof p);
  p.job = job;
  p.input = input;
  p.output = output;
  p.replace = replace;
  p.last_shown_ms = -1000;
  p.lock = -1;
  p.turn = -1;
  // Two runs in one directory share the temporary file: the second must not empty it while
  // the first writes it, nor judge the memo while the first is about to rewrite it.
  Env* env = CurrentEnv();
  FileInfo before;
  int created = replace && !env->LinkStat(output, &before);
  int temp_failed = 0;
  int ok = 1;
  if (replace) {
    int busy = 0;
    p.lock = env->OpenWriteLocked(output, &busy);
    if (p.lock < 0 && busy) {
      Print("Temporary file %s in use !\n", output);
      return 0;
    }
    temp_failed = p.lock < 0;
    // The memo is judged in this run's turn too.
    if (!temp_failed) ok = TakeListTurn(&p);
  }
  if (ok) ok = Decide(&p);
  if (ok && temp_failed) {
    Print(p.start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n", output);
    ok = 0;
  }
  if (ok) ok = RunPass(&p);
  // A temporary file that this run made, and that never took a result, is not left behind.
  if (!ok && p.lock >= 0 && created && !p.output_opened) env->Remove(output);
  if (p.lock >= 0) env->Close(p.lock);
  // The turn ends once the result is in place and recorded.
  if (p.turn >= 0) env->Close(p.turn);
  return ok;
}
