#include "pattern/positions.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "common/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SIFTOUT_AVX2 1
#endif

namespace {

constexpr int kMaxPatternPositions = 40;

inline void Put(uint64_t* words, int bit) { words[bit >> 6] |= uint64_t{1} << (bit & 63); }

// One step over the words [w0, w1), an even range.
inline void StepWords(const PositionSet* s, const uint64_t* cur, unsigned char b, uint64_t* next,
                      int w0, int w1) {
  const uint64_t* take = s->take[b];
#if defined(__SSE2__)
  for (int w = w0; w < w1; w += 2) {
    __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(cur + w));
    __m128i moved = _mm_slli_epi64(
        _mm_and_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(take + w))), 1);
    __m128i kept = _mm_and_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(s->stay + w)));
    _mm_store_si128(reinterpret_cast<__m128i*>(next + w), _mm_or_si128(moved, kept));
  }
#else
  for (int w = w0; w < w1; w++) next[w] = (cur[w] & take[w]) << 1 | (cur[w] & s->stay[w]);
#endif
}

// Steps the words [w0, w1) over the n bytes of t.
void StepBytes(const PositionSet* s, uint64_t* cur, const unsigned char* t, long n, int w0,
               int w1) {
  for (long i = 0; i < n; i++) StepWords(s, cur, t[i], cur, w0, w1);
}

#if defined(SIFTOUT_AVX2)
// PositionSetAdvance four words at a time, with the half's G groups of four words held in
// registers from the first byte to the last: no store and reload of the positions between
// two bytes, whose latency would otherwise bound the loop.
template <int G>
__attribute__((target("avx2"))) int AdvanceAvx2(const PositionSet* s, uint64_t* cur,
                                                const unsigned char* t, long n, int w0) {
  __m256i c[G];
  for (int g = 0; g < G; g++)
    c[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(cur + w0 + 4 * g));
  const uint64_t* stay = s->stay + w0;
  const uint64_t* certain = s->certain + w0;
  int answer = -1;
  for (long i = 0;;) {
    __m256i any = _mm256_setzero_si256(), sure = _mm256_setzero_si256();
    for (int g = 0; g < G; g++) {
      any = _mm256_or_si256(any, c[g]);
      sure = _mm256_or_si256(
          sure, _mm256_and_si256(
                    c[g], _mm256_load_si256(reinterpret_cast<const __m256i*>(certain + 4 * g))));
    }
    if (!_mm256_testz_si256(sure, sure)) {
      answer = 1;
      break;
    }
    if (_mm256_testz_si256(any, any)) {
      answer = 0;
      break;
    }
    if (i == n) break;
    // The flags are looked at every 16 bytes, as PositionSetAdvance does.
    for (const long end = n - i > 16 ? i + 16 : n; i < end; i++) {
      const uint64_t* take = s->take[t[i]] + w0;
      for (int g = 0; g < G; g++) {
        __m256i tk = _mm256_load_si256(reinterpret_cast<const __m256i*>(take + 4 * g));
        __m256i st = _mm256_load_si256(reinterpret_cast<const __m256i*>(stay + 4 * g));
        c[g] = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(c[g], tk), 1),
                               _mm256_and_si256(c[g], st));
      }
    }
  }
  for (int g = 0; g < G; g++)
    _mm256_store_si256(reinterpret_cast<__m256i*>(cur + w0 + 4 * g), c[g]);
  return answer;
}

// AdvanceAvx2 by the number of groups in a half, less one.
using AdvanceFunction = int (*)(const PositionSet*, uint64_t*, const unsigned char*, long, int);
template <int... G>
constexpr std::array<AdvanceFunction, sizeof...(G)> AdvanceAvx2ByGroups(
    std::integer_sequence<int, G...>) {
  return {&AdvanceAvx2<G + 1>...};
}
constexpr auto kAdvanceAvx2 =
    AdvanceAvx2ByGroups(std::make_integer_sequence<int, kMaxPositionWords / 4>());
#endif

