#include "pattern/candidates.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii.h"

namespace {

constexpr std::array<uint8_t, 256> kFold = [] {
  std::array<uint8_t, 256> f{};
  for (int c = 0; c < 256; c++) f[static_cast<size_t>(c)] = AsciiUpper(c);
  return f;
}();

// Where a sweep stands: the next byte to look at, and the earliest stretch found so far (-1).
struct Sweep {
  const unsigned char* t;
  long n;
  long i;
  long best;
};

// Stretches that begin after the first one found cannot be earlier once the anchors are past
// it by more than the largest anchor offset.
inline bool Settled(const SearchPlan& plan, const Sweep& s) {
  return s.best >= 0 && s.i > s.best + plan.max_anchor_offset;
}

// Does the required stretch r begin at t[s]? Its bytes are all in view.
inline int RequiredAt(const Required& r, const unsigned char* t, long s) {
  for (int k = 0; k < r.picks; k++)
    if (!TestBit(r.takes[k], kFold[t[s + r.offset[k]]])) return 0;
  return 1;
}

// Lowers s->best to where stretch r begins, when its anchor at p puts it earlier, in view.
inline void CheckStretch(const Required& r, Sweep* s, long p) {
  long at = p - r.offset[r.anchor];
  if (at < 0 || at + r.span > s->n || (s->best >= 0 && at >= s->best)) return;
  if (RequiredAt(r, s->t, at)) s->best = at;
}

// The stretches searched for by a pair that shows at p.
void CheckPairs(const SearchPlan& plan, Sweep* s, long p) {
  unsigned pair = static_cast<unsigned>(s->t[p]) | static_cast<unsigned>(s->t[p + 1]) << 8;
  for (int e = plan.pair_first[PairBucket(pair)]; e >= 0; e = plan.pair_next[e])
    if (plan.pair_value[e] == pair) CheckStretch(plan.required[plan.pair_pattern[e]], s, p);
}

// The stretches that anchor on the single byte at p.
inline void CheckAnchor(const SearchPlan& plan, Sweep* s, long p) {
  for (int e = plan.anchor_first[s->t[p]]; e >= 0; e = plan.anchor_next[e])
    CheckStretch(plan.required[plan.anchor_pattern[e]], s, p);
}

#if defined(__SSE2__)
// The units' bytes as vectors: single anchor bytes of all patterns in one sweep, pairs unit by
// unit (first_end and second_end close each pair unit's bytes).
struct VectorNeedles {
  __m128i single[kMaxVectorCompares], first[kMaxVectorCompares], second[kMaxVectorCompares];
  int singles = 0, firsts = 0, seconds = 0;
  int pair_units = 0, first_end[kMaxKeywords], second_end[kMaxKeywords];
};

void LoadNeedles(const SearchPlan& plan, VectorNeedles* v) {
  for (int u = 0; u < plan.unit_count; u++) {
    const VectorUnit& unit = plan.units[u];
    if (unit.second_count == 0) {
      for (int k = 0; k < unit.first_count; k++)
        v->single[v->singles++] = _mm_set1_epi8(static_cast<char>(unit.first[k]));
      continue;
    }
    for (int k = 0; k < unit.first_count; k++)
      v->first[v->firsts++] = _mm_set1_epi8(static_cast<char>(unit.first[k]));
    for (int k = 0; k < unit.second_count; k++)
      v->second[v->seconds++] = _mm_set1_epi8(static_cast<char>(unit.second[k]));
    v->first_end[v->pair_units] = v->firsts;
    v->second_end[v->pair_units++] = v->seconds;
  }
}

// The places in t[i, i + 16) where some unit's anchor shows, as a bit mask.
inline unsigned UnitHits(const VectorNeedles& v, const unsigned char* at) {
  __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i hit = _mm_setzero_si128();
  for (int k = 0; k < v.singles; k++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v0, v.single[k]));
  if (v.pair_units > 0) {
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    for (int u = 0, f = 0, g = 0; u < v.pair_units; u++) {
      __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
      for (; f < v.first_end[u]; f++) a = _mm_or_si128(a, _mm_cmpeq_epi8(v0, v.first[f]));
      for (; g < v.second_end[u]; g++) b = _mm_or_si128(b, _mm_cmpeq_epi8(v1, v.second[g]));
      hit = _mm_or_si128(hit, _mm_and_si128(a, b));
    }
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Strategy: every unit 16 bytes at a time. Each place is looked at with the byte after it, so
// the last one is left to the next strategy. Returns true when the answer is settled.
bool SweepUnits(const SearchPlan& plan, Sweep* s) {
  VectorNeedles v;
  LoadNeedles(plan, &v);
  for (; s->i + 17 <= s->n; s->i += 16) {
    if (Settled(plan, *s)) return true;
    for (unsigned mask = UnitHits(v, s->t + s->i); mask; mask &= mask - 1) {
      long p = s->i + __builtin_ctz(mask);
      CheckAnchor(plan, s, p);
      CheckPairs(plan, s, p);
    }
  }
  return false;
}
#endif

// Strategy: single anchor bytes and anchor pairs, byte by byte, up to the last byte.
bool SweepPairs(const SearchPlan& plan, Sweep* s) {
  for (; s->i + 1 < s->n; s->i++) {
    if (Settled(plan, *s)) return true;
    const long i = s->i;
    if (plan.anchor_first[s->t[i]] >= 0) CheckAnchor(plan, s, i);
    if (TestBit(plan.pair_bits, static_cast<unsigned>(s->t[i]) | static_cast<unsigned>(s->t[i + 1])
                                                                     << 8))
      CheckPairs(plan, s, i);
  }
  return false;
}

// Strategy: single anchor bytes, byte by byte, to the end.
bool SweepBytes(const SearchPlan& plan, Sweep* s) {
  for (; s->i < s->n; s->i++) {
    if (Settled(plan, *s)) return true;
    if (plan.anchor_first[s->t[s->i]] >= 0) CheckAnchor(plan, s, s->i);
  }
  return false;
}

// The anchors' strategies one after the other, each from where the last stopped.
long NextAnchored(const SearchPlan& plan, Sweep* sweep) {
  Sweep& s = *sweep;
#if defined(__SSE2__)
  if (plan.vector_ready && plan.unit_count > 0 && SweepUnits(plan, &s)) return s.best;
#endif
  if (plan.pair_count > 0 && SweepPairs(plan, &s)) return s.best;
  if (SweepBytes(plan, &s)) return s.best;
  return s.best;
}

// Strategy: every stretch at once, to the first find. Settles the answer when it finds one;
// *whole_len is then the length of the shortest whole body found there, or 0.
bool SweepLiterals(const SearchPlan& plan, Sweep* s, int* whole_len) {
  LiteralHit hit = plan.filter->Find(s->t, static_cast<size_t>(s->n), static_cast<size_t>(s->i));
  s->i = s->n;
  if (!hit.found()) return false;
  s->best = static_cast<long>(hit.pos);
  for (uint64_t w = hit.ids & plan.whole_ids; w; w &= w - 1) {
    int len = plan.whole_len[__builtin_ctzll(w)];
    if (*whole_len == 0 || len < *whole_len) *whole_len = len;
  }
  return true;
}

}  // namespace

Candidate FindCandidate(const SearchPlan& plan, const char* buf, long n) {
  if (!plan.ready) return {0, 0};
  Sweep s = {reinterpret_cast<const unsigned char*>(buf), n, 0, -1};
  int whole_len = 0;
  if (plan.filter ? SweepLiterals(plan, &s, &whole_len) : NextAnchored(plan, &s) >= 0)
    return {s.best, whole_len};
  // A stretch that begins this close to the end cannot be seen whole yet.
  long unseen = n - plan.max_span + 1;
  return {unseen > 0 ? unseen : 0, 0};
}
