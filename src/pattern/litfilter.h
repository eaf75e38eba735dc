// A search for many short strings at once, 16 or 32 bytes of text per step.
//
// Each string (a "literal") is a run of positions, and each position takes a set of bytes:
// one letter, a set such as [ABC], or any byte. Text is compared case-insensitively for a-z
// only: a text byte 0x61-0x7A stands for 0x41-0x5A, every other byte (NUL and bytes above 127
// included) for itself. Sets are therefore written upper-cased; a member a-z is never met.
//
// How: a few bytes of every literal (its fingerprint) are looked up in nibble tables, eight
// or sixteen groups of literals at a time, with a byte shuffle per table; a step yields the
// places where some group may have a literal, and those few places are checked exactly.
// Without a vector unit the same idea runs byte by byte, a table per fingerprint byte.
//
// A LiteralFilter is an immutable value: built once per table of literals, it may be copied,
// and used by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A set of bytes, as 256 flags.
class ByteSet {
 public:
  ByteSet() = default;
  static ByteSet Of(uint8_t b) {
    ByteSet s;
    s.Add(b);
    return s;
  }
  static ByteSet All() {
    ByteSet s;
    for (uint64_t& w : s.w_) w = ~uint64_t{0};
    return s;
  }
  void Add(uint8_t b) { w_[b >> 6] |= uint64_t{1} << (b & 63); }
  bool Has(uint8_t b) const { return (w_[b >> 6] >> (b & 63)) & 1; }
  // Calls f(b) for every member b, in increasing order.
  template <typename F>
  void ForEach(F f) const {
    for (int i = 0; i < 4; i++)
      for (uint64_t w = w_[i]; w; w &= w - 1) f(static_cast<uint8_t>(i * 64 + __builtin_ctzll(w)));
  }
  int Count() const {
    int n = 0;
    for (uint64_t w : w_) n += __builtin_popcountll(w);
    return n;
  }

 private:
  uint64_t w_[4] = {0, 0, 0, 0};
};

// What a literal takes at each of its positions.
using Literal = std::vector<ByteSet>;

// The literal of an upper-cased string: each byte takes itself (a text byte a-z meets its
// capital).
Literal LiteralOf(std::string_view upper);

// How the text is stepped through. kAuto takes the widest one this processor has.
enum class LiteralEngine { kAuto, kScalar, kSsse3, kAvx2 };

// A find: the first place where a literal lies whole in the text, and every literal that lies
// there (bit i for literal i). `pos` is kNone, and `ids` 0, when there is none.
struct LiteralHit {
  static constexpr size_t kNone = ~size_t{0};
  size_t pos = kNone;
  uint64_t ids = 0;
  bool found() const { return pos != kNone; }
};

class LiteralFilter {
 public:
  static constexpr size_t kMaxLiterals = 64;
  static constexpr size_t kMaxLength = 64;

  // Does this processor (and its system) run the engine? kAuto and kScalar always run.
  static bool Supported(LiteralEngine engine);

  // Prepares the search for the literals (literal i reported as bit i). Answers nothing when
  // they are more than kMaxLiterals, when one is empty or longer than kMaxLength, or when the
  // engine asked for is not Supported. No literal is required: an empty list finds nothing.
  // A position whose set is empty makes its literal one that is never found.
  // A sample of the text, when given, shows which bytes are common in it; that changes no
  // answer, only the cost of finding it.
  static std::optional<LiteralFilter> Build(const std::vector<Literal>& literals,
                                            LiteralEngine engine = LiteralEngine::kAuto,
                                            std::string_view sample = {});

  // The first place s >= from where some literal lies whole in text[s, n), with every literal
  // found at s. Reads text[from, n) only. Answers no find when from >= n.
  LiteralHit Find(const uint8_t* text, size_t n, size_t from = 0) const;

  // The engine chosen when it was built (never kAuto).
  LiteralEngine engine() const { return engine_; }
  size_t literal_count() const { return t_.reach.size(); }
  // The longest literal: a find that starts n - max_length() + 1 or later may still end
  // beyond a text that is cut at n.
  size_t max_length() const { return max_length_; }

  // The tables the steppers read; not for callers.
  struct Tables {
    static constexpr int kMaxFingerprint = 6;
    int fingerprint = 1;  // bytes of each literal looked up per place, 1 to 6
    int groups = 8;       // 8, or 16 where literals are many
    // The groups whose fingerprint byte j takes each low nibble, and each high nibble:
    // groups 0-7 in bytes 0-15, groups 8-15 in bytes 16-31.
    uint8_t lo[kMaxFingerprint][32] = {};
    uint8_t hi[kMaxFingerprint][32] = {};
    uint64_t group[16] = {};  // literals in each group
    uint64_t scalar[kMaxFingerprint][256] =
        {};                // literals whose fingerprint byte j takes each byte
    size_t max_reach = 0;  // the largest reach below
    // Literal i: positions sets[begin[i], begin[i + 1]), as text bytes (case already folded
    // in); it begins `reach[i]` bytes before the place where its fingerprint ends.
    std::vector<uint32_t> begin;
    std::vector<uint32_t> reach;
    std::vector<ByteSet> sets;
    // One literal alone is looked for by two of its positions that take few bytes (the same
    // one twice where it has only one), the rarest in the text, compared straight against
    // the text bytes at their places: `pair` is set when the vector steps do so.
    static constexpr int kMaxPairBytes = 4;
    bool pair = false;
    uint32_t pair_at[2] = {0, 0};               // offsets in the literal
    uint8_t pair_bytes[2][kMaxPairBytes] = {};  // the text bytes each takes, repeated to fill
    // Where each takes one byte, or a letter's two cases, it is one compare: a text byte c
    // is taken when (c | pair_or[k]) == pair_eq[k] (0x20 sets a capital's small-letter bit).
    bool pair_folds = false;
    uint8_t pair_or[2] = {0, 0}, pair_eq[2] = {0, 0};
  };

 private:
  LiteralFilter() = default;

  Tables t_;
  LiteralEngine engine_ = LiteralEngine::kScalar;
  size_t max_length_ = 0;
};
