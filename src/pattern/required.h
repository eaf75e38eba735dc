// The strings a floating pattern requires, and the plan of the search for them. Every
// floating pattern (one that begins with a star) that can match a line ending in a newline
// requires, somewhere in the line, the fixed bytes of one stretch of the pattern without a
// star, at fixed distances from each other. One byte of each stretch, or a pair of side-by-
// side bytes, its anchor, is searched for; each find is checked against the stretches of the
// patterns that anchor there (see candidates.h).
//
// The stretches are chosen once per table; the anchors once more when a sample of the text
// shows which bytes are rare in it. A SearchPlan is a value: the table's own is never changed,
// and a search that tunes itself to its text builds one of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pattern/keyword_table.h"
#include "pattern/litfilter.h"
#include "pattern/tokens.h"

constexpr int kMaxSpan = 16;  // a stretch is searched for by its first 16 bytes at most
constexpr int kMaxPicks = kMaxSpan;
constexpr int kMaxVectorCompares = 32;  // byte compares per 16 bytes of text, at most
constexpr int kPairBuckets = 4096;
constexpr int kMaxPairEntries = kMaxKeywords * 64;

// The fixed bytes (picks) of one pattern's required stretch.
struct Required {
  int picks;
  int offset[kMaxPicks];         // from the start of the required stretch
  uint64_t takes[kMaxPicks][4];  // the upper-case bytes each pick takes
  int anchor;                    // which pick is searched for
  int pair;                      // the anchor and the pick after it are searched for together
  int span;                      // bytes from the first pick to the last, inclusive
};

// The stretches of a table's floating patterns, as chosen, before an anchor is set.
struct RequiredStrings {
  int ready;  // 0 when one floating pattern can match anywhere: then every line is matched
  int count;
  Required chosen[kMaxKeywords];
  // A pattern of the form "*BODY*", whose body has no star and whose last body token takes no
  // newline, matches a line exactly when the line holds its body somewhere before its end.
  // Such a body is searched for whole (`whole` set, its bytes in body[0, body_len)) by the
  // search for many strings at once; a find of it inside a line settles that line.
  int whole[kMaxKeywords];
  int body_len[kMaxKeywords];
  uint64_t body[kMaxKeywords][kKeywordSlot][4];
};

// Chooses the stretch of every floating pattern of p that can end in a newline.
void ChooseRequiredStrings(const PatternTokens& p, RequiredStrings* out);

// How often each upper-cased byte, and each pair of them, shows in a sample of the text.
struct TextSample {
  uint32_t byte[256];
  uint32_t pair[65536];
  long total;
};
// Counts the n bytes of text into *out.
void CountSample(const char* text, long n, TextSample* out);

// Single anchors 16 bytes at a time: a unit is a pattern's anchor byte, and the byte after it
// when the anchor is a pair, in both cases.
struct VectorUnit {
  int first_count, second_count;
  uint8_t first[kMaxVectorCompares], second[kMaxVectorCompares];
};

// Which strategy finds the required strings: the anchors (units, pairs, bytes), or the search
// for many strings at once (litfilter.h) with the engine it is given. kAuto takes the second
// where it pays.
enum class CandidateSearch { kAuto, kAnchors, kLiterals };
struct SearchOptions {
  CandidateSearch search = CandidateSearch::kAuto;
  LiteralEngine engine = LiteralEngine::kAuto;
};

// What the search looks for, and the stretches behind each find.
struct SearchPlan {
  int ready;                        // 0: the search is not used, every line is matched
  Required required[kMaxKeywords];  // the stretches with their anchors set
  int required_count;
  int max_span;           // of the longest stretch
  int max_anchor_offset;  // of the anchor farthest into its stretch
  // For every byte, as it stands in the text, the patterns that anchor on it alone. A set
  // may take almost every byte, in both cases of its letters.
  int16_t anchor_first[256];
  int16_t anchor_next[kMaxKeywords * 256];
  int16_t anchor_pattern[kMaxKeywords * 256];
  int anchor_entries;
  // The units, kept only while all of them together take no more than kMaxVectorCompares
  // bytes (vector_ready).
  VectorUnit units[kMaxKeywords];
  int unit_count;
  int vector_ready;
  // Anchors that are pairs, through a table of the pairs as the text holds them, and the
  // stretches behind each pair by a hash of the pair.
  uint64_t pair_bits[65536 / 64];
  int pair_count;
  int16_t pair_first[kPairBuckets];
  int16_t pair_next[kMaxPairEntries];
  int16_t pair_pattern[kMaxPairEntries];
  uint16_t pair_value[kMaxPairEntries];
  int pair_entries;
  // The search for every stretch at once, when it is chosen: literal i is stretch i, or the
  // whole body of pattern i where that is searched for (bit i of whole_ids).
  std::optional<LiteralFilter> filter;
  uint64_t whole_ids;
  int whole_len[kMaxKeywords];
};

inline unsigned PairBucket(unsigned pair) { return (pair * 0x9E37u >> 4) & (kPairBuckets - 1); }

// Plans the search for the stretches of `strings`: their anchors chosen by how common letters
// are in a list, or, when sample is not null, by how often each shows in that sample.
void PlanSearch(const RequiredStrings& strings, const TextSample* sample, SearchPlan* out);

// Sets up, or drops, the search for many strings at once in *out, by the options: built from
// the stretches (and whole bodies) of `strings`, tuned to `sample` when it is not empty. Where
// the options leave the choice, it is taken when it pays: whenever a vector engine runs, or
// when the anchors could only be searched for byte by byte. Call after PlanSearch.
void PlanLiteralSearch(const RequiredStrings& strings, const SearchOptions& options,
                       std::string_view sample, SearchPlan* out);
