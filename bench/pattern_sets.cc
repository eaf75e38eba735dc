#include "pattern_sets.h"

#include <cstring>

namespace {

constexpr int kMaxSetPatterns = 49;

const BenchPattern kSample[] = {
    {"*SYSOP*", "SYSOP"},
    {"*MAIL.*", "MAIL\\."},
    {"*.[aio]", "\\.[aio]$"},
    {"*e??ora*", "e..ora"},
};

// No set below holds a '-': sets have no ranges, and in a regular expression it would be one.
const BenchPattern kMix49[] = {
    // Words anywhere in the line.
    {"*SYSOP*", "SYSOP"},
    {"*MAIL.*", "MAIL\\."},
    {"*ALLFILES.ZIP*", "ALLFILES\\.ZIP"},
    {"*WAREZ*", "WAREZ"},
    {"*CRACK*", "CRACK"},
    {"*PIRATE*", "PIRATE"},
    {"*TROJAN*", "TROJAN"},
    {"*PASSWORD*", "PASSWORD"},
    {"*HACKER*", "HACKER"},
    {"*BETA*", "BETA"},
    {"*NOT FOR SALE*", "NOT FOR SALE"},
    {"*REMOVED*", "REMOVED"},
    {"*OBSOLETE*", "OBSOLETE"},
    {"*DO NOT DOWNLOAD*", "DO NOT DOWNLOAD"},
    {"*UNREGISTERED*", "UNREGISTERED"},
    {"*CORRUPT*", "CORRUPT"},
    {"*DUPLICATE*", "DUPLICATE"},
    {"*EXPIRED*", "EXPIRED"},
    {"*INFECTED*", "INFECTED"},
    {"*KEYGEN*", "KEYGEN"},
    {"*SERIAL NUMBER*", "SERIAL NUMBER"},
    {"*DELETED*", "DELETED"},
    {"*e??ora*", "e..ora"},
    {"*.[aio]", "\\.[aio]$"},
    {"*[#@]*", "[#@]"},
    // Prefixes.
    {"TMP*", "^TMP"},
    {"~*", "^~"},
    {"$*", "^\\$"},
    {"_*", "^_"},
    {"!*", "^!"},
    {"ZZ*", "^ZZ"},
    {"TEST????.*", "^TEST....\\."},
    {"OLD_*", "^OLD_"},
    {"---*", "^---"},
    {"===*", "^==="},
    // Sets and single-byte wildcards.
    {"[0123456789]*", "^[0123456789]"},
    {"*.MP[123]*", "\\.MP[123]"},
    {"*.[MW]AV*", "\\.[MW]AV"},
    {"*[^ ]SYSOP*", "[^^ ]SYSOP"},  // "[^ ]" holds '^' too: neither '^' nor a space
    {"*-9[01]  *", "-9[01]  "},
    {"*?\?-?\?-8[0123456789]*", "..-..-8[0123456789]"},
    {"*V?.?? *", "V.\\... "},
    {"*(?/?)*", "\\(./.\\)"},
    {"*.?$$*", "\\..\\$\\$"},
    {"*[<>*]*", "[<>*]"},
    // Several stars.
    {"*GAME*DEMO*", "GAME.*DEMO"},
    {"*CALL*BBS*NOW*", "CALL.*BBS.*NOW"},
    {"*NEW*VERSION*SOON*", "NEW.*VERSION.*SOON"},
    {"*COPYRIGHT*INFRING*", "COPYRIGHT.*INFRING"},
};
static_assert(sizeof kMix49 / sizeof kMix49[0] == 49, "the mixed set holds 49 patterns");

// None of these meets a run of one byte, so every byte of every line is tried to the end.
const BenchPattern kPathological[] = {
    {"*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B*", nullptr},
    {"*AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB*", nullptr},
    {"*A?A?A?A?A?A?A?A?A?A?A?A?A?A?A?A?A?AB*", nullptr},
    {"*A*AA*AAA*AAAA*AAAAA*AAAAAA*AAAAAAAB*", nullptr},
    {"*[A][A][A][A][A][A][A][A][A][A][AB]B*", nullptr},
    {"*[^B]*[^B]*[^B]*[^B]*[^B]*[^B]*[^B]B*", nullptr},
    {"***********************************B*", nullptr},
    {"A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*AB", nullptr},
};

// Full tables whose automaton has more states than any cache holds: each line of a list
// leaves every pattern somewhere else.
char g_many_star_text[kMaxSetPatterns][40];
char g_full_width_text[kMaxSetPatterns][40];
BenchPattern g_many_star[kMaxSetPatterns];
BenchPattern g_full_width[kMaxSetPatterns];

// "*A*B*C*D*E*F*G*H*I*J*K*L*" and 48 more: twelve letters between stars, pattern i taking
// every (1 + i / 26)-th letter from the i-th on, so that no two are alike.
void MakeManyStar() {
  for (int i = 0; i < kMaxSetPatterns; i++) {
    char* p = g_many_star_text[i];
    *p++ = '*';
    for (int j = 0; j < 12; j++) {
      *p++ = static_cast<char>('A' + (i + j * (1 + i / 26)) % 26);
      *p++ = '*';
    }
    *p = '\0';
    g_many_star[i] = {g_many_star_text[i], nullptr};
  }
}

// 39 characters each: a star, then 38 fixed tokens, all '?' but one common letter, at a
// place of its own in each pattern: the most positions a pattern can have.
void MakeFullWidth() {
  static const char kCommon[] = "ETAOINSRHLDCUMPFGWYBVK";
  for (int i = 0; i < kMaxSetPatterns; i++) {
    char* p = g_full_width_text[i];
    std::memset(p, '?', 39);
    p[0] = '*';
    p[1 + i % 37] = kCommon[i % (sizeof kCommon - 1)];
    p[39] = '\0';
    g_full_width[i] = {g_full_width_text[i], nullptr};
  }
}

const PatternSet kSets[] = {
    {"sample", kSample, sizeof kSample / sizeof kSample[0]},
    {"mix49", kMix49, sizeof kMix49 / sizeof kMix49[0]},
    {"pathological", kPathological, sizeof kPathological / sizeof kPathological[0]},
    {"manystar", g_many_star, kMaxSetPatterns},
    {"fullwidth", g_full_width, kMaxSetPatterns},
};

}  // namespace

const PatternSet* FindPatternSet(const char* name) {
  if (!g_many_star[0].wildcard) {
    MakeManyStar();
    MakeFullWidth();
  }
  for (const PatternSet& set : kSets)
    if (std::strcmp(set.name, name) == 0) return &set;
  return nullptr;
}
