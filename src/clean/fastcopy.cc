#include <cstring>

#include "clean/cleanfile.h"
#include "common/console.h"
#include "common/env.h"

namespace {

enum { kCopyBlock = 4096 };

unsigned char g_block[kCopyBlock];

}  // namespace

int64_t FileLength(const char* path) {
  Env* env = CurrentEnv();
  int h = env->OpenRead(path);
  if (h < 0) return -1;
  int64_t size = env->Size(h);
  env->Close(h);
  return size;
}

void RemoveIncompleteOutput(const char* path) {
  FileInfo info;
  if (CurrentEnv()->Stat(path, &info) && info.is_regular) CurrentEnv()->Remove(path);
}

int FastCopyPrefix(const char* source, const char* destination, int64_t count) {
  Env* env = CurrentEnv();
  int in = env->OpenRead(source);
  if (in < 0) {
    Print("Unable to read file %s\n", source);
    return 0;
  }
  int out = env->OpenWrite(destination, 0);
  if (out < 0) {
    Print("Unable to create file %s\n", destination);
    env->Close(in);
    return 0;
  }
  int64_t total = 0;
  int read_failed = 0, write_failed = 0;
  while (total < count) {
    long want = count - total < kCopyBlock ? static_cast<long>(count - total) : static_cast<long>(kCopyBlock);
    long got = env->Read(in, g_block, want);
    if (got < 0) read_failed = 1;
    if (got <= 0) break;
    if (!env->Write(out, g_block, got)) {
      write_failed = 1;
      break;
    }
    total += got;
  }
  env->Close(in);
  if (!env->Close(out)) write_failed = 1;
  if (read_failed || write_failed) {
    if (read_failed)
      Print("Unable to read file %s\n", source);
    else
      Print("Unable to write file %s\n", destination);
    RemoveIncompleteOutput(destination);
    return 0;
  }
  return 1;
}
