#include "clean/verdicts.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "common/threads.h"

namespace {

// A chunk's search for required strings looks this far past its last line end: further than
// any required string reaches, so that every string that begins in one of its lines is seen
// whole, as the pass would see it.
constexpr long kSearchMargin = 256;

// A span is cut into a few chunks per thread where it is long enough, so that the work is
// shared out evenly and the pass finds its first lines judged early.
constexpr long kChunksPerThread = 4;

// Room that must be free before a thread is started: its stack (8 MB by default) and search
// state, and as much again for what the run itself still takes (measured under ulimit -v).
constexpr size_t kRoomLeftOver = size_t{20} << 20;

// A sample shorter than this says little of the table's cost, and the list it begins is
// matched faster by one thread.
constexpr long kMinSample = 32 << 10;

// Matching that costs less than this a byte (nanoseconds, one thread) is cheaper than handing
// the lines over to other threads and waiting for their verdicts; up to kAllThreadsCost two
// threads pay, beyond it all there may be. Measured on 200 MB lists (the first buffer's cost,
// then the pass at each count): the sample table costs 0.28-0.45 ns a byte and runs fastest
// alone, the mixed 49 (0.7-1.4) with two threads, the many-star (2.9-4) and the full-width
// tables (7-14) with four.
constexpr double kThreadedCost = 0.55;
constexpr double kAllThreadsCost = 2.0;

// What the pass's own thread spends on a line that goes when threads match the lines: taking
// its verdict and stopping there, where one thread that matches alone only drops it. Measured
// on 15 million lines of one byte that all go: one thread 70 ns a line, of which the matching
// 41; with threads 89 ns a line on the pass's thread.
constexpr double kDroppedLineCost = 60.0;

const char* LastLineEnd(const char* begin, const char* end) {
  for (const char* p = end; p > begin; p--)
    if (p[-1] == '\n') return p;
  return begin;
}

}  // namespace

int MatchThreads(const char* setting, TextStream* in, KeywordMatcher* matcher, int bulk) {
  int count = 0;  // the count set, or none
  if (setting && *setting) {
    char* end;
    long n = std::strtol(setting, &end, 10);
    if (*end == '\0' && n >= 1 && n <= kMaxMatchThreads) count = static_cast<int>(n);
  }
  const unsigned cores = count ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
  if (cores < 2) return 1;
  // The first buffer, read now and given back: the pass reads it again from the buffer.
  TextPiece piece;
  if (NextPiece(in, &piece) <= 0) return count ? count : 1;
  TextUnread(in, &piece);
  const TextSpan sample = TextBuffered(in);
  const long n = static_cast<long>(sample.end - sample.begin);
  // A list this short is over before threads could share it; where a count is set, its lines
  // are shared out all the same (in chunks as small as need be).
  if (n < kMinSample) return count ? count : 1;
  return ThreadsForCost(MatchCostPerByte(matcher, sample.begin, n, bulk), cores);
}

double MatchCostPerByte(KeywordMatcher* matcher, const char* sample, long n, int bulk) {
  const char* end = sample + n;
  const char* full = LastLineEnd(sample, end);
  if (full == sample) return 0;
  matcher->Tune(sample, n);
  // The first walk builds the automaton's states; of the others the quickest counts, since a
  // walk that the system interrupted only takes longer.
  double ns = 0;
  long dropped = 0;
  for (int walk = 0; walk < 4; walk++) {
    const auto start = std::chrono::steady_clock::now();
    int64_t candidate = -1;
    long drops = 0;
    for (const char* p = sample; p < full;) {
      const int64_t at = p - sample;
      if (bulk) {
        // As the pass goes: the lines before the next candidate are passed over unmatched.
        const int64_t next_candidate = matcher->NextCandidateFrom(p, end, at, &candidate);
        if (next_candidate >= full - sample) break;
        const char* line = sample + next_candidate;
        while (line > p && line[-1] != '\n') line--;
        if (line > p) {
          p = line;
          continue;
        }
      }
      const char* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(full - p)));
      const long at_lf = static_cast<long>(lf - p);
      const long length = at_lf > 0 && p[at_lf - 1] == '\r' ? at_lf - 1 : at_lf;
      const char* next = lf + 1;
      drops += matcher->MatchesLine(p, length, static_cast<long>(next - p), 1, at, end, &candidate);
      p = next;
    }
    const double took =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (walk == 1 || (walk > 1 && took < ns)) {
      ns = took;
      dropped = drops;
    }
  }
  return CostThreadsSpare(ns, dropped, static_cast<long>(full - sample));
}

