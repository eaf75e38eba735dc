#include "clean/pass.h"

#include <climits>
#include <memory>

#include "clean/judge.h"
#include "clean/progress.h"
#include "common/console.h"
#include "common/textstream.h"
#include "pattern/automaton.h"

namespace {

// What a look at the list's end found.
enum class Growth {
  kSame,        // nothing was appended
  kGrew,        // lines were appended: the stream reads on
  kUnreadable,  // its length or its new bytes cannot be read
};

// The state of one pass: the list's stream, the counters and the long line in hand. Large (the
// stream's buffers): made on the heap.
class LineLoop {
 public:
  LineLoop(Env* env, const PassSetup& setup, Output* out)
      : env_(env),
        setup_(setup),
        out_(out),
        crlf_(setup.job->line_ends == LineEnds::kCrLf),
        progress_(NewProgress(env, env->ConsoleIsTerminal())) {}
  ~LineLoop() { TextClose(&in_); }
  LineLoop(const LineLoop&) = delete;
  LineLoop& operator=(const LineLoop&) = delete;

  PassEnd Run(PassResult* result);

 private:
  int Open();
  int ReadToTheEnd();
  long SkipPlainLines();
  int HandlePiece(const TextPiece& piece, int64_t offset);
  int EndLongLine(const TextPiece& last);
  int DropLine() {
    deleted_++;
    return out_->Drop();
  }
  // Lines read, and the progress: the count at the last tenth passed, however many lines came.
  void CountLines(long n) {
    read_ += n;
    ProgressAdvance(&progress_, n, read_);
  }
  Growth ListGrew();
  void ShowFigures();
  int ReadFailed();
  int WriteFailed();
  PassEnd LeaveList(PassResult* result);
  PassEnd Commit(PassResult* result);

