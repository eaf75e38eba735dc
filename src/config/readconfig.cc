#include "config/readconfig.h"

#include <cstring>
#include <memory>

#include "common/ascii.h"
#include "common/console.h"
#include "common/env.h"
#include "common/hash64.h"
#include "common/textstream.h"

namespace {

// Room for the longest line a name or a pattern can be; a longer line is read whole all the
// same, but only its first bytes are kept, which is enough to refuse it.
const long kConfigLine = 256;
static_assert(kConfigLine > kTargetSlot && kConfigLine > kKeywordSlot);

}  // namespace

void StripLineEnd(char* line) {
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
}

int32_t FileTimeStamp(Env* env, const char* path) {
  FileInfo info;
  if (!env->Stat(path, &info)) return 0;
  return info.mtime;
}

int16_t ReadConfig(Env* env, const char* path, ConfigFile* config, int announce) {
  config->config_stamp = FileTimeStamp(env, path);
  auto stream = std::make_unique<TextStream>();
  if (!TextOpen(stream.get(), env, path)) {
    Print("Unable to open file : %s\n", path);
    PrintCause(path);
    return 0;
  }
  // Used only when it is this user's or the administrator's, and no one else may write it.
  FileInfo info;
  if (!env->StatHandle(TextHandle(stream.get()), &info)) {
    Print("Unable to read file %s\n", path);
    TextClose(stream.get());
    return 0;
  }
  if (!info.owner_trusted || info.others_write) {
    Print("Unable to open file : %s\n", path);
    PrintError("siftout: %s is not used: %s\n", path,
               !info.owner_trusted ? "another user owns it" : "another user may write to it");
    TextClose(stream.get());
    return 0;
  }
  if (announce) Print("Reading Config...\r");
  int16_t valid = 0;
  char line[kConfigLine];
  int64_t got;
  int refused = 0;
  uint64_t hash = kHash64Start;
  while ((got = ReadLine(stream.get(), line, kConfigLine)) > 0) {
    const long hashed = got < kConfigLine - 1 ? static_cast<long>(got) : kConfigLine - 1;
    unsigned char length[8];
    for (int i = 0; i < 8; i++)
      length[i] = static_cast<unsigned char>(static_cast<uint64_t>(got) >> (8 * i));
    hash =
        Hash64Update(Hash64Update(hash, length, sizeof length), line, static_cast<size_t>(hashed));
    // Names and patterns are zero-terminated: a NUL byte would cut the line short unseen. The
    // line is judged by all of its bytes, and a name or a pattern that holds one is refused.
    long kept = static_cast<long>(got < kConfigLine ? got : kConfigLine - 1);
    if (kept > 0 && line[kept - 1] == '\n') kept--;
    if (kept >= 2 && line[0] != '#' && std::memchr(line, '\0', static_cast<size_t>(kept))) {
      Print(valid == 0 ? "File name holds a NUL byte !!!\n" : "KeyWord holds a NUL byte !!!\n");
      refused = 1;
      break;
    }
    // A line cut to fit the buffer has no newline left to strip, and is too long to be valid.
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
      std::memcpy(config->target_name, line, len + 1);
      std::memcpy(config->target_open, as_written, len + 1);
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
      std::memcpy(config->keywords.slot[valid - 1], line, len + 1);
    }
    valid++;
  }
  if (got < 0 && !refused) {
    Print("Unable to read file %s\n", path);
    PrintCause(path);
    refused = 1;
  }
  TextClose(stream.get());
  config->text_hash = Hash64Finish(hash);
  if (refused) return 0;
#ifndef _WIN32
  // Said in words here; the Windows build keeps the DOS answers: nothing more for a name
  // without a pattern, and for no name at all the clean-up's "Unable to open file " with an
  // empty name.
  if (valid <= 1) {
    Print(valid == 1 ? "No KeyWord in %s !\n" : "No file name in %s !\n", path);
    return 0;
  }
#endif
  return static_cast<int16_t>(valid - 1);
}
