#include "pattern/litfilter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pattern/litfilter_steps.h"

namespace {

using litfilter::Tables;

constexpr int kGroups = 8;

uint8_t Fold(int b) { return static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b); }

// The text bytes a position written upper-cased takes.
ByteSet TextBytes(const ByteSet& upper) {
  ByteSet s;
  for (int c = 0; c < 256; c++)
    if (upper.Has(Fold(c))) s.Add(static_cast<uint8_t>(c));
  return s;
}

// How many bytes of a wider fingerprint a table of this many literals pays for: each byte
// more costs two shuffles per step and spares checks where groups hold many literals.
int FingerprintFor(size_t literals, size_t max_length) {
  const size_t wanted = literals > kGroups ? 4 : 3;
  return static_cast<int>(std::min(wanted, max_length));
}

// The fingerprint of a literal: the run of up to k positions of it that takes the fewest
// bytes (a run through a wide set or an any-byte position lets most text through).
size_t CheapestRun(const ByteSet* sets, size_t len, size_t k) {
  size_t best = 0;
  double best_cost = 0;
  for (size_t o = 0; o + k <= len; o++) {
    double cost = 0;
    for (size_t w = 0; w < k; w++) {
      const int count = sets[o + w].Count();
      cost += count == 0 ? -1e9 : std::log2(count);
    }
    if (o == 0 || cost < best_cost) best = o, best_cost = cost;
  }
  return best;
}

// Nibbles a fingerprint byte takes, as 16 flags each.
struct Nibbles {
  uint16_t lo = 0, hi = 0;
};

Nibbles NibblesOf(const ByteSet& s) {
  Nibbles n;
  for (int c = 0; c < 256; c++)
    if (s.Has(static_cast<uint8_t>(c))) {
      n.lo = static_cast<uint16_t>(n.lo | 1u << (c & 15));
      n.hi = static_cast<uint16_t>(n.hi | 1u << (c >> 4));
    }
  return n;
}

// The share of places a group flags in uniform text: per fingerprint byte, the share of
// bytes whose low and high nibbles it takes.
double GroupShare(const Nibbles* group, int k) {
  double share = 1;
  for (int j = 0; j < k; j++)
    share *= __builtin_popcount(group[j].lo) * __builtin_popcount(group[j].hi) / 256.0;
  return share;
}

// Puts each literal in the group it makes least noisy; the loosest literals first, so that
// they found the groups the tighter ones then hide in.
void AssignGroups(const std::vector<std::vector<Nibbles>>& fp, int k, Tables* t) {
  const size_t count = fp.size();
  std::vector<double> own(count);
  for (size_t i = 0; i < count; i++) own[i] = GroupShare(fp[i].data(), k);
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return own[a] > own[b]; });
  Nibbles groups[kGroups][4] = {};
  bool used[kGroups] = {};
  for (size_t i : order) {
    int best = 0;
    double best_rise = 0;
    for (int g = 0; g < kGroups; g++) {
      Nibbles joined[4];
      for (int j = 0; j < k; j++)
        joined[j] = {static_cast<uint16_t>(groups[g][j].lo | fp[i][j].lo),
                     static_cast<uint16_t>(groups[g][j].hi | fp[i][j].hi)};
      const double rise = GroupShare(joined, k) - (used[g] ? GroupShare(groups[g], k) : 0);
      if (g == 0 || rise < best_rise) best = g, best_rise = rise;
    }
    for (int j = 0; j < k; j++) {
      groups[best][j].lo = static_cast<uint16_t>(groups[best][j].lo | fp[i][j].lo);
      groups[best][j].hi = static_cast<uint16_t>(groups[best][j].hi | fp[i][j].hi);
    }
    used[best] = true;
    t->group[best] |= uint64_t{1} << i;
  }
  for (int g = 0; g < kGroups; g++)
    for (int j = 0; j < k; j++)
      for (int x = 0; x < 16; x++) {
        if (groups[g][j].lo >> x & 1) t->lo[j][x] = static_cast<uint8_t>(t->lo[j][x] | 1u << g);
        if (groups[g][j].hi >> x & 1) t->hi[j][x] = static_cast<uint8_t>(t->hi[j][x] | 1u << g);
      }
}

}  // namespace

Literal LiteralOf(std::string_view upper) {
  Literal lit;
  for (char c : upper) lit.push_back(ByteSet::Of(static_cast<uint8_t>(c)));
  return lit;
}

