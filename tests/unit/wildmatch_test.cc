#include "pattern/wildmatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MatchCase {
  const char* pattern;
  std::string text;
  int expected;
  const char* why;
};

// The documented behaviour, case by case. The matcher itself folds no case: callers
// upper-case both sides before they ask.
const MatchCase kCases[] = {
    {"*.o", "main.o", 1, "the star takes the name"},
    {"*.o", "main.obj", 0, "bytes are left after .o"},
    {"*.o", ".o", 1, "the star takes nothing"},
    {"*.o", "MAIN.O", 0, "no case folding"},
    {"fred.*", "fred.c", 1, ""},
    {"fred.*", "fred.", 1, "a final star matches the empty remainder"},
    {"fred.*", "fred", 0, "the dot is missing"},
    {"*aa*", "baab", 1, ""},
    {"*aa*", "aa", 1, ""},
    {"*aa*", "aba", 0, ""},
    {"tmp*c", "tmpabc", 1, ""},
    {"tmp*c", "tmpc", 1, "the star takes nothing"},
    {"tmp*c", "tmpabcd", 0, "the text does not end in c"},
    {"*A*B", "AXBXB", 1, "the star has to give back the first B"},
    {"?", "x", 1, ""},
    {"?", "", 0, "? needs one byte"},
    {"?", "xy", 0, ""},
    {"bill.?", "bill.c", 1, ""},
    {"bill.?", "bill.cc", 0, ""},

    // Start-flag and help switches as the entry tests them.
    {"*/S*", "/S", 1, ""},
    {"*/S*", "/START", 1, ""},
    {"*/S*", "C:\\X/SY", 1, "the switch may stand anywhere in the argument"},
    {"*/S*", "-S", 0, ""},
    {"*-S*", "-S", 1, ""},
    {"*-[?]*", "-?", 1, "[?] is a literal question mark"},
    {"*-[?]*", "-H", 0, ""},

    // Empty strings and runs of stars.
    {"", "", 1, "both end at once"},
    {"", "A", 0, ""},
    {"*", "", 1, "a lone star matches everything"},
    {"*", "ANYTHING AT ALL", 1, ""},
    {"**", "", 0, "the empty remainder is never tried after a leading star"},
    {"**", "A", 1, ""},
    {"A*", "A", 1, "a single final star"},
    {"A**", "A", 0, "two stars remain when the text ends"},
    {"A***", "A", 0, ""},
    {"A**", "AB", 1, ""},
    {"*A**", "XA", 0, "the trailing pair still needs a byte"},
    {"*A**", "XAY", 1, ""},
    {"A**B", "AB", 1, "stars inside the pattern may take nothing"},
    {"A*B*", "AB", 1, ""},

    // Sets.
    {"[]", "]", 0, "[] is an empty set"},
    {"[]", "", 0, ""},
    {"[]A]", "A", 0, "the first ] closes the set"},
    {"[]A]", "]", 0, ""},
    {"[^]", "A", 1, "a negated set whose only member is ^"},
    {"[^]", "^", 0, ""},
    {"[^ABC]", "D", 1, ""},
    {"[^ABC]", "B", 0, ""},
    {"[^ABC]", "^", 0, "the ^ is a member too"},
    {"[A^]", "^", 1, "a ^ further in is an ordinary member"},
    {"[A-C]", "B", 0, "no ranges"},
    {"[A-C]", "-", 1, ""},
    {"[A-C]", "C", 1, ""},
    {"[*]", "X", 0, "a star inside a set is a member, not a wildcard"},
    {"[*]", "*", 1, ""},
    {"[[]", "[", 1, ""},
    {"[AB]C", "BC", 1, ""},
    {"[AB]C", "ABC", 0, "a set takes one byte"},
    {"[AB", "A", 1, "an open set runs to the end of the pattern"},
    {"[AB", "AB", 0, "the open set takes one byte only"},
    {"[AB*", "*", 1, "the star belongs to the open set"},
    {"[AB*", "AXY", 0, ""},
    {"[", "A", 0, "an open set with no members"},
    {"[", "", 0, ""},
    {"[^", "A", 1, "an open negated set"},
    {"A]^", "A]^", 1, "] and ^ are ordinary outside a set"},
    {"*[**", "X*", 1, "both stars belong to the open set, which takes the last byte"},
    {"*[**", "X", 0, ""},

    // Lines as the clean-up pass hands them over, newline kept.
    {"*.O", "MAIN.O\n", 0, "the newline is left over"},
    {"*.O*", "MAIN.O\n", 1, "the final star takes the newline"},
    {"BILL.?", "BILL.\n", 1, "? takes the newline"},
    {"BILL.?", "BILL.C\n", 0, "the newline is left over"},
    {"*SYSOP*", "FROM SYSOP\n", 1, ""},
    {"*ALLFILES.ZIP*", "ALLFILES.ZIP   123456  01-02-93\n", 1, ""},

    // All eight bits count; nothing above 127 is folded.
    {"\xE9*", "\xE9T\xC9", 1, ""},
    {"\x82", "\x90", 0, "different bytes, although one letter in two cases"},
    {"?", "\xFF", 1, ""},
    {"[\xFF]", "\xFF", 1, ""},
    {"[^\xFF]", "\xFF", 0, ""},
    {"[^A]", "\x80", 1, ""},
};

