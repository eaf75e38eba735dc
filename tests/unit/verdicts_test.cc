// Verdicts matched ahead answer for the lines they judged and for no other: the pass keeps a
// line by its verdict, and passes over every line before NextMatch without looking at it.
#include "clean/verdicts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/textstream.h"
#include "pattern/keywordset.h"
#include "support/fault_env.h"

namespace {

struct Line {
  int64_t offset;
  long length;  // without the line end
  bool matches;
};

// The set of the one pattern *SYSOP*.
std::unique_ptr<const KeywordSet> SysopSet() {
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  std::strcpy(table.slot[table.count++], "*SYSOP*");
  return KeywordSet::Build(table);
}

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
  std::unique_ptr<const KeywordSet> set = SysopSet();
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
    for (int threads : {1, 2, 3, 4}) {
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

// The pass walks two spans as it walks a buffer and the block read ahead: it passes over the
// lines before each NextMatch in one step, then asks for the verdict of the line there. Runs
// of lines without a match longer than a chunk, chunks where every line matches, lone matches
// at chunk borders: every match is found, in order, and no line before it is one; with every
// count of threads, and the pass's own thread taking chunks of the next span while it waits.
TEST(LineVerdicts, BulkSkipsFindEveryMatchAcrossSpans) {
  std::unique_ptr<const KeywordSet> set = SysopSet();
  ASSERT_TRUE(set);
  std::vector<Line> lines;
  std::string text;
  auto add = [&](bool word) {
    const std::string line = "line " + std::to_string(lines.size()) + (word ? " SYSOP" : " kept");
    lines.push_back({static_cast<int64_t>(text.size()), static_cast<long>(line.size()), word});
    text += line + "\n";
  };
  for (int run : {0, 1, 2, 700, 3, 0, 0, 1500, 9, 1, 0, 2600, 5, 0})
    for (int i = 0; i <= run; i++) add(i == run || run == 0);
  for (int i = 0; i < 400; i++) add(true);
  for (int i = 0; i < 3000; i++) add(i % 997 == 996);
  // The second span begins at a line end about the middle.
  size_t split = 0;
  while (lines[split].offset < static_cast<int64_t>(text.size() / 2)) split++;
  const int64_t base = 4096;
  for (int threads : {1, 2, 3, 4}) {
    for (long min_chunk : {1L, 8192L}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, chunks of " << min_chunk);
      KeywordMatcher own(*set);
      LineVerdicts verdicts(*set, &own, threads, min_chunk);
      const char* begin = text.data();
      const char* middle = begin + lines[split].offset;
      verdicts.Judge(begin, middle, base);
      verdicts.Judge(middle, begin + text.size(), base + lines[split].offset);
      ASSERT_EQ(verdicts.judged_end(), base + static_cast<int64_t>(text.size()));
      size_t i = 0, found = 0;
      while (i < lines.size()) {
        const int64_t at = base + lines[i].offset;
        const int64_t next = verdicts.NextMatch(at);
        ASSERT_GE(next, at) << "line " << i;
        // Passed over: the lines before `next`, none of which may match.
        while (i < lines.size() && base + lines[i].offset < next) {
          ASSERT_FALSE(lines[i].matches) << "line " << i << " would be passed over";
          i++;
        }
        if (i == lines.size()) break;
        ASSERT_EQ(base + lines[i].offset, next) << "NextMatch ends between lines";
        const int verdict = verdicts.Verdict(next, lines[i].length);
        ASSERT_EQ(verdict, lines[i].matches ? 1 : 0) << "line " << i;
        found += static_cast<size_t>(verdict);
        i++;
      }
      size_t matches = 0;
      for (const Line& l : lines) matches += l.matches;
      EXPECT_EQ(found, matches);
      // Asked out of order (backwards, and leaping ahead), the answers hold all the same.
      for (size_t k = 0; k < 2 * lines.size(); k += 37) {
        const size_t from = k < lines.size() ? lines.size() - 1 - k : k - lines.size();
        const int64_t at = base + lines[from].offset;
        const int64_t next = verdicts.NextMatch(at);
        ASSERT_GE(next, at) << "line " << from;
        size_t j = from;
        for (; j < lines.size() && base + lines[j].offset < next; j++)
          ASSERT_FALSE(lines[j].matches) << "line " << j << " would be passed over from " << from;
        if (j < lines.size()) {
          ASSERT_EQ(base + lines[j].offset, next) << "from line " << from;
        }
      }
    }
  }
}

// The threads follow the table's cost a byte: one below the cost of handing lines over, two
// for a moderate one, all there may be (never more than the processors or kMaxMatchThreads)
// for a costly one.
TEST(MatchThreads, FollowTheCostOfTheTable) {
  const struct {
    double ns_per_byte;
    unsigned cores;
    int threads;
  } cases[] = {
      {0, 15, 1},   {0.3, 15, 1}, {0.54, 15, 1}, {0.55, 15, 2}, {1.4, 15, 2}, {1.99, 15, 2},
      {2.0, 15, 4}, {9, 15, 4},   {1e9, 15, 4},  {9, 3, 3},     {9, 2, 2},    {1.0, 2, 2},
      {9, 1, 1},    {9, 0, 1},    {0.3, 4, 1},   {1.4, 4, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThreadsForCost(c.ns_per_byte, c.cores), c.threads)
        << c.ns_per_byte << " ns a byte, " << c.cores << " processors";
}

// What threads spare is the walk less what the pass's thread still spends on each line that
// goes: a table whose every line goes, cheaply, spares nothing (with threads the pass's thread
// would only take longer), and what threads spare is never below nothing.
TEST(MatchThreads, DroppedLinesCountAgainstTheThreads) {
  const struct {
    double walk_ns;
    long dropped, bytes;
    double spared;  // a byte
  } cases[] = {
      {1000, 0, 1000, 1.0},  {1000, 10, 1000, 0.4}, {40e6, 1000000, 3000000, 0},
      {1000, 20, 1000, 0},   {1000, 0, 0, 0},       {600e3, 1500, 130000, 3.923},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(CostThreadsSpare(c.walk_ns, c.dropped, c.bytes), c.spared, 0.001)
        << c.walk_ns << " ns, " << c.dropped << " lines dropped of " << c.bytes << " bytes";
  // A table whose every line goes, at what matching costs one thread there, gets one thread.
  EXPECT_EQ(ThreadsForCost(CostThreadsSpare(40e6, 1000000, 3000000), 15), 1);
}

// The first buffer is measured, and the stream is left where it stood: its first line is still
// to be read. SIFTOUT_THREADS, where it names a count the pass can use, stands for the
// processors (a cheap table still gets one thread), and is the count itself on a list too
// short to measure.
TEST(MatchThreads, SettingOrMeasureLeavesTheStreamWhereItStood) {
  FaultEnv env;
  ScopedEnv scope(&env);
  char dir[] = "/tmp/siftout-threads-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/LIST.TXT";
  std::unique_ptr<const KeywordSet> set = SysopSet();
  ASSERT_TRUE(set);
  const struct {
    const char* name;
    size_t bytes;        // of the list
    const char* setting;
    int threads;  // 0: whatever the measure says, up to `most`
    int most;
  } cases[] = {
      {"a count: measured on as many", 200000, "3", 0, 3},
      {"one: measured on one", 200000, "1", 1, 1},
      {"the most: measured on as many", 200000, "4", 0, 4},
      {"a count, a short list: the count", 1000, "3", 3, 3},
      {"the most, a short list: the count", 30000, "4", 4, 4},
      {"too many: measured", 200000, "5", 0, kMaxMatchThreads},
      {"not a number: measured", 200000, "2x", 0, kMaxMatchThreads},
      {"none: measured", 200000, nullptr, 0, kMaxMatchThreads},
      {"a short list: one thread", 1000, nullptr, 1, 1},
      {"an empty list: one thread", 0, "", 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<Line> lines;
    const std::string text = ListOf(20000, &lines).substr(0, c.bytes);
    std::ofstream(path, std::ios::binary) << text;
    auto in = std::make_unique<TextStream>();
    ASSERT_TRUE(TextOpen(in.get(), &env, path.c_str()));
    KeywordMatcher matcher(*set);
    const int threads = MatchThreads(c.setting, in.get(), &matcher);
    if (c.threads > 0) {
      EXPECT_EQ(threads, c.threads) << c.name;
    } else {
      EXPECT_GE(threads, 1) << c.name;
      EXPECT_LE(threads, c.most) << c.name;
    }
    EXPECT_EQ(TextOffset(in.get()), 0) << c.name;
    std::vector<char> first(200);
    const int64_t n = ReadLine(in.get(), first.data(), static_cast<long>(first.size()));
    if (text.empty()) {
      EXPECT_EQ(n, 0) << c.name;
    } else {
      EXPECT_EQ(std::string(first.data(), static_cast<size_t>(n)), "line 0 of a user\n") << c.name;
    }
    TextClose(in.get());
  }
  std::remove(path.c_str());
  rmdir(dir);
}

// The cost is measured on whole lines only, and is some time for a sample of lines that stay.
TEST(MatchThreads, CostIsMeasuredOnWholeLines) {
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  std::strcpy(table.slot[table.count++], "*SYSOP*");
  std::strcpy(table.slot[table.count++], "[0-9]*");
  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(table);
  ASSERT_TRUE(set);
  KeywordMatcher matcher(*set);
  // Lines that stay (each one matched against the anchored pattern): what threads spare is
  // some time. Lines that go count against the threads (see below).
  std::string text;
  for (int i = 0; i < 3000; i++) text += "a line that stays, number " + std::to_string(i) + "\r\n";
  EXPECT_GT(MatchCostPerByte(&matcher, text.data(), static_cast<long>(text.size())), 0);
  EXPECT_EQ(MatchCostPerByte(&matcher, "no line end", 11), 0);
  EXPECT_EQ(MatchCostPerByte(&matcher, "", 0), 0);
}

}  // namespace
