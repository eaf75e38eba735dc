// All the patterns of a keyword table matched together, in one pass over a line's bytes: a
// lazily built automaton whose states stand for the set of positions reached in every pattern
// (see positions.h), cached. Its answers are exactly WildMatchSpan's on the upper-cased text,
// for any table; while the cache holds the states a line needs, the cost per byte does not
// grow with the number of patterns, and a line stops being read once its answer is certain
// (no pattern can match any more, or one matches whatever follows).
#pragma once

#include <cstdint>

#include "pattern/keyword_table.h"
#include "pattern/positions.h"

// Prepares the automaton for this table. Answers 0 when the table cannot be held (it then
// holds more tokens than 49 patterns of 39 characters can have).
int KeywordSetBuild(const KeywordTable* table);
// Where a match of a floating pattern may begin, at the earliest, in buf[0, n): a line that
// ends in a newline and matches such a pattern holds, somewhere, a short string that the pattern requires
// (one to three bytes of its fixed part), and a search for those strings skips most lines of
// a long list at once. Answers the offset of the first such string, n - 2 or later when none
// was seen before the end (the last bytes cannot be judged without what follows), 0 when the
// table has no such strings (then every line must be matched). Says nothing of text without
// a newline: that must always be matched.
long KeywordSetNextCandidate(const char* buf, long n);
// Lets the search choose what to look for by how often it shows in this sample of the text.
// Changes no answer, only the cost of finding it.
void KeywordSetTune(const char* sample, long n);
// Does every pattern begin with a star, and can lines be judged by the search alone?
int KeywordSetAllFloat();

// Does the text (n bytes, not upper-cased, then a newline when `newline` is set) match one of
// the table's patterns?
int KeywordSetMatches(const char* text, long n, int newline);
// The same, for the patterns that do not begin with a star, and for those that do. The search
// for required strings concerns the floating ones only.
int KeywordSetMatchesAnchored(const char* text, long n, int newline);
int KeywordSetMatchesFloating(const char* text, long n, int newline);

// A table whose states keep overflowing the cache is matched bit-parallel instead, every
// position of every pattern stepped for each byte, at a cost per byte that depends only on the
// table's size. It turns to that by itself, in the middle of a line if need be; this makes it
// do so now, until the next build. The answers stay the same.
void KeywordSetUseBitParallel();
// Is the table being matched bit-parallel?
int KeywordSetUsesBitParallel();

// A line too long to be in view at once is matched as it comes, part after part, with the
// positions reached in every pattern kept between the parts; the answer is KeywordSetMatches's
// on the whole line. KeywordScanStart begins a line. KeywordScanFeed takes its next bytes and
// answers 1 once the answer no longer depends on what follows (then `verdict` holds it).
// KeywordScanEnd takes the last bytes and the line end, and answers whether the line matches.
struct KeywordScan {
  int verdict;    // 1 or 0 once certain, -1 before
  int done[2];    // the anchored and the floating patterns: is their answer known?
  int answer[2];
  alignas(32) uint64_t places[2][kMaxPositionWords];  // where each half stands
};
void KeywordScanStart(KeywordScan* scan);
int KeywordScanFeed(KeywordScan* scan, const char* text, long n);
int KeywordScanEnd(KeywordScan* scan, const char* text, long n, int newline);
