// The pattern sets the benchmark runs, each wildcard pattern beside an extended regular
// expression that drops the same lines of a CR LF list under `grep -v -i -E` (grep keeps the CR
// of each line, so "\.[aio]$" like "*.[aio]" only meets a last line without a line end).
#pragma once

struct BenchPattern {
  const char* wildcard;  // as a configuration line holds it
  const char* regex;     // nullptr when no grep run uses the set
};

struct PatternSet {
  const char* name;
  const BenchPattern* patterns;
  int count;
};

// "sample": the four patterns of the sample configuration; "mix49": 49 patterns of the usual
// shapes (words, prefixes, sets, '?', several stars); "pathological": many stars and long
// runs of one byte, made for the long lines of repeated bytes of the pathological list;
// "manystar": 49 patterns of twelve letters between stars, each different; "fullwidth": 49
// patterns of 39 characters, a star and 38 fixed tokens. The last two have no regular
// expressions.
const PatternSet* FindPatternSet(const char* name);
