// The count of lines read, held while a pass runs where nobody watches and shown at its end:
// advanced in bulk by any number of lines, it holds what advancing line by line holds (the
// count at the last tenth line). On a terminal a bulk pass stops at every tenth line.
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

TEST(Progress, ABulkPassStopsAtEveryTenthOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    Progress progress = NewProgress(CurrentEnv(), terminal);
    for (long read = 1; read <= 23; read++) {
      const long to_next = LinesToNextShow(&progress);
      if (terminal) {
        EXPECT_EQ(to_next, 10 - (read - 1) % 10) << "after " << read - 1 << " lines";
      } else {
        EXPECT_GT(to_next, 1L << 30) << "after " << read - 1 << " lines";
      }
      FaultEnv env;
      ScopedEnv scope(&env);
      ProgressAdvance(&progress, 1, read);
    }
  }
}

}  // namespace
