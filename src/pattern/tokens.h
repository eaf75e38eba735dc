// The patterns of a keyword table read into tokens: a literal byte, '?', a set of bytes, or a
// star. Every other part of the keyword set (the positions, the byte classes, the required
// strings) is derived from these, once, when the set is built.
#pragma once

#include <cstdint>

#include "pattern/keyword_table.h"
#include "pattern/table_half.h"

// A run of stars is one star, except a run of two or more at the very end, which needs one
// byte there and so becomes "?*". kEnd closes each pattern.
enum TokenKind : uint8_t { kLiteral, kAny, kSet, kStar, kEnd };

struct Token {
  TokenKind kind;
  uint8_t literal;    // kLiteral: the byte
  int16_t set_index;  // kSet: which of the table's sets
};

constexpr int kMaxTokens = kMaxKeywords * (kKeywordSlot + 1);
constexpr int kMaxPlaces = kMaxTokens + kMaxKeywords;  // every token and every pattern's end

// The table's patterns one after the other, each closed by a kEnd token. Pattern i is the
// tokens [start[i], end[i]); tokens[end[i]] is its kEnd.
struct PatternTokens {
  Token tokens[kMaxPlaces];
  int token_count;
  // Members of every set, as 256 flags, and whether it is negated.
  uint8_t set_members[kMaxTokens][256];
  uint8_t set_negated[kMaxTokens];
  int set_count;
  int start[kMaxKeywords], end[kMaxKeywords];
  TableHalf half[kMaxKeywords];  // kFloating when the pattern begins with a star
  int patterns;
};

// Reads the table's patterns (at most kMaxKeywords) into *out. Returns false when they hold
// more tokens than 49 patterns of 39 characters can have.
bool ReadPatterns(const KeywordTable& table, PatternTokens* out);

// Does token t take the byte c (compared as it is: callers pass upper-cased bytes)?
// REQUIRES: t is not kEnd.
int TokenTakes(const PatternTokens& p, const Token& t, uint8_t c);

// 256 bits, bit c for the byte c.
inline int TestBit(const uint64_t* set, unsigned i) { return (set[i >> 6] >> (i & 63)) & 1; }
inline void PutBit(uint64_t* set, unsigned i) { set[i >> 6] |= uint64_t{1} << (i & 63); }

// The bytes a token other than a star takes, as 256 bits.
void TokenBytes(const PatternTokens& p, const Token& t, uint64_t takes[4]);