  Env* const env_;
  const PassSetup& setup_;
  Output* const out_;
  const int crlf_;  // a kept line's bare LF is written as CR LF
  std::unique_ptr<LineJudge> judge_;
  int input_locked_ = 0;  // writers that lock the list wait until it is replaced
  long long read_ = 0, deleted_ = 0;
  Progress progress_;
  // A line that comes in several pieces is matched as it comes and is neither kept nor
  // written until its last piece: a kept one is then copied from the list, as it stands
  // there, so that no piece of it is ever written that would have to be taken back.
  int in_line_ = 0;         // the pieces so far began a line that is not over
  int64_t line_start_ = 0;  // its list offset
  KeywordScan scan_{};
  TextStream in_{};
};

// The list, then the output, then the judge. Answers 0 after saying why not.
int LineLoop::Open() {
  const char* input = setup_.input;
  // A resumed run opens both files first for its fast copy, and reports them in its words.
  if (!TextOpen(&in_, env_, input)) {
    Print(setup_.start > 0 ? "Unable to read file %s\n" : "Unable to open file %s\n", input);
    PrintCause(input);
    return 0;
  }
  // An in-place list is a regular file (checked at the start): one that became something
  // else since is refused as well.
  FileInfo list;
  if (out_->in_place() && (!env_->StatHandle(TextHandle(&in_), &list) || !list.is_regular)) {
    Print("Unable to open file %s\n", input);
    return 0;
  }
  if (!TextSeek(&in_, setup_.start)) {
    Print("Unable to seek %lld bytes\n", static_cast<long long>(setup_.start));
    PrintCause(input);
    return 0;
  }
  if (!out_->Open(TextHandle(&in_), setup_.start)) return 0;
  // The next block is read while the buffer's lines are handled (and matched ahead).
  TextReadAhead(&in_);
  judge_ = LineJudge::Make(env_, *setup_.job, &in_);
  if (!judge_) {
    TextClose(&in_);
    out_->Abandon();
    return 0;
  }
  return 1;
}

int LineLoop::ReadFailed() {
  Print("Unable to read file %s\n", setup_.input);
  PrintCause(setup_.input);
  TextClose(&in_);
  out_->Abandon();
  return 0;
}

int LineLoop::WriteFailed() {
  out_->WriteFailed();
  return 0;
}

// Lines that no pattern can match, in bulk: counted, kept as they are, never matched. Answers
// the lines passed over, -1 when writing them failed.
long LineLoop::SkipPlainLines() {
  if (!judge_->PassesPlainLines() || in_line_ || TextWillRefill(&in_)) return 0;
  const TextSpan view = TextBuffered(&in_);
  const int64_t limit = judge_->PlainUntil(in_, TextOffset(&in_), view);
  long bytes;
  long lines = TextSkipLines(&in_, limit, LONG_MAX, !crlf_, &bytes);
  if (lines > 0 && !out_->Keep(view.begin, bytes)) return -1;
  return lines;
}

// A line that came in several pieces, once its last piece is in hand: it is matched whole,
// then dropped, or kept as the list holds it (a bare LF made CR LF where that is the rule).
int LineLoop::EndLongLine(const TextPiece& last) {
  in_line_ = 0;
  if (judge_->ScanDrops(&scan_, last)) return DropLine();
  return out_->KeepFromList(line_start_, TextOffset(&in_) - line_start_, last.bare_lf && crlf_);
}

int LineLoop::HandlePiece(const TextPiece& piece, int64_t offset) {
  if (piece.more || in_line_) {
    if (!in_line_) {
      in_line_ = 1;
      line_start_ = offset;
      judge_->ScanStart(&scan_);
    }
    if (!piece.more) return EndLongLine(piece);
    judge_->ScanFeed(&scan_, piece);
    return 1;
  }
  if (judge_->Drops(piece, offset, in_)) return DropLine();
  if (piece.bare_lf && crlf_) return out_->KeepWithCrLf(piece.bytes, piece.length);
  return out_->Keep(piece.bytes, piece.raw);
}

// The list may grow while it is cleaned; the replacement must not lose what was appended.
// Lines that came after the end was reached are cleaned too, until the list stops growing. The
// first look that finds no more is taken under a lock that keeps out writers that lock the
// file, and that lock lasts until the replacement is in place; the very last look, for writers
// that do not lock, is taken once the output is sealed. A second file is never replaced: its
// pass ends where the list ends when the pass gets there.
Growth LineLoop::ListGrew() {
  if (!out_->in_place()) return Growth::kSame;
  const int h = TextHandle(&in_);
  // Measured against every byte read: Ctrl-Z bytes that ended the text among them are ordinary
  // bytes if lines were appended behind them.
  int64_t size = env_->Size(h);
  if (size < 0) return Growth::kUnreadable;
  if (size <= TextSeen(&in_)) {
    if (input_locked_) return Growth::kSame;
    if (!env_->LockExclusive(h)) return Growth::kUnreadable;
    input_locked_ = 1;
    size = env_->Size(h);
    if (size < 0) return Growth::kUnreadable;
    if (size <= TextSeen(&in_)) return Growth::kSame;
  }
  return TextReadOn(&in_) ? Growth::kGrew : Growth::kUnreadable;
}

// From where the list stands to its end, as far as it grows meanwhile. Answers 1, or 0 after
// saying why not (the output abandoned).
int LineLoop::ReadToTheEnd() {
  TextPiece piece;
  for (;;) {
    // The kept bytes must go out before the buffer they lie in is refilled.
    if (out_->HoldsKept() && TextWillRefill(&in_) && !out_->FlushKept()) return WriteFailed();
    long skipped = SkipPlainLines();
    if (skipped < 0) return WriteFailed();
    if (skipped > 0) {
      CountLines(skipped);
      continue;
    }
    // No thread may still be reading the buffer when it is refilled; they may read on in the
    // block read ahead, which takes the buffer's place.
    if (judge_->MatchesAhead() && TextWillRefill(&in_)) judge_->BeforeRefill(in_);
    const int64_t offset = TextOffset(&in_);
    int r = NextPiece(&in_, &piece);
    if (r < 0) return ReadFailed();
    if (r == 0) {
      Growth grew = ListGrew();
      if (grew == Growth::kUnreadable) return ReadFailed();
      if (grew == Growth::kGrew) continue;
      return 1;
    }
    // A last piece without a line end may be a line that the writer has not finished: it is
    // judged once the list has stopped growing, and read again, whole, when it grew.
    if (!piece.newline && !piece.more) {
      Growth grew = ListGrew();
      if (grew == Growth::kUnreadable) return ReadFailed();
      if (grew == Growth::kGrew) {
        TextUnread(&in_, &piece);
        continue;
      }
    }
    if (!HandlePiece(piece, offset)) return WriteFailed();
    if (!piece.more) CountLines(1);
  }
}

void LineLoop::ShowFigures() {
  ProgressEnd(&progress_);
  Print("\t  Prodessed lines : %lld\n", read_);
  Print("\t    Deleted lines : %lld\n", deleted_);
  Print("\t              Now : %lld %s\n", read_ - deleted_,
        setup_.start > 0 ? "more lines" : "lines");
  // And the figures, before the sync, which may take long.
  ConsoleFlush();
}

// An in-place pass that changed nothing: the list is already the result, and the memo vouches
// for it as it is.
PassEnd LineLoop::LeaveList(PassResult* result) {
  if (!env_->StatHandle(TextHandle(&in_), &result->file)) result->file = FileInfo{};
  TextClose(&in_);
  if (!out_->LeaveList()) return PassEnd::kFailed;
  result->length = out_->length();
  return PassEnd::kListKept;
}

PassEnd LineLoop::Commit(PassResult* result) {
  // The list stays open, and locked in place, until its replacement is in place.
  const CommitEnd end = out_->Commit(&result->file);
  // Nothing is left to read: a failed close of the list changes no result.
  TextClose(&in_);
  if (end != CommitEnd::kCommitted) return PassEnd::kFailed;
  result->length = out_->length();
  return PassEnd::kCommitted;
}

PassEnd LineLoop::Run(PassResult* result) {
  if (!Open()) return PassEnd::kFailed;
  for (;;) {
    if (!ReadToTheEnd()) return PassEnd::kFailed;
    if (!out_->FlushKept()) {
      WriteFailed();
      return PassEnd::kFailed;
    }
    ShowFigures();
    if (out_->ListIsTheResult()) return LeaveList(result);
    if (!out_->Seal(TextSeen(&in_))) return PassEnd::kFailed;
    // The last look: lines appended during the final sync are cleaned too, and the figures
    // shown again.
    Growth grew = ListGrew();
    if (grew == Growth::kUnreadable) {
      ReadFailed();
      return PassEnd::kFailed;
    }
    if (grew == Growth::kSame) return Commit(result);
  }
}

}  // namespace

PassEnd RunPass(Env* env, const PassSetup& setup, Output* out, PassResult* result) {
  auto loop = std::make_unique<LineLoop>(env, setup, out);
  return loop->Run(result);
}
