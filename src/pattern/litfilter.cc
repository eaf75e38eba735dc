#include "pattern/litfilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "pattern/litfilter_steps.h"

namespace {

using litfilter::Tables;

uint8_t Fold(int b) { return static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b); }

// The text bytes a position written upper-cased takes.
ByteSet TextBytes(const ByteSet& upper) {
  ByteSet s;
  upper.ForEach([&](uint8_t u) {
    if (Fold(u) != u) return;  // no text byte stands for a small letter
    s.Add(u);
    if (u >= 'A' && u <= 'Z') s.Add(static_cast<uint8_t>(u + 0x20));
  });
  return s;
}

// How often each byte shows in the text: the fingerprints and groups are chosen so that
// common text passes them seldom. Without a sample, a download list, roughly: file names in
// capitals, descriptions in small letters, sizes and dates, many spaces. No byte has none.
struct Prior {
  double weight[256];
  // The share of the bytes with high nibble h and a low nibble among the set bits of a byte
  // of low-nibble flags: part[h][0][flags] for low nibbles 0-7, part[h][1][flags] for 8-15.
  double part[16][2][256];

  explicit Prior(std::string_view sample) {
    static const double kLetters[26] = {8.2,  1.5, 2.8, 4.3, 12.7, 2.2,  2.0, 6.1, 7.0,
                                        0.15, 0.8, 4.0, 2.4, 6.7,  7.5,  1.9, 0.1, 6.0,
                                        6.3,  9.1, 2.8, 1.0, 2.4,  0.15, 2.0, 0.07};
    for (double& w : weight) w = 0.02;
    for (int c = 0; c < 26; c++) {
      weight['a' + c] = 0.3 * kLetters[c];
      weight['A' + c] = 0.2 * kLetters[c];
    }
    for (int c = '0'; c <= '9'; c++) weight[c] = 1.5;
    for (const char* p = ".-/:,()_'!"; *p; p++) weight[static_cast<uint8_t>(*p)] = 0.8;
    weight[0x20] = 12;                  // space
    weight[0x0D] = weight[0x0A] = 1.5;  // CR, LF
    Normalize();
    if (!sample.empty()) {
      double seen[256] = {};
      for (char c : sample) seen[static_cast<uint8_t>(c)] += 1;
      // The sample decides; the guess only keeps what it did not show from counting as never.
      for (int c = 0; c < 256; c++)
        weight[c] = seen[c] / static_cast<double>(sample.size()) + 0.01 * weight[c];
      Normalize();
    }
    for (int h = 0; h < 16; h++)
      for (int half = 0; half < 2; half++)
        for (int flags = 0; flags < 256; flags++) {
          double sum = 0;
          for (int l = 0; l < 8; l++)
            if (flags >> l & 1) sum += weight[h << 4 | (half * 8 + l)];
          part[h][half][flags] = sum;
        }
  }

  // The share of the bytes whose low and high nibbles are among these.
  double NibbleShare(uint16_t lo, uint16_t hi) const {
    double share = 0;
    for (; hi; hi &= static_cast<uint16_t>(hi - 1)) {
      const int h = __builtin_ctz(hi);
      share += part[h][0][lo & 0xFF] + part[h][1][lo >> 8];
    }
    return share;
  }

  void Normalize() {
    double total = 0;
    for (double w : weight) total += w;
    for (double& w : weight) w /= total;
  }

  double ShareOf(const ByteSet& s) const {
    double share = 0;
    s.ForEach([&](uint8_t c) { share += weight[c]; });
    return share;
  }
};

// How many bytes of each literal a step looks at: each byte more costs two shuffles a step
// and sieves out more of the places where a group holds several literals.
int FingerprintFor(size_t literals, size_t max_length) {
  const size_t wanted = literals <= 8 ? 3 : literals <= 24 ? 4 : 5;
  return static_cast<int>(std::min(wanted, max_length));
}

// How often a run of sets shows in the sample, as a share of its places: measured, since the
// bytes of a run are far from independent in text (".ZIP" is common in a list, though Z is
// rare); from the bytes' shares where there is no sample.
constexpr size_t kMeasured = 16 << 10;  // bytes of the sample the runs are counted in

