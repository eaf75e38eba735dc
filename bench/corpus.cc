/*
 * Makes the matcher benchmarks' input. Generated text is folded, cut into upper-cased lines and
 * kept in static storage by list kind, so later calls get the same object without generating it
 * again. TableOf works apart from this and fills a zeroed table slot by slot.
 */
#include "corpus.h"

#include "common/ascii.h"

namespace {

enum { kCorpusBytes = 2 << 20 };

// Cuts a CR LF list into its lines as a pass matches them: CR LF is one newline, a lone CR
// stays.
Corpus CutLikeAPass(const std::string& list) {
  Corpus corpus;
  std::string piece;
  auto finish = [&] {
    ToUpperAsciiSpan(piece.data(), static_cast<long>(piece.size()));
    // Counted after CR LF is folded: "ab\r\n" adds 3, not 4.
    corpus.bytes += static_cast<long long>(piece.size());
    corpus.lines.push_back(piece);
    piece.clear();
  };
  for (size_t i = 0; i < list.size(); i++) {
    char c = list[i];
    if (c == '\r' && i + 1 < list.size() && list[i + 1] == '\n') {
      c = '\n';
      i++;
    }
    piece += c;
    if (c == '\n') finish();
  }
  // Text that ends in a newline leaves piece empty here and adds no extra line.
  if (!piece.empty()) finish();
  return corpus;
}

}  // namespace

const Corpus& CorpusOf(ListKind kind) {
  static Corpus corpora[3];
  static bool made[3];
  int k = static_cast<int>(kind);
  if (!made[k]) {
    ListGenerator gen(1993, kind);
    std::string list;
    while (list.size() < kCorpusBytes) gen.AppendLine(&list);
    corpora[k] = CutLikeAPass(list);
    made[k] = true;
  }
  return corpora[k];
}

KeywordTable TableOf(const PatternSet& set, int count) {
  KeywordTable table{};
  table.count = static_cast<int16_t>(count);
  for (int i = 0; i < count; i++) {
    CopyBounded(table.slot[i], set.patterns[i].wildcard, kKeywordSlot);
    ToUpperAscii(table.slot[i]);
  }
  return table;
}
