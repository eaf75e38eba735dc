// The count of lines read, held while a pass runs where nobody watches and shown at its end:
// advanced in bulk by any number of lines, it holds what advancing line by line holds (the
// count at the last tenth line). On a terminal a bulk step shows the count at the last tenth
// that it passed.
#include "clean/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "support/fault_env.h"

namespace {

// What the display shows, to its end, after the lines are read in steps of these sizes.
std::string Shown(const std::vector<long>& steps, bool terminal) {
  FaultEnv env;
  env.terminal = terminal;
  ScopedEnv scope(&env);
  Progress progress = NewProgress(CurrentEnv(), terminal);
  long long read = 0;
  for (long n : steps) {
    read += n;
    ProgressAdvance(&progress, n, read);
  }
  ProgressEnd(&progress);
  ConsoleFlush();
  return env.console;
}

std::vector<long> OneByOne(long lines) { return std::vector<long>(static_cast<size_t>(lines), 1); }

TEST(Progress, BulkStepsHoldTheCountALineByLinePassHolds) {
  const struct {
    const char* name;
    std::vector<long> steps;
  } cases[] = {
      {"nothing", {}},
      {"fewer than ten lines", {3, 4}},
      {"exactly ten", {10}},
      {"one over ten after nine", {9, 2}},
      {"a bulk step over many tenths, then a few", {1234567, 3}},
      {"steps that end on tenths", {20, 30, 50}},
      {"steps of one after a bulk step", {15, 1, 1, 1, 1, 1}},
      {"a bulk step beyond the range of an int", {3000000007L, 5}},
  };
  for (const auto& c : cases) {
    long lines = 0;
    for (long n : c.steps) lines += n;
    if (lines > 2000000) {
      // Too many to step one by one: the count at the last tenth, as the rule says.
      const long long tenth = lines / 10 * 10;
      const std::string want = tenth > 0 ? "\r\tLigne : " + std::to_string(tenth) + "\r" : "";
      EXPECT_EQ(Shown(c.steps, false), want) << c.name;
      continue;
    }
    EXPECT_EQ(Shown(c.steps, false), Shown(OneByOne(lines), false)) << c.name;
  }
}

// A terminal's clock, which moves on by `step` ms each time it is read.
class TerminalClock : public FaultEnv {
 public:
  explicit TerminalClock(int64_t step) : step_(step) { terminal = 1; }
  int64_t MonotonicMillis() override {
    reads++;
    ms_ += step_;
    return ms_;
  }
  int reads = 0;

 private:
  const int64_t step_;
  int64_t ms_ = 0;
};

std::string Count(long long read) { return "\r\tLigne : " + std::to_string(read) + "\r"; }

// On a terminal a bulk step passes any number of lines too: when it passes a tenth, the count
// at the last tenth passed is shown, at most every 100 ms, and the clock is read only then.
TEST(Progress, ABulkStepOnATerminalShowsTheCountAtTheLastTenthPassed) {
  const struct {
    const char* name;
    std::vector<long> steps;
    int64_t clock_step;  // ms between two reads of the clock
    std::string shown;
    int clock_reads;
  } cases[] = {
      {"fewer than ten lines", {3, 4}, 100, "", 0},
      {"one over ten after nine", {9, 2}, 100, Count(10), 1},
      {"a bulk step over many tenths, then a few", {1234567, 2}, 100, Count(1234560), 1},
      {"a bulk step beyond the range of an int", {3000000007L, 2}, 100, Count(3000000000LL), 1},
      {"steps that pass tenths, time enough between", {25, 30, 4, 41}, 100,
       Count(20) + Count(50) + Count(100), 3},
      {"steps that pass tenths within 100 ms", {25, 30, 4, 41}, 60, Count(20) + Count(100), 3},
      {"steps of one after a bulk step", {15, 1, 1, 1, 1, 1}, 100, Count(10) + Count(20), 2},
  };
  for (const auto& c : cases) {
    TerminalClock env(c.clock_step);
    ScopedEnv scope(&env);
    Progress progress = NewProgress(CurrentEnv(), 1);
    long long read = 0;
    for (long n : c.steps) {
      read += n;
      ProgressAdvance(&progress, n, read);
    }
    ProgressEnd(&progress);
    ConsoleFlush();
    EXPECT_EQ(env.console, c.shown) << c.name;
    EXPECT_EQ(env.reads, c.clock_reads) << c.name;
  }
}

}  // namespace
