// The table-wide automaton must answer exactly what WildMatchSpan answers, pattern by pattern,
// on the upper-cased text; the pass relies on it for every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "pattern/keywordset.h"
#include "pattern/wildmatch.h"
#include "support/pattern_gen.h"

namespace {

KeywordTable MakeTable(const std::vector<std::string>& patterns) {
  KeywordTable t;
  std::memset(&t, 0, sizeof t);
  for (const std::string& p : patterns) {
    std::strncpy(t.slot[t.count], p.c_str(), kKeywordSlot - 1);
    ToUpperAscii(t.slot[t.count]);
    t.count++;
  }
  return t;
}

int Reference(const KeywordTable& t, const std::string& text, bool newline) {
  std::string upper = text + (newline ? "\n" : "");
  ToUpperAsciiSpan(upper.data(), static_cast<long>(upper.size()));
  for (int i = 0; i < t.count; i++)
    if (WildMatchSpan(upper.data(), static_cast<long>(upper.size()), t.slot[i])) return 1;
  return 0;
}

void ExpectSame(KeywordMatcher& m, const KeywordTable& t, const std::string& text, bool newline) {
  EXPECT_EQ(m.Matches(text.data(), static_cast<long>(text.size()), newline),
            Reference(t, text, newline))
      << "text [" << text << "] newline " << newline << " first pattern [" << t.slot[0] << "]";
}

// Every way of searching for required strings: by their anchors, and all at once with each
// engine the processor runs (the others are left out here).
struct Strategy {
  const char* name;
  SearchOptions options;
};
std::vector<Strategy> Strategies() {
  std::vector<Strategy> out = {{"anchors", {CandidateSearch::kAnchors, LiteralEngine::kAuto}}};
  const Strategy kLiterals[] = {
      {"literals avx2", {CandidateSearch::kLiterals, LiteralEngine::kAvx2}},
      {"literals ssse3", {CandidateSearch::kLiterals, LiteralEngine::kSsse3}},
      {"literals scalar", {CandidateSearch::kLiterals, LiteralEngine::kScalar}},
  };
  for (const Strategy& s : kLiterals)
    if (LiteralFilter::Supported(s.options.engine)) out.push_back(s);
  return out;
}

// Both ways of matching a table: stepping the cached automaton, and bit-parallel, which a table
// turns to when its states keep overflowing the cache.
const bool kWays[] = {false, true};

// A set of the table and a matcher over it.
struct Built {
  std::unique_ptr<const KeywordSet> set;
  std::unique_ptr<KeywordMatcher> matcher;
  KeywordMatcher& operator*() const { return *matcher; }
  KeywordMatcher* operator->() const { return matcher.get(); }
};

Built Build(const KeywordTable& t, bool bit_parallel = false) {
  Built b;
  b.set = KeywordSet::Build(t);
  if (!b.set) {
    ADD_FAILURE() << "the set was not built ("
                  << (bit_parallel ? "bit-parallel" : "cached automaton") << "); first pattern ["
                  << t.slot[0] << "]";
    b.set = KeywordSet::Build(KeywordTable{});
  }
  b.matcher = std::make_unique<KeywordMatcher>(*b.set);
  if (bit_parallel) b.matcher->UseBitParallel();
  return b;
}

}  // namespace

