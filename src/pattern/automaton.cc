#include "pattern/automaton.h"

#include <cstring>

namespace {

constexpr int kMaxStates = 2048;
constexpr int kHashSlots = 4096;
constexpr uint16_t kUnknown = 0xFFFF;

// A table whose states do not fit the cache is matched position by position instead, once
// the cache fills up again within kBytesPerFill bytes of text: rebuilding it that often costs
// more than stepping every position of every byte.
constexpr long long kBytesPerFill = 1 << 20;

enum StateFlag : uint8_t { kAccepts = 1, kCertain = 2, kDead = 4 };

uint32_t HashBits(const uint64_t* b, int words) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < words; i++) h = (h ^ b[i]) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

void BuildByteClasses(const PatternTokens& p, ByteClasses* out) {
  std::memset(out->class_of, 0, sizeof out->class_of);
  out->count = 1;
  for (int t = 0; t < p.token_count; t++) {
    const Token& tok = p.tokens[t];
    if (tok.kind == kEnd || tok.kind == kAny || tok.kind == kStar) continue;
    int remap[256][2];
    for (int i = 0; i < out->count; i++) remap[i][0] = remap[i][1] = -1;
    int count = 0;
    for (int b = 0; b < 256; b++) {
      int side = TokenTakes(p, tok, Fold(b));
      int& slot = remap[out->class_of[b]][side];
      if (slot < 0) slot = count++;
      out->class_of[b] = slot;
    }
    out->count = count;
  }
  for (int b = 255; b >= 0; b--) out->byte[out->class_of[b]] = Fold(b);
}

// The states as position sets, their flags, their transitions by class (kUnknown until first
// taken), and an open-addressed index of the sets.
struct Automaton::Cache {
  alignas(32) uint64_t bits[kMaxStates * kMaxPositionWords];
  uint8_t flags[kMaxStates];
  uint16_t trans[kMaxStates * 256];
  int16_t hash[kHashSlots];
};

Automaton::Automaton(const PositionSet& positions, const ByteClasses& classes)
    : positions_(positions),
      classes_(classes),
      words_(positions.words),
      cache_(std::make_unique_for_overwrite<Cache>()) {
  StartOver();
}

Automaton::~Automaton() = default;

uint64_t* Automaton::StateBits(int id) const {
  return cache_->bits + static_cast<size_t>(id) * static_cast<size_t>(words_);
}

uint16_t Automaton::StateFor(const uint64_t* b) {
  Cache& c = *cache_;
  const size_t bytes = sizeof b[0] * static_cast<size_t>(words_);
  uint32_t h = HashBits(b, words_) & (kHashSlots - 1);
  while (c.hash[h] >= 0) {
    if (std::memcmp(StateBits(c.hash[h]), b, bytes) == 0) return static_cast<uint16_t>(c.hash[h]);
    h = (h + 1) & (kHashSlots - 1);
  }
  int id = state_count_++;
  std::memcpy(StateBits(id), b, bytes);
  uint8_t flags = 0;
  int f = PositionSetFlags(&positions_, b);
  if (f & kPositionsAccept) flags |= kAccepts;
  if (f & kPositionsCertain) flags |= kCertain;
  if (f & kPositionsDead) flags |= kDead;
  c.flags[id] = flags;
  for (int cls = 0; cls < classes_.count; cls++) c.trans[id * 256 + cls] = kUnknown;
  c.hash[h] = static_cast<int16_t>(id);
  return static_cast<uint16_t>(id);
}

// Patterns that begin with a star float; the others are anchored at the start of the text.
// The two kinds get start states of their own, so that the anchored ones, which most lines
// leave at once, are not carried along with the floating ones through a whole line.
void Automaton::StartOver() {
  state_count_ = 0;
  std::memset(cache_->hash, 0xFF, sizeof cache_->hash);
  alignas(16) uint64_t start[kMaxPositionWords];
  for (int part = 0; part < 2; part++) {
    std::memset(start, 0, sizeof start);
    for (int w = positions_.first_word[part]; w < positions_.end_word[part]; w++)
      start[w] = positions_.first[w];
    start_state_[part] = StateFor(start);
  }
}

