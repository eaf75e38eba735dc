// Random keyword patterns and texts for the differential tests, over everything a table may
// hold: sets of many members (letters of both cases, digits, punctuation, bytes above 127),
// negated ones, patterns of many stars, plain words, and tables that mix them.
#pragma once

#include <random>
#include <string>
#include <vector>

// A set of 9 to 24 distinct members, closed, and negated when `negated` is set.
std::string RandomWideSet(std::mt19937& rng, bool negated);
// A floating pattern of stars between fixed tokens (mostly letters, now and then a '?' or a
// narrow set), as long as `length` (at most 39) allows.
std::string RandomManyStarPattern(std::mt19937& rng, int length);
// A pattern of one of the shapes above or a plain word, with a star on either side or none.
std::string RandomMixedPattern(std::mt19937& rng);
// One to 49 patterns: all many-star when `many_stars`, otherwise mixed.
std::vector<std::string> RandomPatternTable(std::mt19937& rng, bool many_stars);
// A text of n bytes, drawn mostly from the bytes that the generated patterns hold, NUL, CR and
// LF included.
std::string RandomPatternText(std::mt19937& rng, size_t n);
