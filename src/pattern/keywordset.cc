#include "pattern/keywordset.h"

#include <cstdint>
#include <cstring>

#include "pattern/positions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each pattern becomes a chain of tokens. A run of stars is one star, except a run of two or
// more at the very end, which needs one byte there and so becomes "?*".
enum TokenKind : uint8_t { kLiteral, kAny, kSet, kStar };

constexpr int kMaxTokens = kMaxKeywords * (kKeywordSlot + 1);
constexpr int kMaxPlaces = kMaxTokens + kMaxKeywords;  // every token and every pattern's end
constexpr int kMaxStates = 2048;
constexpr int kHashSlots = 4096;

const uint16_t kUnknown = 0xFFFF;

enum StateFlag : uint8_t { kAccepts = 1, kCertain = 2, kDead = 4 };

struct Token {
  TokenKind kind;
  uint8_t literal;
  int16_t set_index;
};

// The patterns' tokens one after the other, each pattern closed by a place of its own.
struct Place {
  int16_t token;  // -1 at a pattern's end
};

// Tables of the automaton being used.
Place g_places[kMaxPlaces];
int g_place_count;
Token g_tokens[kMaxPlaces];
// Members of every set, as 256 flags, and whether it is negated.
uint8_t g_set_members[kMaxTokens][256];
uint8_t g_set_negated[kMaxTokens];
int g_set_count;
// Bytes that every token treats alike share a class: the automaton has a column per class.
int g_class_of[256];
int g_class_count;
uint8_t g_class_byte[256];  // one upper-cased byte of each class

// The patterns as positions; every state of the automaton is a set of them. Patterns that
// begin with a star float; the others are anchored at the start of the text. The two kinds
// get start states of their own, so that the anchored ones, which most lines leave at once,
// are not carried along with the floating ones through a whole line.
PositionSet g_positions;
int g_state_words;  // words of one state
alignas(32) uint64_t g_state_bits[kMaxStates * kMaxPositionWords];
uint8_t g_state_flags[kMaxStates];
uint16_t g_trans[kMaxStates * 256];
int g_state_count;
int16_t g_hash[kHashSlots];
uint16_t g_start_state[2];

// A table whose states do not fit the cache is matched position by position instead, once
// the cache fills up again within kBytesPerFill bytes of text: rebuilding it that often costs
// more than stepping every position of every byte.
constexpr long long kBytesPerFill = 1 << 20;
int g_direct;
long long g_bytes_seen, g_bytes_at_fill;

uint8_t Fold(int b) { return static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b); }

// The filter. Every floating pattern that can match a line requires, somewhere in the line,
// the fixed bytes of one stretch of the pattern without a star, at fixed distances from each
// other. The rarest of them, the anchor, is searched for; each find is checked against the
// stretches of the patterns that anchor there.
constexpr int kMaxSpan = 16;   // a stretch is searched for by its first 16 bytes at most
constexpr int kMaxPicks = kMaxSpan;
constexpr int kMaxVectorCompares = 32;  // byte compares per 16 bytes of text, at most

struct Required {
  int picks;
  int offset[kMaxPicks];    // from the start of the required stretch
  uint64_t takes[kMaxPicks][4];  // the upper-case bytes each pick takes
  int anchor;               // which pick is searched for
  int pair;                 // the anchor and the pick after it are searched for together
  int span;                 // bytes from the first pick to the last, inclusive
};

uint8_t g_fold[256];
Required g_required[kMaxKeywords];
int g_required_count;
int g_filter_ready;
int g_max_span;
int g_max_anchor_offset;
// For every byte, as it stands in the text, the patterns that anchor on it. A set may take
// almost every byte, in both cases of its letters.
int16_t g_anchor_first[256];
int16_t g_anchor_next[kMaxKeywords * 256];
int16_t g_anchor_pattern[kMaxKeywords * 256];
int g_anchor_entries;
uint8_t g_anchors[256];   // the distinct anchor bytes
int g_anchor_count;
// When they are few, the anchors are searched for 16 bytes at a time: a unit is a pattern's
// anchor byte, and the byte after it when the anchor is a pair, in both cases. The units are
// kept only while all of them together take no more than kMaxVectorCompares bytes.
struct VectorUnit {
  int first_count, second_count;
  uint8_t first[kMaxVectorCompares], second[kMaxVectorCompares];
};
VectorUnit g_units[kMaxKeywords];
int g_unit_count;
int g_vector_ready;
// Too many anchor bytes for a vector search: then stretches with two fixed bytes side by side
// are searched for by that pair, through a table of the pairs as the text holds them.
uint64_t g_pair_bits[65536 / 64];
int g_pair_count;
// The stretches behind each pair, by a hash of the pair.
constexpr int kPairBuckets = 4096;
constexpr int kMaxPairEntries = kMaxKeywords * 64;
int16_t g_pair_first[kPairBuckets];
int16_t g_pair_next[kMaxPairEntries];
int16_t g_pair_pattern[kMaxPairEntries];
uint16_t g_pair_value[kMaxPairEntries];
int g_pair_entries;

