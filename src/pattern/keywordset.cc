#include "pattern/keywordset.h"

#include "pattern/candidates.h"
#include "pattern/tokens.h"

namespace {

// Lays the patterns out as positions, the anchored half first. Returns false when one holds
// more positions than a pattern can.
bool BuildPositions(const PatternTokens& p, PositionSet* positions) {
  PositionSetClear(positions);
  PatternStep steps[kKeywordSlot];
  for (TableHalf half : kTableHalves) {
    for (int i = 0; i < p.patterns; i++) {
      if (p.half[i] != half) continue;
      int n = 0;
      for (int k = p.start[i]; k < p.end[i]; k++, n++) {
        const Token& tok = p.tokens[k];
        steps[n].star = tok.kind == kStar;
        TokenBytes(p, tok, steps[n].takes);
      }
      if (!PositionSetAdd(positions, half, steps, n)) return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<const KeywordSet> KeywordSet::Build(const KeywordTable& table,
                                                    const SearchOptions& options) {
  // The tokens are needed only while the set is built.
  auto tokens = std::make_unique_for_overwrite<PatternTokens>();
  if (!ReadPatterns(table, tokens.get())) return nullptr;
  std::unique_ptr<KeywordSet> set(new KeywordSet);
  BuildByteClasses(*tokens, &set->classes_);
  if (!BuildPositions(*tokens, &set->positions_)) return nullptr;
  ChooseRequiredStrings(*tokens, &set->required_);
  PlanSearch(set->required_, nullptr, &set->plan_);
  PlanLiteralSearch(set->required_, options, {}, &set->plan_);
  set->options_ = options;
  return set;
}

bool KeywordSet::AllFloat() const {
  constexpr TableHalf kAnchored = TableHalf::kAnchored;
  return plan_.ready && positions_.first_word[kAnchored] == positions_.end_word[kAnchored];
}

KeywordMatcher::KeywordMatcher(const KeywordSet& set)
    : set_(set), automaton_(set.positions(), set.classes()), plan_(&set.plan()) {}

long KeywordMatcher::NextCandidate(const char* buf, long n) {
  Candidate c = FindCandidate(*plan_, buf, n);
  whole_at_ = c.whole_len > 0 ? buf + c.offset : nullptr;
  whole_len_ = c.whole_len;
  return c.offset;
}

int KeywordMatcher::HoldsWholeBody(const char* text, long n) const {
  // Compared as addresses: the text may lie in another buffer than the hint.
  const auto at = reinterpret_cast<uintptr_t>(whole_at_);
  const auto begin = reinterpret_cast<uintptr_t>(text);
  if (n < whole_len_ || at < begin || at - begin > static_cast<uintptr_t>(n - whole_len_)) return 0;
  const size_t from = at - begin;
  LiteralHit hit = plan_->filter->Find(reinterpret_cast<const unsigned char*>(text),
                                       static_cast<size_t>(n), from);
  return hit.pos == from && (hit.ids & plan_->whole_ids) != 0;
}

void KeywordMatcher::Tune(const char* sample, long n) {
  sampled_ = true;
  if (!plan_->ready || plan_->required_count == 0 || n < 64) return;
  // A few hundred lines show what is rare in a list as well as more would: a larger sample
  // only lengthens the start of every run (a resumed run's pass may be short).
  constexpr long kSampleBytes = 32 << 10;
  if (n > kSampleBytes) n = kSampleBytes;
  auto counts = std::make_unique_for_overwrite<TextSample>();
  CountSample(sample, n, counts.get());
  if (!tuned_) tuned_ = std::make_unique_for_overwrite<SearchPlan>();
  PlanSearch(set_.required(), counts.get(), tuned_.get());
  PlanLiteralSearch(set_.required(), set_.options(),
                    std::string_view(sample, static_cast<size_t>(n)), tuned_.get());
  plan_ = tuned_.get();
  whole_at_ = nullptr;
}

int64_t KeywordMatcher::SearchCandidate(const char* text, const char* end, int64_t offset,
                                        int64_t* candidate) {
  const long n = static_cast<long>(end - text);
  // The first bytes of the text show what is rare in it.
  if (!sampled_) Tune(text, n);
  *candidate = offset + NextCandidate(text, n);
  return *candidate;
}
