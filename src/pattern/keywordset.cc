#include "pattern/keywordset.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each pattern becomes a chain of tokens. A run of stars is one star, except a run of two or
// more at the very end, which needs one byte there and so becomes "?*".
enum TokenKind : uint8_t { kLiteral, kAny, kSet, kStar };

constexpr int kMaxTokens = kMaxKeywords * (kKeywordSlot + 1);
constexpr int kMaxPlaces = kMaxTokens + kMaxKeywords;  // every token and every pattern's end
constexpr int kWords = (kMaxPlaces + 63) / 64;
constexpr int kMaxStates = 2048;
constexpr int kHashSlots = 4096;

const uint16_t kUnknown = 0xFFFF;

enum StateFlag : uint8_t { kAccepts = 1, kCertain = 2, kDead = 4 };

struct Token {
  TokenKind kind;
  uint8_t literal;
  int16_t set_index;
};

struct Place {
  // What a place does with the next byte class: a star keeps it, a fixed token moves past it.
  int16_t token;      // -1 at a pattern's end
  int is_star;
  int star_is_last;   // a final star: every text from here on matches
};

struct Bits {
  uint64_t w[kWords];
};

// Tables of the automaton being used.
Place g_places[kMaxPlaces];
int g_place_count;
Token g_tokens[kMaxPlaces];
// Members of every set, as 256 flags, and whether it is negated.
uint8_t g_set_members[kMaxTokens][256];
uint8_t g_set_negated[kMaxTokens];
int g_set_count;
// A place's next place in its pattern when its token takes a byte.
int16_t g_next_place[kMaxPlaces];
// The places whose token takes each byte class.
int g_class_of[256];
int g_class_count;
uint8_t g_class_byte[256];  // one upper-cased byte of each class

// Patterns that begin with a star float; the others are anchored at the start of the text.
// The two kinds get start states of their own, so that the anchored ones, which most lines
// leave at once, are not carried along with the floating ones through a whole line.
Bits g_start[2];
Bits g_state_bits[kMaxStates];
uint8_t g_state_flags[kMaxStates];
uint16_t g_trans[kMaxStates * 256];
int g_state_count;
int16_t g_hash[kHashSlots];
uint16_t g_start_state[2];

uint8_t Fold(int b) { return static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b); }

// The filter: the byte pairs that begin a required string, those that are one, and hashed
// byte triples.
uint8_t g_fold[256];
uint64_t g_pair_any[65536 / 64];
uint64_t g_pair_whole[65536 / 64];
uint64_t g_triple[65536 / 64];
uint64_t g_single[256 / 64];  // bytes that are a required string on their own
// Raw byte pairs, both cases of every letter, that lie inside a required string: the first
// sieve, one test per pair of bytes. With strings of three, every second pair is enough.
uint64_t g_pair_raw[65536 / 64];
int g_filter_stride;
int g_filter_ready;
// With few patterns, one rare byte of each required string (both cases) is searched for 16
// bytes at a time, and each find is checked against the strings at its offsets.
constexpr int kMaxAnchors = 16;
uint8_t g_anchors[kMaxAnchors];
int g_anchor_count;        // -1 once there would be too many
unsigned g_anchor_offsets;  // bit k: some string has its anchor k bytes from its start
uint8_t g_is_anchor[256];

// How often a byte shows in a download list, roughly: the rarer, the better an anchor.
int Commonness(uint8_t c) {
  static const char kCommonFirst[] = " 0123456789ETAOINSRHLDCUMP.-FGWYBVK,:/()XJQZ";
  const char* at = std::strchr(kCommonFirst, Fold(c));
  return c != 0 && at ? static_cast<int>(sizeof kCommonFirst - (at - kCommonFirst)) : 0;
}

void AddAnchor(uint8_t c) {
  if (g_anchor_count < 0 || g_is_anchor[c]) return;
  if (g_anchor_count == kMaxAnchors) {
    g_anchor_count = -1;
    return;
  }
  g_is_anchor[c] = 1;
  g_anchors[g_anchor_count++] = c;
}

