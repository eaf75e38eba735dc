// The many-literal search, with every engine this processor runs, against a plain search
// start by start: the same first start and the same literals there, for every find in turn.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "check.h"
#include "pattern/litfilter.h"

namespace {

uint8_t Fold(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 0x20) : b; }

LiteralHit PlainFind(const std::vector<Literal>& lits, const uint8_t* text, size_t n, size_t from) {
  LiteralHit hit;
  for (size_t s = from; s < n && !hit.found(); s++)
    for (size_t i = 0; i < lits.size(); i++) {
      size_t k = 0;
      while (k < lits[i].size() && s + k < n && lits[i][k].Has(Fold(text[s + k]))) k++;
      if (k < lits[i].size()) continue;
      hit.pos = s;
      hit.ids |= uint64_t{1} << i;
    }
  return hit;
}

// Reads a literal: a length byte (1 to 64), then per position one byte, or 0xFD for any byte,
// or 0xFE, a count and that many members for a set. Small letters are taken as capitals.
bool ReadLiteral(const uint8_t* data, size_t size, size_t* pos, Literal* lit) {
  if (*pos >= size) return false;
  const size_t len = 1 + data[(*pos)++] % LiteralFilter::kMaxLength;
  while (lit->size() < len && *pos < size) {
    const uint8_t b = data[(*pos)++];
    if (b == 0xFD) {
      lit->push_back(ByteSet::All());
    } else if (b == 0xFE && *pos < size) {
      ByteSet set;
      for (size_t m = data[(*pos)++]; m > 0 && *pos < size; m--) set.Add(Fold(data[(*pos)++]));
      lit->push_back(set);
    } else {
      lit->push_back(ByteSet::Of(Fold(b)));
    }
  }
  return !lit->empty();
}

}  // namespace

// Input: the number of literals (1 to 64), a byte of flags (bit 0: build with the text as a
// sample of itself; bits 1-7: where the search starts), the literals, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t wanted = 1 + data[0] % LiteralFilter::kMaxLiterals;
  const uint8_t flags = data[1];
  size_t pos = 2;
  std::vector<Literal> lits;
  while (lits.size() < wanted) {
    Literal lit;
    if (!ReadLiteral(data, size, &pos, &lit)) break;
    lits.push_back(lit);
  }
  const uint8_t* text = data + pos;
  const size_t n = size - pos;
  const std::string_view sample =
      flags & 1 ? std::string_view(reinterpret_cast<const char*>(text), n) : std::string_view();
  for (LiteralEngine engine :
       {LiteralEngine::kScalar, LiteralEngine::kSsse3, LiteralEngine::kAvx2}) {
    if (!LiteralFilter::Supported(engine)) continue;
    const std::optional<LiteralFilter> f = LiteralFilter::Build(lits, engine, sample);
    FUZZ_CHECK(f.has_value());
    size_t from = flags >> 1;
    for (;;) {
      const LiteralHit want = PlainFind(lits, text, n, from);
      const LiteralHit got = f->Find(text, n, from);
      FUZZ_CHECK(got.pos == want.pos);
      FUZZ_CHECK(got.ids == want.ids);
      if (!got.found()) break;
      from = got.pos + 1;
    }
  }
  return 0;
}