TEST(KeywordSet, AgreesWithTheMatcherOnChosenCases) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {{"*SYSOP*", "*MAIL.*", "*.[aio]", "*e??ora*"},
       {"FROM THE sysop", "mail.zip", "X.A", "x.o", "fedora", "Editora", "keep me", ""}},
      {{"A**", "**", "*"}, {"", "A", "AB"}},
      {{"A**"}, {"", "A", "AB", "BA"}},
      {{"**"}, {"", "A"}},
      {{"[]", "[]A]", "[^]", "[^ABC]", "[A-C]", "[AB", "["},
       {"]", "A", "^", "D", "B", "-", "AB", ""}},
      {{""}, {"", "A"}},
      {{"BILL.?", "*.O", "tmp*c"}, {"BILL.", "BILL.C", "MAIN.O", "tmpabc", "TMPC"}},
      {{"[*]*", "*[?]"}, {"*X", "X*", "?", "A?"}},
      // Sets wider than 16 bytes once both cases of their letters are counted.
      {{"*[ABCDEFGHIJ]*"}, {"xxJxx", "xxjxx", "xxKxx", "A", ""}},
      {{"*[^ABCDEFGHIJ0123456789]", "*SYSOP*"}, {"J", "j", "9", "K", "k", "\x82", "sysop"}},
      {{"[\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a]*"}, {"\x8a", "\x80", "\xaa"}},
  };
  for (bool bit_parallel : kWays) {
    for (const Case& c : cases) {
      KeywordTable t = MakeTable(c.patterns);
      Built m = Build(t, bit_parallel);
      for (const std::string& text : c.texts) {
        ExpectSame(*m, t, text, false);
        ExpectSame(*m, t, text, true);
      }
    }
  }
}

TEST(KeywordSet, EmptyTableMatchesNothing) {
  for (bool bit_parallel : kWays) {
    KeywordTable t = MakeTable({});
    Built m = Build(t, bit_parallel);
    EXPECT_EQ(m->Matches("anything", 8, 1), 0);
    EXPECT_EQ(m->Matches("", 0, 0), 0);
  }
}

TEST(KeywordSet, AgreesWithTheMatcherOnRandomTables) {
  std::mt19937 rng(20261222);
  const char kPatternBytes[] = "AaBb*?[]^-\n";
  const char kTextBytes[] = "AaBb*?[]^-\r";
  auto pick = [&](const char* from, size_t n) { return from[rng() % n]; };
  for (int round = 0; round < 800; round++) {
    std::vector<std::string> patterns(1 + rng() % 6);
    for (std::string& p : patterns) {
      size_t len = rng() % 8;
      for (size_t i = 0; i < len; i++) p += pick(kPatternBytes, sizeof kPatternBytes - 1);
    }
    KeywordTable t = MakeTable(patterns);
    Built m = Build(t, round % 2);
    for (int k = 0; k < 60; k++) {
      std::string text;
      size_t len = rng() % 10;
      for (size_t i = 0; i < len; i++) {
        // NUL bytes are data like any other.
        text += rng() % 12 == 0 ? '\0' : pick(kTextBytes, sizeof kTextBytes - 1);
      }
      ExpectSame(*m, t, text, rng() % 2);
    }
  }
}

TEST(KeywordSet, FullTableOfLongPatternsOnLongPieces) {
  std::mt19937 rng(7);
  std::vector<std::string> patterns;
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int j = 0; j < 37; j++) p += "AB?*["[rng() % 5] == '[' ? '?' : "AB?*"[rng() % 4];
    p += "*";
    patterns.push_back(p);
  }
  KeywordTable t = MakeTable(patterns);
  for (bool bit_parallel : kWays) {
    Built m = Build(t, bit_parallel);
    for (int k = 0; k < 200; k++) {
      std::string text;
      for (int i = 0; i < 254; i++) text += "ABab"[rng() % 4];
      ExpectSame(*m, t, text, k % 2);
    }
  }
}

// Wide sets, negated ones, words and patterns of many stars, up to full tables, against texts
// of any byte and of any length.
TEST(KeywordSet, AgreesWithTheMatcherOnWideSetsAndManyStars) {
  std::mt19937 rng(1212);
  for (int round = 0; round < 600; round++) {
    KeywordTable t = MakeTable(RandomPatternTable(rng, round % 3 == 0));
    Built m = Build(t, round % 2);
    for (int k = 0; k < 20; k++) {
      const size_t len = k % 5 == 0 ? 200 + rng() % 2000 : rng() % 80;
      ExpectSame(*m, t, RandomPatternText(rng, len), rng() % 2);
    }
    if (HasFailure()) break;
  }
}