inline unsigned PairBucket(unsigned pair) { return (pair * 0x9E37u >> 4) & (kPairBuckets - 1); }

// How often a byte shows in a download list, roughly: the rarer, the better an anchor.
int Commonness(uint8_t c) {
  static const char kCommonFirst[] = " 0123456789-.ETAOINSRHLDCUMPFGWYBVK,:/()XJQZ";
  const char* at = std::strchr(kCommonFirst, Fold(c));
  return c != 0 && at ? static_cast<int>(sizeof kCommonFirst - (at - kCommonFirst)) : 0;
}

inline int TestBit(const uint64_t* set, unsigned i) { return (set[i >> 6] >> (i & 63)) & 1; }
inline void PutBit(uint64_t* set, unsigned i) { set[i >> 6] |= uint64_t{1} << (i & 63); }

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

uint64_t* StateBits(int id) { return g_state_bits + static_cast<size_t>(id) * g_state_words; }

uint32_t HashBits(const uint64_t* b) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < g_state_words; i++) h = (h ^ b[i]) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void ClearStates() {
  g_state_count = 0;
  std::memset(g_hash, 0xFF, sizeof g_hash);
}

uint16_t StateFor(const uint64_t* b) {
  const size_t bytes = sizeof b[0] * static_cast<size_t>(g_state_words);
  uint32_t h = HashBits(b) & (kHashSlots - 1);
  while (g_hash[h] >= 0) {
    if (std::memcmp(StateBits(g_hash[h]), b, bytes) == 0) return static_cast<uint16_t>(g_hash[h]);
    h = (h + 1) & (kHashSlots - 1);
  }
  int id = g_state_count++;
  std::memcpy(StateBits(id), b, bytes);
  uint8_t flags = 0;
  int f = PositionSetFlags(&g_positions, b);
  if (f & kPositionsAccept) flags |= kAccepts;
  if (f & kPositionsCertain) flags |= kCertain;
  if (f & kPositionsDead) flags |= kDead;
  g_state_flags[id] = flags;
  for (int c = 0; c < g_class_count; c++) g_trans[id * 256 + c] = kUnknown;
  g_hash[h] = static_cast<int16_t>(id);
  return static_cast<uint16_t>(id);
}

void StartOver() {
  ClearStates();
  alignas(16) uint64_t start[kMaxPositionWords];
  for (int part = 0; part < 2; part++) {
    std::memset(start, 0, sizeof start);
    for (int w = g_positions.first_word[part]; w < g_positions.end_word[part]; w++)
      start[w] = g_positions.first[w];
    g_start_state[part] = StateFor(start);
  }
}

// The state after a byte of class cls. When the cache is full it starts again (the state in
// hand is rebuilt from its positions), or, when it filled up too soon, kUnknown: from now on
// the table is matched position by position.
uint16_t Step(uint16_t from, int cls) {
  alignas(16) uint64_t next[kMaxPositionWords];
  PositionSetStep(&g_positions, StateBits(from), g_class_byte[cls], next);
  if (g_state_count >= kMaxStates - 1) {
    if (g_bytes_seen - g_bytes_at_fill < kBytesPerFill) {
      g_direct = 1;
      return kUnknown;
    }
    g_bytes_at_fill = g_bytes_seen;
    StartOver();
    return StateFor(next);
  }
  uint16_t to = StateFor(next);
  g_trans[from * 256 + cls] = to;
  return to;
}