inline int TestBit(const uint64_t* set, unsigned i) { return (set[i >> 6] >> (i & 63)) & 1; }
inline void PutBit(uint64_t* set, unsigned i) { set[i >> 6] |= uint64_t{1} << (i & 63); }
inline unsigned TripleHash(unsigned a, unsigned b, unsigned c) {
  return ((a << 8 | b) * 0x9E37u + c * 0x85EBu) & 0xFFFF;
}

int TokenTakes(const Token& t, uint8_t c) {
  switch (t.kind) {
    case kLiteral: return t.literal == c;
    case kAny: return 1;
    case kSet: {
      int found = g_set_members[t.set_index][c];
      return g_set_negated[t.set_index] ? !found : found;
    }
    case kStar: return 1;
  }
  return 0;
}

void SetBit(Bits* b, int i) { b->w[i >> 6] |= uint64_t{1} << (i & 63); }
int GetBit(const Bits* b, int i) { return (b->w[i >> 6] >> (i & 63)) & 1; }

// A star may take nothing: reaching it reaches the place behind it too.
void AddPlace(Bits* b, int place) {
  SetBit(b, place);
  if (g_places[place].is_star) SetBit(b, place + 1);
}

uint8_t FlagsOf(const Bits* b) {
  uint8_t f = kDead;
  for (int p = 0; p < g_place_count; p++) {
    if (!GetBit(b, p)) continue;
    f = static_cast<uint8_t>(f & ~kDead);
    if (g_places[p].token < 0) f |= kAccepts;
    if (g_places[p].star_is_last) f |= kAccepts | kCertain;
  }
  return f;
}

uint32_t HashBits(const Bits* b) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < kWords; i++) h = (h ^ b->w[i]) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void ClearStates() {
  g_state_count = 0;
  std::memset(g_hash, 0xFF, sizeof g_hash);
}

uint16_t StateFor(const Bits* b) {
  uint32_t h = HashBits(b) & (kHashSlots - 1);
  while (g_hash[h] >= 0) {
    if (std::memcmp(&g_state_bits[g_hash[h]], b, sizeof *b) == 0)
      return static_cast<uint16_t>(g_hash[h]);
    h = (h + 1) & (kHashSlots - 1);
  }
  int id = g_state_count++;
  g_state_bits[id] = *b;
  g_state_flags[id] = FlagsOf(b);
  for (int c = 0; c < g_class_count; c++) g_trans[id * 256 + c] = kUnknown;
  g_hash[h] = static_cast<int16_t>(id);
  return static_cast<uint16_t>(id);
}

void StartOver() {
  ClearStates();
  g_start_state[0] = StateFor(&g_start[0]);
  g_start_state[1] = StateFor(&g_start[1]);
}

uint16_t Step(uint16_t from, int cls) {
  Bits next;
  std::memset(&next, 0, sizeof next);
  uint8_t c = g_class_byte[cls];
  const Bits& cur = g_state_bits[from];
  for (int p = 0; p < g_place_count; p++) {
    if (!GetBit(&cur, p)) continue;
    const Place& pl = g_places[p];
    if (pl.token < 0) continue;
    if (pl.is_star) {
      AddPlace(&next, p);
    } else if (TokenTakes(g_tokens[pl.token], c)) {
      AddPlace(&next, g_next_place[p]);
    }
  }
  // A full cache starts again; the state in hand is rebuilt from its places.
  if (g_state_count >= kMaxStates - 1) {
    StartOver();
    return StateFor(&next);
  }
  uint16_t to = StateFor(&next);
  g_trans[from * 256 + cls] = to;
  return to;
}

