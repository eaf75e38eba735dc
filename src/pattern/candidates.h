// The search for required strings (see required.h) over a buffer of text: where a match of a
// floating pattern may begin, at the earliest. A line that ends in a newline and matches such
// a pattern holds, somewhere, its required stretch, and a search for the stretches' anchors
// skips most lines of a long list at once.
//
// The buffer is swept by one strategy after another, each from where the last stopped:
// vector units 16 bytes at a time, then anchor pairs byte by byte, then single anchor bytes
// to the end; or, where the plan holds one, by the search for all stretches at once
// (litfilter.h) alone. Each strategy only reads the plan, so one plan serves any number of
// searches. A strategy moves a sweep on (the next byte to look at, the earliest find so far)
// and says whether the answer is settled.
#pragma once

#include "pattern/required.h"

// A find of the search, and whether a "*BODY*" pattern's whole body was found there (see
// RequiredStrings; only the search for all stretches at once reports it): then the line that
// holds buf[offset, offset + whole_len) before its end matches that pattern.
struct Candidate {
  long offset;
  int whole_len;  // 0 when no whole body was found at offset
};

// The offset in buf[0, n) of the earliest required stretch (or literal of the search for all
// stretches at once) that lies whole in buf[0, n). When none does, max(0, n - plan.max_span +
// 1): a stretch that begins there or later may run past the end, so those last bytes cannot be
// judged without what follows (a plan with no stretches, whose max_span is 1, answers n). When
// the plan is not ready, 0 (then every line must be matched). Says nothing of text without a
// newline: that must always be matched.
Candidate FindCandidate(const SearchPlan& plan, const char* buf, long n);
