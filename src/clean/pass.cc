#include "clean/pass.h"

#include <cstring>
#include <memory>
#include <new>

#include "clean/output.h"
#include "common/console.h"
#include "common/env.h"
#include "pattern/keywordset.h"

namespace {

// Pieces that lie wholly before the next place where the required stretch of a floating
// pattern may begin are kept without being matched. That place is searched for over the whole
// buffer, from the bytes at `from` (at input offset `offset`), once the last one is passed.
void FindCandidate(Pass* p, const char* from, int64_t offset) {
  if (p->candidate >= offset) return;
  const char* end = TextBuffered(&p->in).end;
  if (!p->tuned) {
    // The first buffer of the text shows what is rare in it.
    p->matcher->Tune(from, static_cast<long>(end - from));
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

// Verdicts are matched ahead of the loop: the lines in view from `from` (at input offset
// `offset`) on, once the loop has passed those judged before, and the lines of the block read
// ahead as soon as it is there, while the loop goes through the buffer.
void JudgeAhead(Pass* p, const char* from, int64_t offset) {
  LineVerdicts* v = p->verdicts;
  if (offset >= v->judged_end()) v->Judge(from, TextBuffered(&p->in).end, offset);
  TextBlock ahead = TextAhead(&p->in);
  if (ahead.offset < v->judged_end() || ahead.begin == ahead.end || ahead.offset == p->ahead_seen)
    return;
  // Looked at once: a block inside a long line holds no line to judge.
  p->ahead_seen = ahead.offset;
  // The block goes on with the buffer's last line: its own lines begin after that one ends.
  const void* lf = std::memchr(ahead.begin, '\n', static_cast<size_t>(ahead.end - ahead.begin));
  if (!lf) return;
  const char* first = static_cast<const char*>(lf) + 1;
  v->Judge(first, ahead.end, ahead.offset + (first - ahead.begin));
}

// Lines before the next candidate that every pattern must leave, in bulk: counted, kept as
// they are, never matched. Only when every pattern floats (an anchored one must see each line).
// Answers the lines passed over.
// With verdicts matched ahead, the lines before the next one that matches, for any table.
long SkipPlainLines(Pass* p) {
  if (!(p->bulk || p->verdicts) || p->in_line || TextWillRefill(&p->in)) return 0;
  int64_t offset = TextOffset(&p->in);
  TextSpan view = TextBuffered(&p->in);
  int64_t limit;
  if (p->verdicts) {
    JudgeAhead(p, view.begin, offset);
    limit = p->verdicts->NextMatch(offset);
  } else {
    FindCandidate(p, view.begin, offset);
    limit = p->candidate;
  }
  const char* at = view.begin;
  long bytes;
  long lines = TextSkipLines(&p->in, limit, LinesToNextShow(&p->progress), !p->crlf, &bytes);
  if (lines > 0) KeepBytes(p, at, bytes);
  return lines;
}

int MatchesKeyword(Pass* p, const TextPiece* piece, int64_t offset) {
  if (p->verdicts && piece->newline) {
    // The piece is a whole line, and the unread bytes of the buffer follow it.
    JudgeAhead(p, piece->bytes, offset);
    int verdict = p->verdicts->Verdict(offset, piece->length);
    if (verdict >= 0) return verdict;
  }
  // The search for required strings first: a line that it settles needs no automaton.
  return (MayMatch(p, piece, offset) &&
          p->matcher->MatchesFloating(piece->bytes, piece->length, piece->newline)) ||
         p->matcher->MatchesAnchored(piece->bytes, piece->length, piece->newline);
}

// Lines read, and the progress shown after every tenth (bulk passes stop at each tenth).
void CountLines(Pass* p, long n) {
  p->read += n;
  ProgressAdvance(&p->progress, n, p->read);
}

// Writes the kept bytes not written yet. Answers 0 when the write fails.
int FlushSpan(Pass* p) {
  if (p->span_len == 0) return 1;
  int ok = TextWriteRaw(&p->out, p->span, p->span_len);
  p->span_len = 0;
  return ok;
}

int DropLine(Pass* p) {
  p->deleted++;
  return p->diverged ? FlushSpan(p) : Diverge(p);
}

// A line that came in several pieces, once its last piece is in hand: it is matched whole,
// then dropped, or kept as the input holds it (a bare LF made CR LF where that is the rule).
int EndLongLine(Pass* p, const TextPiece* last) {
  p->in_line = 0;
  int match = p->scan.verdict >= 0
                  ? p->scan.verdict
                  : p->matcher->ScanEnd(&p->scan, last->bytes, last->length, last->newline);
  if (match) return DropLine(p);
  int64_t raw = TextOffset(&p->in) - p->line_start;
  const int new_end = last->bare_lf && p->crlf;
  if (!new_end && !p->diverged) {
    p->verbatim += raw;
    return 1;
  }
  if (!p->diverged && !Diverge(p)) return 0;
  int64_t copied = new_end ? raw - 1 : raw;
  return FlushSpan(p) && TextCopyFrom(&p->out, TextHandle(&p->in), p->line_start, copied) &&
         (!new_end || TextWriteRaw(&p->out, "\r\n", 2));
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
  if (piece->bare_lf && p->crlf) {
    if (!p->diverged && !Diverge(p)) return 0;
    return FlushSpan(p) && TextWriteRaw(&p->out, piece->bytes, piece->length) &&
           TextWriteRaw(&p->out, "\r\n", 2);
  }
  KeepBytes(p, piece->bytes, piece->raw);
  return 1;
}

// The list may grow while it is cleaned; the replacement must not lose what was appended.
// Lines that came after the end was reached are cleaned too, until the list stops growing;
// the look at the end is taken under a lock that keeps out writers that lock the file, and
// that lock lasts until the replacement is in place (the very last look, for writers that do
// not lock, is taken when the output is finished). Answers 1 to read on, 0 when done, -1 on
// error.
int InputGrew(Pass* p) {
  if (!p->replace) return 0;
  Env* env = CurrentEnv();
  // Ctrl-Z bytes that ended the text are ordinary bytes if lines were appended behind them.
  int64_t size = env->Size(TextHandle(&p->in));
  if (size < 0) return -1;
  if (size <= TextSeen(&p->in)) {
    if (p->input_locked) return 0;
    if (!env->LockExclusive(TextHandle(&p->in))) return -1;
    p->input_locked = 1;
    size = env->Size(TextHandle(&p->in));
    if (size < 0) return -1;
    if (size <= TextSeen(&p->in)) return 0;
  }
  return TextReadOn(&p->in) ? 1 : -1;
}

// The pass from where the input stands to its end, then the output put in place. Answers 1
// or 0 as RunPass does, or kReadOn when the list grew again just before the replacement.
int PassToTheEnd(Pass* p) {
  TextPiece piece;
  for (;;) {
    // The kept bytes must go out before the buffer they lie in is refilled.
    if (p->span_len > 0 && TextWillRefill(&p->in) && !FlushSpan(p)) return WriteFailed(p);
    long skipped = SkipPlainLines(p);
    if (skipped > 0) {
      CountLines(p, skipped);
      continue;
    }
    // No thread may still be reading the buffer when it is refilled; they may read on in the
    // block read ahead, which takes the buffer's place.
    if (p->verdicts && TextWillRefill(&p->in)) {
      TextBlock ahead = TextAhead(&p->in);
      p->verdicts->Settle(ahead.begin, ahead.end);
    }
    int64_t offset = TextOffset(&p->in);
    int r = NextPiece(&p->in, &piece);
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
        TextUnread(&p->in, &piece);
        continue;
      }
    }
    if (!HandlePiece(p, &piece, offset)) return WriteFailed(p);
    if (!piece.more) CountLines(p, 1);
  }
  if (!FlushSpan(p)) return WriteFailed(p);
  ProgressEnd(&p->progress);
  Print("\t  Prodessed lines : %lld\n", p->read);
  Print("\t    Deleted lines : %lld\n", p->deleted);
  Print("\t              Now : %lld %s\n", p->read - p->deleted,
        p->start > 0 ? "more lines" : "lines");
  // And the figures, before the sync, which may take long.
  ConsoleFlush();
  if (!p->diverged) {
    if (p->replace && InputWouldBeReplaced(p->input, p->verbatim)) return KeepInput(p);
    if (!Diverge(p)) return WriteFailed(p);
  }
  return FinishOutput(p);
}

}  // namespace

