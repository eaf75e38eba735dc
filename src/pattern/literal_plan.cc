// The search for every required stretch at once (litfilter.h), as one more strategy of the
// search plan (candidates.h).
#include <vector>

#include "pattern/required.h"

namespace {

ByteSet SetOf(const uint64_t takes[4]) {
  ByteSet s;
  for (int c = 0; c < 256; c++)
    if (TestBit(takes, static_cast<unsigned>(c))) s.Add(static_cast<uint8_t>(c));
  return s;
}

// Stretch i as a literal: its picks where they stand, any byte in the gaps between them.
Literal StretchLiteral(const Required& r) {
  Literal lit(static_cast<size_t>(r.span), ByteSet::All());
  for (int k = 0; k < r.picks; k++) lit[static_cast<size_t>(r.offset[k])] = SetOf(r.takes[k]);
  return lit;
}

// Measured with bench/litfilter_bench.cc: either vector engine outruns the anchors' search at
// every table size; byte by byte it only outruns the anchors' own byte-by-byte sweep.
bool Pays(const SearchPlan& plan, LiteralEngine engine) {
  return engine != LiteralEngine::kScalar || !plan.vector_ready;
}

}  // namespace

void PlanLiteralSearch(const RequiredStrings& strings, const SearchOptions& options,
                       std::string_view sample, SearchPlan* out) {
  out->filter.reset();
  out->whole_ids = 0;
  if (!out->ready || options.search == CandidateSearch::kAnchors || strings.count == 0) return;
  std::vector<Literal> literals;
  uint64_t whole = 0;
  for (int i = 0; i < strings.count; i++) {
    if (!strings.whole[i]) {
      literals.push_back(StretchLiteral(strings.chosen[i]));
      continue;
    }
    Literal body;
    for (int k = 0; k < strings.body_len[i]; k++) body.push_back(SetOf(strings.body[i][k]));
    literals.push_back(std::move(body));
    whole |= uint64_t{1} << i;
    out->whole_len[i] = strings.body_len[i];
  }
  std::optional<LiteralFilter> filter = LiteralFilter::Build(literals, options.engine, sample);
  if (!filter) return;
  if (options.search == CandidateSearch::kAuto && !Pays(*out, filter->engine())) return;
  // A find that begins this close to the end of a buffer may not be whole yet.
  if (static_cast<int>(filter->max_length()) > out->max_span)
    out->max_span = static_cast<int>(filter->max_length());
  out->filter = std::move(filter);
  out->whole_ids = whole;
}
