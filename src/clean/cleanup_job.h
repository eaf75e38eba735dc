// What one clean-up run is given besides its input and its output: the patterns, and the memo
// that it may resume from and records its result in.
#pragma once

#include <cstdint>

#include "common/textstream.h"
#include "pattern/keyword_table.h"
#include "pattern/required.h"

struct CleanupJob {
  KeywordTable keywords;
  const char* memo_path = "";    // where the memo lies
  const char* target_name = "";  // upper-cased; what the memo stores and compares
  int start_flag = 0;            // the start flag: scan from the beginning
  int config_mode = 0;           // the resume decision applies only to configuration runs
  int32_t config_stamp = 0;      // modification time of the configuration file, or 0
  uint64_t config_hash = 0;      // of the configuration text as read, or 0
  // How kept lines end in the output: as they were read, or a bare LF made CR LF.
  LineEnds line_ends = kPlatformLineEnds;
  // A preview: the lines that the run would remove are shown, and nothing is written.
  int dry_run = 0;
  // How the pass searches for the strings that lines must hold to match: by default the
  // fastest way this processor has. No result depends on it.
  SearchOptions search;
};