// The state after a byte of class cls. When the cache is full it starts again (the state in
// hand is rebuilt from its positions), or, when it filled up too soon, kUnknown: from now on
// the table is matched position by position.
uint16_t Automaton::Step(uint16_t from, int cls) {
  alignas(16) uint64_t next[kMaxPositionWords];
  PositionSetStep(&positions_, StateBits(from), classes_.byte[cls], next);
  if (state_count_ >= kMaxStates - 1) {
    if (bytes_seen_ - bytes_at_fill_ < kBytesPerFill) {
      direct_ = 1;
      return kUnknown;
    }
    bytes_at_fill_ = bytes_seen_;
    StartOver();
    return StateFor(next);
  }
  uint16_t to = StateFor(next);
  cache_->trans[from * 256 + cls] = to;
  return to;
}

int Automaton::Run(int part, const unsigned char* t, long n, int newline) {
  if (direct_) return PositionSetRun(&positions_, part, nullptr, t, n, newline);
  const uint16_t* trans = cache_->trans;
  const uint8_t* flags = cache_->flags;
  const int* class_of = classes_.class_of;
  uint16_t s = start_state_[part];
  if (flags[s] & kDead) return 0;
  bytes_seen_ += n + newline;
  for (long i = 0; i < n; i++) {
    int cls = class_of[t[i]];
    uint16_t next = trans[s * 256 + cls];
    // Switched to positions in the middle of the line: it goes on from the state in hand.
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown)
      return PositionSetRun(&positions_, part, StateBits(s), t + i, n - i, newline);
    s = next;
    if (flags[s] & (kCertain | kDead)) return (flags[s] & kCertain) != 0;
  }
  if (newline) {
    int cls = class_of[static_cast<unsigned char>('\n')];
    uint16_t next = trans[s * 256 + cls];
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown)
      return PositionSetRun(&positions_, part, StateBits(s), t + n, 0, 1);
    s = next;
  }
  return (flags[s] & kAccepts) != 0;
}

// One half of a scan over the next n bytes: through the state cache as Run goes, or position
// by position once the table is matched that way. The positions reached are kept in `places`,
// since the cache may be rebuilt, and its numbers with it, before the next part.
int Automaton::ScanPart(int part, uint64_t* places, const unsigned char* t, long n) {
  if (direct_) return PositionSetAdvance(&positions_, part, places, t, n);
  if (state_count_ >= kMaxStates - 1) StartOver();
  const uint16_t* trans = cache_->trans;
  const uint8_t* flags = cache_->flags;
  const int* class_of = classes_.class_of;
  uint16_t s = StateFor(places);
  bytes_seen_ += n;
  const size_t bytes = sizeof places[0] * static_cast<size_t>(words_);
  for (long i = 0; i < n; i++) {
    int cls = class_of[t[i]];
    uint16_t next = trans[s * 256 + cls];
    if (next == kUnknown && (next = Step(s, cls)) == kUnknown) {
      std::memcpy(places, StateBits(s), bytes);
      return PositionSetAdvance(&positions_, part, places, t + i, n - i);
    }
    s = next;
    if (flags[s] & (kCertain | kDead)) return (flags[s] & kCertain) != 0;
  }
  std::memcpy(places, StateBits(s), bytes);
  return -1;
}

namespace {

void ScanVerdict(KeywordScan* scan) {
  if ((scan->done[0] && scan->answer[0]) || (scan->done[1] && scan->answer[1]))
    scan->verdict = 1;
  else if (scan->done[0] && scan->done[1])
    scan->verdict = 0;
}

}  // namespace

void Automaton::ScanStart(KeywordScan* scan) const {
  std::memset(scan, 0, sizeof *scan);
  scan->verdict = -1;
  for (int part = 0; part < 2; part++) {
    for (int w = positions_.first_word[part]; w < positions_.end_word[part]; w++)
      scan->places[part][w] = positions_.first[w];
    scan->done[part] = (PositionSetFlags(&positions_, scan->places[part]) & kPositionsDead) != 0;
  }
  ScanVerdict(scan);
}

int Automaton::ScanFeed(KeywordScan* scan, const unsigned char* t, long n) {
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

int Automaton::ScanEnd(KeywordScan* scan, const unsigned char* t, long n, int newline) {
  ScanFeed(scan, t, n);
  for (int part = 0; part < 2 && scan->verdict < 0; part++) {
    if (scan->done[part]) continue;
    scan->done[part] = 1;
    scan->answer[part] = PositionSetRun(&positions_, part, scan->places[part], t, 0, newline);
    ScanVerdict(scan);
  }
  return scan->verdict;
}