// Patterns that need more automaton states than the cache holds. Text that needs few states
// comes first, so that the cache fills up late and starts over; then, when it fills up again
// soon, the table turns bit-parallel. Neither may change an answer, also in the middle of a
// line. The many-star table of 49 patterns turns bit-parallel too. A table of nearly every
// byte between stars has a class for each byte and long rows: its cache holds fewer states,
// and the last of them lie at the end of its block.
TEST(KeywordSet, StaysExactWhenItsStateCacheOverflows) {
  std::vector<std::string> gaps, stars, bytes;
  for (int i = 0; i < 12; i++) gaps.push_back("*A" + std::string(i + 4, '?') + "B*");
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int j = 0; j < 12; j++)
      p += static_cast<char>('A' + (i + j * (1 + i / 26)) % 26) + std::string("*");
    stars.push_back(p);
  }
  std::string all;  // every byte a pattern can hold as itself, small letters folded
  for (int b = 1; b < 256; b++)
    if (!std::strchr("*?[\n", b) && !(b >= 'a' && b <= 'z')) all += static_cast<char>(b);
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int j = 0; j < 19; j++) p += all[(i * 19 + j) % all.size()] + std::string("*");
    bytes.push_back(p);
  }
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    const char* letters;  // of the lines that need many states; some get a B
  };
  const Case cases[] = {
      {"runs of ? between two letters", gaps, "AC"},
      {"49 patterns of 12 letters between stars", stars, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"49 patterns of 19 bytes between stars, nearly every byte", bytes, all.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeywordTable t = MakeTable(c.patterns);
    std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t);
    ASSERT_TRUE(set);
    KeywordMatcher m(*set);
    std::mt19937 rng(99);
    const std::string plain(254, 'C');
    for (long fed = 0; fed < 1200000; fed += 255) ExpectSame(m, t, plain, true);
    const size_t letters = std::strlen(c.letters);
    auto line = [&](int k) {
      std::string text;
      for (int i = 0; i < 254; i++) text += c.letters[rng() % letters];
      if (k % 3 == 0) text[rng() % 254] = 'B';
      return text;
    };
    for (int k = 0; k < 20000 && !m.UsesBitParallel(); k++) ExpectSame(m, t, line(k), true);
    EXPECT_TRUE(m.UsesBitParallel());
    for (int k = 0; k < 500; k++) ExpectSame(m, t, line(k), true);
    if (HasFailure()) break;
  }
}

