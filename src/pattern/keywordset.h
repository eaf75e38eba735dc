// All the patterns of a keyword table matched together, in one pass over a line's bytes. Its
// answers are exactly WildMatchSpan's on the upper-cased text, for any table.
//
// A KeywordSet is the table as built: its positions (positions.h), byte classes (automaton.h)
// and required strings (required.h). It never changes once built, and any number of
// KeywordMatchers, in any number of threads, may use it at once. A KeywordMatcher is the state of
// one search: the automaton's state cache (automaton.h) and the search plan tuned to its text. A
// pass owns one and uses it from one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "pattern/keyword_table.h"
#include "pattern/automaton.h"
#include "pattern/positions.h"
#include "pattern/required.h"

class KeywordSet {
 public:
  // The set of the table's patterns. Returns null when the table cannot be held (it then holds
  // more tokens than 49 patterns of 39 characters can have). The options choose how required
  // strings are searched for (by default, the fastest way this processor has); no answer
  // depends on them.
  static std::unique_ptr<const KeywordSet> Build(const KeywordTable& table,
                                                 const SearchOptions& options = {});

  // Does every pattern begin with a star, and can lines be judged by the search alone?
  bool AllFloat() const;

  const PositionSet& positions() const { return positions_; }
  const ByteClasses& classes() const { return classes_; }
  const RequiredStrings& required() const { return required_; }
  // The search plan before any text is seen.
  const SearchPlan& plan() const { return plan_; }
  const SearchOptions& options() const { return options_; }

 private:
  KeywordSet() = default;

  PositionSet positions_;
  ByteClasses classes_;
  RequiredStrings required_;
  SearchPlan plan_;
  SearchOptions options_;
};

class KeywordMatcher {
 public:
  // REQUIRES: set outlives the matcher.
  explicit KeywordMatcher(const KeywordSet& set);
  KeywordMatcher(const KeywordMatcher&) = delete;
  KeywordMatcher& operator=(const KeywordMatcher&) = delete;

  // Does the text (n bytes, not upper-cased, then a newline when `newline` is set) match one
  // of the table's patterns?
  int Matches(const char* text, long n, int newline) {
    return MatchesAnchored(text, n, newline) || MatchesFloating(text, n, newline);
  }
  // The same, for the patterns that do not begin with a star, and for those that do. The
  // search for required strings concerns the floating ones only.
  int MatchesAnchored(const char* text, long n, int newline) {
    return automaton_.Run(TableHalf::kAnchored, reinterpret_cast<const unsigned char*>(text), n,
                          newline);
  }
  // A line in which the last NextCandidate found the whole body of a "*BODY*" pattern is
  // known to match without the automaton.
  int MatchesFloating(const char* text, long n, int newline) {
    return (whole_at_ && HoldsWholeBody(text, n)) ||
           automaton_.Run(TableHalf::kFloating, reinterpret_cast<const unsigned char*>(text), n,
                          newline);
  }

  // Where a match of a floating pattern may begin, at the earliest, in buf[0, n): the offset
  // of the earliest required string that lies whole in it; when there is none, n - max_span +
  // 1 (never below 0), max_span being the longest string the plan searches for, since one
  // that begins there may run on past n; 0 when the search is not used (plan().ready is 0:
  // a floating pattern requires no string, and every line must be matched). A table with no
  // floating pattern that can match a line ending in a newline answers n. Says nothing of
  // text without a newline: that must always be matched. See candidates.h.
  long NextCandidate(const char* buf, long n);
  // Lets the search choose what to look for by how often it shows in this sample of the text.
  // Changes no answer, only the cost of finding it. A matcher that was given no sample takes
  // one by itself, at its first search for a candidate (NextCandidateFrom).
  void Tune(const char* sample, long n);

  // The drop test of a search over a text, in the caller's coordinates: `offset` is where
  // `text` lies (an input offset, or a distance from a buffer's start), and *candidate keeps,
  // in the same coordinates, the place where a floating pattern's required string may begin
  // at the earliest (-1 before the first search). The bytes from `text` to `end` are in view.
  //
  // NextCandidateFrom searches anew only once `offset` has passed *candidate, over the bytes
  // in view (the first search of an untuned matcher tunes it on them), and answers it.
  int64_t NextCandidateFrom(const char* text, const char* end, int64_t offset,
                            int64_t* candidate) {
    return *candidate >= offset ? *candidate : SearchCandidate(text, end, offset, candidate);
  }
  // Does the whole line at `offset` match: its n bytes at `text`, then a newline when
  // `newline` is set, `raw` bytes on disk with its line end? The floating patterns only where
  // the search finds a candidate before the line's end (a line without a newline always), then
  // the anchored ones. The answer is Matches's; the pass and its threads ask this one test.
  int MatchesLine(const char* text, long n, long raw, int newline, int64_t offset,
                  const char* end, int64_t* candidate) {
    if (newline ? NextCandidateFrom(text, end, offset, candidate) < offset + raw &&
                      MatchesFloating(text, n, newline)
                : MatchesFloating(text, n, newline))
      return 1;
    return MatchesAnchored(text, n, newline);
  }

  // A matcher turns bit-parallel by itself when the table's states keep overflowing its
  // cache; this makes it do so now, for good. The answers stay the same.
  void UseBitParallel() { automaton_.UseBitParallel(); }
  // Is the table being matched bit-parallel?
  int UsesBitParallel() const { return automaton_.UsesBitParallel(); }

  // A line too long to be in view at once is matched as it comes, part after part, with the
  // positions reached in every pattern kept in *scan between the parts; the answer is
  // Matches's on the whole line. ScanStart begins a line. ScanFeed takes its next bytes and
  // returns 1 once the answer no longer depends on what follows (then scan->verdict holds
  // it). ScanEnd takes the last bytes and the line end, and returns whether the line matches.
  void ScanStart(KeywordScan* scan) const { automaton_.ScanStart(scan); }
  int ScanFeed(KeywordScan* scan, const char* text, long n) {
    return automaton_.ScanFeed(scan, reinterpret_cast<const unsigned char*>(text), n);
  }
  int ScanEnd(KeywordScan* scan, const char* text, long n, int newline) {
    return automaton_.ScanEnd(scan, reinterpret_cast<const unsigned char*>(text), n, newline);
  }

 private:
  const KeywordSet& set_;
  Automaton automaton_;
  std::unique_ptr<SearchPlan> tuned_;  // the plan for this text, once Tune has seen a sample
  bool sampled_ = false;               // Tune was given a sample (it may have kept the plan)
  const SearchPlan* plan_;             // the set's plan, or tuned_
  // Where the last NextCandidate found a whole body, in its buffer, and how long it is.
  // Only a hint: HoldsWholeBody finds the body again inside the text it is given.
  const char* whole_at_ = nullptr;
  long whole_len_ = 0;

  int HoldsWholeBody(const char* text, long n) const;
  int64_t SearchCandidate(const char* text, const char* end, int64_t offset, int64_t* candidate);
};
