// The patterns of a run, as the configuration or the command line gives them.
#pragma once

#include <cstdint>

constexpr int kMaxKeywords = 49;
constexpr int kKeywordSlot = 40;  // 39 characters and a terminating zero

struct KeywordTable {
  int16_t count;
  char slot[kMaxKeywords][kKeywordSlot];  // upper-cased patterns, tested in order
};
