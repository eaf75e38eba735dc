// The vector steppers of LiteralFilter. Each function carries its own target, so the program
// as a whole needs no more than the base instruction set; LiteralFilter::Supported says
// whether the processor can run them.
#include <cstring>

#include "pattern/litfilter_steps.h"

#if defined(LITFILTER_X86)
#include <immintrin.h>

#define LITFILTER_SSSE3 __attribute__((target("ssse3")))
#define LITFILTER_AVX2 __attribute__((target("avx2")))

namespace litfilter {
namespace {

// A step over W bytes at text[i]: for each fingerprint byte j, the groups its nibbles allow
// at each place, moved K - 1 - j places on (the places of the previous step fill in), so
// that all K land on the place where the fingerprint ends; their AND flags that place.

template <int K, int J>
LITFILTER_SSSE3 inline __m128i Combine16(const __m128i* lo, const __m128i* hi, __m128i* prev,
                                         __m128i vlo, __m128i vhi) {
  const __m128i r = _mm_and_si128(_mm_shuffle_epi8(lo[J], vlo), _mm_shuffle_epi8(hi[J], vhi));
  const __m128i moved = _mm_alignr_epi8(r, prev[J], 16 - (K - 1 - J));
  prev[J] = r;
  if constexpr (J == 0) {
    return moved;
  } else {
    return _mm_and_si128(moved, Combine16<K, J - 1>(lo, hi, prev, vlo, vhi));
  }
}

// The nibble tables of eight groups, from byte `half` * 16 on.
struct Tables16 {
  __m128i lo[Tables::kMaxFingerprint], hi[Tables::kMaxFingerprint], prev[Tables::kMaxFingerprint];
};

template <int K>
LITFILTER_SSSE3 inline void Load16(const Tables& t, int half, Tables16* q) {
  for (int j = 0; j < K; j++) {
    q->lo[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[j] + half * 16));
    q->hi[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[j] + half * 16));
    q->prev[j] = _mm_set1_epi8(-1);  // before `from`, any group may be anywhere
  }
}

LITFILTER_SSSE3 inline uint32_t Flagged16(__m128i flags) {
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, _mm_setzero_si128()))) &
         0xFFFF;
}

// 16 bytes a step; with sixteen groups, the second eight take a second set of shuffles.
template <int K, bool kSixteen>
LITFILTER_SSSE3 LiteralHit Scan16(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  Tables16 a, b;
  Load16<K>(t, 0, &a);
  if constexpr (kSixteen) Load16<K>(t, 1, &b);
  LiteralHit best;
  size_t stop = n;
  for (size_t i = from; i < stop; i += 16) {
    __m128i v;
    uint32_t valid = 0xFFFF;
    if (n - i >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    } else {
      uint8_t tail[16] = {};
      std::memcpy(tail, text + i, n - i);
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
      valid = (1u << (n - i)) - 1;
    }
    const __m128i vlo = _mm_and_si128(v, nibble);
    const __m128i vhi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i fa = Combine16<K, K - 1>(a.lo, a.hi, a.prev, vlo, vhi);
    uint32_t places = Flagged16(fa);
    __m128i fb = _mm_setzero_si128();
    if constexpr (kSixteen) {
      fb = Combine16<K, K - 1>(b.lo, b.hi, b.prev, vlo, vhi);
      places |= Flagged16(fb);
    }
    places &= valid;
    if (places == 0) continue;
    uint8_t groups[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(groups), fa);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(groups + 16), fb);
    CheckGroups(t, text, n, from, i, places, groups, kSixteen ? groups + 16 : nullptr, &best);
    stop = StopFor(t, best, n);
  }
  return best;
}

// With eight groups the 32 bytes of a step are 32 places, and the bytes moved in come from
// the other lane or the step before: the AVX2 byte shifts work per 16-byte lane, so the
// lanes are put side by side first. With sixteen groups both lanes hold the same 16 places,
// the low lane for groups 0-7 and the high one for 8-15, and each lane shifts on its own.
template <int K, int J, bool kSixteen>
LITFILTER_AVX2 inline __m256i Combine32(const __m256i* lo, const __m256i* hi, __m256i* prev,
                                        __m256i vlo, __m256i vhi) {
  const __m256i r =
      _mm256_and_si256(_mm256_shuffle_epi8(lo[J], vlo), _mm256_shuffle_epi8(hi[J], vhi));
  const __m256i before = kSixteen ? prev[J] : _mm256_permute2x128_si256(prev[J], r, 0x21);
  const __m256i moved = _mm256_alignr_epi8(r, before, 16 - (K - 1 - J));
  prev[J] = r;
  if constexpr (J == 0) {
    return moved;
  } else {
    return _mm256_and_si256(moved, Combine32<K, J - 1, kSixteen>(lo, hi, prev, vlo, vhi));
  }
}