// The pass keeps, unmatched by the floating patterns (those that begin with a star), every
// line that ends before the first place the search names; so no text that lies there may
// match one of them with its newline. (Pieces without one are always matched.)
TEST(KeywordSet, NothingBeforeTheFirstCandidateCanMatch) {
  // Large tables over many letters need more anchor bytes than one vector search takes.
  const char kPatternBytes[] = "AaBbCcDEFGHIJKLM*?[]^.";
  const char kTextBytes[] = "AaBbCcDdEFGHIJKLM.\r\n";
  struct Kind {
    const char* name;
    std::function<std::vector<std::string>(std::mt19937&, int)> patterns;
    std::function<std::string(std::mt19937&, size_t)> text;
  };
  const Kind kinds[] = {
      {"narrow sets over a few letters",
       [&](std::mt19937& rng, int round) {
         std::vector<std::string> patterns(round % 3 == 0 ? 10 + rng() % 30 : 1 + rng() % 4);
         for (std::string& p : patterns) {
           p = rng() % 2 ? "*" : "";
           size_t len = 1 + rng() % 6;
           for (size_t i = 0; i < len; i++) p += kPatternBytes[rng() % (sizeof kPatternBytes - 1)];
           if (rng() % 2) p += "*";
         }
         return patterns;
       },
       [&](std::mt19937& rng, size_t n) {
         std::string buf;
         for (size_t i = 0; i < n; i++) buf += kTextBytes[rng() % (sizeof kTextBytes - 1)];
         return buf;
       }},
      // Sets of many members, negated ones, words and many stars, over any byte; the buffers
      // are long enough to be searched sixteen bytes at a time.
      {"wide sets, words and stars",
       [](std::mt19937& rng, int round) { return RandomPatternTable(rng, round % 8 == 0); },
       [](std::mt19937& rng, size_t n) { return RandomPatternText(rng, 17 + n); }},
  };
  for (const Strategy& strategy : Strategies())
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + ", " + strategy.name);
      std::mt19937 rng(4242);
      int filtered_rounds = 0;
      for (int round = 0; round < 3000; round++) {
        KeywordTable t = MakeTable(kind.patterns(rng, round));
        std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t, strategy.options);
        ASSERT_TRUE(set);
        KeywordMatcher m(*set);
        std::string buf = kind.text(rng, rng() % 40);
        // Half the rounds let the search choose its anchors by a sample, as the pass does.
        if (round % 2) {
          std::string sample = kind.text(rng, 200);
          m.Tune(sample.data(), static_cast<long>(sample.size()));
        }
        long c = m.NextCandidate(buf.data(), static_cast<long>(buf.size()));
        ASSERT_GE(c, 0);
        if (c == 0) continue;  // no string to look for, or one right at the start
        filtered_rounds++;
        // Required strings begin at c or later, so none lies wholly in text that ends by c.
        long limit = std::min<long>(static_cast<long>(buf.size()), c);
        for (long a = 0; a <= limit; a++)
          for (long b = a; b <= limit; b++)
            ASSERT_EQ(m.MatchesFloating(buf.data() + a, b - a, 1), 0)
                << "text [" << buf.substr(a, b - a) << "] before candidate " << c << " in [" << buf
                << "] pattern [" << t.slot[0] << "]";
      }
      EXPECT_GT(filtered_rounds, 100) << "the search never skipped anything";
    }
}

// A line that holds any byte a set takes, in either case of a letter, must be matched: the
// search may not name a place behind it. The buffer is long enough for the search that looks
// at sixteen bytes at a time.
TEST(KeywordSet, TheSearchFindsEveryMemberOfAWideSet) {
  const std::vector<std::vector<std::string>> tables = {
      {"*[ABCDEFGHIJ]*"},
      {"*[ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789]*"},
      {"*SYSOP*", "*[ABCDEFGHIJ]X*", "*MAIL.*"},
      {"*[\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90]*"},
      {"*[^\r\n\x01 ~]*"},  // takes every byte but five: the widest set a search can look for
  };
  for (const Strategy& strategy : Strategies())
    for (const auto& patterns : tables) {
      SCOPED_TRACE(strategy.name);
      KeywordTable t = MakeTable(patterns);
      std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t, strategy.options);
      ASSERT_TRUE(set);
      KeywordMatcher m(*set);
      for (int b = 1; b < 256; b++) {
        if (b == '\n') continue;  // it would end the line
        std::string line = "~~" + std::string(1, static_cast<char>(b)) + "X";
        if (!Reference(t, line, true)) continue;
        std::string buf = line + "\r\n" + std::string(60, '~') + "\r\n";
        EXPECT_LT(m.NextCandidate(buf.data(), static_cast<long>(buf.size())),
                  static_cast<long>(line.size()))
            << "byte " << b << " pattern [" << t.slot[0] << "]";
      }
    }
}

