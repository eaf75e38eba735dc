// The one record of a run and the keyword table it carries.
#pragma once

#include <cstdint>

constexpr int kMaxKeywords = 49;
constexpr int kKeywordSlot = 40;  // 39 characters and a terminating zero
constexpr int kTargetSlot = 128;  // 127 characters and a terminating zero
constexpr int kPathSlot = 4096 + 16;

struct KeywordTable {
  int16_t count;
  char slot[kMaxKeywords][kKeywordSlot];  // upper-cased patterns, tested in order
};

struct CleanupJob {
  char config_path[kPathSlot];
  char memo_path[kPathSlot];
  char target_name[kTargetSlot];  // upper-cased; what the memo stores and compares
  char target_open[kTargetSlot];  // the same name as written, used to open the file
  KeywordTable keywords;
  int start_flag;
  int config_mode;       // the resume decision applies only to configuration runs
  int32_t config_stamp;  // modification time of the configuration file, or 0
};

// Every a-z byte becomes A-Z; no other byte changes (code page 437 letters keep their case).
void ToUpperAscii(char* s);

// Copies at most size-1 bytes and always terminates; answers 0 when src did not fit.
int CopyBounded(char* dst, const char* src, unsigned long size);

// The same for a span of n bytes that may hold NUL bytes.
void ToUpperAsciiSpan(char* s, long n);
