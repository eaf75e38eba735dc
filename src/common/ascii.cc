/*
 * Folds case in place and makes bounded copies, all in the caller's buffers.
 */
#include "common/ascii.h"

#include <cstring>

void ToUpperAscii(char* s) {
  // Only the bytes that change are written.
  for (; *s; s++)
    if (const char u = AsciiUpper(*s); u != *s) *s = u;
}

int CopyBounded(char* dst, const char* src, unsigned long size) {
  size_t n = std::strlen(src);
  // Without this, size - 1 below would wrap around.
  if (size == 0) return 0;
  // With size 4, "abcd" is cut to "abc".
  if (n >= size) {
    std::memcpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return 0;
  }
  std::memcpy(dst, src, n + 1);
  return 1;
}

void ToUpperAsciiSpan(char* s, long n) {
  for (long i = 0; i < n; i++)
    if (const char u = AsciiUpper(s[i]); u != s[i]) s[i] = u;
}
