#include "clean/progress.h"

#include <cstring>

#include "common/console.h"
#include "common/env.h"

namespace {

// On a terminal a few updates a second show the same; redirected, every tenth line is shown.
void ShowProgress(Progress* p, long long read) {
  Env* env = CurrentEnv();
  if (env->ConsoleIsTerminal()) {
    int64_t now = env->MonotonicMillis();
    if (now - p->last_shown_ms < 100) return;
    p->last_shown_ms = now;
  }
  // Printed every tenth line of a long list: formatted here, without the printf machinery.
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

}  // namespace

Progress NewProgress() { return Progress{0, -1000}; }

void ProgressAdvance(Progress* progress, long n, long long read) {
  progress->tick += static_cast<int>(n);
  if (progress->tick > 9) {
    progress->tick = 0;
    ShowProgress(progress, read);
  }
}
