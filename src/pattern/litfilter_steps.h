// The steppers of LiteralFilter and the exact check they share; included by its sources only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pattern/litfilter.h"

// The vector steppers exist on x86 only; LITFILTER_PORTABLE builds without them anywhere, to
// check that the portable form stands alone.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(LITFILTER_PORTABLE)
#define LITFILTER_X86 1
#endif

namespace litfilter {

using Tables = LiteralFilter::Tables;

// Checks the literals `lits` whose fingerprint ends at text[end]: each one that lies whole in
// text[from, n) at or before best->pos becomes, or joins, the best find.
inline void CheckAt(const Tables& t, const uint8_t* text, size_t n, size_t from, size_t end,
                    uint64_t lits, LiteralHit* best) {
  for (; lits; lits &= lits - 1) {
    const int i = __builtin_ctzll(lits);
    const size_t reach = t.reach[i];
    if (end < from + reach) continue;
    const size_t s = end - reach;
    if (s > best->pos) continue;
    const uint32_t b = t.begin[i], len = t.begin[i + 1] - b;
    if (len > n - s) continue;
    uint32_t k = 0;
    while (k < len && t.sets[b + k].Has(text[s + k])) k++;
    if (k < len) continue;
    if (s < best->pos) {
      best->pos = s;
      best->ids = 0;
    }
    best->ids |= uint64_t{1} << i;
  }
}

// Where a scan may stop: a find can still come from places up to max_reach after the best.
inline size_t StopFor(const Tables& t, const LiteralHit& best, size_t n) {
  return best.found() && best.pos + t.max_reach < n ? best.pos + t.max_reach + 1 : n;
}

// The places of text[i, i + 16 or 32) a step flagged, with the groups flagged at each: groups
// 0-7 in low[x], groups 8-15 in high[x] where there are sixteen (else high is null). Each
// group's literals are checked.
inline void CheckGroups(const Tables& t, const uint8_t* text, size_t n, size_t from, size_t i,
                        uint32_t places, const uint8_t* low, const uint8_t* high,
                        LiteralHit* best) {
  for (; places; places &= places - 1) {
    const int x = __builtin_ctz(places);
    uint64_t lits = 0;
    for (unsigned g = low[x] | (high ? high[x] << 8 : 0u); g; g &= g - 1)
      lits |= t.group[__builtin_ctz(g)];
    CheckAt(t, text, n, from, i + static_cast<size_t>(x), lits, best);
  }
}

// Calls step(std::integral_constant<int, K>) for the table's fingerprint length K: the
// steppers are made for each length, so that their inner loops unroll.
template <typename Step>
LiteralHit ByFingerprint(const Tables& t, Step step) {
  switch (t.fingerprint) {
    case 1:
      return step(std::integral_constant<int, 1>{});
    case 2:
      return step(std::integral_constant<int, 2>{});
    case 3:
      return step(std::integral_constant<int, 3>{});
    case 4:
      return step(std::integral_constant<int, 4>{});
    case 5:
      return step(std::integral_constant<int, 5>{});
    default:
      return step(std::integral_constant<int, 6>{});
  }
}

LiteralHit FindScalar(const Tables& t, const uint8_t* text, size_t n, size_t from);
// Only where the processor has them (LiteralFilter::Supported).
LiteralHit FindSsse3(const Tables& t, const uint8_t* text, size_t n, size_t from);
LiteralHit FindAvx2(const Tables& t, const uint8_t* text, size_t n, size_t from);
// One literal, by its pair (Tables::pair), 16 or 32 places a step.
LiteralHit FindPairSse2(const Tables& t, const uint8_t* text, size_t n, size_t from);
LiteralHit FindPairAvx2(const Tables& t, const uint8_t* text, size_t n, size_t from);

// Does the one literal lie whole at text[s], which holds its length?
inline bool OneLiteralAt(const Tables& t, const uint8_t* text, size_t s) {
  const uint32_t len = t.begin[1];
  uint32_t k = 0;
  while (k < len && t.sets[k].Has(text[s + k])) k++;
  return k == len;
}

// The starts s in [from, last] that the vector steps leave, byte by byte.
inline LiteralHit FindPairTail(const Tables& t, const uint8_t* text, size_t from, size_t last) {
  LiteralHit hit;
  for (size_t s = from; s <= last; s++)
    if (OneLiteralAt(t, text, s)) {
      hit.pos = s;
      hit.ids = 1;
      break;
    }
  return hit;
}

}  // namespace litfilter