bool LiteralFilter::Supported(LiteralEngine engine) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (engine) {
    case LiteralEngine::kSsse3: return __builtin_cpu_supports("ssse3");
    case LiteralEngine::kAvx2: return __builtin_cpu_supports("avx2");
    default: return true;
  }
#else
  return engine == LiteralEngine::kAuto || engine == LiteralEngine::kScalar;
#endif
}

std::optional<LiteralFilter> LiteralFilter::Build(const std::vector<Literal>& literals,
                                                  LiteralEngine engine) {
  if (literals.size() > kMaxLiterals || !Supported(engine)) return std::nullopt;
  LiteralFilter f;
  Tables& t = f.t_;
  t.begin.push_back(0);
  for (const Literal& lit : literals) {
    if (lit.empty() || lit.size() > kMaxLength) return std::nullopt;
    for (const ByteSet& s : lit) t.sets.push_back(TextBytes(s));
    t.begin.push_back(static_cast<uint32_t>(t.sets.size()));
    f.max_length_ = std::max(f.max_length_, lit.size());
  }
  if (engine == LiteralEngine::kAuto)
    engine = Supported(LiteralEngine::kAvx2)    ? LiteralEngine::kAvx2
             : Supported(LiteralEngine::kSsse3) ? LiteralEngine::kSsse3
                                                : LiteralEngine::kScalar;
  f.engine_ = engine;
  if (literals.empty()) return f;

  // Each literal's fingerprint ends at the last fingerprint byte; a literal shorter than the
  // fingerprint takes any byte in front of its own.
  const int k = FingerprintFor(literals.size(), f.max_length_);
  t.fingerprint = k;
  std::vector<std::vector<Nibbles>> fp(literals.size());
  for (size_t i = 0; i < literals.size(); i++) {
    const ByteSet* sets = &t.sets[t.begin[i]];
    const size_t len = t.begin[i + 1] - t.begin[i];
    const size_t own = std::min(len, static_cast<size_t>(k));
    const size_t run = CheapestRun(sets, len, own);
    t.reach.push_back(static_cast<uint32_t>(own - 1 + run));
    t.max_reach = std::max<size_t>(t.max_reach, own - 1 + run);
    for (int j = 0; j < k; j++) {
      const size_t lead = static_cast<size_t>(k) - own;
      const ByteSet s = static_cast<size_t>(j) < lead ? ByteSet::All() : sets[run + j - lead];
      for (int c = 0; c < 256; c++)
        if (s.Has(static_cast<uint8_t>(c))) t.scalar[j][c] |= uint64_t{1} << i;
      fp[i].push_back(NibblesOf(s));
    }
  }
  AssignGroups(fp, k, &t);
  return f;
}

LiteralHit LiteralFilter::Find(const uint8_t* text, size_t n, size_t from) const {
  if (from >= n || t_.reach.empty()) return LiteralHit{};
  switch (engine_) {
    case LiteralEngine::kAvx2: return litfilter::FindAvx2(t_, text, n, from);
    case LiteralEngine::kSsse3: return litfilter::FindSsse3(t_, text, n, from);
    default: return litfilter::FindScalar(t_, text, n, from);
  }
}

namespace litfilter {
namespace {

// Byte by byte: after text[i], state[j] holds the literals whose fingerprint bytes 0 to j
// end there. Before `from` every literal may be anywhere in its fingerprint.
template <int K>
LiteralHit ScanScalar(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  uint64_t state[K];
  for (uint64_t& s : state) s = ~uint64_t{0};
  LiteralHit best;
  size_t stop = n;
  for (size_t i = from; i < stop; i++) {
    const uint8_t c = text[i];
    for (int j = K - 1; j > 0; j--) state[j] = state[j - 1] & t.scalar[j][c];
    state[0] = t.scalar[0][c];
    if (state[K - 1] == 0) continue;
    CheckAt(t, text, n, from, i, state[K - 1], &best);
    stop = StopFor(t, best, n);
  }
  return best;
}

}  // namespace

LiteralHit FindScalar(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  switch (t.fingerprint) {
    case 1: return ScanScalar<1>(t, text, n, from);
    case 2: return ScanScalar<2>(t, text, n, from);
    case 3: return ScanScalar<3>(t, text, n, from);
    default: return ScanScalar<4>(t, text, n, from);
  }
}

}  // namespace litfilter