double CostThreadsSpare(double walk_ns, long dropped, long bytes) {
  if (bytes <= 0) return 0;
  const double spared = walk_ns - kDroppedLineCost * static_cast<double>(dropped);
  return spared > 0 ? spared / static_cast<double>(bytes) : 0;
}

int ThreadsForCost(double ns_per_byte, unsigned cores) {
  const int most = static_cast<int>(std::min(cores, static_cast<unsigned>(kMaxMatchThreads)));
  if (ns_per_byte < kThreadedCost || most < 2) return 1;
  return ns_per_byte < kAllThreadsCost ? 2 : most;
}

LineVerdicts::LineVerdicts(const KeywordSet& set, KeywordMatcher* own, int threads, long min_chunk)
    : set_(set),
      own_(own),
      threads_(threads),
      min_chunk_(std::max(min_chunk, 1L)),
      chunks_(new Chunk[kSlots]) {
  assert(threads >= 1);
  // Room for every thread's search and handle now: once a thread runs, keeping it must not
  // need memory that may be missing.
  owned_.reserve(static_cast<size_t>(threads));
  workers_.reserve(static_cast<size_t>(threads));
}

// Makes sure that up to `wanted` searches run at once: the caller's and one a thread.
void LineVerdicts::StartWorkers(size_t wanted) {
  wanted = std::min(wanted, static_cast<size_t>(threads_));
  // Where the system gives no more threads (a process limit), or no memory for a thread's
  // search (an address-space limit), fewer threads do the work; the caller alone, at least.
  while (1 + workers_.size() < wanted) {
    // A thread takes its stack and its search from what the run itself may still need: one
    // more is started only while that much room is left over (an address-space limit).
    if (!std::unique_ptr<char[]>(new (std::nothrow) char[kRoomLeftOver])) break;
    try {
      owned_.push_back(std::make_unique<KeywordMatcher>(set_));
    } catch (const std::bad_alloc&) {
      break;
    }
    try {
      KeywordMatcher* m = owned_.back().get();
      uint64_t round;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        round = generation_;
      }
      workers_.push_back(StartSignalFreeThread([this, m, round] { Serve(m, round); }));
    } catch (const std::exception&) {  // std::system_error, or std::bad_alloc
      owned_.pop_back();
      break;
    }
  }
}

LineVerdicts::~LineVerdicts() {
  Settle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

bool LineVerdicts::JudgeNext(std::unique_lock<std::mutex>& lock, KeywordMatcher* m) {
  assert(lock.owns_lock() && lock.mutex() == &mutex_);
  while (next_ < total_ && chunk(next_).done) next_++;  // dropped when their span was settled
  if (next_ == total_) return false;
  const uint64_t n = next_++;
  busy_++;
  lock.unlock();
  bool judged = true;
  try {
    JudgeChunk(n, m);
  } catch (const std::bad_alloc&) {
    // No memory for its verdicts: the pass matches its lines itself.
    chunk(n).lines.clear();
    chunk(n).matches.clear();
    judged = false;
  }
  lock.lock();
  chunk(n).failed = !judged;
  chunk(n).done = true;
  busy_--;
  if (waiting_) done_.notify_one();
  return true;
}

// A thread's life: the chunks nobody has taken yet, as they come, from the ones given out
// after it was started.
void LineVerdicts::Serve(KeywordMatcher* m, uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    while (JudgeNext(lock, m)) {
    }
  }
}

