// Micro-benchmarks of the many-literal search against the search for required strings the
// pass uses now, over a generated download list as it lies in the file (CR LF, not
// upper-cased). Each run walks the list the way a pass does: find the next line that holds a
// literal, go on after that line's end. "lines" counts the lines found and should be about
// the same for both searches (the current one may choose a shorter stretch of a literal).
//
// The literals are the required strings (the longest stretch without a star) of the floating
// patterns of the mixed set, then further words of the same kind up to 49; the table of n
// literals takes the first n, and the table of 4 the sample patterns'.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "listgen.h"
#include "pattern/keywordset.h"
#include "pattern/litfilter.h"
#include "pattern_sets.h"

namespace {

// Bytes in the end that a search may not judge yet; both walks stop there.
constexpr size_t kUnjudged = 64;

const std::string& List() {
  static const std::string list = [] {
    ListGenerator gen(1993, ListKind::kDownload);
    std::string out;
    while (out.size() < (8u << 20)) gen.AppendLine(&out);
    return out;
  }();
  return list;
}

// The longest stretch without a star of a wildcard pattern, as written.
std::string LongestStretch(const char* pattern) {
  std::string best, cur;
  for (const char* p = pattern; *p; p++) {
    if (*p == '[') {
      const char* close = std::strchr(p + 1 + (p[1] == '^'), ']');
      const char* end = close ? close + 1 : p + std::strlen(p);
      cur.append(p, end);
      p = end - 1;
    } else if (*p == '*') {
      if (cur.size() > best.size()) best = cur;
      cur.clear();
    } else {
      cur += *p;
    }
  }
  return cur.size() > best.size() ? cur : best;
}

// An upper-cased stretch as a literal: '?' takes any byte, a set its members.
Literal LiteralOfStretch(const std::string& s) {
  Literal lit;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '?') {
      lit.push_back(ByteSet::All());
    } else if (s[i] == '[') {
      const bool negated = s[i + 1] == '^';
      const size_t close = s.find(']', i + 1 + negated);
      ByteSet members;
      for (size_t k = i + 1 + negated; k < close; k++) members.Add(static_cast<uint8_t>(s[k]));
      ByteSet set;
      for (int c = 0; c < 256; c++)
        if (members.Has(static_cast<uint8_t>(c)) != negated) set.Add(static_cast<uint8_t>(c));
      lit.push_back(set);
      i = close;
    } else {
      lit.push_back(ByteSet::Of(static_cast<uint8_t>(s[i])));
    }
  }
  return lit;
}

std::vector<std::string> Stretches(int count) {
  std::vector<std::string> out;
  const PatternSet* set = FindPatternSet(count == 4 ? "sample" : "mix49");
  for (int i = 0; i < set->count; i++) {
    if (set->patterns[i].wildcard[0] != '*') continue;
    std::string s = LongestStretch(set->patterns[i].wildcard);
    ToUpperAscii(s.data());
    out.push_back(s);
  }
  static const char* const kMore[] = {"SHAREWARE", "FREEWARE", "REGISTER", "UPLOAD",
                                      "ADULT",     "LEECH",    "RATIO",    "VIRUS",
                                      "NUKED",     "SPAM",     "MIRROR"};
  for (const char* w : kMore) out.push_back(w);
  out.resize(static_cast<size_t>(count));
  return out;
}

void WalkLiteralFilter(benchmark::State& state, int count, LiteralEngine engine) {
  std::vector<Literal> lits;
  for (const std::string& s : Stretches(count)) lits.push_back(LiteralOfStretch(s));
  const std::string& list = List();
  // As a pass would: its first buffer shows what is common in the text.
  const std::optional<LiteralFilter> f =
      LiteralFilter::Build(lits, engine, std::string_view(list).substr(0, 64 << 10));
  if (!f) {
    state.SkipWithError("the engine does not run here");
    return;
  }
  const uint8_t* text = reinterpret_cast<const uint8_t*>(list.data());
  const size_t n = list.size();
  long lines = 0;
  for (auto _ : state) {
    lines = 0;
    size_t from = 0;
    for (;;) {
      const LiteralHit hit = f->Find(text, n, from);
      if (!hit.found() || hit.pos >= n - kUnjudged) break;
      lines++;
      const void* nl = std::memchr(text + hit.pos, '\n', n - hit.pos);
      if (!nl) break;
      from = static_cast<size_t>(static_cast<const uint8_t*>(nl) - text) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["lines"] = static_cast<double>(lines);
}

void WalkKeywordSet(benchmark::State& state, int count, const SearchOptions& options) {
  KeywordTable table{};
  for (const std::string& s : Stretches(count)) {
    const std::string pattern = "*" + s + "*";
    CopyBounded(table.slot[table.count++], pattern.c_str(), kKeywordSlot);
  }
  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(table, options);
  if (options.search == CandidateSearch::kLiterals && !set->plan().filter) {
    state.SkipWithError("the engine does not run here");
    return;
  }
  KeywordMatcher matcher(*set);
  const std::string& list = List();
  matcher.Tune(list.data(), 64 << 10);  // as a pass does with its first buffer
  const long n = static_cast<long>(list.size());
  long lines = 0;
  for (auto _ : state) {
    lines = 0;
    long from = 0;
    for (;;) {
      const long at = from + matcher.NextCandidate(list.data() + from, n - from);
      if (at >= n - static_cast<long>(kUnjudged)) break;
      lines++;
      const void* nl = std::memchr(list.data() + at, '\n', static_cast<size_t>(n - at));
      if (!nl) break;
      from = static_cast<const char*>(nl) - list.data() + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * n);
  state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const struct {
    const char* name;
    LiteralEngine engine;
  } kEngines[] = {{"avx2", LiteralEngine::kAvx2},
                  {"ssse3", LiteralEngine::kSsse3},
                  {"scalar", LiteralEngine::kScalar}};
  for (int count : {1, 4, 16, 49}) {
    for (const auto& e : kEngines) {
      const std::string name = std::string("LiteralFilter/") + e.name + "/" + std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), [count, e](benchmark::State& s) {
        WalkLiteralFilter(s, count, e.engine);
      })->Unit(benchmark::kMillisecond);
    }
    // The pass's search through its plan: by anchors, by the literal search with each
    // engine, and as the plan chooses by itself.
    const struct {
      const char* name;
      SearchOptions options;
    } kPlans[] = {{"anchors", {CandidateSearch::kAnchors, LiteralEngine::kAuto}},
                  {"literals_avx2", {CandidateSearch::kLiterals, LiteralEngine::kAvx2}},
                  {"literals_ssse3", {CandidateSearch::kLiterals, LiteralEngine::kSsse3}},
                  {"literals_scalar", {CandidateSearch::kLiterals, LiteralEngine::kScalar}},
                  {"auto", {}}};
    for (const auto& plan : kPlans) {
      const std::string name =
          std::string("KeywordSetSearch/") + plan.name + "/" + std::to_string(count);
      benchmark::RegisterBenchmark(name.c_str(), [count, plan](benchmark::State& s) {
        WalkKeywordSet(s, count, plan.options);
      })->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
