// The automaton's inner loop alone: Automaton::Run over every line of a generated list, one
// half of a table at a time (the anchored patterns, then the floating ones), with the state
// cache warm (one sweep untimed first). The pass runs the floating half only on lines where
// the search for required strings found something; here it runs on every line, so that the
// loop is measured, not the search.
//
// A line is read only until its answer is certain, so the figures are per byte stepped: the
// bytes the automaton had to read, counted once per table by stepping the positions
// themselves under the same rule. Cycles are ticks of the time-stamp counter, which runs at
// the processor's nominal clock; the table gives that rate, measured against the monotonic
// clock. Each figure is the median of --rounds sweeps.
//
//   automaton_bench [--rounds N] [--table NAME] [--part anchored|floating]
//
// Under `valgrind --tool=cachegrind --cache-sim=no`, with --rounds 1 and one table and part,
// the instructions of Automaton::Run divided by twice the stepped bytes (the warm sweep and
// the measured one) are its instructions per byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define SIFTOUT_HAVE_TSC 1
#endif

#include "corpus.h"
#include "pattern/automaton.h"
#include "pattern/keywordset.h"

namespace {

struct Case {
  const char* name;
  const char* set;
  ListKind kind;
};

const Case kCases[] = {
    {"sample_4", "sample", ListKind::kDownload},
    {"mix_49", "mix49", ListKind::kDownload},
    {"many_star_49", "manystar", ListKind::kDownload},
    {"full_width_49", "fullwidth", ListKind::kDownload},
    {"pathological", "pathological", ListKind::kPathological},
};

const char* const kPartNames[2] = {"anchored", "floating"};

unsigned long long Ticks() {
#if defined(SIFTOUT_HAVE_TSC)
  return __rdtsc();
#else
  return 0;
#endif
}

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bytes Run must read of a line: none when the part cannot match at all, else up to the
// byte after which the answer is certain, the newline counted as a byte.
long long SteppedBytes(const PositionSet& ps, int part, const std::string& line) {
  alignas(32) uint64_t cur[kMaxPositionWords] = {};
  const auto half = static_cast<TableHalf>(part);  // numbered as in kPartNames
  for (int w = ps.first_word[half]; w < ps.end_word[half]; w++) cur[w] = ps.first[w];
  if (PositionSetFlags(&ps, cur) & kPositionsDead) return 0;
  long long stepped = 0;
  for (unsigned char b : line) {
    alignas(32) uint64_t next[kMaxPositionWords];
    PositionSetStep(&ps, cur, b, next);
    std::memcpy(cur, next, sizeof cur);
    stepped++;
    if (PositionSetFlags(&ps, cur) & (kPositionsCertain | kPositionsDead)) break;
  }
  return stepped;
}

// One sweep over the corpus; returns the lines matched.
__attribute__((noinline)) long Sweep(Automaton& a, int part, const Corpus& corpus) {
  long matched = 0;
  for (const std::string& line : corpus.lines) {
    const auto* t = reinterpret_cast<const unsigned char*>(line.data());
    const long n = static_cast<long>(line.size());
    const int newline = n > 0 && line[n - 1] == '\n';
    matched += a.Run(static_cast<TableHalf>(part), t, n - newline, newline);
  }
  return matched;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Totals {
  double ticks = 0, ns = 0;
};

void RunCase(const Case& c, int part, int rounds, Totals* totals) {
  const PatternSet* set = FindPatternSet(c.set);
  const Corpus& corpus = CorpusOf(c.kind);
  std::unique_ptr<const KeywordSet> ks = KeywordSet::Build(TableOf(*set, set->count));
  if (!ks) {
    std::fprintf(stderr, "automaton_bench: the set %s was not built\n", c.set);
    std::exit(1);
  }
  long long stepped = 0;
  for (const std::string& line : corpus.lines) stepped += SteppedBytes(ks->positions(), part, line);
  Automaton a(ks->positions(), ks->classes());
  const long matched = Sweep(a, part, corpus);  // warms the cache
  std::vector<double> ticks, ns;
  for (int r = 0; r < rounds; r++) {
    const long long n0 = NowNs();
    const unsigned long long t0 = Ticks();
    const long again = Sweep(a, part, corpus);
    const unsigned long long t1 = Ticks();
    const long long n1 = NowNs();
    if (again != matched) {
      std::fprintf(stderr, "automaton_bench: %s %s: %ld lines matched, then %ld\n", c.name,
                   kPartNames[part], matched, again);
      std::exit(1);
    }
    ticks.push_back(static_cast<double>(t1 - t0));
    ns.push_back(static_cast<double>(n1 - n0));
    totals->ticks += ticks.back();
    totals->ns += ns.back();
  }
  std::printf("%-14s %-9s %-12s %7zu %9ld %10lld", c.name, kPartNames[part],
              a.UsesBitParallel() ? "bit-parallel" : "cached", corpus.lines.size(), matched,
              stepped);
  if (rounds == 0 || stepped == 0) {
    std::printf(" %12s %10s %12s\n", "-", "-", "-");
    return;
  }
  const double per = static_cast<double>(stepped);
  std::printf(" %12.2f %10.3f %12.1f\n", Median(ticks) / per, Median(ns) / per,
              Median(ticks) / static_cast<double>(corpus.lines.size()));
}

int Usage() {
  std::fprintf(stderr,
               "usage: automaton_bench [--rounds N] [--table NAME] [--part anchored|floating]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  const char* only_table = nullptr;
  int only_part = -1;
  for (int i = 1; i < argc; i++) {
    if (i + 1 >= argc) return Usage();
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 0) return Usage();
    } else if (std::strcmp(argv[i], "--table") == 0) {
      only_table = argv[++i];
    } else if (std::strcmp(argv[i], "--part") == 0) {
      ++i;
      only_part = std::strcmp(argv[i], "anchored") == 0   ? 0
                  : std::strcmp(argv[i], "floating") == 0 ? 1
                                                          : -2;
      if (only_part == -2) return Usage();
    } else {
      return Usage();
    }
  }
  std::printf("%-14s %-9s %-12s %7s %9s %10s %12s %10s %12s\n", "table", "part", "mode", "lines",
              "matched", "stepped", "cycles/byte", "ns/byte", "cycles/line");
  Totals totals;
  int ran = 0;
  for (const Case& c : kCases) {
    if (only_table && std::strcmp(only_table, c.name) != 0) continue;
    for (int part = 0; part < 2; part++)
      if (only_part < 0 || only_part == part) {
        RunCase(c, part, rounds, &totals);
        ran++;
      }
  }
  if (ran == 0) return Usage();
#if defined(SIFTOUT_HAVE_TSC)
  if (totals.ns > 0)
    std::printf("cycles: time-stamp counter at %.3f GHz\n", totals.ticks / totals.ns);
#else
  std::printf("cycles: no time-stamp counter on this processor\n");
#endif
  return 0;
}