// The lines of one chunk, each with the pass's own drop test (KeywordMatcher::MatchesLine),
// its candidate kept as a distance from the span's beginning.
void LineVerdicts::JudgeChunk(uint64_t n, KeywordMatcher* m) {
  Chunk& c = chunk(n);
  c.lines.clear();
  c.matches.clear();
  int64_t candidate = -1;
  for (const char* p = c.from; p < c.to;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(c.to - p)));
    const long at = static_cast<long>(lf - p);
    const long length = at > 0 && p[at - 1] == '\r' ? at - 1 : at;
    const char* next = lf + 1;
    const int match = m->MatchesLine(p, length, static_cast<long>(next - p), 1, p - c.span,
                                     c.search_end, &candidate);
    if (match) c.matches.push_back(static_cast<uint32_t>(c.lines.size()));
    c.lines.push_back({static_cast<uint32_t>(p - c.span),
                       static_cast<uint32_t>(length) * 2u + static_cast<uint32_t>(match)});
    p = next;
  }
}

void LineVerdicts::AwaitChunk(std::unique_lock<std::mutex>& lock) {
  assert(lock.owns_lock() && lock.mutex() == &mutex_);
  waiting_ = true;
  done_.wait(lock);
  waiting_ = false;
}

void LineVerdicts::SettleSpan(std::unique_lock<std::mutex>& lock, Span* span) {
  if (span->settled) return;
  // The chunks nobody has taken are dropped: they keep no verdict.
  for (uint64_t n = std::max(next_, span->first); n < span->first + span->count; n++) {
    if (!chunk(n).done) {
      chunk(n).done = true;
      chunk(n).lines.clear();
      chunk(n).matches.clear();
    }
  }
  for (uint64_t n = span->first; n < span->first + span->count; n++)
    while (!chunk(n).done) AwaitChunk(lock);
  span->settled = true;
}

void LineVerdicts::Settle(const char* keep_begin, const char* keep_end) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (size_t i = 0; i < span_count_; i++) {
    Span& span = spans_[i];
    if (!(keep_begin <= span.begin && span.begin < keep_end)) SettleSpan(lock, &span);
  }
}

int64_t LineVerdicts::judged_end() const {
  if (span_count_ == 0) return 0;
  const Span& last = spans_[span_count_ - 1];
  return last.base + last.judged;
}

void LineVerdicts::Judge(const char* begin, const char* end, int64_t offset) {
  const char* full = LastLineEnd(begin, end);
  const long judged = static_cast<long>(full - begin);
  if (judged == 0) return;
  if (span_count_ == 2) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      SettleSpan(lock, &spans_[0]);
    }
    spans_[0] = spans_[1];
    span_count_ = 1;
  }
  match_chunk_ = UINT64_MAX;

  // Chunks of about equal size, each ending just after a LF.
  const long size = std::max(min_chunk_, judged / threads_ / kChunksPerThread);
  const long want = std::clamp(judged / size, 1L, static_cast<long>(kMaxChunks));
  Span& span = spans_[span_count_];
  span = {begin, offset, judged, total_, 0, false};
  for (const char* from = begin; from < full; span.count++) {
    const char* to = full;
    if (static_cast<long>(span.count) + 1 < want) {
      const char* target = begin + judged * (static_cast<long>(span.count) + 1) / want;
      if (target < from) target = from;
      const void* lf = std::memchr(target, '\n', static_cast<size_t>(full - target));
      to = static_cast<const char*>(lf) + 1;
    }
    Chunk& c = chunk(span.first + span.count);
    c.from = from;
    c.to = to;
    c.search_end = end - to > kSearchMargin ? to + kSearchMargin : end;
    c.span = begin;
    c.failed = false;
    from = to;
  }
  if (span.count > 1) StartWorkers(span.count);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t n = span.first; n < span.first + span.count; n++) chunk(n).done = false;
    total_ += span.count;
    span_count_++;
    generation_++;
  }
  if (!workers_.empty()) start_.notify_all();
}

