/*
 * Builds random patterns and texts out of small byte pools and a list of words. RandomPatternTable
 * fills a table from the pattern makers, and RandomPatternText draws on the same words and bytes,
 * so that the patterns have something to match. Every choice comes from the caller's generator, so
 * adding, dropping or reordering a draw changes everything generated after it from the same seed.
 */
#include "support/pattern_gen.h"

#include <algorithm>

namespace {

// The upper-case letters must come first: callers pass a size of 27 to draw from those 26 alone.
const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kDigits[] = "0123456789";
const char kPunctuation[] = " !\"#$%&'()*+,-./:;<=>?@[\\^_`{|}~";  // no ']': it closes a set
// The last word is split in two literals because B and E would otherwise be read as further digits
// of the hex escape.
const char* const kWords[] = {"SYSOP",
                              "MAIL.",
                              "ZIP",
                              "WAREZ",
                              "KEYGEN",
                              "-91 ",
                              "V1.00",
                              "(1/2)",
                              "E??ORA",
                              "\x82t\x82",
                              "\xdc"
                              "BER"};

// `size` counts the terminating NUL of the pool, as sizeof does, and the modulus leaves it out.
char From(std::mt19937& rng, const char* pool, size_t size) { return pool[rng() % (size - 1)]; }

// A byte a set member or a text may be: biased to what patterns hold, but any but NUL.
char MemberByte(std::mt19937& rng) {
  // Of ten draws, four give a letter, two a digit, two punctuation, one a byte above 127 and one
  // any byte from 1 to 255. A ']' becomes 'Q' there, since it would close a set early.
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
      return From(rng, kLetters, sizeof kLetters);
    case 4:
    case 5:
      return From(rng, kDigits, sizeof kDigits);
    case 6:
    case 7:
      return From(rng, kPunctuation, sizeof kPunctuation);
    case 8:
      return static_cast<char>(0x80 + rng() % 0x80);
    default: {
      char b = static_cast<char>(1 + rng() % 255);
      return b == ']' ? 'Q' : b;
    }
  }
}

std::string WithStars(std::mt19937& rng, std::string core) {
  switch (rng() % 4) {
    case 0:
      return core;
    case 1:
      return "*" + core;
    case 2:
      return core + "*";
    default:
      return "*" + core + "*";
  }
}

}  // namespace

std::string RandomWideSet(std::mt19937& rng, bool negated) {
  const size_t members = 9 + rng() % 16;
  std::string set = negated ? "[^" : "[";
  std::string taken;
  while (taken.size() < members) {
    char b = MemberByte(rng);
    // Distinct after upper-casing, so that both cases of a letter make the set wider.
    char upper = b >= 'a' && b <= 'z' ? static_cast<char>(b - 0x20) : b;
    // A '^' is never a member, so only `negated` decides whether the set starts with one. Once 'a'
    // is taken, 'A' is refused as well, and the loop draws again.
    if (upper == '^' || taken.find(upper) != std::string::npos) continue;
    taken += upper;
    set += b;
  }
  return set + "]";
}

std::string RandomManyStarPattern(std::mt19937& rng, int length) {
  std::string p = "*";
  // The pattern ends in a star at each turn, and the shortest step, a token and its star, adds 2.
  // The result is thus `length` or one byte less: length 9 with single-byte tokens gives four
  // tokens between five stars.
  while (static_cast<int>(p.size()) + 2 <= length) {
    switch (rng() % 12) {
      case 0:
        p += '?';
        break;
      case 1:
        // A set with its star takes 5 bytes; when they do not fit, another token is drawn instead.
        if (static_cast<int>(p.size()) + 5 > length) continue;
        p += std::string("[") + From(rng, kLetters, 27) + From(rng, kDigits, sizeof kDigits) + "]";
        break;
      default:
        p += From(rng, kLetters, 27);  // the upper-case half
    }
    p += '*';
  }
  return p;
}

std::string RandomMixedPattern(std::mt19937& rng) {
  std::string p;
  switch (rng() % 6) {
    case 0:
      p = WithStars(rng, RandomWideSet(rng, false));
      break;
    case 1:
      p = WithStars(rng, RandomWideSet(rng, true));
      break;
    case 2:
      p = std::string("*") + kWords[rng() % (sizeof kWords / sizeof *kWords)] +
          RandomWideSet(rng, rng() % 2) + "*";
      break;
    case 3:
      p = RandomManyStarPattern(rng, 9 + static_cast<int>(rng() % 31));
      break;
    default:
      p = WithStars(rng, kWords[rng() % (sizeof kWords / sizeof *kWords)]);
  }
  // Patterns are held to 39 bytes. The many-star ones reach 9 + 30 = 39, and a word with a negated
  // set at most 1 + 6 + 27 + 1 = 35; a longer piece could lose its closing bracket here.
  if (p.size() > 39) p.resize(39);
  return p;
}

std::vector<std::string> RandomPatternTable(std::mt19937& rng, bool many_stars) {
  // Small tables are searched otherwise than large ones: both kinds, equally often.
  std::vector<std::string> table(rng() % 2 ? 1 + rng() % 4 : 1 + rng() % 49);
  // Many-star patterns get a length of 25 to 39 here, against 9 to 39 in the mixed kind.
  for (std::string& p : table)
    p = many_stars ? RandomManyStarPattern(rng, 25 + static_cast<int>(rng() % 15))
                   : RandomMixedPattern(rng);
  return table;
}

std::string RandomPatternText(std::mt19937& rng, size_t n) {
  std::string text;
  while (text.size() < n) {
    switch (rng() % 16) {
      case 0:
        text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        break;
      case 1:
        // Appended as a character: the string literal "\0" would add nothing.
        text += '\0';
        break;
      case 2:
        text += rng() % 2 ? '\r' : '\n';
        break;
      default:
        text += MemberByte(rng);
    }
  }
  // The last word may run past n, so it is cut here.
  text.resize(n);
  return text;
}
