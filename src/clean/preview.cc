#include "clean/preview.h"

#include <climits>
#include <memory>

#include "clean/judge.h"
#include "common/console.h"
#include "common/env.h"
#include "common/textstream.h"
#include "pattern/keywordset.h"

namespace {

// A line to show, with `end` bytes of line end after its `length` bytes. Where line ends are
// kept as they were read they are shown so; else the console's own newline ends the line, as
// it ends every text. A last line without a line end gets a newline, so that the figures
// begin a line of their own.
void ShowLine(const CleanupJob* job, const char* bytes, long length, long end) {
  if (job->line_ends == LineEnds::kAsRead && end > 0) {
    PrintBytes(bytes, static_cast<size_t>(length + end));
    return;
  }
  PrintBytes(bytes, static_cast<size_t>(length));
  PrintBytes("\n", 1);
}

// A line that came in several pieces is shown from the list itself, read again through a
// handle of its own: its `length` bytes at `from`, then its line end. Answers 0 when they
// cannot all be read.
int ShowLongLine(Env* env, const CleanupJob* job, const char* input, int64_t from, int64_t length,
                 long end) {
  int h = env->OpenRead(input);
  if (h < 0) return 0;
  int ok = env->Seek(h, from);
  const int64_t shown = job->line_ends == LineEnds::kAsRead ? length + end : length;
  auto block = std::make_unique<char[]>(kStreamBuffer);
  for (int64_t done = 0; ok && done < shown;) {
    const int64_t left = shown - done;
    long r = env->Read(h, block.get(), left < kStreamBuffer ? static_cast<long>(left) : kStreamBuffer);
    if (r <= 0) ok = 0;
    if (ok) PrintBytes(block.get(), static_cast<size_t>(r));
    if (ok) done += r;
  }
  if (!env->Close(h)) ok = 0;
  if (ok && shown == length) PrintBytes("\n", 1);
  return ok;
}

// The line end of a line's last piece, in bytes as stored.
long EndBytes(const TextPiece* piece) {
  if (!piece->newline) return 0;
  return piece->bare_lf ? 1 : 2;
}

}  // namespace

// The lines that a run would remove are found as the pass finds them: by the pass's judge,
// which passes over in bulk the lines that no pattern can match, and matches ahead in threads
// where the judge chose them.
int PreviewPass(Env* env, const CleanupJob* job, const char* input, int64_t start) {
  auto in = std::make_unique<TextStream>();
  if (!TextOpen(in.get(), env, input)) {
    Print(start > 0 ? "Unable to read file %s\n" : "Unable to open file %s\n", input);
    return 0;
  }
  if (!TextSeek(in.get(), start)) {
    Print("Unable to seek %lld bytes\n", static_cast<long long>(start));
    TextClose(in.get());
    return 0;
  }
  // The next block is read while the buffer's lines are matched (ahead, with threads).
  TextReadAhead(in.get());
  std::unique_ptr<LineJudge> judge = LineJudge::Make(env, *job, in.get());
  if (!judge) {
    TextClose(in.get());
    return 0;
  }
  auto scan = std::make_unique<KeywordScan>();
  long long read = 0, deleted = 0;
  int in_line = 0, ok = 1;
  int64_t line_start = 0;
  TextPiece piece;
  for (;;) {
    // Lines that no pattern can match: only counted. Nothing is written, so a bare LF line
    // is passed over as well.
    if (judge->PassesPlainLines() && !in_line && !TextWillRefill(in.get())) {
      const int64_t limit = judge->PlainUntil(*in, TextOffset(in.get()), TextBuffered(in.get()));
      long bytes;
      const long lines = TextSkipLines(in.get(), limit, LONG_MAX, 1, &bytes);
      if (lines > 0) {
        read += lines;
        continue;
      }
    }
    // No thread may still be reading the buffer when it is refilled.
    if (judge->MatchesAhead() && TextWillRefill(in.get())) judge->BeforeRefill(*in);
    const int64_t offset = TextOffset(in.get());
    int r = NextPiece(in.get(), &piece);
    if (r < 0) ok = 0;
    if (r <= 0) break;
    if (piece.more || in_line) {
      // A long line is matched as it comes, and shown whole once its last piece is in.
      if (!in_line) {
        in_line = 1;
        line_start = offset;
        judge->ScanStart(scan.get());
      }
      if (piece.more) {
        judge->ScanFeed(scan.get(), piece);
        continue;
      }
      in_line = 0;
      read++;
      if (!judge->ScanDrops(scan.get(), piece)) continue;
      deleted++;
      const long end = EndBytes(&piece);
      const int64_t length = TextOffset(in.get()) - line_start - end;
      if (!ShowLongLine(env, job, input, line_start, length, end)) {
        ok = 0;
        break;
      }
      continue;
    }
    read++;
    if (!judge->Drops(piece, offset, *in)) continue;
    deleted++;
    ShowLine(job, piece.bytes, piece.length, EndBytes(&piece));
  }
  // The judge's threads end before the stream they read is closed.
  judge.reset();
  TextClose(in.get());
  if (!ok) {
    Print("Unable to read file %s\n", input);
    return 0;
  }
  Print("\t  Prodessed lines : %lld\n", read);
  Print("\t    Deleted lines : %lld\n", deleted);
  Print("\t              Now : %lld %s\n", read - deleted, start > 0 ? "more lines" : "lines");
  return 1;
}
