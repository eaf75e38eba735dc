// The progress display of a pass: the count of lines read, shown at the last tenth line passed.
#pragma once

#include <cstdint>

class Env;

struct Progress {
  Env* env;               // whose clock times the updates
  int terminal;           // someone watches: the counts are shown as the pass goes
  int tick;               // lines since the count was last shown, up to ten
  int64_t last_shown_ms;  // when it was last shown on a terminal
  long long held;         // the last count not shown while the pass ran, or -1
};

// A display that shows its first count at once. On a terminal the counts are shown as the pass
// goes; elsewhere (a log, a pipe) only the last one is, by ProgressEnd.
Progress NewProgress(Env* env, int terminal);
// n more lines (any number), `read` in all: when a tenth line is passed, the count at the last
// tenth passed is shown (on a terminal a few times a second at most, the clock read only then)
// or held, as a pass that advances line by line shows or holds it. A bulk pass may pass over
// any number of lines at once, on a terminal too.
void ProgressAdvance(Progress* progress, long n, long long read);
// The end of the pass, just before its statistics: the last count that was held back, if any.
void ProgressEnd(Progress* progress);
