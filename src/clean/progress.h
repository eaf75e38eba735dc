// The progress display of a pass: the count of lines read, shown after every tenth line.
#pragma once

#include <cstdint>

struct Progress {
  int tick;               // lines since the count was last shown, up to ten
  int64_t last_shown_ms;  // when it was last shown on a terminal
};

// A display that shows its first count at once.
Progress NewProgress();
// n more lines, `read` in all: the count is shown when a tenth line is passed (on a terminal a
// few times a second at most). A bulk pass stops at each tenth, so that none is passed over.
void ProgressAdvance(Progress* progress, long n, long long read);
// The lines to the next tenth, where the count may be shown.
inline long LinesToNextShow(const Progress* progress) { return 10 - progress->tick; }
