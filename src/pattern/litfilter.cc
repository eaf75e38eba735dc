#include "pattern/litfilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>

#include "common/ascii.h"
#include "pattern/litfilter_steps.h"

namespace {

using litfilter::Tables;

// The text bytes a position written upper-cased takes.
ByteSet TextBytes(const ByteSet& upper) {
  ByteSet s;
  upper.ForEach([&](uint8_t u) {
    if (AsciiUpper(u) != u) return;  // no text byte stands for a small letter
    ForEachCaseOf(u, [&](uint8_t b) { s.Add(b); });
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

// The fingerprints a literal may have: for each length k, the run of k of its positions that
// text shows least (a run through a wide set, an any-byte position or a space lets much text
// through), with its first position and the share of places where it shows. Counted for
// every length in one sweep of the sample.
struct Runs {
  size_t first[Tables::kMaxFingerprint + 1] = {};
  double share[Tables::kMaxFingerprint + 1] = {};
};

Runs CheapestRuns(const Prior& prior, std::string_view sample, const ByteSet* sets, size_t len) {
  const size_t longest = std::min<size_t>(len, Tables::kMaxFingerprint);
  std::vector<double> byte_share(len);
  for (size_t q = 0; q < len; q++) byte_share[q] = prior.ShareOf(sets[q]);
  // shares[k][o]: of the run of k positions from o.
  std::vector<std::vector<double>> shares(longest + 1);
  for (size_t k = 1; k <= longest; k++) {
    shares[k].assign(len - k + 1, 1);
    for (size_t o = 0; o + k <= len; o++)
      for (size_t w = 0; w < k; w++) shares[k][o] *= byte_share[o + w];
  }
  sample = sample.substr(0, kMeasured);
  if (sample.size() >= 1024) {
    // at[c]: the positions of the literal that take byte c. A run at o shows at place p when
    // position o + w takes sample[p + w] for every w.
    uint64_t at[256] = {};
    for (size_t q = 0; q < len; q++) sets[q].ForEach([&](uint8_t c) { at[c] |= uint64_t{1} << q; });
    std::vector<std::vector<size_t>> seen(longest + 1);
    for (size_t k = 1; k <= longest; k++) seen[k].assign(len - k + 1, 0);
    for (size_t p = 0; p < sample.size(); p++) {
      uint64_t shows = ~uint64_t{0};
      for (size_t k = 1; k <= longest && p + k <= sample.size(); k++) {
        shows &= at[static_cast<uint8_t>(sample[p + k - 1])] >> (k - 1);
        const size_t runs = len - k + 1;
        uint64_t starts = shows & (runs >= 64 ? ~uint64_t{0} : (uint64_t{1} << runs) - 1);
        if (starts == 0) break;
        for (; starts; starts &= starts - 1) seen[k][static_cast<size_t>(__builtin_ctzll(starts))]++;
      }
    }
    // A run the sample never showed still counts a little by its bytes.
    for (size_t k = 1; k <= longest; k++)
      for (size_t o = 0; o + k <= len; o++)
        shares[k][o] =
            (static_cast<double>(seen[k][o]) + shares[k][o]) / static_cast<double>(sample.size());
  }
  Runs r;
  for (size_t k = 1; k <= longest; k++) {
    r.first[k] =
        static_cast<size_t>(std::min_element(shares[k].begin(), shares[k].end()) - shares[k].begin());
    r.share[k] = shares[k][r.first[k]];
  }
  return r;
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

// The first bytes of a sample, with the places where each nibble shows as bits: the places
// at which a group flags are counted there exactly. The bytes' shares alone misjudge them by
// far, since the bytes of text are not independent: the nibbles of several literals mixed in
// one group let through common words that none of the literals holds.
class SampleFlags {
 public:
  // Worth it from this many bytes on; below, the counts are too few to choose by.
  static constexpr size_t kEnough = 1024;

  explicit SampleFlags(std::string_view sample)
      : bytes_(std::min(sample.size(), kMeasured)),
        words_(bytes_ / 64 + 2),
        bits_(32 * words_, 0),
        all_(words_, 0),
        lo_(words_),
        hi_(words_),
        acc_(words_) {
    for (size_t q = 0; q < bytes_; q++) {
      const uint8_t c = static_cast<uint8_t>(sample[q]);
      const uint64_t bit = uint64_t{1} << (q % 64);
      bits_[(c & 15) * words_ + q / 64] |= bit;
      bits_[(16 + (c >> 4)) * words_ + q / 64] |= bit;
      all_[q / 64] |= bit;
    }
  }

  // The places of the sample where a fingerprint of k bytes may end.
  size_t places(int k) const { return bytes_ + 1 - static_cast<size_t>(k); }

  // How many of those places a group with these nibbles flags.
  size_t Count(const Fingerprint& n, int k) const {
    const size_t places_k = places(k), words = (places_k + 63) / 64;
    std::fill(acc_.begin(), acc_.end(), ~uint64_t{0});
    for (int j = 0; j < k; j++) {
      if (n[j].lo == 0xFFFF && n[j].hi == 0xFFFF) continue;  // any byte passes
      // The bytes that pass, then moved to the places whose fingerprint holds them at j.
      Union(n[j].lo, 0, &lo_);
      Union(n[j].hi, 16, &hi_);
      for (size_t w = 0; w < words_; w++) lo_[w] &= hi_[w] & all_[w];
      for (size_t w = 0; w < words; w++)
        acc_[w] &= j == 0 ? lo_[w] : lo_[w] >> j | lo_[w + 1] << (64 - j);
    }
    if (places_k % 64) acc_[words - 1] &= (uint64_t{1} << (places_k % 64)) - 1;
    size_t count = 0;
    for (size_t w = 0; w < words; w++) count += static_cast<size_t>(__builtin_popcountll(acc_[w]));
    return count;
  }

 private:
  // The bytes whose nibble (low ones from `first` 0, high ones from 16) is among the flags.
  // More than half the nibbles are taken as all but the others (the bytes beyond the sample
  // are left out by all_).
  void Union(uint16_t flags, int first, std::vector<uint64_t>* out) const {
    const bool invert = __builtin_popcount(flags) > 8;
    if (invert) flags = static_cast<uint16_t>(~flags);
    std::fill(out->begin(), out->end(), 0);
    for (; flags; flags &= static_cast<uint16_t>(flags - 1)) {
      const uint64_t* b = &bits_[static_cast<size_t>(first + __builtin_ctz(flags)) * words_];
      for (size_t w = 0; w < words_; w++) (*out)[w] |= b[w];
    }
    if (invert)
      for (uint64_t& w : *out) w = ~w;
  }

  size_t bytes_, words_;
  std::vector<uint64_t> bits_;  // nibble x's bytes from words_ * x: low nibbles 0-15, high 16-31
  std::vector<uint64_t> all_;   // the bytes of the sample
  mutable std::vector<uint64_t> lo_, hi_, acc_;  // room for Count
};

// A division of the entries into groups, and what it costs per byte of text, in checks:
// each flagged place checks every entry of its groups.
class Division {
 public:
  // The places a group flags are counted in `measured` where it is not null.
  Division(const Prior& prior, const SampleFlags* measured, const std::vector<Entry>& entries,
           int groups, int k)
      : prior_(prior),
        measured_(measured),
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
  // The same rise by the bytes' shares alone: cheap where the division counts.
  double GuessedJoinRise(size_t e, int g) const {
    const Entry& entry = entries_[e];
    const Group& to = groups_[g];
    return GuessOf(Joined(to.nibbles, entry.nibbles), to.members + 1, to.shares + entry.share) -
           GuessOf(to.nibbles, to.members, to.shares);
  }
  bool counted() const { return measured_ != nullptr; }
  double LeaveRise(size_t e) const {
    const Group& from = groups_[group_of_[e]];
    return CostOf(Without(from, e), from.members - 1, from.shares - entries_[e].share) - from.cost;
  }
  void Move(size_t e, int g) {
    if (group_of_[e] >= 0) Refresh(Tally(&groups_[group_of_[e]], e, -1));
    Refresh(Tally(&groups_[g], e, +1));
    group_of_[e] = g;
  }
  // Puts every entry where `other` has it, the costs taken once per group.
  void CopyFrom(const Division& other) {
    for (size_t e = 0; e < entries_.size(); e++) {
      Tally(&groups_[other.group_of(e)], e, +1);
      group_of_[e] = other.group_of(e);
    }
    for (Group& g : groups_) Refresh(&g);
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
  // mix: by the bytes' shares, or as counted in the sample (where a group it never saw flag
  // still counts a little by its bytes).
  double GuessOf(const Fingerprint& n, int members, double shares) const {
    return members == 0 ? 0 : (FlagShare(prior_, n, k_) + shares) * (2 + members);
  }
  double CostOf(const Fingerprint& n, int members, double shares) const {
    if (!measured_ || members == 0) return GuessOf(n, members, shares);
    const double seen = static_cast<double>(measured_->Count(n, k_));
    return (seen + FlagShare(prior_, n, k_)) / static_cast<double>(measured_->places(k_)) *
           (2 + members);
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
  Group* Tally(Group* g, size_t e, int by) {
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
    return g;
  }
  void Refresh(Group* g) {
    g->nibbles = Without(*g, entries_.size());
    g->cost = CostOf(g->nibbles, g->members, g->shares);
  }

  const Prior& prior_;
  const SampleFlags* measured_;
  const std::vector<Entry>& entries_;
  int k_;
  std::vector<int> group_of_;
  std::vector<Group> groups_;
};

// The groups that entry e may move to: all others; where the division counts, only the few
// the guess finds best, since each count takes a sweep of the sample.
std::vector<int> Destinations(const Division& d, size_t e) {
  constexpr size_t kCounted = 4;
  std::vector<std::pair<double, int>> by_guess;
  for (int g = 0; g < d.groups(); g++)
    if (g != d.group_of(e)) by_guess.push_back({d.counted() ? d.GuessedJoinRise(e, g) : 0, g});
  if (d.counted() && by_guess.size() > kCounted) {
    std::partial_sort(by_guess.begin(), by_guess.begin() + kCounted, by_guess.end());
    by_guess.resize(kCounted);
  }
  std::vector<int> out;
  for (const auto& [guess, g] : by_guess) out.push_back(g);
  return out;
}

// Moves entries one by one to where they cost less, for some rounds or until no move helps.
void Improve(Division* d, size_t entries, int rounds) {
  const int groups = d->groups();
  for (int round = 0; round < rounds && entries > static_cast<size_t>(groups); round++) {
    bool moved = false;
    const double least = -1e-3 * d->Cost();  // a move must spare something
    for (size_t e = 0; e < entries; e++) {
      int best = -1;
      double best_rise = least;
      const double leave = d->LeaveRise(e);
      for (int g : Destinations(*d, e)) {
        const double rise = leave + d->JoinRise(e, g);
        if (rise < best_rise) best = g, best_rise = rise;
      }
      if (best >= 0) {
        d->Move(e, best);
        moved = true;
      }
    }
    if (!moved) break;
  }
}

// Puts each entry, the loosest first, in the group whose cost it raises least, by the bytes'
// shares; then improves on that.
Division Divide(const Prior& prior, const std::vector<Entry>& entries, int groups, int k) {
  Division d(prior, nullptr, entries, groups, k);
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
  Improve(&d, entries.size(), 4);
  return d;
}

// The same division with its costs counted in the sample. Counting costs far more than the
// guess by shares, so the guess makes the division, and the counts only mend it.
Division Recounted(const Division& guess, const Prior& prior, const SampleFlags& measured,
                   const std::vector<Entry>& entries, int k, int rounds) {
  Division d(prior, &measured, entries, guess.groups(), k);
  d.CopyFrom(guess);
  Improve(&d, entries.size(), rounds);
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

// Chooses the fingerprint of k bytes of every literal of t, and sets its reach and scalar
// tables. Each fingerprint ends at the last fingerprint byte; a literal shorter than the
// fingerprint takes any byte in front of its own. Answers the entries the groups are made of
// (none where the steps are not vector ones).
std::vector<Entry> Fingerprints(const std::vector<Runs>& runs, int k, bool vector, Tables* t) {
  t->fingerprint = k;
  std::vector<Entry> entries;
  for (size_t i = 0; i < runs.size(); i++) {
    const ByteSet* sets = &t->sets[t->begin[i]];
    const size_t len = t->begin[i + 1] - t->begin[i];
    const size_t own = std::min(len, static_cast<size_t>(k));
    const size_t run = runs[i].first[own];
    const double share = runs[i].share[own];
    t->reach.push_back(static_cast<uint32_t>(own - 1 + run));
    t->max_reach = std::max<size_t>(t->max_reach, own - 1 + run);
    std::vector<ByteSet> bytes;
    for (int j = 0; j < k; j++) {
      const size_t lead = static_cast<size_t>(k) - own;
      bytes.push_back(static_cast<size_t>(j) < lead ? ByteSet::All() : sets[run + j - lead]);
      bytes.back().ForEach([&](uint8_t c) { t->scalar[j][c] |= uint64_t{1} << i; });
    }
    if (vector) AddEntries(i, share, bytes, &entries);
  }
  return entries;
}

// Reading the text from memory costs about this many cycles a byte, however few the shuffles:
// one literal steps no faster with a fingerprint of one or two bytes than with three.
constexpr double kReadCycles = 20 / 32.0;

// What a step costs per byte of text, in cycles: its byte shuffles and shifts, which one port
// of the processor does one a cycle, and about six for the load, the flags and the loop. Per
// fingerprint byte, eight groups take two shuffles and a shift per 16 bytes, sixteen twice
// that; AVX2 takes 32 bytes of eight groups a step, with a move across its lanes, or 16 bytes
// of sixteen groups.
double StepCycles(LiteralEngine engine, int k, int groups) {
  const double per_step = engine == LiteralEngine::kAvx2
                              ? (groups == 8 ? (4 * k + 8) / 32.0 : (3 * k + 8) / 16.0)
                              : (groups == 8 ? (3 * k + 8) / 16.0 : (6 * k + 9) / 16.0);
  return std::max(per_step, kReadCycles);
}

constexpr int kMendRounds = 2;  // rounds of moves by counts

// A flagged place costs about this many cycles for each unit of Division::Cost.
constexpr double kCheckCycles = 30;

// The part of the sample the groups are counted in: not the bytes the runs were chosen by,
// since the run that shows least there is, by its choice, one that they show too seldom.
std::string_view HeldOut(std::string_view sample) {
  return sample.size() >= 2 * kMeasured ? sample.substr(kMeasured, kMeasured)
                                        : sample.substr(sample.size() / 2);
}

// With a sample to count in: each fingerprint length and both numbers of groups are tried,
// their divisions guessed and then counted in the sample, and the one whose steps and checks
// cost least per byte is taken, and mended by counts. Tables of many literals try only the
// middle lengths: a short fingerprint lets too much through, and a long one costs more steps.
void ChooseByCounts(const Prior& prior, const std::vector<Runs>& runs, std::string_view sample,
                    LiteralEngine engine, int max_length, Tables* t) {
  const SampleFlags measured(HeldOut(sample));
  const bool many = runs.size() > 8;
  const int shortest = many ? 3 : 1, longest = std::min(many ? 5 : 6, max_length);
  struct Choice {
    double cost;
    int k, groups;
  };
  std::optional<Choice> best;
  for (int k = std::min(shortest, longest); k <= longest; k++) {
    Tables tried = *t;
    const std::vector<Entry> entries = Fingerprints(runs, k, true, &tried);
    for (int groups : {8, 16}) {
      if (groups == 16 && entries.size() <= 8) break;
      const Division d = Recounted(Divide(prior, entries, groups, k), prior, measured, entries, k, 0);
      const double cost = StepCycles(engine, k, groups) + kCheckCycles * d.Cost();
      if (!best || cost < best->cost) best = Choice{cost, k, groups};
    }
  }
  Tables chosen = *t;
  const std::vector<Entry> entries = Fingerprints(runs, best->k, true, &chosen);
  const Division d = Recounted(Divide(prior, entries, best->groups, best->k), prior, measured,
                               entries, best->k, kMendRounds);
  WriteGroups(d, entries, best->k, &chosen);
  *t = std::move(chosen);
}

// One literal: the two positions that take the fewest text bytes of the sample (or of the
// guess), among those that take few enough to be compared one by one.
void ChoosePair(const Prior& prior, Tables* t) {
  const size_t len = t->begin[1];
  int best[2] = {-1, -1};
  double share[2] = {0, 0};
  for (size_t q = 0; q < len; q++) {
    const ByteSet& set = t->sets[q];
    const int count = set.Count();
    if (count == 0 || count > Tables::kMaxPairBytes) continue;
    const double s = prior.ShareOf(set);
    if (best[0] < 0 || s < share[0]) {
      best[1] = best[0], share[1] = share[0];
      best[0] = static_cast<int>(q), share[0] = s;
    } else if (best[1] < 0 || s < share[1]) {
      best[1] = static_cast<int>(q), share[1] = s;
    }
  }
  if (best[0] < 0) return;
  if (best[1] < 0) best[1] = best[0];
  std::sort(best, best + 2);
  for (int k = 0; k < 2; k++) {
    t->pair_at[k] = static_cast<uint32_t>(best[k]);
    int m = 0;
    t->sets[static_cast<size_t>(best[k])].ForEach([&](uint8_t c) { t->pair_bytes[k][m++] = c; });
    for (int r = m; r < Tables::kMaxPairBytes; r++) t->pair_bytes[k][r] = t->pair_bytes[k][r % m];
  }
  t->pair = true;
  t->pair_folds = true;
  for (int k = 0; k < 2; k++) {
    const uint8_t a = t->pair_bytes[k][0], b = t->pair_bytes[k][1];
    const int count = t->sets[t->pair_at[k]].Count();
    if (count == 1) {
      t->pair_or[k] = 0, t->pair_eq[k] = a;
    } else if (count == 2 && a >= 'A' && a <= 'Z' && b == a + 0x20) {
      t->pair_or[k] = 0x20, t->pair_eq[k] = b;
    } else {
      t->pair_folds = false;
    }
  }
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

  // 66 KB: on the heap, so that a run with a small stack (ulimit -s) builds its filter too.
  const auto owned_prior = std::make_unique<const Prior>(sample);
  const Prior& prior = *owned_prior;
  std::vector<Runs> runs;
  // One literal: two of its bytes compared at once find it about as fast as the text is read.
  if (literals.size() == 1 && engine != LiteralEngine::kScalar) ChoosePair(prior, &t);
  for (size_t i = 0; i < literals.size(); i++)
    runs.push_back(CheapestRuns(prior, sample, &t.sets[t.begin[i]], t.begin[i + 1] - t.begin[i]));
  // Eight literals or fewer have a group each: nothing is mixed, and the guess is enough (the
  // counts would cost more than a short pass saves).
  if (engine == LiteralEngine::kScalar || sample.size() < SampleFlags::kEnough ||
      literals.size() <= 8) {
    const int k = FingerprintFor(literals.size(), f.max_length_);
    const std::vector<Entry> entries =
        Fingerprints(runs, k, engine != LiteralEngine::kScalar, &t);
    if (engine != LiteralEngine::kScalar) AssignGroups(prior, entries, k, &t);
    return f;
  }
  ChooseByCounts(prior, runs, sample, engine, static_cast<int>(f.max_length_), &t);
  return f;
}

LiteralHit LiteralFilter::Find(const uint8_t* text, size_t n, size_t from) const {
  if (from >= n || t_.reach.empty()) return LiteralHit{};
  switch (engine_) {
    case LiteralEngine::kAvx2:
      return t_.pair ? litfilter::FindPairAvx2(t_, text, n, from)
                     : litfilter::FindAvx2(t_, text, n, from);
    case LiteralEngine::kSsse3:
      return t_.pair ? litfilter::FindPairSse2(t_, text, n, from)
                     : litfilter::FindSsse3(t_, text, n, from);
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
