// Verdicts matched ahead answer for the lines they judged and for no other: the pass keeps a
// line by its verdict, and passes over every line before NextMatch without looking at it.
#include "clean/verdicts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pattern/keywordset.h"

namespace {

struct Line {
  int64_t offset;
  long length;  // without the line end
  bool matches;
};

// Every other line holds the word, so that every chunk of the span holds a line that matches.
std::string ListOf(int count, std::vector<Line>* lines) {
  std::string text;
  for (int i = 0; i < count; i++) {
    const bool word = i % 2 == 1;
    const std::string line = "line " + std::to_string(i) + (word ? " by the sysop" : " of a user");
    lines->push_back({static_cast<int64_t>(text.size()), static_cast<long>(line.size()), word});
    text += line + "\r\n";
  }
  return text;
}

// A span judged, then settled in one of three ways before the pass asks for its lines: not
// at all, all of it (the chunks that no thread had taken are left unjudged), or with the span
// kept. With one search (the caller's, so that no chunk is taken before it asks) and with two.
TEST(LineVerdicts, AnswerOnlyForTheLinesTheyJudged) {
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  std::strcpy(table.slot[table.count++], "*SYSOP*");
  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(table);
  ASSERT_TRUE(set);
  std::vector<Line> lines;
  const std::string text = ListOf(200, &lines);
  const int64_t base = 1000;  // the span's input offset

  enum Settling { kNotSettled, kAllSettled, kSpanKept };
  const struct {
    const char* name;
    Settling settling;
  } cases[] = {{"not settled", kNotSettled}, {"all settled", kAllSettled}, {"kept", kSpanKept}};
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      KeywordMatcher own(*set);
      LineVerdicts verdicts(*set, &own, threads, 1);
      const char* begin = text.data();
      verdicts.Judge(begin, begin + text.size(), base);
      ASSERT_EQ(verdicts.judged_end(), base + static_cast<int64_t>(text.size()));
      if (c.settling == kAllSettled) verdicts.Settle();
      if (c.settling == kSpanKept) verdicts.Settle(begin, begin + text.size());
      int judged = 0;
      for (size_t i = 0; i < lines.size(); i++) {
        const int64_t at = base + lines[i].offset;
        const int verdict = verdicts.Verdict(at, lines[i].length);
        if (verdict >= 0) {
          judged++;
          EXPECT_EQ(verdict, lines[i].matches ? 1 : 0) << "line " << i;
        }
        // No line that matches lies between the line asked for and the answer.
        const int64_t next = verdicts.NextMatch(at);
        EXPECT_GE(next, at) << "line " << i;
        for (size_t j = i; j < lines.size() && base + lines[j].offset < next; j++)
          ASSERT_FALSE(lines[j].matches) << "line " << j << " would be passed over from line " << i;
      }
      if (c.settling != kAllSettled) {
        EXPECT_EQ(judged, static_cast<int>(lines.size()));
      }
      if (c.settling == kAllSettled && threads == 1) {
        EXPECT_EQ(judged, 0) << "no chunk was taken before the settle";
      }
    }
  }
}

}  // namespace