TEST(WildMatch, DocumentedCases) {
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" " << c.why);
    EXPECT_EQ(WildMatch(c.text.c_str(), c.pattern), c.expected);
  }
}

// The matching rules in their plain recursive, backtracking form, over a span of text.
// Exponential in the number of stars: for small cases only.
int RuleMatch(const char* t, const char* end, const char* p);

int RuleMatchHere(const char* t, const char* end, const char* p) {
  while (t < end && *p) {
    if (*p == '*') return RuleMatch(t, end, p);
    if (*p == '?') {
      t++;
      p++;
      continue;
    }
    if (*p == '[') {
      p++;
      bool negated = *p == '^';
      bool found = false;
      while (*p) {
        char member = *p++;
        if (member == ']') break;
        if (member == *t) found = true;
      }
      if (found == negated) return 0;
      t++;
      continue;
    }
    if (*p != *t) return 0;
    t++;
    p++;
  }
  if (*p == '\0') return t == end;
  return p[0] == '*' && p[1] == '\0';
}

int RuleMatch(const char* t, const char* end, const char* p) {
  if (*p != '*') return RuleMatchHere(t, end, p);
  if (p[1] == '\0') return 1;
  for (; t < end; t++)
    if (RuleMatchHere(t, end, p + 1)) return 1;
  return 0;
}

// Every string of up to max_len symbols from the alphabet.
std::vector<std::string> AllStrings(const std::string& alphabet, size_t max_len) {
  std::vector<std::string> out = {""};
  for (size_t begin = 0, len = 1; len <= max_len; len++) {
    size_t end = out.size();
    for (size_t i = begin; i < end; i++)
      for (char c : alphabet) out.push_back(out[i] + c);
    begin = end;
  }
  return out;
}

// The fast matcher must give the rules' answer for every pattern, not just the documented
// ones: all short patterns over the special bytes against all short texts, NUL bytes
// inside the text included (the pass hands lines over as spans).
TEST(WildMatch, AgreesWithTheRulesOnEveryShortPattern) {
  const std::vector<std::string> patterns = AllStrings("AB*?[]^", 5);
  const std::vector<std::string> texts = AllStrings(std::string("AB^]\0", 5), 4);
  long mismatches = 0;
  for (const std::string& p : patterns) {
    for (const std::string& t : texts) {
      int expected = RuleMatch(t.data(), t.data() + t.size(), p.c_str());
      int got = WildMatchSpan(t.data(), static_cast<long>(t.size()), p.c_str());
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "pattern \"" << p << "\" text \"" << t << "\" (" << t.size()
                      << " bytes): got " << got << ", the rules say " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(WildMatchSpan, LooksAtExactlyTheGivenBytes) {
  const std::string nul_inside("AB\0CD", 5);
  EXPECT_EQ(WildMatchSpan(nul_inside.data(), 5, "AB?CD"), 1) << "? takes a NUL byte";
  EXPECT_EQ(WildMatchSpan(nul_inside.data(), 5, "*CD"), 1) << "a star runs across a NUL byte";
  EXPECT_EQ(WildMatchSpan(nul_inside.data(), 5, "AB"), 0) << "the NUL byte does not end the text";
  EXPECT_EQ(WildMatchSpan(nul_inside.data(), 5, "[^X]*"), 1);

  EXPECT_EQ(WildMatchSpan("ABCD", 2, "AB"), 1) << "bytes past the length are not part of the text";
  EXPECT_EQ(WildMatchSpan("ABCD", 2, "*C*"), 0);
  EXPECT_EQ(WildMatchSpan("ABCD", 0, "*"), 1);
  EXPECT_EQ(WildMatchSpan("ABCD", 0, "**"), 0);
}

// Patterns with many stars against the longest line a read delivers: a matcher that
// backtracks recursively would not come back from these (the test timeout catches that).
TEST(WildMatch, ManyStarsAgainstALongLineFinish) {
  const std::string as(254, 'A');
  const std::string as_then_b = std::string(253, 'A') + "B";
  const char* many_stars = "*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B";
  EXPECT_EQ(WildMatch(as.c_str(), many_stars), 0);
  EXPECT_EQ(WildMatch(as_then_b.c_str(), many_stars), 1);
  EXPECT_EQ(WildMatch(as.c_str(), "*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A**"), 1);
  EXPECT_EQ(WildMatch(as.c_str(), "*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*[^A]"), 0);
}

}  // namespace