// Reads one pattern into tokens; answers 0 when the tables are full.
int AddPattern(const char* pat) {
  int m = static_cast<int>(std::strlen(pat));
  int first = g_place_count;
  int p = 0;
  while (p < m) {
    if (g_place_count >= kMaxTokens) return 0;
    Token t = {kLiteral, 0, -1};
    if (pat[p] == '*') {
      int run = 0;
      while (p < m && pat[p] == '*') p++, run++;
      if (p == m && run >= 2) {
        g_tokens[g_place_count] = {kAny, 0, -1};
        g_places[g_place_count] = {static_cast<int16_t>(g_place_count), 0, 0};
        g_place_count++;
        if (g_place_count >= kMaxTokens) return 0;
      }
      t.kind = kStar;
    } else if (pat[p] == '?') {
      t.kind = kAny;
      p++;
    } else if (pat[p] == '[') {
      int q = p + 1;
      t.kind = kSet;
      t.set_index = static_cast<int16_t>(g_set_count);
      uint8_t* members = g_set_members[g_set_count];
      std::memset(members, 0, 256);
      g_set_negated[g_set_count] = q < m && pat[q] == '^';
      while (q < m) {
        uint8_t b = static_cast<uint8_t>(pat[q++]);
        if (b == ']') break;
        members[b] = 1;
      }
      g_set_count++;
      p = q;
    } else {
      t.literal = static_cast<uint8_t>(pat[p++]);
    }
    g_tokens[g_place_count] = t;
    g_places[g_place_count] = {static_cast<int16_t>(g_place_count), t.kind == kStar, 0};
    g_place_count++;
  }
  if (g_place_count >= kMaxPlaces) return 0;
  g_places[g_place_count] = {-1, 0, 0};  // the pattern's end
  for (int i = first; i < g_place_count; i++) g_next_place[i] = static_cast<int16_t>(i + 1);
  if (g_place_count > first && g_places[g_place_count - 1].is_star)
    g_places[g_place_count - 1].star_is_last = 1;
  AddPlace(&g_start[pat[0] == '*'], first);
  g_place_count++;
  return 1;
}

// Bytes that every token treats alike share a class, so the table has one column per class.
void BuildClasses() {
  std::memset(g_class_of, 0, sizeof g_class_of);
  g_class_count = 1;
  for (int t = 0; t < g_place_count; t++) {
    if (g_places[t].token < 0) continue;
    const Token& tok = g_tokens[g_places[t].token];
    if (tok.kind == kAny || tok.kind == kStar) continue;
    int remap[256][2];
    for (int i = 0; i < g_class_count; i++) remap[i][0] = remap[i][1] = -1;
    int count = 0;
    for (int b = 0; b < 256; b++) {
      int side = TokenTakes(tok, Fold(b));
      int& slot = remap[g_class_of[b]][side];
      if (slot < 0) slot = count++;
      g_class_of[b] = slot;
    }
    g_class_count = count;
  }
  for (int b = 255; b >= 0; b--) g_class_byte[g_class_of[b]] = Fold(b);
}

void PutRawPair(uint8_t a, uint8_t b) {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      int x = i && a >= 'A' && a <= 'Z' ? a + 0x20 : a;
      int y = j && b >= 'A' && b <= 'Z' ? b + 0x20 : b;
      PutBit(g_pair_raw, static_cast<unsigned>(x) | static_cast<unsigned>(y) << 8);
    }
}

// The upper-case bytes a fixed token takes; 0 when it is no fixed token or takes too many, or
// a line end (which the raw text holds as CR LF).
int Alternatives(const Token& t, uint8_t out[8]) {
  if (t.kind == kStar || t.kind == kAny) return 0;
  int n = 0;
  for (int c = 0; c < 256; c++) {
    if (Fold(c) != c || !TokenTakes(t, static_cast<uint8_t>(c))) continue;
    if (c == '\n' || c == '\r' || n == 8) return 0;
    out[n++] = static_cast<uint8_t>(c);
  }
  return n > 0 ? n : -1;  // -1: takes nothing, the pattern can never match
}

