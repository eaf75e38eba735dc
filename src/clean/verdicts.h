// Verdicts on lines, matched ahead: the complete lines that the input buffer holds are split
// into a few chunks at line ends and matched at once, a chunk a thread, each thread with its
// own search state over the one keyword set. The pass then asks for the verdict of each line
// as it comes, in order, instead of matching it; what it does with them, and so the output,
// the console and the memo, stays what a pass that matches line by line gives.
//
// A verdict is Matches() on the line: its bytes up to the line end (a CR before the LF is the
// line end's), then the newline. Lines are found as the text stream finds them (up to each LF),
// and a verdict is given only for a line whose offset and length are those asked for, so a
// line that the stream delivers otherwise (in pieces, without a line end) is never judged here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pattern/keywordset.h"

// The threads a pass matches with: SIFTOUT_THREADS when it names 1 to kMaxMatchThreads, else
// for a table of kThreadedPatterns patterns or more the processors, up to kMaxMatchThreads
// (each thread's search state may take 2 MB), and one for a smaller table, whose search is
// cheaper than sharing out the lines.
constexpr int kMaxMatchThreads = 4;
constexpr int kThreadedPatterns = 16;
int MatchThreads(const char* setting, int patterns);

class LineVerdicts {
 public:
  // Up to `threads` searches at once, of which the calling thread makes one with `own` (the
  // pass's matcher), the others in threads of their own, started when first needed (a span
  // gets a chunk per min_chunk bytes, so a short list is matched by the caller alone). Where
  // the system gives no more threads, fewer do the work. REQUIRES: threads >= 1; set and own
  // outlive this.
  LineVerdicts(const KeywordSet& set, KeywordMatcher* own, int threads, long min_chunk);
  ~LineVerdicts();  // ends the threads
  LineVerdicts(const LineVerdicts&) = delete;
  LineVerdicts& operator=(const LineVerdicts&) = delete;

  // Matches every complete line in [begin, end), where the first begins, at input offset
  // `offset`; the verdicts given before are dropped. Returns once all are judged.
  void Judge(const char* begin, const char* end, int64_t offset);
  // The input offset where the judged lines end (the offset given to Judge when none).
  int64_t judged_end() const { return base_ + judged_bytes_; }
  // The verdict on the line at input offset `offset` of `length` bytes: 1 when it matches, 0
  // when it is kept, -1 when no such line was judged.
  int Verdict(int64_t offset, long length);
  // Where the first judged line that matches begins, at or after `offset`; judged_end() when
  // none does.
  int64_t NextMatch(int64_t offset);

 private:
  struct Line {
    uint32_t start;    // from the span's beginning
    uint32_t verdict;  // its length times two, plus one when it matches
  };
  struct Chunk {
    const char* from;
    const char* to;  // just after a LF
    const char* search_end;
    std::vector<Line> lines;
  };
  void Serve(size_t worker, uint64_t seen);
  size_t StartWorkers(size_t chunks);
  void JudgeChunk(size_t worker);
  size_t Find(int64_t offset);

  const KeywordSet& set_;
  const int threads_;
  const long min_chunk_;
  std::vector<KeywordMatcher*> matchers_;  // one per chunk: own, then the threads'
  std::vector<std::unique_ptr<KeywordMatcher>> owned_;
  std::vector<int> tuned_;
  std::vector<Chunk> chunks_;
  const char* span_ = nullptr;

  std::vector<Line> lines_;  // the verdicts, in input order
  int64_t base_ = 0;         // the input offset of the span
  long judged_bytes_ = 0;
  size_t cursor_ = 0;  // where the last look-up ended
  // The first matching line at or after line scanned_from_ (lines_.size() when none).
  size_t scanned_from_ = SIZE_MAX, next_match_ = 0;

  // The threads wait for a new round (generation_ moves on), judge their chunk, and the
  // last to finish wakes the caller.
  std::mutex mutex_;
  std::condition_variable start_, done_;
  uint64_t generation_ = 0;
  size_t active_ = 0;  // chunks of this round, the caller's included
  size_t pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
