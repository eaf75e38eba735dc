#include "config/readconfig.h"

#include <cstring>

#include "clean/cleanfile.h"
#include "common/console.h"
#include "common/env.h"
#include "common/textstream.h"
#include "run/entry.h"

namespace {

TextStream g_config;
// Room for the longest line a name or a pattern can be; a longer line is read whole all the
// same, but only its first bytes are kept, which is enough to refuse it.
const long kConfigLine = 256;
static_assert(kConfigLine > kTargetSlot && kConfigLine > kKeywordSlot);

}  // namespace

void StripLineEnd(char* line) {
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

int32_t FileTimeStamp(const char* path) {
  FileInfo info;
  if (!CurrentEnv()->Stat(path, &info)) return 0;
  return info.mtime;
}

int16_t ReadConfig(CleanupJob* job) {
  job->config_stamp = FileTimeStamp(job->config_path);
  if (!TextOpen(&g_config, job->config_path, kTextRead)) {
    Print("Unable to open file : %s\n", job->config_path);
    return 0;
  }
  Print("Reading Config...\r");
  int16_t valid = 0;
  char line[kConfigLine];
  int64_t got;
  int refused = 0;
  while ((got = ReadLine(&g_config, line, kConfigLine)) > 0) {
    // Lines are names and patterns: zero-terminated, so a NUL byte ends the line here. A line
    // cut to fit the buffer has no newline left to strip, and is too long to be valid.
    StripLineEnd(line);
    char as_written[kConfigLine];
    std::memcpy(as_written, line, std::strlen(line) + 1);
    ToUpperAscii(line);
    size_t len = std::strlen(line);
    if (len < 2 || line[0] == '#') continue;
    if (valid == 0) {
      if (len >= kTargetSlot) {
        Print("File name too long !!! Max = %d\n", kTargetSlot - 1);
        refused = 1;
        break;
      }
      std::memcpy(job->target_name, line, len + 1);
      std::memcpy(job->target_open, as_written, len + 1);
    } else {
      if (valid - 1 >= kMaxKeywords) {
        Print("Too many KeyWords !!! Max = %d\n", kMaxKeywords);
        refused = 1;
        break;
      }
      if (len >= kKeywordSlot) {
        Print("KeyWord too long !!! Max = %d\n", kKeywordSlot - 1);
        refused = 1;
        break;
      }
      std::memcpy(job->keywords.slot[valid - 1], line, len + 1);
    }
    valid++;
  }
  if (got < 0 && !refused) {
    Print("Unable to read file %s\n", job->config_path);
    refused = 1;
  }
  TextClose(&g_config);
  if (refused) return 0;
  return static_cast<int16_t>(valid - 1);
}

int RunConfigMode(CleanupJob* job) {
  job->config_mode = 1;
  job->keywords.count = ReadConfig(job);
  if (job->keywords.count == 0) return kExitFailure;
  if (!CleanFile(job, job->target_open, kTemporaryName, 1)) return kExitFailure;
  PrintDoneMessage();
  return kExitSuccess;
}