// Picks, in the pattern whose tokens are [first, end), the q consecutive fixed tokens with the
// fewest combinations, and enters them. Answers 0 when it has no q such tokens.
int AddRequiredString(int first, int end, int q) {
  int best = -1;
  long best_product = 0;
  for (int i = first; i + q <= end; i++) {
    long product = 1;
    for (int k = 0; k < q && product > 0; k++) {
      uint8_t alt[8];
      int n = Alternatives(g_tokens[i + k], alt);
      if (n < 0) return 1;  // never matches: it needs no string at all
      product = n == 0 ? 0 : product * n;
    }
    if (product > 0 && (best < 0 || product < best_product)) {
      best = i;
      best_product = product;
    }
  }
  if (best < 0 || best_product > 64) return 0;
  uint8_t alt[3][8];
  int n[3] = {1, 1, 1};
  for (int k = 0; k < q; k++) n[k] = Alternatives(g_tokens[best + k], alt[k]);
  int anchor = 0, anchor_cost = 1 << 30;
  for (int k = 0; k < q; k++) {
    int cost = 0;
    for (int a = 0; a < n[k]; a++) cost += Commonness(alt[k][a]);
    if (cost < anchor_cost) anchor = k, anchor_cost = cost;
  }
  g_anchor_offsets |= 1u << anchor;
  for (int a = 0; a < n[anchor]; a++) {
    uint8_t c = alt[anchor][a];
    AddAnchor(c);
    if (c >= 'A' && c <= 'Z') AddAnchor(static_cast<uint8_t>(c + 0x20));
  }
  if (q == 1) {
    g_filter_stride = 1;
    for (int a = 0; a < n[0]; a++) {
      PutBit(g_single, alt[0][a]);
      for (int x = 0; x < 256; x++) PutRawPair(alt[0][a], static_cast<uint8_t>(x));
    }
    return 1;
  }
  for (int a = 0; a < n[0]; a++)
    for (int b = 0; b < n[1]; b++) {
      unsigned pair = static_cast<unsigned>(alt[0][a]) << 8 | alt[1][b];
      PutBit(g_pair_any, pair);
      PutRawPair(alt[0][a], alt[1][b]);
      if (q == 2) {
        PutBit(g_pair_whole, pair);
        g_filter_stride = 1;
        continue;
      }
      for (int c = 0; c < n[2]; c++) {
        PutBit(g_triple, TripleHash(alt[0][a], alt[1][b], alt[2][c]));
        PutRawPair(alt[1][b], alt[2][c]);
      }
    }
  return 1;
}

// A pattern whose last token is a fixed one that takes no newline never matches a line that
// ends in one ("*.[AIO]" only matches a last line without a line end): it needs no string.
int CanEndInNewline(int first, int end) {
  if (end == first) return 0;  // the empty pattern matches the empty text only
  const Token& last = g_tokens[end - 1];
  return last.kind == kStar || last.kind == kAny || TokenTakes(last, '\n');
}

void BuildFilter(const int* starts, const int* ends, const int* floating, int patterns) {
  std::memset(g_pair_any, 0, sizeof g_pair_any);
  std::memset(g_pair_whole, 0, sizeof g_pair_whole);
  std::memset(g_triple, 0, sizeof g_triple);
  std::memset(g_single, 0, sizeof g_single);
  std::memset(g_pair_raw, 0, sizeof g_pair_raw);
  for (int c = 0; c < 256; c++) g_fold[c] = Fold(c);
  g_filter_stride = 2;
  g_filter_ready = 0;
  g_anchor_count = 0;
  g_anchor_offsets = 0;
  std::memset(g_is_anchor, 0, sizeof g_is_anchor);
  for (int i = 0; i < patterns; i++) {
    if (!floating[i] || !CanEndInNewline(starts[i], ends[i])) continue;
    if (!AddRequiredString(starts[i], ends[i], 3) && !AddRequiredString(starts[i], ends[i], 2) &&
        !AddRequiredString(starts[i], ends[i], 1))
      return;
  }
  g_filter_ready = 1;
}

}  // namespace

