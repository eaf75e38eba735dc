// The configuration file beside the program: the file to clean, then up to 49 patterns.
#pragma once

#include <cstdint>

#include "pattern/keyword_table.h"

class Env;

constexpr int kTargetSlot = 128;  // 127 characters and a terminating zero

// What a configuration file names.
struct ConfigFile {
  char target_name[kTargetSlot];  // upper-cased; what the memo stores and compares
  char target_open[kTargetSlot];  // the same name as written, used to open the file
  KeywordTable keywords;          // the slots; the count is ReadConfig's answer
  int32_t config_stamp;           // modification time of the configuration file, or 0
  // Hash64 of the text as read: every line's bytes (the first 255 of a longer one) and its
  // length. Any edit of a name, a pattern or a comment changes it, whatever the file's time.
  uint64_t text_hash;
};

// Reads the configuration file at `path` through `env`: fills the target names, the keyword slots and the
// time stamp of *config. Answers the number of valid lines minus one: the pattern count when a
// target is named; 0 when the file cannot be opened or is refused, and on POSIX also, with a
// message, when it names no pattern or no file; on Windows -1 when it holds no valid line.
// With `announce` clear it reads without the "Reading Config..." text (a preview, whose
// output is the lines it shows).
int16_t ReadConfig(Env* env, const char* path, ConfigFile* config, int announce = 1);
// Removes the newline at the end of a line, when there is one.
void StripLineEnd(char* line);
// The file's time of last modification, as `env` reads its status; 0 when it cannot.
int32_t FileTimeStamp(Env* env, const char* path);
