#include "pattern/automaton.h"

#include <cstring>

#include "common/ascii.h"

namespace {

constexpr int kMaxStates = 2048;
constexpr int kHashSlots = 4096;

// All of one automaton's cache, whatever the table: a pass that matches in several threads
// has one automaton in each.
constexpr size_t kCacheBytes = 2000000;

// A table whose states do not fit the cache is matched position by position instead, once
// the cache fills up again within kBytesPerFill bytes of text: rebuilding it that often costs
// more than stepping every position of every byte.
constexpr long long kBytesPerFill = 1 << 20;

// Entries of the table at kStopAt and above are not states: the loop stops on them. A state
// that is certain to match, or can match no more, ends the line's walk, so it needs no row.
constexpr uint32_t kDeadEntry = 0xFFFFFFFD;
constexpr uint32_t kCertainEntry = 0xFFFFFFFE;
constexpr uint32_t kUnknownEntry = 0xFFFFFFFF;  // not taken yet
constexpr uint32_t kStopAt = kDeadEntry;

uint32_t HashBits(const uint64_t* b, int words) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < words; i++) h = (h ^ b[i]) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The table is a block of bytes; its entries are read and written through these.
inline uint32_t Load(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// As many states as the cache's bytes hold, up to kMaxStates.
int StatesThatFit(int words, int row_entries) {
  const size_t per_state = sizeof(uint64_t) * static_cast<size_t>(words) +
                           sizeof(uint32_t) * static_cast<size_t>(row_entries);
  // Less the index, and what rounding the block up to whole cache lines may add.
  const size_t fit = (kCacheBytes - sizeof(int16_t) * kHashSlots - 63) / per_state;
  return fit < kMaxStates ? static_cast<int>(fit) : kMaxStates;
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
      int side = TokenTakes(p, tok, AsciiUpper(b));
      int& slot = remap[out->class_of[b]][side];
      if (slot < 0) slot = count++;
      out->class_of[b] = slot;
    }
    out->count = count;
  }
  for (int b = 255; b >= 0; b--) out->byte[out->class_of[b]] = AsciiUpper(b);
}

// A state is the byte offset of its row: an entry for each byte class, the offset of the
// state it goes to (or a stop), then one for the state itself, its number times two plus
// whether it accepts. The loop thus takes one load and one test per byte; the position sets
// are looked at only when a transition is taken the first time.
Automaton::Automaton(const PositionSet& positions, const ByteClasses& classes)
    : positions_(positions),
      classes_(classes),
      words_(positions.words),
      row_entries_(classes.count + 1),
      max_states_(StatesThatFit(words_, row_entries_)) {
  const size_t states = static_cast<size_t>(max_states_);
  const size_t bits_bytes = sizeof(uint64_t) * static_cast<size_t>(words_) * states;
  const size_t row_bytes = sizeof(Entry) * static_cast<size_t>(row_entries_) * states;
  const size_t total = bits_bytes + row_bytes + sizeof(int16_t) * kHashSlots;
  block_ = std::make_unique_for_overwrite<CacheLine[]>((total + sizeof(CacheLine) - 1) /
                                                       sizeof(CacheLine));
  unsigned char* base = block_[0].bytes;
  bits_ = reinterpret_cast<uint64_t*>(base);  // states of words_ words, a multiple of 4
  rows_ = base + bits_bytes;
  hash_ = reinterpret_cast<int16_t*>(rows_ + row_bytes);
  for (int b = 0; b < 256; b++)
    column_[b] = static_cast<Entry>(sizeof(Entry) * static_cast<size_t>(classes.class_of[b]));
  StartOver();
}

Automaton::~Automaton() = default;

Automaton::Entry Automaton::RowOf(int id) const {
  return static_cast<Entry>(sizeof(Entry) * static_cast<size_t>(row_entries_) *
                            static_cast<size_t>(id));
}

uint32_t Automaton::Self(Entry row) const {
  return Load(rows_ + row + sizeof(Entry) * static_cast<size_t>(row_entries_ - 1));
}

uint64_t* Automaton::StateBits(Entry row) const {
  return bits_ + static_cast<size_t>(Self(row) >> 1) * static_cast<size_t>(words_);
}

int Automaton::Accepts(Entry row) const { return static_cast<int>(Self(row) & 1); }