// The fingerprint of a literal: the run of k of its positions that text shows least (a run
// through a wide set, an any-byte position or a space lets much text through). Answers its
// first position, and the share of places where it shows.
size_t CheapestRun(const Prior& prior, std::string_view sample, const ByteSet* sets, size_t len,
                   size_t k, double* share) {
  const size_t runs = len - k + 1;
  std::vector<double> byte_share(len), shares(runs, 1);
  for (size_t q = 0; q < len; q++) byte_share[q] = prior.ShareOf(sets[q]);
  for (size_t o = 0; o < runs; o++)
    for (size_t w = 0; w < k; w++) shares[o] *= byte_share[o + w];
  sample = sample.substr(0, kMeasured);
  if (sample.size() >= 1024) {
    // at[c]: the positions of the literal that take byte c. A run at o shows at place p when
    // position o + w takes sample[p + w] for every w.
    uint64_t at[256] = {};
    for (size_t q = 0; q < len; q++) sets[q].ForEach([&](uint8_t c) { at[c] |= uint64_t{1} << q; });
    std::vector<size_t> seen(runs, 0);
    for (size_t p = 0; p + k <= sample.size(); p++) {
      uint64_t shows = at[static_cast<uint8_t>(sample[p])];
      for (size_t w = 1; w < k && shows; w++) shows &= at[static_cast<uint8_t>(sample[p + w])] >> w;
      for (shows &= runs >= 64 ? ~uint64_t{0} : (uint64_t{1} << runs) - 1; shows;
           shows &= shows - 1)
        seen[static_cast<size_t>(__builtin_ctzll(shows))]++;
    }
    // A run the sample never showed still counts a little by its bytes.
    for (size_t o = 0; o < runs; o++)
      shares[o] = (static_cast<double>(seen[o]) + shares[o]) / static_cast<double>(sample.size());
  }
  const size_t best =
      static_cast<size_t>(std::min_element(shares.begin(), shares.end()) - shares.begin());
  *share = shares[best];
  return best;
}

// Nibbles a fingerprint byte takes, as 16 flags each. A byte passes when the table of its
// low nibble and the table of its high nibble both let it: every pair of the two sets.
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

// A set cut into parts that nibble tables hold exactly: [#@] (0x23, 0x40) as one pair of
// nibble sets would also let through 0x20 and 0x43, so it becomes two. Low nibbles with the
// same high nibbles share a part: a letter's two cases, [0123456789] or any byte stay whole.
std::vector<Nibbles> ExactParts(const ByteSet& s) {
  uint16_t highs[16] = {};
  for (int c = 0; c < 256; c++)
    if (s.Has(static_cast<uint8_t>(c)))
      highs[c & 15] = static_cast<uint16_t>(highs[c & 15] | 1u << (c >> 4));
  std::vector<Nibbles> parts;
  for (int l = 0; l < 16; l++) {
    if (highs[l] == 0) continue;
    auto same = std::find_if(parts.begin(), parts.end(),
                             [&](const Nibbles& p) { return p.hi == highs[l]; });
    if (same == parts.end()) parts.push_back({0, highs[l]}), same = parts.end() - 1;
    same->lo = static_cast<uint16_t>(same->lo | 1u << l);
  }
  return parts;
}

using Fingerprint = std::array<Nibbles, Tables::kMaxFingerprint>;  // one per fingerprint byte

// One way a literal's fingerprint may show; a literal with a set in it may have several.
struct Entry {
  size_t literal;
  Fingerprint nibbles;
  double share;  // of places where its literal's fingerprint shows, measured
};

constexpr size_t kMaxEntriesPerLiteral = 8;

// The exact parts of every fingerprint byte, combined, as long as they are few; beyond that
// the bytes with the most parts are taken whole.
void AddEntries(size_t literal, double share, const std::vector<ByteSet>& bytes,
                std::vector<Entry>* out) {
  std::vector<std::vector<Nibbles>> parts;
  for (const ByteSet& s : bytes) parts.push_back(ExactParts(s));
  for (;;) {
    size_t product = 1, widest = 0;
    for (size_t j = 0; j < parts.size(); j++) {
      product *= std::max<size_t>(parts[j].size(), 1);
      if (parts[j].size() > parts[widest].size()) widest = j;
    }
    if (product <= kMaxEntriesPerLiteral) break;
    parts[widest] = {NibblesOf(bytes[widest])};
  }
  std::vector<size_t> pick(parts.size(), 0);
  for (;;) {
    Entry e{literal, {}, share};
    for (size_t j = 0; j < parts.size(); j++)
      e.nibbles[j] = parts[j].empty() ? Nibbles{} : parts[j][pick[j]];
    out->push_back(e);
    size_t j = 0;
    while (j < parts.size() && ++pick[j] >= parts[j].size()) pick[j++] = 0;
    if (j == parts.size()) break;
  }
}

// The share of places at which a group flags: per fingerprint byte, the share of text whose
// low and high nibbles it takes.
double FlagShare(const Prior& prior, const Fingerprint& group, int k) {
  double share = 1;
  for (int j = 0; j < k; j++) share *= prior.NibbleShare(group[j].lo, group[j].hi);
  return share;
}

