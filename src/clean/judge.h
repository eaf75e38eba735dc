// The judge of a pass's lines: does this line go? It owns the search of the run's keyword set
// (a KeywordMatcher) and, with more than one thread, the verdicts matched ahead (LineVerdicts),
// which answer with the same drop test (KeywordMatcher::MatchesLine), so that the output is
// the same whatever the number of threads.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "clean/cleanup_job.h"
#include "clean/verdicts.h"
#include "common/env.h"
#include "common/textstream.h"
#include "pattern/keywordset.h"

class LineJudge {
 public:
  // The judge of the job's patterns, matching with as many threads as MatchThreads gives for
  // the SIFTOUT_THREADS that `env` holds, or for the table's cost on the first buffer of `in`
  // (the loop's stream, opened where the pass begins: that buffer is filled, and the stream
  // left where it stood, nothing read from it). Answers null, after saying why, when the table
  // cannot be held (never one that the configuration or the command line can give).
  static std::unique_ptr<LineJudge> Make(Env* env, const CleanupJob& job, TextStream* in);
  LineJudge(const LineJudge&) = delete;
  LineJudge& operator=(const LineJudge&) = delete;

  // The judge looks at the input stream `in` of the loop only for the bytes in view: those of
  // its buffer that follow the line asked about, and the block read ahead.
  //
  // Does the line `piece`, which `in` delivered last, at input offset `offset`, go?
  // The piece is a whole line (piece.more clear; asserted).
  int Drops(const TextPiece& piece, int64_t offset, const TextStream& in) {
    assert(!piece.more);
    if (verdicts_ && piece.newline) {
      const int verdict = VerdictOf(piece, offset, in);
      if (verdict >= 0) return verdict;
    }
    return matcher_->MatchesLine(piece.bytes, piece.length, piece.raw, piece.newline, offset,
                                 TextBuffered(&in).end, &candidate_);
  }

  // May whole lines be passed over unmatched, as far as PlainUntil says? With verdicts
  // matched ahead, and where every pattern floats (an anchored one must see each line).
  int PassesPlainLines() const { return bulk_ || verdicts_ != nullptr; }
  // An input offset before which no line that `in` holds from its next piece on goes: the
  // piece at input offset `offset`, whose bytes begin `view`, the bytes in view.
  // Asked only when PassesPlainLines() (asserted).
  int64_t PlainUntil(const TextStream& in, int64_t offset, TextSpan view) {
    assert(PassesPlainLines());
    if (verdicts_) return NextMatchAhead(in, offset, view);
    return matcher_->NextCandidateFrom(view.begin, view.end, offset, &candidate_);
  }
  // Are lines matched ahead, by threads that read the input buffer?
  int MatchesAhead() const { return verdicts_ != nullptr; }
  // The buffer of `in` is about to be refilled with the block read ahead: no thread may go on
  // reading any other bytes.
  void BeforeRefill(const TextStream& in) {
    if (!verdicts_) return;
    const TextBlock ahead = TextAhead(&in);
    verdicts_->Settle(ahead.begin, ahead.end);
  }

  // A line too long to be in view at once, matched as it comes (see KeywordMatcher::ScanStart).
  void ScanStart(KeywordScan* scan) const { matcher_->ScanStart(scan); }
  void ScanFeed(KeywordScan* scan, const TextPiece& piece) {
    if (scan->verdict < 0) matcher_->ScanFeed(scan, piece.bytes, piece.length);
  }
  int ScanDrops(KeywordScan* scan, const TextPiece& last) {
    return scan->verdict >= 0 ? scan->verdict
                              : matcher_->ScanEnd(scan, last.bytes, last.length, last.newline);
  }

 private:
  LineJudge() = default;
  void JudgeAhead(const char* from, int64_t offset, const TextStream& in);
  // The verdict of the threads on a whole line: 1 or 0, -1 when they have none.
  int VerdictOf(const TextPiece& piece, int64_t offset, const TextStream& in);
  int64_t NextMatchAhead(const TextStream& in, int64_t offset, TextSpan view);

  std::unique_ptr<const KeywordSet> keywords_;
  std::unique_ptr<KeywordMatcher> matcher_;  // this thread's search
  std::unique_ptr<LineVerdicts> verdicts_;   // with more than one thread, else null
  int64_t candidate_ = -1;   // input offset before which no floating pattern can match
  int bulk_ = 0;             // every pattern floats: lines before the candidate are kept unmatched
  int64_t ahead_seen_ = -1;  // the input offset of the last block read ahead that was looked at
};
