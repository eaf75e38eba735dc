// The many-literal search must find exactly what a plain search, start by start, finds: the
// first start and every literal there, with every engine this processor runs, whatever the
// bytes and wherever a literal falls against the 16- and 32-byte steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pattern/litfilter.h"

namespace {

const LiteralEngine kEngines[] = {LiteralEngine::kScalar, LiteralEngine::kSsse3,
                                  LiteralEngine::kAvx2};

const char* NameOf(LiteralEngine e) {
  switch (e) {
    case LiteralEngine::kScalar:
      return "scalar";
    case LiteralEngine::kSsse3:
      return "ssse3";
    case LiteralEngine::kAvx2:
      return "avx2";
    default:
      return "auto";
  }
}

uint8_t Fold(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 0x20) : b; }

// Start by start, literal by literal.
LiteralHit PlainFind(const std::vector<Literal>& lits, const std::string& text, size_t from) {
  LiteralHit hit;
  for (size_t s = from; s < text.size() && !hit.found(); s++) {
    for (size_t i = 0; i < lits.size(); i++) {
      const Literal& lit = lits[i];
      if (lit.size() > text.size() - s) continue;
      size_t k = 0;
      while (k < lit.size() && lit[k].Has(Fold(static_cast<uint8_t>(text[s + k])))) k++;
      if (k < lit.size()) continue;
      hit.pos = s;
      hit.ids |= uint64_t{1} << i;
    }
  }
  return hit;
}

LiteralHit FindIn(const LiteralFilter& f, const std::string& text, size_t from) {
  return f.Find(reinterpret_cast<const uint8_t*>(text.data()), text.size(), from);
}

std::string Describe(const std::vector<Literal>& lits) {
  std::string out;
  for (const Literal& lit : lits) {
    out += '[';
    for (const ByteSet& s : lit) {
      if (s.Count() == 1) {
        for (int c = 0; c < 256; c++)
          if (s.Has(static_cast<uint8_t>(c)))
            out += (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c))
                                        : "\\x" + std::to_string(c);
      } else {
        out += "{" + std::to_string(s.Count()) + "}";
      }
    }
    out += "] ";
  }
  return out;
}

