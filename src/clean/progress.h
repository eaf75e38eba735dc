// The progress display of a pass: the count of lines read, shown after every tenth line.
#pragma once

#include <climits>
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
// n more lines (any number), `read` in all: the count is shown when a tenth line is passed (on
// a terminal a few times a second at most). The count held is the one at the last tenth
// passed, as a pass that advances line by line holds it.
void ProgressAdvance(Progress* progress, long n, long long read);
// The end of the pass, just before its statistics: the last count that was held back, if any.
void ProgressEnd(Progress* progress);
// The lines a bulk pass may pass over before it stops for the count: on a terminal, to the
// next tenth, where it may be shown; elsewhere any number, since the count is only held.
inline long LinesToNextShow(const Progress* progress) {
  return progress->terminal ? 10 - progress->tick : LONG_MAX;
}
