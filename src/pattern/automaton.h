// The lazily built automaton over a table's positions (see positions.h): each state stands
// for a set of positions reached in every pattern, and is made the first time a line reaches
// it, then cached with its transitions. While the cache holds the states a line needs, the
// cost per byte does not grow with the number of patterns, and a line stops being read once
// its answer is certain (no pattern can match any more, or one matches whatever follows).
//
// The positions and the byte classes are built once per table and never change; the cache is
// the state of one search, owned by an Automaton. Two automata over the same positions may be
// used at once, by two threads.
#pragma once

#include <cstdint>
#include <memory>

#include "pattern/positions.h"
#include "pattern/table_half.h"
#include "pattern/tokens.h"

// Bytes that every token treats alike share a class: the automaton has a column per class.
struct ByteClasses {
  int class_of[256];
  int count;
  uint8_t byte[256];  // one upper-cased byte of each class
};

// The classes of the table's bytes.
void BuildByteClasses(const PatternTokens& p, ByteClasses* out);

// The positions that a line in parts has reached between two of its parts, in both halves of
// the table: the anchored patterns and the floating ones (those that begin with a star).
struct KeywordScan {
  int verdict;          // 1 or 0 once certain, -1 before
  PerHalf<int> done;    // is the half's answer known?
  PerHalf<int> answer;  // the half's answer, once done
  // Where each half stands.
  alignas(32) PerHalf<uint64_t[kMaxPositionWords]> places;
};

class Automaton {
 public:
  // REQUIRES: positions and classes outlive the automaton and do not change.
  Automaton(const PositionSet& positions, const ByteClasses& classes);
  ~Automaton();
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;

  // Does a pattern of the half `half` match the n bytes of text, then a newline when
  // `newline` is set?
  int Run(TableHalf half, const unsigned char* text, long n, int newline);

  // A table whose states keep overflowing the cache is matched bit-parallel instead, every
  // position of every pattern stepped for each byte, at a cost per byte that depends only on
  // the table's size. The automaton turns to that by itself, in the middle of a line if need
  // be; UseBitParallel makes it do so now, for good. The answers stay the same.
  void UseBitParallel() { bit_parallel_ = 1; }
  int UsesBitParallel() const { return bit_parallel_; }

  // A line matched as it comes, part after part. ScanStart begins a line. ScanFeed takes its
  // next bytes and returns 1 once the answer no longer depends on what follows (then
  // scan->verdict holds it). ScanEnd takes the last bytes and the line end, and returns
  // whether the line matches: Run's answer on the whole line, for either half.
  void ScanStart(KeywordScan* scan) const;
  int ScanFeed(KeywordScan* scan, const unsigned char* text, long n);
  int ScanEnd(KeywordScan* scan, const unsigned char* text, long n, int newline);

 private:
  // What a transition holds: the byte offset of the next state's row in the table, or, at
  // kStopAt and above, why the loop must stop there.
  using Entry = uint32_t;

  Entry RowOf(int id) const;
  uint32_t Self(Entry row) const;
  uint64_t* StateBits(Entry row) const;
  int Accepts(Entry row) const;
  int Slot(const uint64_t* bits) const;
  Entry AddState(const uint64_t* bits, int slot);
  Entry StateFor(const uint64_t* bits);
  void StartOver();
  Entry Step(Entry from, int cls);
  Entry Walk(Entry* s, const unsigned char* t, long n, long* at) const;
  Entry Follow(Entry* s, const unsigned char* t, long n, long* at);
  int ScanHalf(TableHalf half, uint64_t* places, const unsigned char* t, long n);

  const PositionSet& positions_;
  const ByteClasses& classes_;
  const int words_;        // of one state
  const int row_entries_;  // a transition for each class, then the state's number and flag
  const int max_states_;   // what the cache holds: as many as fit in its bytes, 2048 at most
  // The cache in one block of at most kCacheBytes (automaton.cc): the states as position
  // sets, the table of their rows, and an index of the sets.
  struct alignas(64) CacheLine {
    unsigned char bytes[64];
  };
  std::unique_ptr<CacheLine[]> block_;
  uint64_t* bits_;       // words_ words per state
  unsigned char* rows_;  // row_entries_ entries per state
  int16_t* hash_;        // open-addressed: state numbers, -1 where free
  Entry column_[256];    // by byte: the offset of its class's entry within a row
  int state_count_ = 0;
  PerHalf<Entry> start_state_ = {};
  PerHalf<int> start_dead_ = {};  // no pattern of the half can match
  int bit_parallel_ = 0;          // matched bit-parallel, position by position, for good
  long long bytes_seen_ = 0, bytes_at_fill_ = 0;
};
