// The matcher's rules come from a recursive, backtracking definition (a star tries every
// position but the end of the text; a set has no ranges, its first "]" closes it, a "^" right
// after "[" negates it and is a member too; an unclosed set runs to the end of the pattern).
// Matching them recursively is exponential in the number of stars. Here the same results come
// from the classic single-backtrack scan, in O(text x pattern) time and constant space.
// It rests on two facts about those rules: every token but '*' takes exactly one byte, so the
// leftmost fit of each star-free segment is always the best; and the only place where the
// rules differ from plain globbing is a pattern that ends in two or more stars, which needs at
// least one byte there ("A**" does not match "A"), and so means "A*?".
#include "pattern/wildmatch.h"

#include <cstring>

namespace {

// Index just past the set that starts with the '[' at p.
long SkipSet(const char* pat, long m, long p) {
  long q = p + 1;
  while (q < m && pat[q] != ']') q++;
  return q < m ? q + 1 : m;
}

// Does the one-byte token at p take the byte c? Sets *next to the index behind the token.
int MatchOneToken(const char* pat, long m, long p, unsigned char c, long* next) {
  unsigned char b = static_cast<unsigned char>(pat[p]);
  if (b == '?') {
    *next = p + 1;
    return 1;
  }
  if (b != '[') {
    *next = p + 1;
    return b == c;
  }
  long q = p + 1;
  int negated = q < m && pat[q] == '^';
  int found = 0;
  while (q < m) {
    unsigned char member = static_cast<unsigned char>(pat[q++]);
    if (member == ']') break;
    if (member == c) found = 1;
  }
  *next = q;
  return negated ? !found : found;
}

int GlobScan(const unsigned char* text, long n, const char* pat, long m) {
  long t = 0, p = 0, star = -1, mark = 0;
  while (t < n) {
    if (p < m) {
      if (pat[p] == '*') {
        star = p++;
        mark = t;
        continue;
      }
      long next;
      if (MatchOneToken(pat, m, p, text[t], &next)) {
        t++;
        p = next;
        continue;
      }
    }
    if (star < 0) return 0;
    p = star + 1;
    t = ++mark;
  }
  while (p < m && pat[p] == '*') p++;
  return p == m;
}

}  // namespace

int WildMatchSpan(const char* text, long n, const char* pattern) {
  long m = static_cast<long>(std::strlen(pattern));
  // Where the trailing run of stars begins (stars inside a set are members, not wildcards).
  long run = 0;
  for (long p = 0; p < m;) {
    if (pattern[p] == '*') {
      p++;
      continue;
    }
    p = pattern[p] == '[' ? SkipSet(pattern, m, p) : p + 1;
    run = p;
  }
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  if (m - run >= 2) return n >= 1 && GlobScan(t, n - 1, pattern, run + 1);
  return GlobScan(t, n, pattern, m);
}

int WildMatch(const char* text, const char* pattern) {
  return WildMatchSpan(text, static_cast<long>(std::strlen(text)), pattern);
}
