#include "clean/judge.h"

#include <cstring>
#include <new>

#include "common/console.h"

std::unique_ptr<LineJudge> LineJudge::Make(Env* env, const CleanupJob& job, TextStream* in) {
  std::unique_ptr<LineJudge> judge(new LineJudge);
  judge->keywords_ = KeywordSet::Build(job.keywords, job.search);
  if (!judge->keywords_) {
    Print("Too many KeyWords !!! Max = %d\n", kMaxKeywords);
    return nullptr;
  }
  const KeywordSet& keywords = *judge->keywords_;
  judge->matcher_ = std::make_unique<KeywordMatcher>(keywords);
  // More threads where there are processors and the table is costly (or as SIFTOUT_THREADS
  // says). Chunks too small to pay for a thread's wake-up are matched by fewer threads (a short
  // list by this one alone), unless the count was set: tests set it to have short lists
  // matched in many chunks.
  const char* setting = env->Variable("SIFTOUT_THREADS");
  const int threads = MatchThreads(setting, in, judge->matcher_.get(), keywords.AllFloat());
  if (threads > 1) {
    const long min_chunk = setting && *setting ? 1 : 8 << 10;
    try {
      judge->verdicts_ =
          std::make_unique<LineVerdicts>(keywords, judge->matcher_.get(), threads, min_chunk);
    } catch (const std::bad_alloc&) {
      // Without the memory for the verdicts, this thread matches every line itself.
    }
  }
  judge->bulk_ = keywords.AllFloat();
  return judge;
}

// Verdicts are matched ahead of the loop: the lines in view from `from` (at input offset
// `offset`) on, once the loop has passed those judged before, and the lines of the block read
// ahead as soon as it is there, while the loop goes through the buffer.
void LineJudge::JudgeAhead(const char* from, int64_t offset, const TextStream& in) {
  LineVerdicts* v = verdicts_.get();
  if (offset >= v->judged_end()) v->Judge(from, TextBuffered(&in).end, offset);
  const TextBlock ahead = TextAhead(&in);
  if (ahead.offset < v->judged_end() || ahead.begin == ahead.end || ahead.offset == ahead_seen_)
    return;
  // Looked at once: a block inside a long line holds no line to judge.
  ahead_seen_ = ahead.offset;
  // The block goes on with the buffer's last line: its own lines begin after that one ends.
  const void* lf = std::memchr(ahead.begin, '\n', static_cast<size_t>(ahead.end - ahead.begin));
  if (!lf) return;
  const char* first = static_cast<const char*>(lf) + 1;
  v->Judge(first, ahead.end, ahead.offset + (first - ahead.begin));
}

int LineJudge::VerdictOf(const TextPiece& piece, int64_t offset, const TextStream& in) {
  // The piece is a whole line, and the unread bytes of the buffer follow it.
  JudgeAhead(piece.bytes, offset, in);
  return verdicts_->Verdict(offset, piece.length);
}

int64_t LineJudge::NextMatchAhead(const TextStream& in, int64_t offset, TextSpan view) {
  JudgeAhead(view.begin, offset, in);
  return verdicts_->NextMatch(offset);
}
