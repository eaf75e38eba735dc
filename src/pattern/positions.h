// The patterns of a keyword table as bit-parallel positions. A pattern is a chain of fixed
// tokens (a byte, '?', a set) with stars between them; position j of a pattern means "its
// first j fixed tokens have taken the text so far". A byte moves every position whose next
// token takes it one bit up, and keeps every position that a star follows, so one step of the
// whole table is a shift, two ANDs and an OR per 64 positions: no backtracking, no state that
// grows with the text, and lines of any length. The answers are WildMatchSpan's.
//
// A pattern holds at most 40 positions (39 fixed tokens and the start) and never straddles two
// 64-bit words, so no carry crosses a word. The two halves of the table (table_half.h), the
// anchored patterns and the floating ones, lie in word ranges of their own.
#pragma once

#include <cstdint>

#include "pattern/keyword_table.h"
#include "pattern/table_half.h"

// Two halves, each padded to a multiple of four words (up to four words per vector step); a
// word holds at least one pattern.
constexpr int kMaxPositionWords = kMaxKeywords + 7;

// One token of a pattern: a star, or a fixed token with the upper-cased bytes it takes.
struct PatternStep {
  int star;
  uint64_t takes[4];  // bit c: the token takes the upper-cased byte c
};

struct PositionSet {
  int words;  // words in use, both halves
  // Each half's range of words, of a length that is a multiple of 4 (empty for a half without
  // patterns).
  PerHalf<int> first_word, end_word;
  // By the byte as the text holds it (not upper-cased): the positions whose next token takes it.
  alignas(32) uint64_t take[256][kMaxPositionWords];
  alignas(32) uint64_t stay[kMaxPositionWords];     // positions that a star follows
  alignas(32) uint64_t first[kMaxPositionWords];    // where each pattern starts
  alignas(32) uint64_t last[kMaxPositionWords];     // reached: the pattern has taken the text
  alignas(32) uint64_t certain[kMaxPositionWords];  // last positions that a star follows
  TableHalf filling;                                // the half being filled
  int cursor_word, cursor_bit;                      // where its next pattern goes
  int avx2;                                         // the processor steps four words at a time
};

enum PositionFlag { kPositionsAccept = 1, kPositionsCertain = 2, kPositionsDead = 4 };

// Empties the set.
void PositionSetClear(PositionSet* s);
// Adds a pattern of the half `half`. Answers 0 when the pattern has more than 39 fixed tokens.
// REQUIRES: all anchored patterns come before the floating ones; the steps hold no two stars
// side by side.
int PositionSetAdd(PositionSet* s, TableHalf half, const PatternStep* steps, int n);

// The positions after the byte b (as the text holds it); cur and next hold s->words words.
void PositionSetStep(const PositionSet* s, const uint64_t* cur, unsigned char b, uint64_t* next);
// kPositionsAccept when a pattern has taken the whole text, kPositionsCertain when one will
// whatever follows, kPositionsDead when none can any more.
int PositionSetFlags(const PositionSet* s, const uint64_t* cur);

// Does a pattern of the half `half` match the n bytes of t, then a newline when `newline` is
// set? It starts at `from` (s->words words, of which only the half's count), or at the half's
// start when from is null.
int PositionSetRun(const PositionSet* s, TableHalf half, const uint64_t* from,
                   const unsigned char* t, long n, int newline);
// The same over a piece of a line: moves cur (32-byte aligned, s->words words, of which only
// the half's count) over the n bytes of t. Answers 1 or 0 as soon as the answer is certain
// whatever follows, -1 when it is not yet.
int PositionSetAdvance(const PositionSet* s, TableHalf half, uint64_t* cur, const unsigned char* t,
                       long n);