// Walks a list as the pass does: buffer after buffer, each refilled into the same storage from
// the first line not yet judged, and cut at a random place; a line ending in a newline is matched
// only when the last candidate found lies in it (or before, then the search goes on from the
// line), with the anchored patterns first. Every line's answer must be the plain one.
void ExpectPassAnswers(const KeywordTable& t, const SearchOptions& options, const std::string& list,
                       std::mt19937& rng, bool tune) {
  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t, options);
  ASSERT_TRUE(set);
  if (options.search == CandidateSearch::kLiterals && set->plan().ready &&
      set->required().count > 0) {
    ASSERT_TRUE(set->plan().filter) << "the literal search was not set up";
  }
  KeywordMatcher m(*set);
  // And the matcher's own drop test, which the pass and its threads ask: it tunes itself on its
  // first buffer and keeps its candidate in the caller's coordinates, here far into a list.
  KeywordMatcher own(*set);
  const int64_t shift = int64_t{1} << 40;
  int64_t own_candidate = -1;
  std::vector<char> storage(list.size() + 1);
  long candidate = -1;
  bool tuned = !tune;
  for (size_t at = 0; at < list.size();) {
    // A new buffer: at least the next whole line, cut anywhere after it.
    size_t first_end = list.find('\n', at);
    size_t end = std::min(list.size(), at + rng() % 400);
    if (first_end != std::string::npos)
      end = std::max(end, first_end + 1);
    else
      end = list.size();
    std::memcpy(storage.data(), list.data() + at, end - at);
    const char* buf = storage.data();
    const long base = static_cast<long>(at);
    if (!tuned) {
      m.Tune(buf, static_cast<long>(end - at));
      tuned = true;
    }
    for (;;) {
      size_t nl = list.find('\n', at);
      const bool newline = nl != std::string::npos && nl < end;
      if (!newline && end < list.size()) break;  // the line goes on past the buffer
      const size_t line_end = newline ? nl + 1 : list.size();
      const size_t cr = newline && nl > at && list[nl - 1] == '\r';
      const size_t len = (newline ? nl - cr : line_end) - at;
      const char* piece = buf + (at - static_cast<size_t>(base));
      const long offset = static_cast<long>(at);
      bool may = true;
      if (newline) {
        if (candidate < offset)
          candidate = offset + m.NextCandidate(piece, static_cast<long>(end - at));
        may = candidate < static_cast<long>(line_end);
      }
      const std::string text = list.substr(at, len);
      const int got = m.MatchesAnchored(piece, static_cast<long>(len), newline) ||
                      (may && m.MatchesFloating(piece, static_cast<long>(len), newline));
      const int expected = Reference(t, text, newline);
      ASSERT_EQ(got, expected) << "line [" << text << "] newline " << newline << " at " << at
                               << ", first pattern [" << t.slot[0] << "] of " << t.count;
      const int own_got =
          own.MatchesLine(piece, static_cast<long>(len), static_cast<long>(line_end - at), newline,
                          shift + offset, piece + (end - at), &own_candidate);
      ASSERT_EQ(own_got, expected) << "MatchesLine, line [" << text << "] newline " << newline
                                   << " at " << at << ", first pattern [" << t.slot[0] << "]";
      at = line_end;
      if (at >= end) break;
    }
  }
}

// A "*WORD*" pattern whose word the search finds inside a line settles that line without the
// automaton; the word must then lie before the line's end. Chosen cases, each walked with
// buffers cut at every place.
TEST(KeywordSet, AWordFoundInALineSettlesItAsTheMatcherWould) {
  const struct {
    std::vector<std::string> patterns;
    std::string list;
  } kCases[] = {
      {{"*WORD*"}, "a word here\r\nxxWO\r\nRDyy\r\nWORD"},     // last line, no newline
      {{"*WORD*"}, "xxWORD\r\nWOR\nD\r\nwOrD\n\r\nWORD\r\n"},  // bare LF ends a line
      {{"*WORD**"}, "xxWORD\r\nWORD\r\nyyWORD"},  // needs a byte after: the last line fails
      {{"*W?RD*", "*[\x80\x81]\x01A*"}, "W\rRD\r\nW\0RD\r\n\x80\x01a\r\nW\r\nRD\r\n\x81\x01"},
      {{"*AB?*", "*A[^ ]B*"}, "xxAB\r\nA\rB\r\nA \r\nAB"},  // a last '?' may take the newline
      {{"*AB[^\r]*"}, "xAB\r\nAB\nAB"},  // the set takes the newline, not the CR before it
      {{"SYSOP*", "*MAIL.*", "*.[AIO]"}, "SYSOP MAIL\r\nfile.a\r\nMAIL.\r\nx.i"},
  };
  std::mt19937 rng(15);
  for (const Strategy& strategy : Strategies())
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(strategy.name) + ", first pattern " + c.patterns[0]);
      for (int round = 0; round < 200; round++)
        ExpectPassAnswers(MakeTable(c.patterns), strategy.options, c.list, rng, round % 2);
    }
}

