#include "clean/verdicts.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/threads.h"

namespace {

// A chunk's search for required strings looks this far past its last line end: further than
// any required string reaches, so that every string that begins in one of its lines is seen
// whole, as the pass would see it.
constexpr long kSearchMargin = 256;

const char* LastLineEnd(const char* begin, const char* end) {
  for (const char* p = end; p > begin; p--)
    if (p[-1] == '\n') return p;
  return begin;
}

}  // namespace

int MatchThreads(const char* setting, int patterns) {
  if (setting && *setting) {
    char* end;
    long n = std::strtol(setting, &end, 10);
    if (*end == '\0' && n >= 1 && n <= kMaxMatchThreads) return static_cast<int>(n);
  }
  if (patterns < kThreadedPatterns) return 1;
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxMatchThreads)));
}

LineVerdicts::LineVerdicts(const KeywordSet& set, KeywordMatcher* own, int threads, long min_chunk)
    : set_(set), threads_(threads), min_chunk_(std::max(min_chunk, 1L)) {
  matchers_.push_back(own);
  tuned_.push_back(0);
  chunks_.resize(static_cast<size_t>(threads));
}

// Makes sure that `chunks` chunks have a search each (the caller's and one a thread); answers
// how many have.
size_t LineVerdicts::StartWorkers(size_t chunks) {
  while (matchers_.size() < chunks) {
    owned_.push_back(std::make_unique<KeywordMatcher>(set_));
    try {
      const size_t worker = matchers_.size();
      const uint64_t round = generation_;
      workers_.push_back(StartSignalFreeThread([this, worker, round] { Serve(worker, round); }));
    } catch (const std::system_error&) {
      owned_.pop_back();
      break;
    }
    matchers_.push_back(owned_.back().get());
    tuned_.push_back(0);
  }
  return std::min(chunks, matchers_.size());
}

LineVerdicts::~LineVerdicts() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// A thread's life: a chunk a round, from the round after the one it was started in.
void LineVerdicts::Serve(size_t worker, uint64_t seen) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (worker >= active_) continue;
    }
    JudgeChunk(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

// The lines of one chunk, each matched as the pass matches it: the patterns that do not begin
// with a star always, the others only where the search has found a required string before the
// line's end.
void LineVerdicts::JudgeChunk(size_t worker) {
  Chunk& c = chunks_[worker];
  KeywordMatcher* m = matchers_[worker];
  c.lines.clear();
  if (!tuned_[worker]) {
    m->Tune(c.from, static_cast<long>(c.search_end - c.from));
    tuned_[worker] = 1;
  }
  const char* candidate = nullptr;
  for (const char* p = c.from; p < c.to;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(c.to - p)));
    const long at = static_cast<long>(lf - p);
    const long length = at > 0 && p[at - 1] == '\r' ? at - 1 : at;
    const char* next = lf + 1;
    int match = m->MatchesAnchored(p, length, 1);
    if (!match) {
      if (candidate < p) candidate = p + m->NextCandidate(p, static_cast<long>(c.search_end - p));
      match = candidate < next && m->MatchesFloating(p, length, 1);
    }
    c.lines.push_back({static_cast<uint32_t>(p - span_),
                       static_cast<uint32_t>(length) * 2u + static_cast<uint32_t>(match)});
    p = next;
  }
}

void LineVerdicts::Judge(const char* begin, const char* end, int64_t offset) {
  span_ = begin;
  base_ = offset;
  cursor_ = 0;
  scanned_from_ = SIZE_MAX;  // no search made yet
  lines_.clear();
  const char* full = LastLineEnd(begin, end);
  judged_bytes_ = static_cast<long>(full - begin);
  if (judged_bytes_ == 0) return;

  // Chunks of about equal size, each ending just after a LF.
  const long want = static_cast<long>(StartWorkers(static_cast<size_t>(
      std::clamp(judged_bytes_ / min_chunk_, 1L, static_cast<long>(threads_)))));
  size_t k = 0;
  for (const char* from = begin; from < full; k++) {
    const char* to = full;
    if (static_cast<long>(k) + 1 < want) {
      const char* target = begin + judged_bytes_ * (static_cast<long>(k) + 1) / want;
      if (target < from) target = from;
      const void* lf = std::memchr(target, '\n', static_cast<size_t>(full - target));
      to = static_cast<const char*>(lf) + 1;
    }
    Chunk& c = chunks_[k];
    c.from = from;
    c.to = to;
    c.search_end = end - to > kSearchMargin ? to + kSearchMargin : end;
    from = to;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = k;
    pending_ = k - 1;
    generation_++;
  }
  if (k > 1) start_.notify_all();
  JudgeChunk(0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }
  for (size_t i = 0; i < k; i++)
    lines_.insert(lines_.end(), chunks_[i].lines.begin(), chunks_[i].lines.end());
}

// The first judged line that begins at or after `offset`.
size_t LineVerdicts::Find(int64_t offset) {
  if (offset < base_) return lines_.size();
  const uint32_t start = offset - base_ > judged_bytes_ ? static_cast<uint32_t>(judged_bytes_)
                                                        : static_cast<uint32_t>(offset - base_);
  size_t from = cursor_ < lines_.size() && lines_[cursor_].start <= start ? cursor_ : 0;
  // The lines are asked for in order: the next one is nearly always the one after the last.
  while (from < lines_.size() && lines_[from].start < start) {
    if (from + 16 < lines_.size() && lines_[from + 16].start < start) {
      from = static_cast<size_t>(
          std::lower_bound(lines_.begin() + static_cast<long>(from), lines_.end(), start,
                           [](const Line& l, uint32_t s) { return l.start < s; }) -
          lines_.begin());
      break;
    }
    from++;
  }
  cursor_ = from;
  return from;
}

int LineVerdicts::Verdict(int64_t offset, long length) {
  size_t i = Find(offset);
  if (i == lines_.size() || base_ + lines_[i].start != offset) return -1;
  if (static_cast<long>(lines_[i].verdict >> 1) != length) return -1;
  return static_cast<int>(lines_[i].verdict & 1u);
}

int64_t LineVerdicts::NextMatch(int64_t offset) {
  size_t i = Find(offset);
  // The last answer holds while the line asked for lies between its search's start and it.
  if (i < scanned_from_ || i > next_match_) {
    scanned_from_ = i;
    next_match_ = i;
    while (next_match_ < lines_.size() && !(lines_[next_match_].verdict & 1u)) next_match_++;
  }
  return next_match_ < lines_.size() ? base_ + lines_[next_match_].start : judged_end();
}