int Automaton::Slot(const uint64_t* b) const {
  const size_t bytes = sizeof b[0] * static_cast<size_t>(words_);
  uint32_t h = HashBits(b, words_) & (kHashSlots - 1);
  while (hash_[h] >= 0) {
    if (std::memcmp(bits_ + static_cast<size_t>(hash_[h]) * static_cast<size_t>(words_), b,
                    bytes) == 0)
      break;
    h = (h + 1) & (kHashSlots - 1);
  }
  return static_cast<int>(h);
}

Automaton::Entry Automaton::AddState(const uint64_t* b, int slot) {
  const int id = state_count_++;
  std::memcpy(bits_ + static_cast<size_t>(id) * static_cast<size_t>(words_), b,
              sizeof b[0] * static_cast<size_t>(words_));
  const Entry row = RowOf(id);
  unsigned char* r = rows_ + row;
  for (int cls = 0; cls < row_entries_ - 1; cls++) Store(r + sizeof(Entry) * cls, kUnknownEntry);
  const int accepts = (PositionSetFlags(&positions_, b) & kPositionsAccept) != 0;
  Store(r + sizeof(Entry) * static_cast<size_t>(row_entries_ - 1),
        static_cast<uint32_t>(id) << 1 | static_cast<uint32_t>(accepts));
  hash_[slot] = static_cast<int16_t>(id);
  return row;
}

Automaton::Entry Automaton::StateFor(const uint64_t* b) {
  const int slot = Slot(b);
  return hash_[slot] >= 0 ? RowOf(hash_[slot]) : AddState(b, slot);
}

// Patterns that begin with a star float; the others are anchored at the start of the text.
// The two kinds get start states of their own, so that the anchored ones, which most lines
// leave at once, are not carried along with the floating ones through a whole line.
void Automaton::StartOver() {
  state_count_ = 0;
  std::memset(hash_, 0xFF, sizeof hash_[0] * kHashSlots);
  alignas(16) uint64_t start[kMaxPositionWords];
  for (TableHalf half : kTableHalves) {
    std::memset(start, 0, sizeof start);
    for (int w = positions_.first_word[half]; w < positions_.end_word[half]; w++)
      start[w] = positions_.first[w];
    start_dead_[half] = (PositionSetFlags(&positions_, start) & kPositionsDead) != 0;
    start_state_[half] = StateFor(start);
  }
}

// The entry for a byte of class cls after the state `from`, now made. When a new state does
// not fit, the cache starts again (the state in hand is rebuilt from its positions), or, when
// it filled up too soon, kUnknownEntry: from now on the table is matched position by position.
Automaton::Entry Automaton::Step(Entry from, int cls) {
  alignas(16) uint64_t next[kMaxPositionWords];
  PositionSetStep(&positions_, StateBits(from), classes_.byte[cls], next);
  const int flags = PositionSetFlags(&positions_, next);
  Entry to;
  if (flags & kPositionsCertain) {
    to = kCertainEntry;
  } else if (flags & kPositionsDead) {
    to = kDeadEntry;
  } else {
    const int slot = Slot(next);
    if (hash_[slot] >= 0) {
      to = RowOf(hash_[slot]);
    } else if (state_count_ < max_states_ - 1) {
      to = AddState(next, slot);
    } else if (bytes_seen_ - bytes_at_fill_ < kBytesPerFill) {
      bit_parallel_ = 1;
      return kUnknownEntry;
    } else {
      bytes_at_fill_ = bytes_seen_;
      StartOver();  // `from` is gone with the rest
      return StateFor(next);
    }
  }
  Store(rows_ + from + sizeof(Entry) * static_cast<size_t>(cls), to);
  return to;
}

// The loop: from the state *s over t[*at, n) while the entries are states. Leaves *at on the
// byte whose entry is a stop and returns that entry, or 0 with *at at n.
inline Automaton::Entry Automaton::Walk(Entry* state, const unsigned char* t, long n,
                                        long* at) const {
  const unsigned char* rows = rows_;
  const Entry* column = column_;
  Entry s = *state;
  long i = *at;
  Entry e = 0;
  for (; i < n; i++) {
    e = Load(rows + column[t[i]] + s);
    if (e >= kStopAt) break;
    s = e;
  }
  *state = s;
  *at = i;
  return i < n ? e : 0;
}

