#include "clean/progress.h"

#include <cstring>

#include "common/console.h"
#include "common/env.h"

namespace {

// Printed at a tenth line of a long list: formatted here, without the printf machinery.
void PrintCount(long long read) {
  static const char kLabel[] = "\r\tLigne : ";
  char text[sizeof kLabel + 24];
  std::memcpy(text, kLabel, sizeof kLabel - 1);
  size_t len = sizeof kLabel - 1;
  char digits[24];
  int n = 0;
  long long v = read;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
  } while ((v /= 10) > 0);
  while (n > 0) text[len++] = digits[--n];
  text[len++] = '\r';
  PrintBytes(text, len);
}

// On a terminal a few updates a second show the same. Redirected, a count is only held: a log
// keeps the last one, not one for every tenth line of a long list.
void ShowProgress(Progress* p, long long read) {
  if (!p->terminal) {
    p->held = read;
    return;
  }
  int64_t now = p->env->MonotonicMillis();
  if (now - p->last_shown_ms < 100) return;
  p->last_shown_ms = now;
  PrintCount(read);
}

}  // namespace

Progress NewProgress(Env* env, int terminal) { return Progress{env, terminal, 0, -1000, -1}; }

void ProgressAdvance(Progress* progress, long n, long long read) {
  const long long tick = progress->tick + static_cast<long long>(n);
  if (tick <= 9) {
    progress->tick = static_cast<int>(tick);
    return;
  }
  // The count at the last tenth passed: the lines after it are not shown yet.
  progress->tick = static_cast<int>(tick % 10);
  ShowProgress(progress, read - progress->tick);
}

void ProgressEnd(Progress* progress) {
  if (progress->held < 0) return;
  PrintCount(progress->held);
  progress->held = -1;
}
