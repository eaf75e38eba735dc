// Verdicts on lines, matched ahead: the complete lines that the input buffer holds are split
// into chunks at line ends, and threads match the chunks, each thread with its own search
// state over the one keyword set, while the pass goes through the lines already judged. The
// pass's judge asks for the verdict of each line as it comes, in order, instead of matching
// it; what the pass does with them, and so the output, the console and the memo, stays what a
// pass that matches line by line gives.
//
// The pass's own thread waits only for the chunk that holds the line it asks about, and
// matches chunks itself while none of the others has taken them yet (that one, or any after
// it that it would otherwise wait beside); the other chunks are being matched meanwhile, as
// the pass writes what it keeps. A chunk keeps the numbers of its lines that match, so that
// the pass finds the next one in a step, however many kept lines lie before it.
//
// A verdict is the pass's own drop test on the line (KeywordMatcher::MatchesLine, whose answer
// is Matches's): its bytes up to the line end (a CR before the LF is the line end's), then the
// newline. Lines are found as the text stream finds them (up to each LF),
// and a verdict is given only for a line whose offset and length are those asked for, so a
// line that the stream delivers otherwise (in pieces, without a line end) is never judged here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/textstream.h"
#include "pattern/keywordset.h"

// The threads a pass matches with: as many as the table's cost pays for (ThreadsForCost), the
// cost measured on the first buffer of the input, which this fills (the stream is left where
// it stood, with nothing read from it), on the processors there are, or on as many as
// SIFTOUT_THREADS says when it names 1 to kMaxMatchThreads: a table too cheap to pay for a
// hand-over is matched by the pass's own thread whatever the setting. A list too short to
// measure gets one thread, or the count set (so that a short list is shared out as a long one
// would be). `bulk`: every pattern floats, and the pass passes over the lines before the next
// candidate unmatched. Each thread's search state may take 2 MB.
constexpr int kMaxMatchThreads = 4;
int MatchThreads(const char* setting, TextStream* in, KeywordMatcher* matcher, int bulk = 0);
// What threads would spare one thread that judges the complete lines of sample[0, n), in
// nanoseconds a byte: the walk of the pass over them with the drop test (with `bulk`, only the
// lines from each candidate on, as the pass passes over the others), less what the pass's
// thread still spends on each line that goes (CostThreadsSpare). The quickest of three walks
// after a first one, which builds the automaton's states. Tunes the matcher to the sample, as
// the pass does with its first buffer.
double MatchCostPerByte(KeywordMatcher* matcher, const char* sample, long n, int bulk = 0);
// A walk of `bytes` that took walk_ns and dropped `dropped` lines: what threads spare a byte,
// never less than 0.
double CostThreadsSpare(double walk_ns, long dropped, long bytes);
// The threads for a table that costs this much a byte, on this many processors: one where
// handing the lines over to other threads costs more than they spare, two for a table of
// moderate cost, as many as there may be for a costly one.
int ThreadsForCost(double ns_per_byte, unsigned cores);

class LineVerdicts {
 public:
  // Up to `threads` searches at once, of which the calling thread makes one with `own` (the
  // judge's matcher), the others in threads of their own, started when first needed (a span is
  // cut into chunks of min_chunk bytes or more, so a short list is matched by the caller
  // alone). Where the system gives no more threads, fewer do the work. threads >= 1 (asserted);
  // set and own outlive this.
  LineVerdicts(const KeywordSet& set, KeywordMatcher* own, int threads, long min_chunk);
  ~LineVerdicts();  // waits for the chunks being matched, then ends the threads
  LineVerdicts(const LineVerdicts&) = delete;
  LineVerdicts& operator=(const LineVerdicts&) = delete;

  // Starts matching every complete line in [begin, end), where the first begins, at input
  // offset `offset`, at or after judged_end(). Returns at once. The verdicts of the last span
  // given before are kept; those of the one before it are dropped. The bytes must stay as
  // they are until Settle has been called for them.
  void Judge(const char* begin, const char* end, int64_t offset);
  // Returns once no thread reads the bytes of a span any more, but those that lie in
  // [keep_begin, keep_end): call it before they change. The verdicts given so far stay; the
  // lines of a chunk that no thread had taken yet are left unjudged.
  void Settle(const char* keep_begin = nullptr, const char* keep_end = nullptr);
  // The input offset where the lines judged last end (0 before the first span).
  int64_t judged_end() const;
  // The verdict on the line at input offset `offset` of `length` bytes: 1 when it matches, 0
  // when it is kept, -1 when no such line was judged.
  int Verdict(int64_t offset, long length);
  // An input offset at or after `offset` before which no judged line matches: where the first
  // judged line that matches begins, or where the lines judged so far end. Answers `offset`
  // itself when that is not among the judged lines, or its line was left unjudged.
  int64_t NextMatch(int64_t offset);

