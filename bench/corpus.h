// What the matcher benchmarks feed the matchers: the lines of a generated list cut the way a
// pass cuts them, and the keyword table of a benchmark pattern set.
#pragma once

#include <string>
#include <vector>

#include "listgen.h"
#include "pattern/keyword_table.h"
#include "pattern_sets.h"

struct Corpus {
  std::vector<std::string> lines;  // upper-cased, newline kept
  long long bytes = 0;
};

// About 2 MiB of lines of a list of that kind, the same on every call and every host.
const Corpus& CorpusOf(ListKind kind);

// The first count patterns of a set, upper-cased as the configuration reader leaves them.
KeywordTable TableOf(const PatternSet& set, int count);