// Walk, making each transition not taken before. Returns 0 with *at at n, kCertainEntry or
// kDeadEntry once the answer is known, or kUnknownEntry when the table turned bit-parallel:
// then *s and *at say where the line stands.
inline Automaton::Entry Automaton::Follow(Entry* s, const unsigned char* t, long n, long* at) {
  for (;;) {
    Entry e = Walk(s, t, n, at);
    if (*at == n) return 0;
    if (e == kUnknownEntry && (e = Step(*s, classes_.class_of[t[*at]])) == kUnknownEntry)
      return kUnknownEntry;
    if (e >= kStopAt) return e;
    *s = e;
    ++*at;
  }
}

int Automaton::Run(TableHalf half, const unsigned char* t, long n, int newline) {
  if (bit_parallel_) return PositionSetRun(&positions_, half, nullptr, t, n, newline);
  if (start_dead_[half]) return 0;
  bytes_seen_ += n + newline;
  Entry s = start_state_[half];
  long at = 0;
  Entry stop = Follow(&s, t, n, &at);
  // Switched to positions in the middle of the line: it goes on from the state in hand.
  if (stop == kUnknownEntry)
    return PositionSetRun(&positions_, half, StateBits(s), t + at, n - at, newline);
  if (stop) return stop == kCertainEntry;
  if (newline) {
    static const unsigned char kNewline[1] = {'\n'};
    at = 0;
    stop = Follow(&s, kNewline, 1, &at);
    if (stop == kUnknownEntry) return PositionSetRun(&positions_, half, StateBits(s), t + n, 0, 1);
    if (stop) return stop == kCertainEntry;
  }
  return Accepts(s);
}

// One half of a scan over the next n bytes: through the state cache as Run goes, or position
// by position once the table is matched that way. The positions reached are kept in `places`,
// since the cache may be rebuilt, and its numbers with it, before the next part.
int Automaton::ScanHalf(TableHalf half, uint64_t* places, const unsigned char* t, long n) {
  if (bit_parallel_) return PositionSetAdvance(&positions_, half, places, t, n);
  if (state_count_ >= max_states_ - 1) StartOver();
  Entry s = StateFor(places);
  bytes_seen_ += n;
  long at = 0;
  const Entry stop = Follow(&s, t, n, &at);
  if (stop && stop != kUnknownEntry) return stop == kCertainEntry;
  std::memcpy(places, StateBits(s), sizeof places[0] * static_cast<size_t>(words_));
  return stop ? PositionSetAdvance(&positions_, half, places, t + at, n - at) : -1;
}

namespace {

void ScanVerdict(KeywordScan* scan) {
  using enum TableHalf;
  if ((scan->done[kAnchored] && scan->answer[kAnchored]) ||
      (scan->done[kFloating] && scan->answer[kFloating]))
    scan->verdict = 1;
  else if (scan->done[kAnchored] && scan->done[kFloating])
    scan->verdict = 0;
}

}  // namespace

void Automaton::ScanStart(KeywordScan* scan) const {
  std::memset(scan, 0, sizeof *scan);
  scan->verdict = -1;
  for (TableHalf half : kTableHalves) {
    for (int w = positions_.first_word[half]; w < positions_.end_word[half]; w++)
      scan->places[half][w] = positions_.first[w];
    scan->done[half] = (PositionSetFlags(&positions_, scan->places[half]) & kPositionsDead) != 0;
  }
  ScanVerdict(scan);
}

int Automaton::ScanFeed(KeywordScan* scan, const unsigned char* t, long n) {
  for (TableHalf half : kTableHalves) {
    if (scan->verdict >= 0) break;
    if (scan->done[half]) continue;
    int answer = ScanHalf(half, scan->places[half], t, n);
    if (answer >= 0) {
      scan->done[half] = 1;
      scan->answer[half] = answer;
    }
    ScanVerdict(scan);
  }
  return scan->verdict >= 0;
}

int Automaton::ScanEnd(KeywordScan* scan, const unsigned char* t, long n, int newline) {
  ScanFeed(scan, t, n);
  for (TableHalf half : kTableHalves) {
    if (scan->verdict >= 0) break;
    if (scan->done[half]) continue;
    scan->done[half] = 1;
    scan->answer[half] = PositionSetRun(&positions_, half, scan->places[half], t, 0, newline);
    ScanVerdict(scan);
  }
  return scan->verdict;
}