Fingerprint Joined(Fingerprint a, const Fingerprint& b) {
  for (size_t j = 0; j < a.size(); j++) {
    a[j].lo = static_cast<uint16_t>(a[j].lo | b[j].lo);
    a[j].hi = static_cast<uint16_t>(a[j].hi | b[j].hi);
  }
  return a;
}

// A division of the entries into groups, and what it costs per byte of text, in checks:
// each flagged place checks every entry of its groups.
class Division {
 public:
  Division(const Prior& prior, const std::vector<Entry>& entries, int groups, int k)
      : prior_(prior),
        entries_(entries),
        k_(k),
        group_of_(entries.size(), -1),
        groups_(static_cast<size_t>(groups)) {}

  int groups() const { return static_cast<int>(groups_.size()); }
  int group_of(size_t e) const { return group_of_[e]; }
  const Fingerprint& nibbles(int g) const { return groups_[g].nibbles; }

  double Cost() const {
    double c = 0;
    for (const Group& g : groups_) c += g.cost;
    return c;
  }
  // What the cost rises by when entry e joins group g, and when it leaves its own.
  double JoinRise(size_t e, int g) const {
    const Entry& entry = entries_[e];
    const Group& to = groups_[g];
    return CostOf(Joined(to.nibbles, entry.nibbles), to.members + 1, to.shares + entry.share) -
           to.cost;
  }
  double LeaveRise(size_t e) const {
    const Group& from = groups_[group_of_[e]];
    return CostOf(Without(from, e), from.members - 1, from.shares - entries_[e].share) - from.cost;
  }
  void Move(size_t e, int g) {
    if (group_of_[e] >= 0) Count(&groups_[group_of_[e]], e, -1);
    Count(&groups_[g], e, +1);
    group_of_[e] = g;
  }

 private:
  struct Group {
    Fingerprint nibbles = {};  // the union of its entries' fingerprints
    // Per fingerprint byte, how many entries take each low nibble (0-15) and high one (16-31).
    uint16_t takers[Tables::kMaxFingerprint][32] = {};
    int members = 0;
    double shares = 0;  // the measured shares of its entries
    double cost = 0;
  };

  // A group flags where one of its literals shows, and where the nibbles of several of them
  // mix (by the bytes' shares).
  double CostOf(const Fingerprint& n, int members, double shares) const {
    return members == 0 ? 0 : (FlagShare(prior_, n, k_) + shares) * (2 + members);
  }
  Fingerprint Without(const Group& g, size_t e) const {
    Fingerprint n = {};
    const Fingerprint none = {};
    const Fingerprint& own = e < entries_.size() ? entries_[e].nibbles : none;
    for (int j = 0; j < k_; j++)
      for (int x = 0; x < 16; x++) {
        if (g.takers[j][x] > (own[j].lo >> x & 1))
          n[j].lo = static_cast<uint16_t>(n[j].lo | 1u << x);
        if (g.takers[j][16 + x] > (own[j].hi >> x & 1))
          n[j].hi = static_cast<uint16_t>(n[j].hi | 1u << x);
      }
    return n;
  }
  void Count(Group* g, size_t e, int by) {
    const Entry& entry = entries_[e];
    for (int j = 0; j < k_; j++)
      for (int x = 0; x < 16; x++) {
        g->takers[j][x] =
            static_cast<uint16_t>(g->takers[j][x] + (entry.nibbles[j].lo >> x & 1) * by);
        g->takers[j][16 + x] =
            static_cast<uint16_t>(g->takers[j][16 + x] + (entry.nibbles[j].hi >> x & 1) * by);
      }
    g->members += by;
    g->shares += by * entry.share;
    g->nibbles = Without(*g, entries_.size());
    g->cost = CostOf(g->nibbles, g->members, g->shares);
  }

  const Prior& prior_;
  const std::vector<Entry>& entries_;
  int k_;
  std::vector<int> group_of_;
  std::vector<Group> groups_;
};