template <int K, bool kSixteen>
LITFILTER_AVX2 LiteralHit Scan32(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  constexpr size_t kStep = kSixteen ? 16 : 32;
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i lo[K], hi[K], prev[K];
  for (int j = 0; j < K; j++) {
    if constexpr (kSixteen) {
      lo[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lo[j]));
      hi[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.hi[j]));
    } else {
      lo[j] =
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[j])));
      hi[j] =
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[j])));
    }
    prev[j] = _mm256_set1_epi8(-1);
  }
  LiteralHit best;
  size_t stop = n;
  for (size_t i = from; i < stop; i += kStep) {
    uint8_t tail[kStep] = {};
    const uint8_t* at = text + i;
    uint32_t valid = kSixteen ? 0xFFFFu : 0xFFFFFFFFu;
    if (n - i < kStep) {
      std::memcpy(tail, text + i, n - i);
      at = tail;
      valid = (1u << (n - i)) - 1;
    }
    __m256i v;
    if constexpr (kSixteen) {
      v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    } else {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    const __m256i vlo = _mm256_and_si256(v, nibble);
    const __m256i vhi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i flags = Combine32<K, K - 1, kSixteen>(lo, hi, prev, vlo, vhi);
    uint32_t places = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, _mm256_setzero_si256())));
    if constexpr (kSixteen) places = (places | places >> 16) & 0xFFFF;
    places &= valid;
    if (places == 0) continue;
    uint8_t groups[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(groups), flags);
    CheckGroups(t, text, n, from, i, places, groups, kSixteen ? groups + 16 : nullptr, &best);
    stop = StopFor(t, best, n);
  }
  return best;
}

// One literal by its pair: at each start s, the byte at s + pair_at[k] must be one of the
// pair_bytes[k], for both k; the starts that pass are checked whole. A step of W starts loads
// the W bytes from s + pair_at[k], which lie in the text while the last start s + W - 1 does.
// The starts left over, fewer than a step, are looked at one by one.

// The first start flagged in `places` (bit x: start s + x) where the literal lies whole.
inline LiteralHit FirstWhole(const Tables& t, const uint8_t* text, size_t s, uint32_t places) {
  LiteralHit hit;
  for (; places; places &= places - 1) {
    const size_t at = s + static_cast<size_t>(__builtin_ctz(places));
    if (OneLiteralAt(t, text, at)) {
      hit.pos = at;
      hit.ids = 1;
      break;
    }
  }
  return hit;
}

}  // namespace

__attribute__((target("sse2"))) LiteralHit FindPairSse2(const Tables& t, const uint8_t* text,
                                                        size_t n, size_t from) {
  constexpr size_t kW = 16;
  const size_t len = t.begin[1];
  if (n - from < len) return LiteralHit{};
  const size_t last = n - len;
  const uint8_t* pa = text + t.pair_at[0];
  const uint8_t* pb = text + t.pair_at[1];
  __m128i na[Tables::kMaxPairBytes], nb[Tables::kMaxPairBytes];
  for (int m = 0; m < Tables::kMaxPairBytes; m++) {
    na[m] = _mm_set1_epi8(static_cast<char>(t.pair_bytes[0][m]));
    nb[m] = _mm_set1_epi8(static_cast<char>(t.pair_bytes[1][m]));
  }
  size_t s = from;
  for (; s <= last && last - s >= kW - 1; s += kW) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + s));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + s));
    const __m128i ha =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(va, na[0]), _mm_cmpeq_epi8(va, na[1])),
                     _mm_or_si128(_mm_cmpeq_epi8(va, na[2]), _mm_cmpeq_epi8(va, na[3])));
    const __m128i hb =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(vb, nb[0]), _mm_cmpeq_epi8(vb, nb[1])),
                     _mm_or_si128(_mm_cmpeq_epi8(vb, nb[2]), _mm_cmpeq_epi8(vb, nb[3])));
    const uint32_t places = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ha, hb)));
    if (places == 0) continue;
    const LiteralHit hit = FirstWhole(t, text, s, places);
    if (hit.found()) return hit;
  }
  return s <= last ? FindPairTail(t, text, s, last) : LiteralHit{};
}

