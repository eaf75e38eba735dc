// The table-wide automaton must answer exactly what WildMatchSpan answers, pattern by pattern,
// on the upper-cased text; the pass relies on it for every line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/job.h"
#include "pattern/keywordset.h"
#include "pattern/wildmatch.h"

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

void ExpectSame(const KeywordTable& t, const std::string& text, bool newline) {
  EXPECT_EQ(KeywordSetMatches(text.data(), static_cast<long>(text.size()), newline),
            Reference(t, text, newline))
      << "text [" << text << "] newline " << newline << " first pattern [" << t.slot[0] << "]";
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
  };
  for (const Case& c : cases) {
    KeywordTable t = MakeTable(c.patterns);
    ASSERT_TRUE(KeywordSetBuild(&t));
    for (const std::string& text : c.texts) {
      ExpectSame(t, text, false);
      ExpectSame(t, text, true);
    }
  }
}

TEST(KeywordSet, EmptyTableMatchesNothing) {
  KeywordTable t = MakeTable({});
  ASSERT_TRUE(KeywordSetBuild(&t));
  EXPECT_EQ(KeywordSetMatches("anything", 8, 1), 0);
  EXPECT_EQ(KeywordSetMatches("", 0, 0), 0);
}

TEST(KeywordSet, AgreesWithTheMatcherOnRandomTables) {
  std::mt19937 rng(20261222);
  const char kPatternBytes[] = "AaBb*?[]^-\n";
  const char kTextBytes[] = "AaBb*?[]^-\r";
  auto pick = [&](const char* from, size_t n) { return from[rng() % n]; };
  for (int round = 0; round < 400; round++) {
    std::vector<std::string> patterns(1 + rng() % 6);
    for (std::string& p : patterns) {
      size_t len = rng() % 8;
      for (size_t i = 0; i < len; i++) p += pick(kPatternBytes, sizeof kPatternBytes - 1);
    }
    KeywordTable t = MakeTable(patterns);
    ASSERT_TRUE(KeywordSetBuild(&t));
    for (int k = 0; k < 60; k++) {
      std::string text;
      size_t len = rng() % 10;
      for (size_t i = 0; i < len; i++) {
        // NUL bytes are data like any other.
        text += rng() % 12 == 0 ? '\0' : pick(kTextBytes, sizeof kTextBytes - 1);
      }
      ExpectSame(t, text, rng() % 2);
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
  ASSERT_TRUE(KeywordSetBuild(&t));
  for (int k = 0; k < 200; k++) {
    std::string text;
    for (int i = 0; i < 254; i++) text += "ABab"[rng() % 4];
    ExpectSame(t, text, k % 2);
  }
}

// Patterns that need more automaton states than the cache holds: it must start over without
// changing an answer, also in the middle of a line.
TEST(KeywordSet, StaysExactWhenItsStateCacheOverflows) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 12; i++) patterns.push_back("*A" + std::string(i + 4, '?') + "B*");
  KeywordTable t = MakeTable(patterns);
  ASSERT_TRUE(KeywordSetBuild(&t));
  std::mt19937 rng(99);
  for (int k = 0; k < 3000; k++) {
    std::string text;
    for (int i = 0; i < 254; i++) text += "AC"[rng() % 2];
    if (k % 3 == 0) text[rng() % 254] = 'B';
    ExpectSame(t, text, true);
  }
}

// The pass keeps, unmatched by the floating patterns (those that begin with a star), every
// line that ends before the first place the search names; so no text that lies there may
// match one of them with its newline. (Pieces without one are always matched.)
TEST(KeywordSet, NothingBeforeTheFirstCandidateCanMatch) {
  std::mt19937 rng(4242);
  // Large tables over many letters need more anchor bytes than one vector search takes.
  const char kPatternBytes[] = "AaBbCcDEFGHIJKLM*?[]^.";
  const char kTextBytes[] = "AaBbCcDdEFGHIJKLM.\r\n";
  int filtered_rounds = 0;
  for (int round = 0; round < 3000; round++) {
    std::vector<std::string> patterns(round % 3 == 0 ? 10 + rng() % 30 : 1 + rng() % 4);
    for (std::string& p : patterns) {
      p = rng() % 2 ? "*" : "";
      size_t len = 1 + rng() % 6;
      for (size_t i = 0; i < len; i++) p += kPatternBytes[rng() % (sizeof kPatternBytes - 1)];
      if (rng() % 2) p += "*";
    }
    KeywordTable t = MakeTable(patterns);
    ASSERT_TRUE(KeywordSetBuild(&t));
    std::string buf;
    size_t len = rng() % 40;
    for (size_t i = 0; i < len; i++) buf += kTextBytes[rng() % (sizeof kTextBytes - 1)];
    // Half the rounds let the search choose its anchors by a sample, as the pass does.
    if (round % 2) {
      std::string sample;
      for (int i = 0; i < 200; i++) sample += kTextBytes[rng() % (sizeof kTextBytes - 1)];
      KeywordSetTune(sample.data(), static_cast<long>(sample.size()));
    }
    long c = KeywordSetNextCandidate(buf.data(), static_cast<long>(buf.size()));
    ASSERT_GE(c, 0);
    if (c == 0) continue;  // no string to look for, or one right at the start
    filtered_rounds++;
    // Required strings begin at c or later, so none lies wholly in text that ends by c.
    long limit = std::min<long>(static_cast<long>(buf.size()), c);
    for (long a = 0; a <= limit; a++)
      for (long b = a; b <= limit; b++)
        ASSERT_EQ(KeywordSetMatchesFloating(buf.data() + a, b - a, 1), 0)
              << "text [" << buf.substr(a, b - a) << "] before candidate " << c << " in [" << buf
              << "] pattern [" << t.slot[0] << "]";
  }
  EXPECT_GT(filtered_rounds, 100) << "the search never skipped anything";
}

// A line that comes in parts is matched part after part: the answer must be the whole line's,
// wherever the parts are cut, also when the automaton's state cache is rebuilt between two
// parts (a pattern that looks 21 bytes back fills it within a line of A and C).
TEST(KeywordSet, LineInPartsAnswersAsTheWholeLine) {
  std::vector<std::string> many_stars;
  for (int i = 0; i < kMaxKeywords; i++) {
    std::string p = "*";
    for (int k = 0; k < 12; k++) p += std::string(1, static_cast<char>('A' + (i + k * 7) % 26)) + "*";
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
  for (const auto& patterns : kTables) {
    KeywordTable t = MakeTable(patterns);
    ASSERT_TRUE(KeywordSetBuild(&t));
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
        KeywordScanStart(&scan);
        size_t at = 0, cut;
        while ((cut = at + rng() % 900) < text.size()) {
          KeywordScanFeed(&scan, text.data() + at, static_cast<long>(cut - at));
          at = cut;
        }
        int got = KeywordScanEnd(&scan, text.data() + at, static_cast<long>(text.size() - at), newline);
        ASSERT_EQ(got, Reference(t, text, newline))
            << "table of " << patterns.size() << " from [" << patterns[0] << "], " << text.size()
            << " bytes, newline " << newline;
      }
    }
  }
}