// Puts each entry, the loosest first, in the group whose cost it raises least; then moves
// entries one by one to where they cost less, until no move helps.
Division Divide(const Prior& prior, const std::vector<Entry>& entries, int groups, int k) {
  Division d(prior, entries, groups, k);
  std::vector<double> own;
  for (const Entry& e : entries) own.push_back(FlagShare(prior, e.nibbles, k) + e.share);
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return own[a] > own[b]; });
  for (size_t e : order) {
    int best = 0;
    double best_rise = 0;
    for (int g = 0; g < groups; g++) {
      const double rise = d.JoinRise(e, g);
      if (g == 0 || rise < best_rise) best = g, best_rise = rise;
    }
    d.Move(e, best);
  }
  for (int round = 0; round < 4 && entries.size() > static_cast<size_t>(groups); round++) {
    bool moved = false;
    const double least = -1e-3 * d.Cost();  // a move must spare something
    for (size_t e = 0; e < entries.size(); e++) {
      int best = -1;
      double best_rise = least;
      const double leave = d.LeaveRise(e);
      for (int g = 0; g < groups; g++) {
        if (g == d.group_of(e)) continue;
        const double rise = leave + d.JoinRise(e, g);
        if (rise < best_rise) best = g, best_rise = rise;
      }
      if (best >= 0) {
        d.Move(e, best);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return d;
}

void WriteGroups(const Division& d, const std::vector<Entry>& entries, int k, Tables* t) {
  t->groups = d.groups();
  for (size_t e = 0; e < entries.size(); e++)
    t->group[d.group_of(e)] |= uint64_t{1} << entries[e].literal;
  for (int g = 0; g < t->groups; g++)
    for (int j = 0; j < k; j++)
      for (int x = 0; x < 16; x++) {
        const int at = (g / 8) * 16 + x;
        const unsigned bit = 1u << (g % 8);
        if (d.nibbles(g)[j].lo >> x & 1) t->lo[j][at] = static_cast<uint8_t>(t->lo[j][at] | bit);
        if (d.nibbles(g)[j].hi >> x & 1) t->hi[j][at] = static_cast<uint8_t>(t->hi[j][at] | bit);
      }
}

// Sixteen groups take a second set of shuffles per 16 bytes; they pay where they spare more
// checks than that costs (a check costs about a hundred bytes' worth of steps).
void AssignGroups(const Prior& prior, const std::vector<Entry>& entries, int k, Tables* t) {
  const Division eight = Divide(prior, entries, 8, k);
  if (entries.size() <= 8) return WriteGroups(eight, entries, k, t);
  const Division sixteen = Divide(prior, entries, 16, k);
  constexpr double kCheck = 100;
  WriteGroups(1 + kCheck * eight.Cost() <= 2 + kCheck * sixteen.Cost() ? eight : sixteen, entries,
              k, t);
}

}  // namespace

Literal LiteralOf(std::string_view upper) {
  Literal lit;
  for (char c : upper) lit.push_back(ByteSet::Of(static_cast<uint8_t>(c)));
  return lit;
}

bool LiteralFilter::Supported(LiteralEngine engine) {
#if defined(LITFILTER_X86)
  __builtin_cpu_init();
  switch (engine) {
    case LiteralEngine::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case LiteralEngine::kAvx2:
      return __builtin_cpu_supports("avx2");
    default:
      return true;
  }
#else
  return engine == LiteralEngine::kAuto || engine == LiteralEngine::kScalar;
#endif
}

std::optional<LiteralFilter> LiteralFilter::Build(const std::vector<Literal>& literals,
                                                  LiteralEngine engine, std::string_view sample) {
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
  const Prior prior(sample);
  const int k = FingerprintFor(literals.size(), f.max_length_);
  t.fingerprint = k;
  std::vector<Entry> entries;
  for (size_t i = 0; i < literals.size(); i++) {
    const ByteSet* sets = &t.sets[t.begin[i]];
    const size_t len = t.begin[i + 1] - t.begin[i];
    const size_t own = std::min(len, static_cast<size_t>(k));
    double share = 0;
    const size_t run = CheapestRun(prior, sample, sets, len, own, &share);
    t.reach.push_back(static_cast<uint32_t>(own - 1 + run));
    t.max_reach = std::max<size_t>(t.max_reach, own - 1 + run);
    std::vector<ByteSet> bytes;
    for (int j = 0; j < k; j++) {
      const size_t lead = static_cast<size_t>(k) - own;
      bytes.push_back(static_cast<size_t>(j) < lead ? ByteSet::All() : sets[run + j - lead]);
      bytes.back().ForEach([&](uint8_t c) { t.scalar[j][c] |= uint64_t{1} << i; });
    }
    if (engine != LiteralEngine::kScalar) AddEntries(i, share, bytes, &entries);
  }
  if (engine != LiteralEngine::kScalar) AssignGroups(prior, entries, k, &t);
  return f;
}

LiteralHit LiteralFilter::Find(const uint8_t* text, size_t n, size_t from) const {
  if (from >= n || t_.reach.empty()) return LiteralHit{};
  switch (engine_) {
    case LiteralEngine::kAvx2:
      return litfilter::FindAvx2(t_, text, n, from);
    case LiteralEngine::kSsse3:
      return litfilter::FindSsse3(t_, text, n, from);
    default:
      return litfilter::FindScalar(t_, text, n, from);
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
  return ByFingerprint(t, [&](auto k) { return ScanScalar<k.value>(t, text, n, from); });
}

}  // namespace litfilter