// Reads one pattern into tokens; answers 0 when the tables are full.
int AddPattern(const char* pat) {
  int m = static_cast<int>(std::strlen(pat));
  int p = 0;
  while (p < m) {
    if (g_place_count >= kMaxTokens) return 0;
    Token t = {kLiteral, 0, -1};
    if (pat[p] == '*') {
      int run = 0;
      while (p < m && pat[p] == '*') p++, run++;
      if (p == m && run >= 2) {
        g_tokens[g_place_count] = {kAny, 0, -1};
        g_places[g_place_count] = {static_cast<int16_t>(g_place_count)};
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
    g_places[g_place_count] = {static_cast<int16_t>(g_place_count)};
    g_place_count++;
  }
  if (g_place_count >= kMaxPlaces) return 0;
  g_places[g_place_count] = {-1};  // the pattern's end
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

// The upper-case bytes a fixed token takes: their count, 0 when it is no fixed token or takes
// a line end (which the raw text holds as CR LF), -1 when it takes nothing at all.
int Alternatives(const Token& t, uint64_t takes[4], int* cost) {
  if (t.kind == kStar || t.kind == kAny) return 0;
  std::memset(takes, 0, 4 * sizeof takes[0]);
  int n = 0;
  *cost = 0;
  for (int c = 0; c < 256; c++) {
    if (Fold(c) != c || !TokenTakes(t, static_cast<uint8_t>(c))) continue;
    if (c == '\n' || c == '\r') return 0;
    PutBit(takes, static_cast<unsigned>(c));
    *cost += Commonness(static_cast<uint8_t>(c));
    n++;
  }
  return n > 0 ? n : -1;
}

// The cost of searching for a pick: how often its bytes show. Picks of many bytes are poor.
int PickCost(int alternatives, int commonness) { return commonness + 8 * alternatives; }

// Chooses what the pattern whose tokens are [first, end) requires. Answers 0 when it requires
// nothing that can be searched for, 2 when it can never match (it needs nothing), else 1.
int ChooseRequired(int first, int end, Required* r) {
  int best_cost = -1;
  for (int seg = first; seg < end;) {
    // A stretch without a star or a token that may take a line end.
    int seg_end = seg;
    uint64_t takes[kMaxSpan][4];
    int n[kMaxSpan], cost[kMaxSpan];
    while (seg_end < end && g_tokens[seg_end].kind != kStar) {
      int k = seg_end - seg;
      int a = k < kMaxSpan ? Alternatives(g_tokens[seg_end], takes[k], &cost[k]) : 0;
      if (a < 0) return 2;
      if (g_tokens[seg_end].kind != kAny && a == 0) break;
      if (k < kMaxSpan) n[k] = a;
      seg_end++;
    }
    int len = seg_end - seg < kMaxSpan ? seg_end - seg : kMaxSpan;
    // Every fixed byte of the stretch is checked; the cheapest one is searched for.
    Required cand;
    std::memset(&cand, 0, sizeof cand);
    int anchor_cost = -1;
    for (int k = 0; k < len; k++) {
      if (n[k] <= 0) continue;
      int c = PickCost(n[k], cost[k]);
      if (anchor_cost < 0 || c < anchor_cost) {
        anchor_cost = c;
        cand.anchor = cand.picks;
      }
      cand.offset[cand.picks] = k;
      std::memcpy(cand.takes[cand.picks], takes[k], sizeof takes[k]);
      cand.picks++;
    }
    if (cand.picks > 0) {
      int lowest = cand.offset[0];
      for (int k = 0; k < cand.picks; k++) cand.offset[k] -= lowest;
      cand.span = cand.offset[cand.picks - 1] + 1;
      // A rare anchor first; then more bytes to check.
      int score = anchor_cost * 16 - cand.picks;
      if (best_cost < 0 || score < best_cost) {
        best_cost = score;
        *r = cand;
      }
    }
    seg = seg_end + 1;
  }
  return best_cost >= 0;
}

void AddAnchorEntry(uint8_t byte, int pattern) {
  if (g_anchor_first[byte] < 0) g_anchors[g_anchor_count++] = byte;
  g_anchor_pattern[g_anchor_entries] = static_cast<int16_t>(pattern);
  g_anchor_next[g_anchor_entries] = g_anchor_first[byte];
  g_anchor_first[byte] = static_cast<int16_t>(g_anchor_entries++);
}

// A pattern whose last token is a fixed one that takes no newline never matches a line that
// ends in one ("*.[AIO]" only matches a last line without a line end): it needs no string.
int CanEndInNewline(int first, int end) {
  if (end == first) return 0;  // the empty pattern matches the empty text only
  const Token& last = g_tokens[end - 1];
  return last.kind == kStar || last.kind == kAny || TokenTakes(last, '\n');
}

void AddSingleAnchor(int id) {
  const Required& r = g_required[id];
  for (int c = 0; c < 256; c++) {
    if (!TestBit(r.takes[r.anchor], static_cast<unsigned>(c))) continue;
    AddAnchorEntry(static_cast<uint8_t>(c), id);
    if (c >= 'A' && c <= 'Z') AddAnchorEntry(static_cast<uint8_t>(c + 0x20), id);
  }
}

// Every byte the text may hold where a pick stands: its upper-case bytes and the lower case of
// its letters. out has room for 256.
void BothCases(const uint64_t takes[4], uint8_t* out, int* n) {
  *n = 0;
  for (int c = 0; c < 256; c++) {
    if (!TestBit(takes, static_cast<unsigned>(c))) continue;
    out[(*n)++] = static_cast<uint8_t>(c);
    if (c >= 'A' && c <= 'Z') out[(*n)++] = static_cast<uint8_t>(c + 0x20);
  }
}

// Makes the stretch searched for by its cheapest pair of side-by-side bytes; 0 when it has
// none.
// The adjacent picks k and k + 1 of a stretch, as the text may hold them.
int PairBytes(const Required& r, int k, uint8_t* a, int* na, uint8_t* b, int* nb) {
  *na = *nb = 0;
  if (k < 0 || k + 1 >= r.picks || r.offset[k + 1] != r.offset[k] + 1) return 0;
  BothCases(r.takes[k], a, na);
  BothCases(r.takes[k + 1], b, nb);
  return *na * *nb <= 64;
}

// Makes the stretch searched for by the pair that begins at pick k.
void SetPair(Required* r, int id, int k) {
  uint8_t a[256], b[256];
  int na, nb;
  PairBytes(*r, k, a, &na, b, &nb);
  r->anchor = k;
  r->pair = 1;
  for (int i = 0; i < na; i++)
    for (int j = 0; j < nb; j++) {
      unsigned pair = static_cast<unsigned>(a[i]) | static_cast<unsigned>(b[j]) << 8;
      PutBit(g_pair_bits, pair);
      int e = g_pair_entries++;
      unsigned bucket = PairBucket(pair);
      g_pair_value[e] = static_cast<uint16_t>(pair);
      g_pair_pattern[e] = static_cast<int16_t>(id);
      g_pair_next[e] = g_pair_first[bucket];
      g_pair_first[bucket] = static_cast<int16_t>(e);
    }
}

// The cheapest pair of side-by-side picks by how common their letters are, or -1.
int CommonestPairGuess(const Required& r) {
  int best = -1, best_cost = 0;
  for (int k = 0; k + 1 < r.picks; k++) {
    uint8_t a[256], b[256];
    int na, nb;
    if (!PairBytes(r, k, a, &na, b, &nb)) continue;
    int cost = 0;
    for (int j = 0; j < 2; j++)
      for (int c = 0; c < 256; c++)
        if (TestBit(r.takes[k + j], static_cast<unsigned>(c))) cost += Commonness(static_cast<uint8_t>(c)) + 8;
    if (best < 0 || cost < best_cost) best = k, best_cost = cost;
  }
  return best;
}

// An anchor of one rare letter (rarer than F or G in a list) sieves well enough alone, and
// costs half the search of a pair.
int RareAnchor(const Required& r) {
  int worst = 0;
  for (int c = 0; c < 256; c++)
    if (TestBit(r.takes[r.anchor], static_cast<unsigned>(c)) && Commonness(static_cast<uint8_t>(c)) > worst)
      worst = Commonness(static_cast<uint8_t>(c));
  return worst <= Commonness('G');
}

// How often each upper-cased byte, and each pair of them, shows in a sample of the text.
uint32_t g_seen_byte[256];
uint32_t g_seen_pair[65536];
long g_seen_total;
int g_tuned;
Required g_chosen[kMaxKeywords];  // the stretches as chosen, before an anchor is set

// Picks, by the sample, the single pick or the pair (*pair >= 0) that a search finds least.
void ChooseFromSample(Required* r, int vector, int* pair) {
  long best_single = -1, single_seen = 0;
  for (int k = 0; k < r->picks; k++) {
    long seen = 0;
    for (int c = 0; c < 256; c++)
      if (TestBit(r->takes[k], static_cast<unsigned>(c))) seen += g_seen_byte[c];
    if (best_single < 0 || seen < single_seen) best_single = k, single_seen = seen;
  }
  r->anchor = static_cast<int>(best_single);
  *pair = -1;
  long pair_seen = 0;
  for (int k = 0; k + 1 < r->picks; k++) {
    uint8_t a[256], b[256];
    int na, nb;
    if (!PairBytes(*r, k, a, &na, b, &nb)) continue;
    long seen = 0;
    for (int c = 0; c < 256; c++) {
      if (!TestBit(r->takes[k], static_cast<unsigned>(c))) continue;
      for (int d = 0; d < 256; d++)
        if (TestBit(r->takes[k + 1], static_cast<unsigned>(d))) seen += g_seen_pair[c << 8 | d];
    }
    if (*pair < 0 || seen < pair_seen) *pair = k, pair_seen = seen;
  }
  if (*pair < 0) return;
  // A vector search for a pair costs about twice that for one byte, which is worth it only
  // when the pair spares a find in every 50 bytes or so (measured on download lists). Byte
  // by byte, a pair costs no more than one byte.
  if (vector && (single_seen - pair_seen) * 50 < g_seen_total) *pair = -1;
  if (!vector && pair_seen >= single_seen) *pair = -1;
}

// What each required stretch is searched for by: one byte, or a pair of side-by-side bytes,
// which sieves far better when its letters are common but costs twice the search. Before the
// text is seen the choice rests on how common letters are in a list; once a sample of it has
// been counted, on how often each candidate shows there. A search 16 bytes at a time takes
// only a few; larger tables are searched byte by byte.
void AssignOnce(int vector) {
  std::memcpy(g_required, g_chosen, sizeof g_chosen);
  std::memset(g_anchor_first, 0xFF, sizeof g_anchor_first);
  std::memset(g_pair_bits, 0, sizeof g_pair_bits);
  std::memset(g_pair_first, 0xFF, sizeof g_pair_first);
  g_anchor_entries = g_anchor_count = g_pair_count = g_pair_entries = 0;
  int compares = 0;
  g_unit_count = 0;
  for (int id = 0; id < g_required_count; id++) {
    Required& r = g_required[id];
    int pair = -1;
    if (g_tuned) {
      ChooseFromSample(&r, vector, &pair);
    } else if (!(vector && RareAnchor(r))) {
      pair = CommonestPairGuess(r);
    }
    if (pair >= 0) {
      SetPair(&r, id, pair);
      g_pair_count++;
    } else {
      AddSingleAnchor(id);
    }
    uint8_t first[256], second[256];
    int first_count, second_count = 0;
    BothCases(r.takes[r.anchor], first, &first_count);
    if (r.pair) BothCases(r.takes[r.anchor + 1], second, &second_count);
    compares += first_count + second_count;
    if (compares > kMaxVectorCompares) continue;  // searched for byte by byte, every byte
    VectorUnit& u = g_units[g_unit_count++];
    u.first_count = first_count;
    u.second_count = second_count;
    std::memcpy(u.first, first, static_cast<size_t>(first_count));
    std::memcpy(u.second, second, static_cast<size_t>(second_count));
  }
  g_vector_ready = compares <= kMaxVectorCompares;
}

void AssignAnchors() {
  AssignOnce(1);
  if (!g_vector_ready) AssignOnce(0);
  g_max_span = 1;
  g_max_anchor_offset = 0;
  for (int id = 0; id < g_required_count; id++) {
    const Required& r = g_required[id];
    if (r.span > g_max_span) g_max_span = r.span;
    if (r.offset[r.anchor] > g_max_anchor_offset) g_max_anchor_offset = r.offset[r.anchor];
  }
}

void BuildFilter(const int* starts, const int* ends, const int* floating, int patterns) {
  for (int c = 0; c < 256; c++) g_fold[c] = Fold(c);
  std::memset(g_anchor_first, 0xFF, sizeof g_anchor_first);
  std::memset(g_pair_bits, 0, sizeof g_pair_bits);
  std::memset(g_pair_first, 0xFF, sizeof g_pair_first);
  g_anchor_entries = g_anchor_count = g_required_count = g_pair_count = g_pair_entries = 0;
  g_max_span = 1;
  g_max_anchor_offset = 0;
  g_filter_ready = 0;
  for (int i = 0; i < patterns; i++) {
    if (!floating[i] || !CanEndInNewline(starts[i], ends[i])) continue;
    Required r;
    int chosen = ChooseRequired(starts[i], ends[i], &r);
    if (chosen == 2) continue;
    if (chosen == 0) return;  // one pattern can match anywhere: every line is matched
    g_required[g_required_count++] = r;
  }
  std::memcpy(g_chosen, g_required, sizeof g_chosen);
  g_tuned = 0;
  AssignAnchors();
  g_filter_ready = 1;
}

// Does the required stretch of pattern r begin at t[s]? Its bytes are all in view.
inline int RequiredAt(const Required& r, const unsigned char* t, long s) {
  for (int k = 0; k < r.picks; k++)
    if (!TestBit(r.takes[k], g_fold[t[s + r.offset[k]]])) return 0;
  return 1;
}

// Checks the stretches searched for by a pair that shows at p.
void CheckPairs(const unsigned char* t, long n, long p, long* best) {
  unsigned pair = static_cast<unsigned>(t[p]) | static_cast<unsigned>(t[p + 1]) << 8;
  for (int e = g_pair_first[PairBucket(pair)]; e >= 0; e = g_pair_next[e]) {
    if (g_pair_value[e] != pair) continue;
    const Required& r = g_required[g_pair_pattern[e]];
    long s = p - r.offset[r.anchor];
    if (s < 0 || s + r.span > n || (*best >= 0 && s >= *best)) continue;
    if (RequiredAt(r, t, s)) *best = s;
  }
}

// Checks the patterns that anchor on the byte at p; lowers *best to where a required stretch
// begins, if one begins earlier.
inline void CheckAnchor(const unsigned char* t, long n, long p, long* best) {
  for (int e = g_anchor_first[t[p]]; e >= 0; e = g_anchor_next[e]) {
    const Required& r = g_required[g_anchor_pattern[e]];
    long s = p - r.offset[r.anchor];
    if (s < 0 || s + r.span > n || (*best >= 0 && s >= *best)) continue;
    if (RequiredAt(r, t, s)) *best = s;
  }
}

}  // namespace

void KeywordSetTune(const char* sample, long n) {
  if (!g_filter_ready || g_required_count == 0 || n < 64) return;
  std::memset(g_seen_byte, 0, sizeof g_seen_byte);
  std::memset(g_seen_pair, 0, sizeof g_seen_pair);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(sample);
  for (long i = 0; i < n; i++) {
    unsigned a = g_fold[t[i]];
    g_seen_byte[a]++;
    if (i + 1 < n) g_seen_pair[a << 8 | g_fold[t[i + 1]]]++;
  }
  g_seen_total = n;
  g_tuned = 1;
  AssignAnchors();
}

long KeywordSetNextCandidate(const char* buf, long n) {
  if (!g_filter_ready) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(buf);
  // Stretches that begin after the first one found cannot be earlier once the anchors are
  // past it by more than the largest anchor offset.
  long best = -1;
  long i = 0;
#if defined(__SSE2__)
  if (g_vector_ready && g_unit_count > 0) {
    // Single anchor bytes of all patterns in one sweep; pairs unit by unit.
    __m128i single[kMaxVectorCompares], first[kMaxVectorCompares], second[kMaxVectorCompares];
    int singles = 0, firsts = 0, seconds = 0;
    int pair_units = 0, first_end[kMaxKeywords], second_end[kMaxKeywords];
    for (int u = 0; u < g_unit_count; u++) {
      const VectorUnit& unit = g_units[u];
      if (unit.second_count == 0) {
        for (int k = 0; k < unit.first_count; k++)
          single[singles++] = _mm_set1_epi8(static_cast<char>(unit.first[k]));
        continue;
      }
      for (int k = 0; k < unit.first_count; k++)
        first[firsts++] = _mm_set1_epi8(static_cast<char>(unit.first[k]));
      for (int k = 0; k < unit.second_count; k++)
        second[seconds++] = _mm_set1_epi8(static_cast<char>(unit.second[k]));
      first_end[pair_units] = firsts;
      second_end[pair_units++] = seconds;
    }
    // Each position is looked at with the byte after it; the last one is left to the loop below.
    for (; i + 17 <= n; i += 16) {
      if (best >= 0 && i > best + g_max_anchor_offset) return best;
      __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      __m128i hit = _mm_setzero_si128();
      for (int k = 0; k < singles; k++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v0, single[k]));
      if (pair_units > 0) {
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1));
        for (int u = 0, f = 0, g = 0; u < pair_units; u++) {
          __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
          for (; f < first_end[u]; f++) a = _mm_or_si128(a, _mm_cmpeq_epi8(v0, first[f]));
          for (; g < second_end[u]; g++) b = _mm_or_si128(b, _mm_cmpeq_epi8(v1, second[g]));
          hit = _mm_or_si128(hit, _mm_and_si128(a, b));
        }
      }
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
        long p = i + __builtin_ctz(mask);
        CheckAnchor(t, n, p, &best);
        CheckPairs(t, n, p, &best);
      }
    }
  }
