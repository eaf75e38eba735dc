// The table-wide matcher, both ways, against the matcher of one pattern, pattern by pattern,
// for any table and any text; and the search for required strings against its promise: no text that
// ends at or before the place it names (unless that is 0) matches, with a newline, a pattern
// that begins with a star.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "common/ascii.h"
#include "pattern/keywordset.h"
#include "pattern/wildmatch.h"

namespace {

KeywordTable g_table;

// Which patterns of the table match the text (and its newline), by the matcher of one pattern;
// `floating` selects those that begin with a star, `anchored` the others.
int Reference(const char* text, long n, bool newline, bool anchored, bool floating) {
  std::string upper(text, static_cast<size_t>(n));
  if (newline) upper += '\n';
  ToUpperAsciiSpan(upper.data(), static_cast<long>(upper.size()));
  for (int i = 0; i < g_table.count; i++) {
    const bool is_floating = g_table.slot[i][0] == '*';
    if (is_floating ? !floating : !anchored) continue;
    if (WildMatchSpan(upper.data(), static_cast<long>(upper.size()), g_table.slot[i])) return 1;
  }
  return 0;
}

}  // namespace

// Input: the number of patterns, a byte of flags (bit 0: the text ends in a newline), each
// pattern as a length byte and its bytes (a NUL ends it early, as in the table's slots), then
// the text, which may hold any byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::memset(&g_table, 0, sizeof g_table);
  const int wanted = data[0] % (kMaxKeywords + 1);
  const bool newline = data[1] & 1;
  size_t pos = 2;
  while (g_table.count < wanted && pos < size) {
    const size_t asked = data[pos++] % kKeywordSlot;
    const size_t len = std::min(asked, size - pos);
    char* slot = g_table.slot[g_table.count++];
    std::memcpy(slot, data + pos, len);
    slot[len] = '\0';
    ToUpperAscii(slot);
    pos += len;
  }
  const char* text = reinterpret_cast<const char*>(data + pos);
  const long n = static_cast<long>(size - pos);
  // Every table of valid patterns can be held, with any search for its required strings (an
  // engine this processor lacks leaves the anchors' search).
  static const SearchOptions kOptions[] = {
      {},
      {CandidateSearch::kAnchors, LiteralEngine::kAuto},
      {CandidateSearch::kLiterals, LiteralEngine::kAvx2},
      {CandidateSearch::kLiterals, LiteralEngine::kSsse3},
      {CandidateSearch::kLiterals, LiteralEngine::kScalar},
  };
  std::unique_ptr<const KeywordSet> set =
      KeywordSet::Build(g_table, kOptions[data[0] / 50 % (sizeof kOptions / sizeof *kOptions)]);
  FUZZ_CHECK(set != nullptr);
  KeywordMatcher m(*set);
  const int anchored = Reference(text, n, newline, true, false);
  const int floating = Reference(text, n, newline, false, true);
  FUZZ_CHECK(m.Matches(text, n, newline) == (anchored || floating));
  FUZZ_CHECK(m.MatchesAnchored(text, n, newline) == anchored);
  FUZZ_CHECK(m.MatchesFloating(text, n, newline) == floating);
  // The same line in parts of a length the flags choose, matched part after part.
  const long part = 1 + (data[1] >> 2);
  KeywordScan scan;
  m.ScanStart(&scan);
  long at = 0;
  for (; at + part < n; at += part) m.ScanFeed(&scan, text + at, part);
  FUZZ_CHECK(m.ScanEnd(&scan, text + at, n - at, newline) == (anchored || floating));

  // The search, over a window short enough to try every span before the place it names; half
  // the time with its anchors chosen by what the text itself holds.
  if (data[1] & 2) m.Tune(text, n);
  const long w = std::min<long>(n, 80);
  const long c = m.NextCandidate(text, w);
  FUZZ_CHECK(c >= 0 && c <= w);
  // 0 promises nothing: no strings to look for, or one right at the start.
  for (long a = 0; c > 0 && a <= c; a++)
    for (long b = a; b <= c; b++) FUZZ_CHECK(m.MatchesFloating(text + a, b - a, 1) == 0);

  // The line that holds the place the search names over the whole text, as the pass matches
  // it next: a whole word found there may settle it, and the answer stays the plain one.
  const long found = m.NextCandidate(text, n);
  const char* nl = found < n ? static_cast<const char*>(
                                   std::memchr(text + found, '\n', static_cast<size_t>(n - found)))
                             : nullptr;
  if (nl) {
    const char* start = text + found;
    while (start > text && start[-1] != '\n') start--;
    long len = nl - start;
    if (len > 0 && start[len - 1] == '\r') len--;
    FUZZ_CHECK(m.MatchesFloating(start, len, 1) == Reference(start, len, 1, false, true));
  }

  // Bit-parallel, the answers are the same.
  m.UseBitParallel();
  FUZZ_CHECK(m.Matches(text, n, newline) == (anchored || floating));
  FUZZ_CHECK(m.MatchesAnchored(text, n, newline) == anchored);
  FUZZ_CHECK(m.MatchesFloating(text, n, newline) == floating);
  return 0;
}
