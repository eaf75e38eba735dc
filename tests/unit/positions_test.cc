// The bit-parallel positions against the matcher of one pattern, on both of their ways of
// stepping: two words at a time, and four where the processor can.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "pattern/positions.h"
#include "pattern/wildmatch.h"

namespace {

// The steps of a pattern of letters, '?' and single stars.
std::vector<PatternStep> StepsOf(const std::string& pattern) {
  std::vector<PatternStep> steps;
  for (char c : pattern) {
    PatternStep step;
    std::memset(&step, 0, sizeof step);
    step.star = c == '*';
    // One bit per byte value over 64-bit words: 'A' is 65, so it sets bit 1 of takes[1]. '?' sets
    // all 256 bits, while a star leaves them zero.
    for (int b = 0; b < 256 && !step.star; b++)
      if (c == '?' || b == static_cast<unsigned char>(c))
        step.takes[b >> 6] |= uint64_t{1} << (b & 63);
    steps.push_back(step);
  }
  return steps;
}

}  // namespace

TEST(Positions, AgreeWithTheMatcherOnBothWaysOfStepping) {
  std::mt19937 rng(64);
  static PositionSet set;
  for (int round = 0; round < 300; round++) {
    // Full tables of long patterns fill every word; small ones share words.
    std::vector<std::string> patterns(round % 4 == 0 ? kMaxKeywords : 1 + rng() % 8);
    for (std::string& p : patterns) {
      const size_t len = round % 4 == 0 ? 39 : rng() % 12;
      p = rng() % 2 ? "*" : "";
      while (p.size() < len) {
        char c = "AB?*"[rng() % 4];
        // A star right after a star is dropped and another character drawn, since StepsOf is meant
        // for single stars.
        if (c != '*' || p.empty() || p.back() != '*') p += c;
      }
    }
    // The static set serves every round, so the patterns of the round before must go first.
    PositionSetClear(&set);
    // Kept here because the loop over wide overwrites the field; when it is 0, only the two-word
    // stepping runs.
    const bool avx2 = set.avx2;
    for (TableHalf half : kTableHalves)
      for (const std::string& p : patterns) {
        // An empty pattern is possible; its p[0] reads as '\0', so it counts as having no leading
        // star.
        if (HalfOf(p[0] == '*') != half) continue;
        std::vector<PatternStep> steps = StepsOf(p);
        ASSERT_TRUE(PositionSetAdd(&set, half, steps.data(), static_cast<int>(steps.size())));
      }
    for (int k = 0; k < 10; k++) {
      const size_t len = k % 3 == 0 ? 300 + rng() % 300 : rng() % 40;
      std::string text;
      for (size_t i = 0; i < len; i++) text += "ABab"[rng() % 4];
      const bool newline = rng() % 2;
      // The matcher gets upper-case text with the newline as a byte, the set gets the mixed-case
      // text and a flag. Equal answers thus need "ab" to match the pattern AB in the set too.
      std::string upper = text + (newline ? "\n" : "");
      ToUpperAsciiSpan(upper.data(), static_cast<long>(upper.size()));
      // A half expects a match when at least one of its patterns matches, and 0 when it has none.
      PerHalf<int> expect = {};
      for (const std::string& p : patterns)
        expect[HalfOf(p[0] == '*')] |=
            WildMatchSpan(upper.data(), static_cast<long>(upper.size()), p.c_str());
      const auto* t = reinterpret_cast<const unsigned char*>(text.data());
      for (int wide = 0; wide <= avx2; wide++) {
        set.avx2 = wide;
        for (TableHalf half : kTableHalves)
          ASSERT_EQ(PositionSetRun(&set, half, nullptr, t, static_cast<long>(text.size()), newline),
                    expect[half])
              << "text [" << text << "] "
              << (half == TableHalf::kFloating ? "floating" : "anchored") << " four words " << wide;
      }
    }
  }
}