#endif
  if (g_pair_count > 0) {
    for (; i + 1 < n; i++) {
      if (best >= 0 && i > best + g_max_anchor_offset) return best;
      if (g_anchor_first[t[i]] >= 0) CheckAnchor(t, n, i, &best);
      if (TestBit(g_pair_bits, static_cast<unsigned>(t[i]) | static_cast<unsigned>(t[i + 1]) << 8))
        CheckPairs(t, n, i, &best);
    }
  }
  for (; i < n; i++) {
    if (best >= 0 && i > best + g_max_anchor_offset) return best;
    if (g_anchor_first[t[i]] >= 0) CheckAnchor(t, n, i, &best);
  }
  if (best >= 0) return best;
  // A stretch that begins this close to the end cannot be seen whole yet.
  long unseen = n - g_max_span + 1;
  return unseen > 0 ? unseen : 0;
}

namespace {

// The bytes a fixed token takes, as 256 bits.
void TokenBytes(const Token& t, uint64_t takes[4]) {
  std::memset(takes, 0, 4 * sizeof takes[0]);
  if (t.kind == kLiteral) {
    PutBit(takes, t.literal);
    return;
  }
  for (int c = 0; c < 256; c++)
    if (TokenTakes(t, static_cast<uint8_t>(c))) PutBit(takes, static_cast<unsigned>(c));
}

// Lays the patterns out as positions, the anchored ones first.
int BuildPositions(const int* starts, const int* ends, const int* floating, int patterns) {
  PositionSetClear(&g_positions);
  static PatternStep steps[kKeywordSlot];
  for (int part = 0; part < 2; part++) {
    for (int i = 0; i < patterns; i++) {
      if (floating[i] != part) continue;
      int n = 0;
      for (int k = starts[i]; k < ends[i]; k++, n++) {
        const Token& tok = g_tokens[k];
        steps[n].star = tok.kind == kStar;
        TokenBytes(tok, steps[n].takes);
      }
      if (!PositionSetAdd(&g_positions, part, steps, n)) return 0;
    }
  }
  g_state_words = g_positions.words;
  return 1;
}

}  // namespace