int RunPass(Pass* p) {
  if (!OpenStreams(p)) return 0;
  p->verbatim = p->start;
  std::unique_ptr<const KeywordSet> keywords = KeywordSet::Build(p->job->keywords, p->job->search);
  if (!keywords) {
    // Never for a table that the configuration or the command line can give.
    Print("Too many KeyWords !!! Max = %d\n", kMaxKeywords);
    return AbandonPass(p);
  }
  KeywordMatcher matcher(*keywords);
  p->matcher = &matcher;
  // More threads where there are processors and the table is costly (or as SIFTOUT_THREADS says).
  // Chunks too small to pay for a thread's wake-up are matched by fewer threads (a short list by
  // this one alone), unless the count was set: tests set it to have short lists matched in many
  // chunks. Measured on a 200 MB list: a table of a few patterns is searched faster than threads
  // can share the work, one of many patterns is not.
  const char* setting = CurrentEnv()->Variable("SIFTOUT_THREADS");
  int threads = MatchThreads(setting, &p->in, &matcher);
  std::unique_ptr<LineVerdicts> verdicts;
  if (threads > 1) {
    const long min_chunk = setting && *setting ? 1 : 8 << 10;
    try {
      verdicts = std::make_unique<LineVerdicts>(*keywords, &matcher, threads, min_chunk);
    } catch (const std::bad_alloc&) {
      // Without the memory for the verdicts, this thread matches every line itself.
    }
  }
  p->verdicts = verdicts.get();
  p->candidate = -1;
  p->ahead_seen = -1;
  p->bulk = keywords->AllFloat();
  p->crlf = p->job->line_ends == LineEnds::kCrLf;
  // Lines that came during the final sync are cleaned too, and the figures shown again.
  int r;
  do {
    r = PassToTheEnd(p);
  } while (r == kReadOn);
  return r;
}