// Random tables of up to 49 patterns (wide sets, negated ones, many stars, words) and lists of
// any byte, NUL and bytes above 127 included, CR LF and bare LF line ends, a last line with or
// without one; some patterns are words taken from the list, so that whole words are found.
TEST(KeywordSet, ListsWalkedAsThePassWalksThemGivePlainAnswers) {
  std::mt19937 rng(1515);
  for (const Strategy& strategy : Strategies()) {
    SCOPED_TRACE(strategy.name);
    for (int round = 0; round < 300; round++) {
      std::string list;
      const size_t lines = 1 + rng() % 40;
      for (size_t k = 0; k < lines; k++) {
        std::string line = RandomPatternText(rng, rng() % 80);
        line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
        list += line + (k + 1 < lines || rng() % 2 ? (rng() % 8 ? "\r\n" : "\n") : "");
      }
      std::vector<std::string> patterns = RandomPatternTable(rng, round % 10 == 0);
      for (int k = 0; k < 6 && patterns.size() < kMaxKeywords && list.size() > 8; k++) {
        std::string word = list.substr(rng() % (list.size() - 6), 1 + rng() % 6);
        if (word.find_first_of(std::string("\r\n*\0", 4)) == std::string::npos)
          patterns.insert(patterns.begin() + static_cast<long>(rng() % patterns.size()),
                          "*" + word + "*");
      }
      ExpectPassAnswers(MakeTable(patterns), strategy.options, list, rng, round % 2);
      if (HasFailure()) return;
    }
  }
}

// A line that comes in parts is matched part after part: the answer must be the whole line's,
// wherever the parts are cut, also when the automaton's state cache is rebuilt or given up
// for bit-parallel matching between two parts (a pattern that looks 21 bytes back fills it
// within a line of A and C), and when the table is matched bit-parallel from the start.
TEST(KeywordSet, LineInPartsAnswersAsTheWholeLine) {
  std::vector<std::string> many_stars;
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int k = 0; k < 12; k++)
      p += std::string(1, static_cast<char>('A' + (i + k * 7) % 26)) + "*";
    many_stars.push_back(p);
  }
  const std::vector<std::vector<std::string>> kTables = {
      {"*SYSOP*", "*MAIL.*", "*.[aio]", "*e??ora*"},
      {"SYSOP*", "A*B", "*X?"},
      {"*", "?*"},
      {"*.ZIP"},
      {"*A" + std::string(20, '?') + "B*", "SYSOP*"},
      many_stars,
  };
  std::mt19937 rng(4242);
  for (bool bit_parallel : {false, true}) {
    for (const auto& patterns : kTables) {
      KeywordTable t = MakeTable(patterns);
      std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t);
      ASSERT_TRUE(set);
      KeywordMatcher m(*set);
      if (bit_parallel) m.UseBitParallel();
      for (int round = 0; round < 60; round++) {
        // Bytes of a few letters each round: the patterns get stuck at many different places.
        const std::string kBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ .sysopmailzip\x1a";
        std::string alphabet = round % 3 == 0 ? "AAAACCCCC" : "";
        while (alphabet.size() < 9) alphabet += kBytes[rng() % kBytes.size()];
        std::string text;
        size_t len = rng() % 3 == 0 ? rng() % 20 : 200 + rng() % 6000;
        for (size_t i = 0; i < len; i++) text += alphabet[rng() % alphabet.size()];
        if (round % 3 == 0 && !text.empty()) text[rng() % text.size()] = 'B';
        for (bool newline : {false, true}) {
          KeywordScan scan;
          m.ScanStart(&scan);
          size_t at = 0, cut;
          while ((cut = at + rng() % 900) < text.size()) {
            m.ScanFeed(&scan, text.data() + at, static_cast<long>(cut - at));
            at = cut;
          }
          int got =
              m.ScanEnd(&scan, text.data() + at, static_cast<long>(text.size() - at), newline);
          ASSERT_EQ(got, Reference(t, text, newline))
              << "table of " << patterns.size() << " from [" << patterns[0] << "], " << text.size()
              << " bytes, newline " << newline << ", bit-parallel " << bit_parallel;
        }
      }
    }
  }
}

