/*
 * Sizes or removes a file by path through CurrentEnv(), and copies a handle's first bytes to a
 * stream.
 */
#include "clean/cleanfile.h"
#include "common/env.h"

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
  // A device, a pipe or a path whose status cannot be read is left alone.
  if (CurrentEnv()->Stat(path, &info) && info.is_regular) CurrentEnv()->Remove(path);
}

int FastCopyPrefix(TextStream* out, int source, int64_t count) {
  return TextCopyFrom(out, source, 0, count);
}