int KeywordSetBuild(const KeywordTable* table) {
  g_place_count = 0;
  g_set_count = 0;
  int starts[kMaxKeywords], ends[kMaxKeywords], floating[kMaxKeywords];
  int patterns = 0;
  for (int i = 0; i < table->count && i < kMaxKeywords; i++) {
    starts[patterns] = g_place_count;
    floating[patterns] = table->slot[i][0] == '*';
    if (!AddPattern(table->slot[i])) return 0;
    ends[patterns++] = g_place_count - 1;  // the place behind the last token is the end
  }
  BuildClasses();
  if (!BuildPositions(starts, ends, floating, patterns)) return 0;
  BuildFilter(starts, ends, floating, patterns);
  g_direct = 0;
  g_bytes_seen = g_bytes_at_fill = 0;
  StartOver();
  return 1;
}

void KeywordSetUseBitParallel() { g_direct = 1; }

int KeywordSetUsesBitParallel() { return g_direct; }

namespace {

int RunFrom(int part, const char* text, long n, int newline) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  if (g_direct) return PositionSetRun(&g_positions, part, nullptr, t, n, newline);
  uint16_t s = g_start_state[part];
  if (g_state_flags[s] & kDead) return 0;
  g_bytes_seen += n + newline;
  for (long i = 0; i < n; i++) {
    int cls = g_class_of[t[i]];
    uint16_t next = g_trans[s * 256 + cls];
    // Switched to positions in the middle of the line: it goes on from the state in hand.
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown)
      return PositionSetRun(&g_positions, part, StateBits(s), t + i, n - i, newline);
    s = next;
    if (g_state_flags[s] & (kCertain | kDead)) return (g_state_flags[s] & kCertain) != 0;
  }
  if (newline) {
    int cls = g_class_of[static_cast<unsigned char>('\n')];
    uint16_t next = g_trans[s * 256 + cls];
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown)
      return PositionSetRun(&g_positions, part, StateBits(s), t + n, 0, 1);
    s = next;
  }
  return (g_state_flags[s] & kAccepts) != 0;
}

}  // namespace