bool LineVerdicts::JudgedChunkOf(int64_t offset, const Span** span, const Chunk** found) {
  const Span* s = nullptr;
  for (size_t i = 0; i < span_count_; i++)
    if (spans_[i].base <= offset && offset < spans_[i].base + spans_[i].judged) s = &spans_[i];
  if (!s) return false;
  // Compared as distances from the span's beginning: its bytes may have moved on since.
  const int64_t at = offset - s->base;
  uint64_t n = s->first <= cursor_chunk_ && cursor_chunk_ < s->first + s->count &&
                       chunk(cursor_chunk_).from - s->begin <= at
                   ? cursor_chunk_
                   : s->first;
  while (chunk(n).to - s->begin <= at) n++;
  if (n != cursor_chunk_) {
    cursor_chunk_ = n;
    cursor_line_ = 0;
  }
  Chunk& c = chunk(n);
  if (n != known_done_) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Nobody has taken it yet: this thread judges it (and those before it) at once. Another
    // thread judges it: this one judges the chunks that nobody has taken meanwhile (they are
    // to be judged anyway), then waits, free for its own work when that one is done.
    while (!c.done)
      if (!JudgeNext(lock, own_)) AwaitChunk(lock);
    known_done_ = n;
  }
  *span = s;
  *found = &c;
  return true;
}

size_t LineVerdicts::LineFrom(const Chunk& c, uint32_t start, size_t hint) const {
  const std::vector<Line>& lines = c.lines;
  size_t from = hint < lines.size() && lines[hint].start <= start ? hint : 0;
  // The lines are asked for in order: the next one is nearly always the one after the last.
  while (from < lines.size() && lines[from].start < start) {
    if (from + 16 < lines.size() && lines[from + 16].start < start) {
      return static_cast<size_t>(
          std::lower_bound(lines.begin() + static_cast<long>(from), lines.end(), start,
                           [](const Line& l, uint32_t s) { return l.start < s; }) -
          lines.begin());
    }
    from++;
  }
  return from;
}

int LineVerdicts::Verdict(int64_t offset, long length) {
  const Span* span;
  const Chunk* c;
  if (!JudgedChunkOf(offset, &span, &c)) return -1;
  const auto start = static_cast<uint32_t>(offset - span->base);
  const size_t i = LineFrom(*c, start, cursor_line_);
  cursor_line_ = i;
  if (i == c->lines.size() || c->lines[i].start != start) return -1;
  if (static_cast<long>(c->lines[i].verdict >> 1) != length) return -1;
  return static_cast<int>(c->lines[i].verdict & 1u);
}

int64_t LineVerdicts::NextMatch(int64_t offset) {
  const Span* span;
  const Chunk* c;
  if (!JudgedChunkOf(offset, &span, &c) || c->failed) return offset;
  // A chunk dropped before anyone took it holds no verdict (a judged one holds a line at
  // least): nothing is known of its lines.
  if (c->lines.empty()) return offset;
  const size_t i = LineFrom(*c, static_cast<uint32_t>(offset - span->base), cursor_line_);
  cursor_line_ = i;
  // The first match at or after line i: the lines are asked for in order, so the search goes
  // on from the last answer, a step or a few, and jumps where a bulk skip passed many.
  const std::vector<uint32_t>& matches = c->matches;
  size_t m = match_chunk_ == cursor_chunk_ && match_at_ <= matches.size() &&
                     (match_at_ == 0 || matches[match_at_ - 1] < i)
                 ? match_at_
                 : 0;
  if (m + 8 < matches.size() && matches[m + 8] < i) {
    m = static_cast<size_t>(
        std::lower_bound(matches.begin() + static_cast<long>(m), matches.end(), i) -
        matches.begin());
  }
  while (m < matches.size() && matches[m] < i) m++;
  match_chunk_ = cursor_chunk_;
  match_at_ = m;
  if (m < matches.size()) return span->base + c->lines[matches[m]].start;
  return span->base + (c->to - span->begin);
}