 private:
  struct Line {
    uint32_t start;    // from the span's beginning
    uint32_t verdict;  // its length times two, plus one when it matches
  };
  // A cache line each: a thread adds to the lines of its chunk while others read and mark
  // the chunks beside it.
  struct alignas(64) Chunk {
    const char* from;
    const char* to;  // just after a LF
    const char* search_end;
    const char* span;  // where its span begins
    std::vector<Line> lines;
    std::vector<uint32_t> matches;  // the numbers of its lines that match, in order
    bool done;  // under mutex_
    bool failed;  // no memory for its verdicts: none is given (under mutex_)
  };
  // The lines of one span, in chunks numbered first to first + count - 1 (the numbers go on
  // from span to span; chunk n lies in chunks_[n % kSlots]).
  struct Span {
    const char* begin;
    int64_t base;  // the input offset of begin
    long judged;   // bytes of complete lines
    uint64_t first, count;
    bool settled;
  };
  // Chunks per span: four a thread at most. Every slot keeps the room its lines once took (a
  // chunk of empty lines takes 32 KB), so few slots keep the memory small.
  static constexpr size_t kMaxChunks = 4 * kMaxMatchThreads;
  static constexpr size_t kSlots = 2 * kMaxChunks;

  void Serve(KeywordMatcher* m, uint64_t seen);
  void StartWorkers(size_t wanted);
  // Judges the chunk with a thread's search (which tunes itself on its first chunk).
  void JudgeChunk(uint64_t chunk, KeywordMatcher* m);
  // Takes the next chunk nobody has taken, judges it in this thread with its search, and
  // marks it done. Answers false when there is none. `lock` holds mutex_ (asserted).
  bool JudgeNext(std::unique_lock<std::mutex>& lock, KeywordMatcher* m);
  void SettleSpan(std::unique_lock<std::mutex>& lock, Span* span);
  // Sleeps until another thread has judged a chunk (any). `lock` holds mutex_ (asserted).
  void AwaitChunk(std::unique_lock<std::mutex>& lock);
  // Finds the chunk that holds the input offset, judged (matched here if need be), with its
  // span; answers false when no span holds it.
  bool JudgedChunkOf(int64_t offset, const Span** span, const Chunk** chunk);
  // The first line of chunk c that begins at or after the span offset `start`.
  size_t LineFrom(const Chunk& c, uint32_t start, size_t hint) const;
  Chunk& chunk(uint64_t n) { return chunks_[n % kSlots]; }

  const KeywordSet& set_;
  KeywordMatcher* const own_;  // the calling thread's search
  const int threads_;
  const long min_chunk_;
  std::vector<std::unique_ptr<KeywordMatcher>> owned_;  // the threads' searches
  std::unique_ptr<Chunk[]> chunks_;
  Span spans_[2] = {};
  size_t span_count_ = 0;

  // Where the last look-up ended: a chunk, and a line in it.
  uint64_t cursor_chunk_ = 0;
  size_t cursor_line_ = 0;
  // A chunk that this thread has seen judged (its verdicts stay until its span is dropped).
  uint64_t known_done_ = UINT64_MAX;
  // The last NextMatch: in chunk match_chunk_, matches[match_at_] was the first match at or
  // after the line asked for (or match_at_ the count of matches).
  uint64_t match_chunk_ = UINT64_MAX;
  size_t match_at_ = 0;

  // The chunks are taken in their order (next_), each by one thread; the threads wait for new
  // chunks (generation_ moves on) and wake the caller as they finish one.
  std::mutex mutex_;
  std::condition_variable start_, done_;
  uint64_t generation_ = 0;
  uint64_t next_ = 0;   // the first chunk nobody has taken
  uint64_t total_ = 0;  // the chunks given out so far
  size_t busy_ = 0;     // chunks taken and not finished
  bool waiting_ = false;  // the caller waits for a chunk
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