int KeywordSetAllFloat() {
  return g_filter_ready && g_positions.first_word[0] == g_positions.end_word[0];
}

int KeywordSetMatchesAnchored(const char* text, long n, int newline) {
  return RunFrom(0, text, n, newline);
}

int KeywordSetMatchesFloating(const char* text, long n, int newline) {
  return RunFrom(1, text, n, newline);
}

int KeywordSetMatches(const char* text, long n, int newline) {
  return RunFrom(0, text, n, newline) || RunFrom(1, text, n, newline);
}

namespace {

// One half of a scan over the next n bytes: through the state cache as RunFrom goes, or
// position by position once the table is matched that way. The positions reached are kept
// in `places`, since the cache may be rebuilt, and its numbers with it, before the next part.
int ScanPart(int part, uint64_t* places, const unsigned char* t, long n) {
  if (g_direct) return PositionSetAdvance(&g_positions, part, places, t, n);
  if (g_state_count >= kMaxStates - 1) StartOver();
  uint16_t s = StateFor(places);
  g_bytes_seen += n;
  const size_t bytes = sizeof places[0] * static_cast<size_t>(g_state_words);
  for (long i = 0; i < n; i++) {
    int cls = g_class_of[t[i]];
    uint16_t next = g_trans[s * 256 + cls];
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown) {
      std::memcpy(places, StateBits(s), bytes);
      return PositionSetAdvance(&g_positions, part, places, t + i, n - i);
    }
    s = next;
    if (g_state_flags[s] & (kCertain | kDead)) return (g_state_flags[s] & kCertain) != 0;
  }
  std::memcpy(places, StateBits(s), bytes);
  return -1;
}