namespace {

// Does a required string begin at t[i]? Only called where its bytes are all in view.
inline int RequiredStringAt(const unsigned char* t, long i) {
  unsigned a = g_fold[t[i]], b = g_fold[t[i + 1]];
  if (TestBit(g_single, a)) return 1;
  unsigned pair = a << 8 | b;
  return TestBit(g_pair_any, pair) &&
         (TestBit(g_pair_whole, pair) || TestBit(g_triple, TripleHash(a, b, g_fold[t[i + 2]])));
}


// The earliest string at or just before a find at s (a string that starts up to two bytes
// earlier may have its anchor after this one's).
long EarliestFrom(const unsigned char* t, long s) {
  for (long e = s - 2; e < s; e++)
    if (e >= 0 && RequiredStringAt(t, e)) return e;
  return s;
}

// Checks the strings that an anchor byte at p may belong to. Answers where one starts, or -1.
inline long CheckAnchor(const unsigned char* t, long n, long p) {
  for (unsigned off = 0; off < 3; off++) {
    if (!(g_anchor_offsets & (1u << off))) continue;
    long s = p - static_cast<long>(off);
    if (s >= 0 && s + 2 < n && RequiredStringAt(t, s)) return EarliestFrom(t, s);
  }
  return -1;
}

long ScanAnchors(const unsigned char* t, long n) {
  long i = 0;
#if defined(__SSE2__)
  __m128i want[kMaxAnchors];
  for (int k = 0; k < g_anchor_count; k++) want[k] = _mm_set1_epi8(static_cast<char>(g_anchors[k]));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i hit = _mm_cmpeq_epi8(v, want[0]);
    for (int k = 1; k < g_anchor_count; k++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want[k]));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask) {
      long s = CheckAnchor(t, n, i + __builtin_ctz(mask));
      if (s >= 0) return s;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; i++) {
    if (!g_is_anchor[t[i]]) continue;
    long s = CheckAnchor(t, n, i);
    if (s >= 0) return s;
  }
  return n > 2 ? n - 2 : 0;
}

}  // namespace

long KeywordSetNextCandidate(const char* buf, long n) {
  if (!g_filter_ready) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(buf);
  if (g_anchor_count > 0) return ScanAnchors(t, n);
  const long stride = g_filter_stride;
  long i = 0;
  for (; i + 2 < n; i += stride) {
    if (!TestBit(g_pair_raw, static_cast<unsigned>(t[i]) | static_cast<unsigned>(t[i + 1]) << 8))
      continue;
    // A string of three that begins one byte earlier shows its last two bytes here.
    if (stride == 2 && i > 0 && RequiredStringAt(t, i - 1)) return i - 1;
    if (RequiredStringAt(t, i)) return i;
  }
  if (i > 0 && stride == 2 && i + 2 >= n && RequiredStringAt(t, i - 1)) return i - 1;
  return n > 2 ? n - 2 : 0;
}

int KeywordSetBuild(const KeywordTable* table) {
  g_place_count = 0;
  g_set_count = 0;
  std::memset(g_start, 0, sizeof g_start);
  int starts[kMaxKeywords], ends[kMaxKeywords], floating[kMaxKeywords];
  int patterns = 0;
  for (int i = 0; i < table->count && i < kMaxKeywords; i++) {
    starts[patterns] = g_place_count;
    floating[patterns] = table->slot[i][0] == '*';
    if (!AddPattern(table->slot[i])) return 0;
    ends[patterns++] = g_place_count - 1;  // the place behind the last token is the end
  }
  BuildClasses();
  BuildFilter(starts, ends, floating, patterns);
  StartOver();
  return 1;
}

namespace {

int RunFrom(int part, const char* text, long n, int newline) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  uint16_t s = g_start_state[part];
  if (g_state_flags[s] & kDead) return 0;
  for (long i = 0; i < n; i++) {
    int cls = g_class_of[t[i]];
    uint16_t next = g_trans[s * 256 + cls];
    s = next != kUnknown ? next : Step(s, cls);
    if (g_state_flags[s] & (kCertain | kDead)) return (g_state_flags[s] & kCertain) != 0;
  }
  if (newline) {
    int cls = g_class_of['\n'];
    uint16_t next = g_trans[s * 256 + cls];
    s = next != kUnknown ? next : Step(s, cls);
  }
  return (g_state_flags[s] & kAccepts) != 0;
}

}  // namespace

int KeywordSetMatchesAnchored(const char* text, long n, int newline) {
  return RunFrom(0, text, n, newline);
}

int KeywordSetMatchesFloating(const char* text, long n, int newline) {
  return RunFrom(1, text, n, newline);
}

int KeywordSetMatches(const char* text, long n, int newline) {
  return RunFrom(0, text, n, newline) || RunFrom(1, text, n, newline);
}