// Both positions one compare each (Tables::pair_folds), 64 starts a step.
LITFILTER_AVX2 LiteralHit FindFoldedPairAvx2(const Tables& t, const uint8_t* text, size_t n,
                                             size_t from) {
  constexpr size_t kW = 64;
  const size_t len = t.begin[1];
  const size_t last = n - len;
  const uint8_t* pa = text + t.pair_at[0];
  const uint8_t* pb = text + t.pair_at[1];
  const __m256i or_a = _mm256_set1_epi8(static_cast<char>(t.pair_or[0]));
  const __m256i eq_a = _mm256_set1_epi8(static_cast<char>(t.pair_eq[0]));
  const __m256i or_b = _mm256_set1_epi8(static_cast<char>(t.pair_or[1]));
  const __m256i eq_b = _mm256_set1_epi8(static_cast<char>(t.pair_eq[1]));
  auto places = [&](size_t s) LITFILTER_AVX2 {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + s));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + s));
    const __m256i ha = _mm256_cmpeq_epi8(_mm256_or_si256(va, or_a), eq_a);
    const __m256i hb = _mm256_cmpeq_epi8(_mm256_or_si256(vb, or_b), eq_b);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ha, hb)));
  };
  size_t s = from;
  for (; s <= last && last - s >= kW - 1; s += kW) {
    const uint32_t low = places(s), high = places(s + 32);
    if ((low | high) == 0) continue;
    LiteralHit hit = FirstWhole(t, text, s, low);
    if (!hit.found()) hit = FirstWhole(t, text, s + 32, high);
    if (hit.found()) return hit;
  }
  return s <= last ? FindPairTail(t, text, s, last) : LiteralHit{};
}

LITFILTER_AVX2 LiteralHit FindPairAvx2(const Tables& t, const uint8_t* text, size_t n,
                                       size_t from) {
  constexpr size_t kW = 32;
  const size_t len = t.begin[1];
  if (n - from < len) return LiteralHit{};
  if (t.pair_folds) return FindFoldedPairAvx2(t, text, n, from);
  const size_t last = n - len;
  const uint8_t* pa = text + t.pair_at[0];
  const uint8_t* pb = text + t.pair_at[1];
  __m256i na[Tables::kMaxPairBytes], nb[Tables::kMaxPairBytes];
  for (int m = 0; m < Tables::kMaxPairBytes; m++) {
    na[m] = _mm256_set1_epi8(static_cast<char>(t.pair_bytes[0][m]));
    nb[m] = _mm256_set1_epi8(static_cast<char>(t.pair_bytes[1][m]));
  }
  size_t s = from;
  for (; s <= last && last - s >= kW - 1; s += kW) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + s));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + s));
    const __m256i ha = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(va, na[0]), _mm256_cmpeq_epi8(va, na[1])),
        _mm256_or_si256(_mm256_cmpeq_epi8(va, na[2]), _mm256_cmpeq_epi8(va, na[3])));
    const __m256i hb = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(vb, nb[0]), _mm256_cmpeq_epi8(vb, nb[1])),
        _mm256_or_si256(_mm256_cmpeq_epi8(vb, nb[2]), _mm256_cmpeq_epi8(vb, nb[3])));
    const uint32_t places = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ha, hb)));
    if (places == 0) continue;
    const LiteralHit hit = FirstWhole(t, text, s, places);
    if (hit.found()) return hit;
  }
  return s <= last ? FindPairTail(t, text, s, last) : LiteralHit{};
}

LiteralHit FindSsse3(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  if (t.groups == 16)
    return ByFingerprint(t, [&](auto k) { return Scan16<k.value, true>(t, text, n, from); });
  return ByFingerprint(t, [&](auto k) { return Scan16<k.value, false>(t, text, n, from); });
}

LiteralHit FindAvx2(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  if (t.groups == 16)
    return ByFingerprint(t, [&](auto k) { return Scan32<k.value, true>(t, text, n, from); });
  return ByFingerprint(t, [&](auto k) { return Scan32<k.value, false>(t, text, n, from); });
}

}  // namespace litfilter

#else  // no x86 vector unit: Supported() never offers these

namespace litfilter {

LiteralHit FindSsse3(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  return FindScalar(t, text, n, from);
}

LiteralHit FindAvx2(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  return FindScalar(t, text, n, from);
}

LiteralHit FindPairSse2(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  return FindScalar(t, text, n, from);
}

LiteralHit FindPairAvx2(const Tables& t, const uint8_t* text, size_t n, size_t from) {
  return FindScalar(t, text, n, from);
}

}  // namespace litfilter

#endif