// Literals and texts drawn from few bytes so that finds are frequent: letters of both
// cases, NUL, bytes above 127, and their near neighbours that must not fold (@ ` [ { 0xC1 0xE1).
class Maker {
 public:
  explicit Maker(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  uint8_t TextByte() {
    static const uint8_t kBytes[] = {'A',  'a',  'B',  'b', 'C', 'c', 'Z', 'z', 0,    0x80,
                                     0xFF, 0xC1, 0xE1, '@', '`', '[', '{', ' ', '\r', '\n'};
    if (Below(8) == 0) return static_cast<uint8_t>(Below(256));
    return kBytes[Below(sizeof kBytes)];
  }

  ByteSet Position() {
    const int kind = Below(20);
    if (kind == 0) return ByteSet::All();
    if (kind <= 3) {  // a set, now and then a wide one
      ByteSet s;
      const int members = Below(4) == 0 ? 40 + Below(200) : 2 + Below(4);
      for (int m = 0; m < members; m++) s.Add(Fold(TextByte()));
      return s;
    }
    return ByteSet::Of(Fold(TextByte()));
  }

  std::vector<Literal> Table() {
    const int count = 1 + Below(Below(3) == 0 ? 49 : 8);
    const int longest = 1 + Below(Below(2) ? 39 : 6);
    std::vector<Literal> lits(static_cast<size_t>(count));
    for (Literal& lit : lits) {
      const int len = 1 + Below(longest);
      for (int k = 0; k < len; k++) lit.push_back(Position());
    }
    return lits;
  }

  // A byte the literal takes at this position, of either case where it is a letter.
  uint8_t Instance(const ByteSet& s) {
    std::vector<uint8_t> takes;
    for (int c = 0; c < 256; c++)
      if (s.Has(Fold(static_cast<uint8_t>(c)))) takes.push_back(static_cast<uint8_t>(c));
    return takes.empty() ? 0 : takes[static_cast<size_t>(Below(static_cast<int>(takes.size())))];
  }

  // Random bytes with literals planted, often across a step border or at the very end.
  std::string Text(const std::vector<Literal>& lits) {
    const int n = Below(4) == 0 ? Below(8) : Below(300);
    std::string text;
    for (int i = 0; i < n; i++) text += static_cast<char>(TextByte());
    for (int plant = Below(4); plant > 0; plant--) {
      const Literal& lit = lits[static_cast<size_t>(Below(static_cast<int>(lits.size())))];
      if (lit.size() > text.size()) continue;
      const size_t room = text.size() - lit.size();
      long at;
      switch (Below(3)) {
        case 0:
          at = static_cast<long>(room);
          break;  // at the very end
        case 1:
          at = Below(10) * 16 + 13 + Below(6) - static_cast<long>(lit.size() / 2);
          break;  // across a border
        default:
          at = Below(static_cast<int>(room) + 1);
      }
      at = std::clamp(at, 0L, static_cast<long>(room));
      for (size_t k = 0; k < lit.size(); k++)
        text[static_cast<size_t>(at) + k] = static_cast<char>(Instance(lit[k]));
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

void ExpectSameAsPlain(const LiteralFilter& f, const std::vector<Literal>& lits,
                       const std::string& text, size_t from) {
  const LiteralHit want = PlainFind(lits, text, from);
  const LiteralHit got = FindIn(f, text, from);
  ASSERT_EQ(got.pos, want.pos) << NameOf(f.engine()) << " from " << from << " in " << text.size()
                               << " bytes, literals " << Describe(lits);
  ASSERT_EQ(got.ids, want.ids) << NameOf(f.engine()) << " at " << want.pos << ", literals "
                               << Describe(lits);
}

}  // namespace

TEST(LiteralFilter, AgreesWithAPlainSearchOnRandomTables) {
  for (LiteralEngine engine : kEngines) {
    if (!LiteralFilter::Supported(engine)) {
      std::printf("the %s engine does not run here: not tested\n", NameOf(engine));
      continue;
    }
    Maker maker(20260117);
    for (int table = 0; table < 1500; table++) {
      const std::vector<Literal> lits = maker.Table();
      // A sample changes which bytes are looked for first, never what is found.
      std::string sample;
      if (maker.Below(2))
        while (sample.size() < 2000) sample += maker.Text(lits);
      const std::optional<LiteralFilter> f = LiteralFilter::Build(lits, engine, sample);
      ASSERT_TRUE(f.has_value());
      ASSERT_EQ(f->engine(), engine);
      for (int t = 0; t < 6; t++) {
        const std::string text = maker.Text(lits);
        // Every find in turn, from the start; then from a few places inside.
        size_t from = 0;
        for (;;) {
          ASSERT_NO_FATAL_FAILURE(ExpectSameAsPlain(*f, lits, text, from));
          const LiteralHit hit = FindIn(*f, text, from);
          if (!hit.found()) break;
          from = hit.pos + 1;
        }
        for (int k = 0; k < 3 && !text.empty(); k++)
          ASSERT_NO_FATAL_FAILURE(ExpectSameAsPlain(
              *f, lits, text, static_cast<size_t>(maker.Below(static_cast<int>(text.size())))));
      }
    }
  }
}

// Long texts where the one literal lies far in, with the steps before it all quiet or all
// busy with near misses.
TEST(LiteralFilter, FindsOneLiteralFarIntoALongText) {
  const std::vector<Literal> lits = {LiteralOf("NEEDLE"), LiteralOf("NEEDLF"), LiteralOf("X\x80Y")};
  for (LiteralEngine engine : kEngines) {
    if (!LiteralFilter::Supported(engine)) continue;
    const std::optional<LiteralFilter> f = LiteralFilter::Build(lits, engine);
    ASSERT_TRUE(f.has_value());
    for (const char* filler : {"-", "needl", "NEEDL\x80"}) {
      for (size_t at : {size_t{4093}, size_t{65536 - 3}, size_t{100000}}) {
        std::string text;
        while (text.size() < at) text += filler;
        text.resize(at);
        const std::string with = text + "nEeDlE" + text;
        ExpectSameAsPlain(*f, lits, with, 0);
        ExpectSameAsPlain(*f, lits, text, 0);  // none
        ExpectSameAsPlain(*f, lits, text + "x\x80y", 5);
      }
    }
  }
}

// One literal alone is looked for by two of its positions (the same one twice where only one
// takes few bytes) 16 or 32 starts a step: planted at every place of a text of near misses,
// across the steps and at the very end, searched for from before, at and after it.
TEST(LiteralFilter, FindsALiteralAloneAtEveryPlaceOfTheSteps) {
  auto set = [](std::string members) {
    ByteSet s;
    for (char c : members) s.Add(static_cast<uint8_t>(c));
    return s;
  };
  const ByteSet any = ByteSet::All();
  const struct {
    const char* name;
    Literal lit;
    std::string filler;  // near misses between the finds
  } cases[] = {
      {"a word", LiteralOf("SYSOP"), "sysoSYSOsYsO sysp"},
      {"one letter", LiteralOf("Q"), "pqrPR"},
      {"any byte around a letter", {any, ByteSet::Of('X'), any}, "xyzw"},
      {"one narrow position among any bytes", {any, any, ByteSet::Of('#'), any}, "##@"},
      {"a set of two bytes before a letter", {set("#@"), ByteSet::Of('B')}, "#a@c`b#"},
      {"sets of four", {set("0123"), set("ABCD"), set("4567")}, "0a4b3Z9d"},
      {"no narrow position", {set("ABCDEFGH"), any}, "abcdefghijk"},
      {"above 127 and NUL", LiteralOf(std::string("\xC1\0Z", 3)), std::string("\xE1\0z\xC1", 4)},
  };
  for (LiteralEngine engine : kEngines) {
    if (!LiteralFilter::Supported(engine)) continue;
    for (const auto& c : cases) {
      const std::vector<Literal> lits = {c.lit};
      const std::optional<LiteralFilter> f = LiteralFilter::Build(lits, engine);
      ASSERT_TRUE(f.has_value());
      Maker maker(77);
      for (size_t len = 0; len <= 80; len++) {
        std::string text;
        for (size_t i = 0; i < len; i++) text += c.filler[(i * 7 + len) % c.filler.size()];
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsPlain(*f, lits, text, 0)) << c.name;
        for (size_t at = 0; at + c.lit.size() <= len; at++) {
          std::string with = text;
          for (size_t k = 0; k < c.lit.size(); k++)
            with[at + k] = static_cast<char>(maker.Instance(c.lit[k]));
          for (size_t from : {size_t{0}, at, at + 1, at > 3 ? at - 3 : 0})
            ASSERT_NO_FATAL_FAILURE(ExpectSameAsPlain(*f, lits, with, from))
                << c.name << ", planted at " << at;
        }
      }
    }
  }
}

TEST(LiteralFilter, ComparesLettersWithoutCaseAndEveryOtherByteExactly) {
  auto set = [](std::string members) {
    ByteSet s;
    for (char c : members) s.Add(static_cast<uint8_t>(c));
    return s;
  };
  struct Case {
    std::vector<Literal> lits;
    std::string text;
    size_t from;
    size_t pos;  // LiteralHit::kNone: nothing found
    uint64_t ids;
  };
  const size_t kNone = LiteralHit::kNone;
  const std::vector<Case> cases = {
      {{LiteralOf("SYSOP")}, "the sysop said", 0, 4, 1},
      {{LiteralOf("SYSOP")}, "the SySoP", 0, 4, 1},
      {{LiteralOf("SYSOP")}, "the sysop", 5, kNone, 0},  // it starts before `from`
      {{LiteralOf("@[")}, "`{ `[ @{", 0, kNone, 0},      // not letters: no case
      {{LiteralOf("\xC1")}, "\xE1", 0, kNone, 0},        // above 127: no case
      {{LiteralOf("\xE1")}, "a\xE1", 0, 1, 1},
      {{LiteralOf(std::string("A\0B", 3))}, std::string("a b a\0b", 7), 0, 4, 1},
      {{{set("a")}}, "aA", 0, kNone, 0},  // a lower-case member is never met
      {{{set("AB"), ByteSet::All(), set("Z")}}, "xbQz", 0, 1, 1},
      // The earliest start wins, even when a later start's fingerprint comes first; every
      // literal at that start is reported, the same string twice too.
      {{LiteralOf("BCDEFGHIJKLMNOPQRSTUVWXYZ"), LiteralOf("C"), LiteralOf("BC"), LiteralOf("BC")},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       0,
       1,
       0b1101},
      {{LiteralOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!")},
       "abcdefghijklmnopqrstuvwxyz0123456789",
       0,
       kNone,
       0},
      {{LiteralOf("ABC"), {set("")}}, "abc", 0, 0, 1},  // an empty set: never found
      {{}, "anything", 0, kNone, 0},
  };
  for (LiteralEngine engine : kEngines) {
    if (!LiteralFilter::Supported(engine)) continue;
    for (const Case& c : cases) {
      const std::optional<LiteralFilter> f = LiteralFilter::Build(c.lits, engine);
      ASSERT_TRUE(f.has_value());
      const LiteralHit hit = FindIn(*f, c.text, c.from);
      EXPECT_EQ(hit.pos, c.pos) << NameOf(engine) << ": " << Describe(c.lits) << "in [" << c.text
                                << "]";
      EXPECT_EQ(hit.ids, c.ids) << NameOf(engine) << ": " << Describe(c.lits) << "in [" << c.text
                                << "]";
    }
  }
}

TEST(LiteralFilter, RefusesTablesItCannotHold) {
  const std::vector<Literal> too_many(LiteralFilter::kMaxLiterals + 1, LiteralOf("A"));
  const std::vector<Literal> most(LiteralFilter::kMaxLiterals, LiteralOf("A"));
  const Literal too_long(LiteralFilter::kMaxLength + 1, ByteSet::Of('A'));
  const Literal longest(LiteralFilter::kMaxLength, ByteSet::Of('A'));
  EXPECT_FALSE(LiteralFilter::Build(too_many).has_value());
  EXPECT_FALSE(LiteralFilter::Build({LiteralOf("A"), Literal{}}).has_value());
  EXPECT_FALSE(LiteralFilter::Build({too_long}).has_value());

  const std::optional<LiteralFilter> f = LiteralFilter::Build(most);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(FindIn(*f, "xa", 0).ids, ~uint64_t{0});
  const std::optional<LiteralFilter> g = LiteralFilter::Build({longest});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->max_length(), LiteralFilter::kMaxLength);
  EXPECT_EQ(FindIn(*g, "b" + std::string(LiteralFilter::kMaxLength, 'a'), 0).pos, 1u);
}