// A set is built once and shared: each matcher keeps its own state cache, bit-parallel switch
// and tuned search. A table of many stars overflows the cache of the matcher that meets lines
// of many letters within a few lines, and sends it bit-parallel; a matcher of the same set
// fed in turn with plain lines must go on through its own cache, answering the same, its tuned
// search naming the places that an untuned one names (with every way of searching for the
// required strings). Then two threads search one set at once.
TEST(KeywordSet, OneSetServesManySearchesAtOnce) {
  std::vector<std::string> patterns;
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int j = 0; j < 12; j++)
      p += static_cast<char>('A' + (i + j * (1 + i / 26)) % 26) + std::string("*");
    patterns.push_back(p);
  }
  const KeywordTable t = MakeTable(patterns);
  auto lines = [](uint32_t seed, int count, bool letters) {
    std::mt19937 r(seed);
    std::vector<std::string> out;
    for (int k = 0; k < count; k++) {
      std::string line;
      if (letters) {
        for (int i = 0; i < 254; i++) line += static_cast<char>('A' + r() % 26);
        if (k % 3 == 0) line[r() % 254] = 'B';
      } else {  // few letters, so few states; now and then the first pattern's twelve
        const char kPlain[] = "0123456789 .-_XYZ";
        const size_t len = k % 7 == 0 ? 300 + r() % 3000 : r() % 120;
        for (size_t i = 0; i < len; i++) line += kPlain[r() % (sizeof kPlain - 1)];
        if (k % 5 == 0) line.insert(line.size() / 2, "A-B-CDEFGHIJKL");
      }
      out.push_back(line);
    }
    return out;
  };

  for (const Strategy& strategy : Strategies()) {
    SCOPED_TRACE(std::string("interleaved, ") + strategy.name);
    std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t, strategy.options);
    ASSERT_TRUE(set);
    KeywordMatcher busy(*set), plain(*set);
    const std::vector<std::string> many = lines(1, 4000, true), few = lines(2, 4000, false);
    plain.Tune(few[0].data(), static_cast<long>(few[0].size()));
    for (size_t k = 0; k < many.size() && !HasFailure(); k++) {
      ExpectSame(busy, t, many[k], true);
      ExpectSame(plain, t, few[k], k % 2);
      const long n = static_cast<long>(few[k].size());
      EXPECT_EQ(plain.NextCandidate(few[k].data(), n),
                KeywordMatcher(*set).NextCandidate(few[k].data(), n));
    }
    EXPECT_TRUE(busy.UsesBitParallel());
    EXPECT_FALSE(plain.UsesBitParallel());
  }

  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(t);
  ASSERT_TRUE(set);
  // Each thread compares its own answers; the test looks at the counts once both are done.
  struct Search {
    std::vector<std::string> lines;
    int wrong = 0;
  };
  Search searches[2] = {{lines(3, 3000, true)}, {lines(4, 3000, false)}};
  std::vector<std::vector<int>> expected(2);
  for (int s = 0; s < 2; s++)
    for (const std::string& line : searches[s].lines)
      expected[s].push_back(Reference(t, line, true));
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; s++) {
    threads.emplace_back([&, s] {
      KeywordMatcher m(*set);
      for (size_t k = 0; k < searches[s].lines.size(); k++) {
        const std::string& line = searches[s].lines[k];
        if (m.Matches(line.data(), static_cast<long>(line.size()), 1) != expected[s][k])
          searches[s].wrong++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(searches[0].wrong, 0) << "the thread of many letters";
  EXPECT_EQ(searches[1].wrong, 0) << "the thread of plain lines";
}
