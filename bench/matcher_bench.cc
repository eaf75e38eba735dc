// Micro-benchmarks of the line matcher: the lines of a generated list, cut and upper-cased the
// way a pass hands them over, each tested against a keyword table until one pattern takes it.
// Rates are per line and per byte of line; "dropped" counts the lines a table takes in one
// sweep and is the same for every matcher that is right.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "pattern/keywordset.h"
#include "pattern/wildmatch.h"

namespace {

// A matcher answers for a whole table: built once from it, then asked once per line.
struct PerPatternMatcher {
  explicit PerPatternMatcher(const KeywordTable& t) : table(t) {}
  bool Matches(const char* upper, long n) const {
    for (int i = 0; i < table.count; i++)
      if (WildMatchSpan(upper, n, table.slot[i])) return true;
    return false;
  }
  KeywordTable table;
};

// The table-wide matcher the pass uses: one pass over each line's bytes for all the patterns.
// The set is built once per case; the matcher holds the search state of one pass.
struct KeywordSetMatcher {
  explicit KeywordSetMatcher(const KeywordTable& table)
      : set(KeywordSet::Build(table)), matcher(std::make_unique<KeywordMatcher>(*set)) {}
  bool Matches(const char* upper, long n) const {
    const bool newline = n > 0 && upper[n - 1] == '\n';
    return matcher->Matches(upper, newline ? n - 1 : n, newline);
  }
  std::unique_ptr<const KeywordSet> set;
  std::unique_ptr<KeywordMatcher> matcher;
};

struct Case {
  const char* name;
  const char* set;
  int count;  // the first count patterns of the set
  ListKind kind;
};

const Case kCases[] = {
    {"one_pattern", "sample", 1, ListKind::kDownload},
    {"sample_4", "sample", 4, ListKind::kDownload},
    {"mix_49", "mix49", 49, ListKind::kDownload},
    {"pathological", "pathological", -1, ListKind::kPathological},
    {"many_star_49", "manystar", -1, ListKind::kDownload},
    {"full_width_49", "fullwidth", -1, ListKind::kDownload},
};

template <typename Matcher>
void RunCase(benchmark::State& state, const Case& c) {
  const PatternSet* set = FindPatternSet(c.set);
  if (!set) {
    state.SkipWithError("unknown pattern set");
    return;
  }
  const Corpus& corpus = CorpusOf(c.kind);
  const Matcher matcher(TableOf(*set, c.count < 0 ? set->count : c.count));
  long long dropped = 0;
  for (auto _ : state) {
    dropped = 0;
    for (const std::string& line : corpus.lines)
      dropped += matcher.Matches(line.data(), static_cast<long>(line.size()));
    benchmark::DoNotOptimize(dropped);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.lines.size()));
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["lines"] = static_cast<double>(corpus.lines.size());
}

template <typename Matcher>
void RegisterMatcher(const char* matcher_name) {
  for (const Case& c : kCases) {
    std::string name = std::string(matcher_name) + "/" + c.name;
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
      RunCase<Matcher>(state, c);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterMatcher<PerPatternMatcher>("WildMatchSpan");
  RegisterMatcher<KeywordSetMatcher>("KeywordSet");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
