/*
 * Turns each pattern of a keyword table into tokens appended to one shared array, with the members
 * of its sets kept in a side table. ReadPatterns resets the counters and records where each
 * pattern lies; TokenTakes and TokenBytes then tell which bytes a token accepts, and need the same
 * PatternTokens the token came from.
 */
#include "pattern/tokens.h"

#include <cassert>
#include <cstring>

namespace {

// Reads one pattern into tokens; answers false when the tables are full.
bool AddPattern(const char* pat, PatternTokens* p) {
  int m = static_cast<int>(std::strlen(pat));
  int at = 0;
  while (at < m) {
    if (p->token_count >= kMaxTokens) return false;
    Token t = {kLiteral, 0, -1};
    if (pat[at] == '*') {
      int run = 0;
      while (at < m && pat[at] == '*') at++, run++;
      // "A**" becomes A, ?, *, so the closing stars demand one byte; "A**B" gets a plain star.
      if (at == m && run >= 2) {
        p->tokens[p->token_count++] = {kAny, 0, -1};
        if (p->token_count >= kMaxTokens) return false;
      }
      t.kind = kStar;
    } else if (pat[at] == '?') {
      t.kind = kAny;
      at++;
    } else if (pat[at] == '[') {
      int q = at + 1;
      t.kind = kSet;
      // Each set also uses up a token, so the check on token_count bounds set_count too.
      t.set_index = static_cast<int16_t>(p->set_count);
      uint8_t* members = p->set_members[p->set_count];
      std::memset(members, 0, 256);
      // q stays on the '^', so the loop makes it a member: "[^A]" refuses both '^' and 'A'.
      p->set_negated[p->set_count] = q < m && pat[q] == '^';
      while (q < m) {
        uint8_t b = static_cast<uint8_t>(pat[q++]);
        if (b == ']') break;
        members[b] = 1;
      }
      p->set_count++;
      at = q;
    } else {
      t.literal = static_cast<uint8_t>(pat[at++]);
    }
    p->tokens[p->token_count++] = t;
  }
  if (p->token_count >= kMaxPlaces) return false;
  p->tokens[p->token_count++] = {kEnd, 0, -1};
  return true;
}

}  // namespace

bool ReadPatterns(const KeywordTable& table, PatternTokens* out) {
  out->token_count = 0;
  out->set_count = 0;
  out->patterns = 0;
  for (int i = 0; i < table.count && i < kMaxKeywords; i++) {
    int k = out->patterns++;
    out->start[k] = out->token_count;
    // Taken from the raw text, as "**" is floating although its first token is kAny.
    out->half[k] = HalfOf(table.slot[i][0] == '*');
    // On failure the pattern is already counted but end[k] is not set.
    if (!AddPattern(table.slot[i], out)) return false;
    out->end[k] = out->token_count - 1;  // the place behind the last token is the end
  }
  return true;
}

int TokenTakes(const PatternTokens& p, const Token& t, uint8_t c) {
  assert(t.kind != kEnd);
  switch (t.kind) {
    case kLiteral:
      return t.literal == c;
    case kAny:
      return 1;
    case kSet: {
      int found = p.set_members[t.set_index][c];
      return p.set_negated[t.set_index] ? !found : found;
    }
    case kStar:
      return 1;
    case kEnd:
      return 0;
  }
  return 0;
}

void TokenBytes(const PatternTokens& p, const Token& t, uint64_t takes[4]) {
  std::memset(takes, 0, 4 * sizeof takes[0]);
  if (t.kind == kLiteral) {
    PutBit(takes, t.literal);
    return;
  }
  for (int c = 0; c < 256; c++)
    if (TokenTakes(p, t, static_cast<uint8_t>(c))) PutBit(takes, static_cast<unsigned>(c));
}