int FlagsOver(const PositionSet* s, const uint64_t* cur, int w0, int w1) {
  uint64_t any = 0, accept = 0, certain = 0;
  for (int w = w0; w < w1; w++) {
    any |= cur[w];
    accept |= cur[w] & s->last[w];
    certain |= cur[w] & s->certain[w];
  }
  return (any ? 0 : kPositionsDead) | (accept ? kPositionsAccept : 0) |
         (certain ? kPositionsAccept | kPositionsCertain : 0);
}

}  // namespace

void PositionSetClear(PositionSet* s) {
  std::memset(s, 0, sizeof *s);
#if defined(SIFTOUT_AVX2)
  s->avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
}

int PositionSetAdd(PositionSet* s, TableHalf half, const PatternStep* steps, int n) {
  assert(!(s->filling == TableHalf::kFloating && half == TableHalf::kAnchored));
  int fixed = 0;
  for (int i = 0; i < n; i++) {
    assert(i == 0 || !(steps[i].star && steps[i - 1].star));
    fixed += !steps[i].star;
  }
  const int count = fixed + 1;
  if (count > kMaxPatternPositions) return 0;
  if (half != s->filling) {  // the new half begins on a word of its own
    s->filling = half;
    s->cursor_word = s->first_word[half] = s->end_word[half] = s->words;
    s->cursor_bit = 0;
  }
  if (s->cursor_bit + count > 64) {
    s->cursor_word++;
    s->cursor_bit = 0;
  }
  int at = s->cursor_word * 64 + s->cursor_bit;  // reached by the fixed tokens seen so far
  s->cursor_bit += count;
  Put(s->first, at);
  for (int i = 0; i < n; i++) {
    if (steps[i].star) {
      Put(s->stay, at);
      continue;
    }
    // The text byte b stands for AsciiUpper(b): a letter's capital is taken in both cases,
    // its small letter in none.
    for (int q = 0; q < 4; q++) {
      for (uint64_t bits = steps[i].takes[q]; bits; bits &= bits - 1) {
        int c = q * 64 + __builtin_ctzll(bits);
        if (AsciiUpper(c) != c) continue;
        ForEachCaseOf(static_cast<uint8_t>(c), [&](uint8_t b) { Put(s->take[b], at); });
      }
    }
    at++;
  }
  Put(s->last, at);
  if (n > 0 && steps[n - 1].star) Put(s->certain, at);
  s->end_word[half] = (s->cursor_word + 4) & ~3;
  s->words = s->end_word[half];
  return 1;
}

void PositionSetStep(const PositionSet* s, const uint64_t* cur, unsigned char b, uint64_t* next) {
  StepWords(s, cur, b, next, 0, s->words);
}

int PositionSetFlags(const PositionSet* s, const uint64_t* cur) {
  return FlagsOver(s, cur, 0, s->words);
}

int PositionSetAdvance(const PositionSet* s, TableHalf half, uint64_t* cur, const unsigned char* t,
                       long n) {
  const int w0 = s->first_word[half], w1 = s->end_word[half];
#if defined(SIFTOUT_AVX2)
  if (s->avx2 && w1 > w0) return kAdvanceAvx2[(w1 - w0) / 4 - 1](s, cur, t, n, w0);
#endif
  // The flags are looked at every 16 bytes: a certain match and a dead end stay what they are.
  for (long i = 0;;) {
    int flags = FlagsOver(s, cur, w0, w1);
    if (flags & (kPositionsCertain | kPositionsDead)) return (flags & kPositionsCertain) != 0;
    if (i == n) return -1;
    const long block = n - i > 16 ? 16 : n - i;
    StepBytes(s, cur, t + i, block, w0, w1);
    i += block;
  }
}

int PositionSetRun(const PositionSet* s, TableHalf half, const uint64_t* from,
                   const unsigned char* t, long n, int newline) {
  const int w0 = s->first_word[half], w1 = s->end_word[half];
  alignas(32) uint64_t cur[kMaxPositionWords];
  std::memcpy(cur + w0, (from ? from : s->first) + w0,
              sizeof cur[0] * static_cast<size_t>(w1 - w0));
  int answer = PositionSetAdvance(s, half, cur, t, n);
  if (answer >= 0) return answer;
  if (newline) StepWords(s, cur, '\n', cur, w0, w1);
  return (FlagsOver(s, cur, w0, w1) & kPositionsAccept) != 0;
}