void ScanVerdict(KeywordScan* scan) {
  if ((scan->done[0] && scan->answer[0]) || (scan->done[1] && scan->answer[1]))
    scan->verdict = 1;
  else if (scan->done[0] && scan->done[1])
    scan->verdict = 0;
}

}  // namespace

void KeywordScanStart(KeywordScan* scan) {
  std::memset(scan, 0, sizeof *scan);
  scan->verdict = -1;
  for (int part = 0; part < 2; part++) {
    for (int w = g_positions.first_word[part]; w < g_positions.end_word[part]; w++)
      scan->places[part][w] = g_positions.first[w];
    scan->done[part] = (PositionSetFlags(&g_positions, scan->places[part]) & kPositionsDead) != 0;
  }
  ScanVerdict(scan);
}

int KeywordScanFeed(KeywordScan* scan, const char* text, long n) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (int part = 0; part < 2 && scan->verdict < 0; part++) {
    if (scan->done[part]) continue;
    int answer = ScanPart(part, scan->places[part], t, n);
    if (answer >= 0) {
      scan->done[part] = 1;
      scan->answer[part] = answer;
    }
    ScanVerdict(scan);
  }
  return scan->verdict >= 0;
}

int KeywordScanEnd(KeywordScan* scan, const char* text, long n, int newline) {
  KeywordScanFeed(scan, text, n);
  for (int part = 0; part < 2 && scan->verdict < 0; part++) {
    if (scan->done[part]) continue;
    scan->done[part] = 1;
    scan->answer[part] = PositionSetRun(&g_positions, part, scan->places[part],
                                        reinterpret_cast<const unsigned char*>(text), 0, newline);
    ScanVerdict(scan);
  }
  return scan->verdict;
}
