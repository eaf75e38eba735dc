#include "pattern/required.h"

#include <cstring>

#include "common/ascii.h"

namespace {

// How often a byte shows in a download list, roughly: the rarer, the better an anchor.
int Commonness(uint8_t c) {
  static constexpr char kCommonFirst[] = " 0123456789-.ETAOINSRHLDCUMPFGWYBVK,:/()XJQZ";
  const char* at = std::strchr(kCommonFirst, AsciiUpper(c));
  return c != 0 && at
             ? static_cast<int>(sizeof kCommonFirst - static_cast<size_t>(at - kCommonFirst))
             : 0;
}

// The upper-case bytes a fixed token takes: their count, 0 when it is no fixed token or takes
// a line end (which the raw text holds as CR LF), -1 when it takes nothing at all.
int Alternatives(const PatternTokens& p, const Token& t, uint64_t takes[4], int* cost) {
  if (t.kind == kStar || t.kind == kAny) return 0;
  std::memset(takes, 0, 4 * sizeof takes[0]);
  int n = 0;
  *cost = 0;
  for (int c = 0; c < 256; c++) {
    if (AsciiUpper(c) != c || !TokenTakes(p, t, static_cast<uint8_t>(c))) continue;
    if (c == '\n' || c == '\r') return 0;
    PutBit(takes, static_cast<unsigned>(c));
    *cost += Commonness(static_cast<uint8_t>(c));
    n++;
  }
  return n > 0 ? n : -1;
}

// The cost of searching for a pick: how often its bytes show. Picks of many bytes are poor.
int PickCost(int alternatives, int commonness) { return commonness + 8 * alternatives; }

// What ChooseRequired found for a pattern.
enum class RequiredChoice {
  kChosen,           // *r holds the stretch that every match of it holds
  kNothingToSearch,  // it may match lines that hold no stretch of it that can be searched for
  kNeverMatches,     // a token takes no upper-cased byte: it matches no line, needs no string
};

// Chooses what the pattern whose tokens are [first, end) requires; sets *r when it answers
// kChosen.
RequiredChoice ChooseRequired(const PatternTokens& p, int first, int end, Required* r) {
  const Token* tokens = p.tokens;
  int best_cost = -1;
  for (int seg = first; seg < end;) {
    // A stretch without a star or a token that may take a line end.
    int seg_end = seg;
    uint64_t takes[kMaxSpan][4];
    int n[kMaxSpan], cost[kMaxSpan];
    while (seg_end < end && tokens[seg_end].kind != kStar) {
      int k = seg_end - seg;
      int a = k < kMaxSpan ? Alternatives(p, tokens[seg_end], takes[k], &cost[k]) : 0;
      if (a < 0) return RequiredChoice::kNeverMatches;
      if (tokens[seg_end].kind != kAny && a == 0) break;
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
  return best_cost >= 0 ? RequiredChoice::kChosen : RequiredChoice::kNothingToSearch;
}

// A pattern whose last token is a fixed one that takes no newline never matches a line that
// ends in one ("*.[AIO]" only matches a last line without a line end): it needs no string.
int CanEndInNewline(const PatternTokens& p, int first, int end) {
  if (end == first) return 0;  // the empty pattern matches the empty text only
  const Token& last = p.tokens[end - 1];
  return last.kind == kStar || last.kind == kAny || TokenTakes(p, last, '\n');
}

// Is the pattern [first, end) "*BODY*" with no star in BODY, whose last token takes no newline?
// Then it matches a line (with or without its line end) exactly when the line's bytes hold BODY
// somewhere, and BODY lies before the line end in every match. Sets body and *len when it is.
int WholeBody(const PatternTokens& p, int first, int end, uint64_t body[][4], int* len) {
  *len = 0;
  if (end - first < 3 || p.tokens[first].kind != kStar || p.tokens[end - 1].kind != kStar) return 0;
  for (int k = first + 1; k < end - 1; k++) {
    if (p.tokens[k].kind == kStar) return 0;
    TokenBytes(p, p.tokens[k], body[*len]);
    (*len)++;
  }
  return !TestBit(body[*len - 1], '\n');
}

void AddAnchorEntry(SearchPlan* plan, uint8_t byte, int pattern) {
  plan->anchor_pattern[plan->anchor_entries] = static_cast<int16_t>(pattern);
  plan->anchor_next[plan->anchor_entries] = plan->anchor_first[byte];
  plan->anchor_first[byte] = static_cast<int16_t>(plan->anchor_entries++);
}

void AddSingleAnchor(SearchPlan* plan, int id) {
  const Required& r = plan->required[id];
  for (int c = 0; c < 256; c++) {
    if (!TestBit(r.takes[r.anchor], static_cast<unsigned>(c))) continue;
    ForEachCaseOf(static_cast<uint8_t>(c), [&](uint8_t b) { AddAnchorEntry(plan, b, id); });
  }
}

// Every byte the text may hold where a pick stands: its upper-case bytes and the lower case of
// its letters. out has room for 256.
void BothCases(const uint64_t takes[4], uint8_t* out, int* n) {
  *n = 0;
  for (int c = 0; c < 256; c++) {
    if (!TestBit(takes, static_cast<unsigned>(c))) continue;
    ForEachCaseOf(static_cast<uint8_t>(c), [&](uint8_t b) { out[(*n)++] = b; });
  }
}

// The adjacent picks k and k + 1 of a stretch, as the text may hold them; 0 when they are not
// side by side or take too many pairs.
int PairBytes(const Required& r, int k, uint8_t* a, int* na, uint8_t* b, int* nb) {
  *na = *nb = 0;
  if (k < 0 || k + 1 >= r.picks || r.offset[k + 1] != r.offset[k] + 1) return 0;
  BothCases(r.takes[k], a, na);
  BothCases(r.takes[k + 1], b, nb);
  return *na * *nb <= 64;
}

// Makes the stretch `id` searched for by the pair that begins at pick k.
void SetPair(SearchPlan* plan, int id, int k) {
  Required* r = &plan->required[id];
  uint8_t a[256], b[256];
  int na, nb;
  PairBytes(*r, k, a, &na, b, &nb);
  r->anchor = k;
  r->pair = 1;
  for (int i = 0; i < na; i++)
    for (int j = 0; j < nb; j++) {
      unsigned pair = static_cast<unsigned>(a[i]) | static_cast<unsigned>(b[j]) << 8;
      PutBit(plan->pair_bits, pair);
      int e = plan->pair_entries++;
      unsigned bucket = PairBucket(pair);
      plan->pair_value[e] = static_cast<uint16_t>(pair);
      plan->pair_pattern[e] = static_cast<int16_t>(id);
      plan->pair_next[e] = plan->pair_first[bucket];
      plan->pair_first[bucket] = static_cast<int16_t>(e);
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
        if (TestBit(r.takes[k + j], static_cast<unsigned>(c)))
          cost += Commonness(static_cast<uint8_t>(c)) + 8;
    if (best < 0 || cost < best_cost) best = k, best_cost = cost;
  }
  return best;
}

// An anchor of one rare letter (rarer than F or G in a list) sieves well enough alone, and
// costs half the search of a pair.
int RareAnchor(const Required& r) {
  int worst = 0;
  for (int c = 0; c < 256; c++)
    if (TestBit(r.takes[r.anchor], static_cast<unsigned>(c)) &&
        Commonness(static_cast<uint8_t>(c)) > worst)
      worst = Commonness(static_cast<uint8_t>(c));
  return worst <= Commonness('G');
}

// Picks, by the sample, the single pick or the pair (*pair >= 0) that a search finds least.
void ChooseFromSample(const TextSample& sample, Required* r, int vector, int* pair) {
  long best_single = -1, single_seen = 0;
  for (int k = 0; k < r->picks; k++) {
    long seen = 0;
    for (int c = 0; c < 256; c++)
      if (TestBit(r->takes[k], static_cast<unsigned>(c))) seen += sample.byte[c];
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
        if (TestBit(r->takes[k + 1], static_cast<unsigned>(d))) seen += sample.pair[c << 8 | d];
    }
    if (*pair < 0 || seen < pair_seen) *pair = k, pair_seen = seen;
  }
  if (*pair < 0) return;
  // A vector search for a pair costs about twice that for one byte, which is worth it only
  // when the pair spares a find in every 50 bytes or so (measured on download lists). Byte
  // by byte, a pair costs no more than one byte.
  if (vector && (single_seen - pair_seen) * 50 < sample.total) *pair = -1;
  if (!vector && pair_seen >= single_seen) *pair = -1;
}

// What each required stretch is searched for by: one byte, or a pair of side-by-side bytes,
// which sieves far better when its letters are common but costs twice the search. Before the
// text is seen the choice rests on how common letters are in a list; once a sample of it has
// been counted, on how often each candidate shows there. A search 16 bytes at a time takes
// only a few; larger tables are searched byte by byte.
void AssignOnce(const RequiredStrings& strings, const TextSample* sample, int vector,
                SearchPlan* plan) {
  std::memcpy(plan->required, strings.chosen, sizeof strings.chosen);
  plan->required_count = strings.count;
  std::memset(plan->anchor_first, 0xFF, sizeof plan->anchor_first);
  std::memset(plan->pair_bits, 0, sizeof plan->pair_bits);
  std::memset(plan->pair_first, 0xFF, sizeof plan->pair_first);
  plan->anchor_entries = plan->pair_count = plan->pair_entries = 0;
  int compares = 0;
  plan->unit_count = 0;
  for (int id = 0; id < plan->required_count; id++) {
    Required& r = plan->required[id];
    int pair = -1;
    if (sample) {
      ChooseFromSample(*sample, &r, vector, &pair);
    } else if (!(vector && RareAnchor(r))) {
      pair = CommonestPairGuess(r);
    }
    if (pair >= 0) {
      SetPair(plan, id, pair);
      plan->pair_count++;
    } else {
      AddSingleAnchor(plan, id);
    }
    uint8_t first[256], second[256];
    int first_count, second_count = 0;
    BothCases(r.takes[r.anchor], first, &first_count);
    if (r.pair) BothCases(r.takes[r.anchor + 1], second, &second_count);
    compares += first_count + second_count;
    if (compares > kMaxVectorCompares) continue;  // searched for byte by byte, every byte
    VectorUnit& u = plan->units[plan->unit_count++];
    u.first_count = first_count;
    u.second_count = second_count;
    std::memcpy(u.first, first, static_cast<size_t>(first_count));
    std::memcpy(u.second, second, static_cast<size_t>(second_count));
  }
  plan->vector_ready = compares <= kMaxVectorCompares;
}

}  // namespace

void ChooseRequiredStrings(const PatternTokens& p, RequiredStrings* out) {
  out->ready = 0;
  out->count = 0;
  for (int i = 0; i < p.patterns; i++) {
    if (p.half[i] != TableHalf::kFloating || !CanEndInNewline(p, p.start[i], p.end[i])) continue;
    Required r;
    const RequiredChoice chosen = ChooseRequired(p, p.start[i], p.end[i], &r);
    if (chosen == RequiredChoice::kNeverMatches) continue;
    if (chosen == RequiredChoice::kNothingToSearch) return;  // every line is matched
    out->whole[out->count] =
        WholeBody(p, p.start[i], p.end[i], out->body[out->count], &out->body_len[out->count]);
    out->chosen[out->count++] = r;
  }
  out->ready = 1;
}

void CountSample(const char* text, long n, TextSample* out) {
  std::memset(out->byte, 0, sizeof out->byte);
  std::memset(out->pair, 0, sizeof out->pair);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (long i = 0; i < n; i++) {
    unsigned a = AsciiUpper(t[i]);
    out->byte[a]++;
    if (i + 1 < n) out->pair[a << 8 | AsciiUpper(t[i + 1])]++;
  }
  out->total = n;
}

void PlanSearch(const RequiredStrings& strings, const TextSample* sample, SearchPlan* out) {
  out->ready = strings.ready;
  out->max_span = 1;
  out->max_anchor_offset = 0;
  if (!strings.ready) return;
  AssignOnce(strings, sample, 1, out);
  if (!out->vector_ready) AssignOnce(strings, sample, 0, out);
  for (int id = 0; id < out->required_count; id++) {
    const Required& r = out->required[id];
    if (r.span > out->max_span) out->max_span = r.span;
    if (r.offset[r.anchor] > out->max_anchor_offset) out->max_anchor_offset = r.offset[r.anchor];
  }
}
