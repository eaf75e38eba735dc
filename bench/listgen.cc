/*
 * Produces synthetic download-list text from one 64-bit state that each random draw advances.
 * AppendLine chooses a line shape by list kind, and the helper for that shape appends its columns
 * to the string it is given, drawing numbers as it goes. Since the draws share one sequence,
 * adding, removing or reordering one changes the text that follows for the same seed. Clean lists
 * are filtered through DroppedBySample, whose hand-written checks therefore have to stay in step
 * with the sample patterns.
 */
#include "listgen.h"

#include <cstdio>
#include <cstring>

namespace {

// Plain description words: none of them is, or makes with another, what a pattern set drops.
const char* const kWords[] = {
    "complete",  "list",      "of",        "files",     "on",        "this",      "board",
    "updated",   "every",     "night",     "archiver",  "latest",    "release",   "terminal",
    "program",   "with",      "scripts",   "notes",     "the",       "read",      "first",
    "offline",   "reader",    "door",      "for",       "message",   "bases",     "falling",
    "blocks",    "virus",     "scanner",   "small",     "text",      "editor",    "macros",
    "utilities", "command",   "line",      "graphics",  "viewer",    "sound",     "player",
    "font",      "printer",   "driver",    "disk",      "cache",     "memory",    "manager",
    "menu",      "system",    "shell",     "batch",     "tools",     "database",  "word",
    "processor", "calendar",  "address",   "book",      "chess",     "adventure", "arcade",
    "puzzle",    "flight",    "simulator", "space",     "trader",    "maze",      "cards",
    "solitaire", "tutorial",  "language",  "compiler",  "assembler", "debugger",  "library",
    "source",    "code",      "examples",  "network",   "modem",     "protocol",  "zmodem",
    "fax",       "clock",     "screen",    "saver",     "icons",     "desktop",   "windows",
    "mouse",     "keyboard",  "joystick",  "support",   "patch",     "fix",       "upgrade",
    "shareware", "freeware",  "public",    "domain",    "manual",    "index",     "catalog",
    "archive",   "backup",    "restore",   "security",  "hard",      "drive",     "floppy",
    "recipes",   "astronomy", "weather",   "maps",      "genealogy", "music",     "lyrics",
    "quotes",    "jokes",     "art",       "pictures",  "animation", "viewer",    "VGA",
    "EGA",       "CGA",       "DOS",       "OS/2",      "386",       "286",       "and",
    "a",         "to",        "in",        "fast",      "easy",      "full",      "color",
    "help",      "files,",    "docs",      "included.",
};

// Texts that the sample patterns drop: they hold SYSOP, MAIL. or E??ORA.
const char* const kSampleHot[] = {
    "Uploaded by the SYSOP",    "Notes from the sysop", "Offline MAIL. reader",
    "Use with your Mail. door", "TEMPORARY test file",  "Contemporary art gallery",
};

// Texts that only the mixed set drops.
const char* const kMixHot[] = {
    "WAREZ",
    "cracked version",
    "Pirate copy",
    "trojan horse",
    "password list",
    "hacker tools",
    "BETA test",
    "Not for sale",
    "REMOVED",
    "obsolete",
    "Do not download",
    "unregistered",
    "corrupt archive",
    "duplicate",
    "#1 choice",
    "@home",
    "Game demo",
    "EXPIRED",
    "Call our BBS now",
    "infected",
    "keygen",
    "serial number inside",
    "New version soon",
    "DELETED",
    "Copyright infringement",
    "*** new ***",
    "Tunes in .MP2",
    "Samples .WAV",
    "Disk (1/3)",
    "v1.23 update",
    "Packed as .EX$$",
    "<ANSI>",
};

// No stem is longer than seven characters, so each leaves room for at least one digit before the
// dot.
const char* const kStems[] = {
    "PKZ",    "QMODEM", "TELIX", "VIRSCAN", "EDIT",  "DOSUTIL", "TETRIS", "CHESS", "GFX",
    "SND",    "FONT",   "MENU",  "SHELL",   "BATCH", "NET",     "FAX",    "CLOCK", "SAVER",
    "ICON",   "MOUSE",  "JOY",   "PATCH",   "FIX",   "UPG",     "MAP",    "MUSIC", "ART",
    "PIC",    "ANIM",   "VGA",   "EGA",     "TREK",  "MAZE",    "CARD",   "POKER", "BASIC",
    "PASCAL", "ASM",    "DEBUG", "LIB",     "SRC",   "CACHE",   "DISK",   "PRN",   "DB",
    "CALC",   "BOOK",   "ADDR",  "SPACE",   "FLY",   "SIM",     "XTREE",  "ZIP",   "YAHTZEE",
    "4DOS",   "TMPCLR", "TEST",  "OLD_",    "_INST", "LIST",    "DOOR",   "BBS",   "READ",
};

// Repeated entries act as weights: ZIP fills 8 of the 20 places, so it is drawn about 40 % of the
// time, EXE about 10 %.
const char* const kExtensions[] = {
    "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ARJ", "LZH",
    "EXE", "EXE", "TXT", "GIF", "ARC", "COM", "DOC", "BAK", "LST", "WAV",
};

const char* const kAreas[] = {
    "Utilities", "Communications",  "Games",      "Graphics",  "Programming",
    "Business",  "Sound and music", "Text files", "Education", "Operating systems",
};

// Takes the length from the array's type, so the range given to Pick follows the table when
// entries are added; a plain pointer does not compile.
template <typename T, int N>
constexpr int CountOf(const T (&)[N]) {
  return N;
}

void AppendText(std::string* out, const char* text) { out->append(text); }

}  // namespace

// An unknown name leaves *kind untouched, so a default set by the caller survives.
int ParseListKind(const char* name, ListKind* kind) {
  if (std::strcmp(name, "download") == 0)
    *kind = ListKind::kDownload;
  else if (std::strcmp(name, "clean") == 0)
    *kind = ListKind::kClean;
  else if (std::strcmp(name, "pathological") == 0)
    *kind = ListKind::kPathological;
  else
    return 0;
  return 1;
}

ListGenerator::ListGenerator(uint64_t seed, ListKind kind)
    : state_(seed * 0x9E3779B97F4A7C15ULL + 1), kind_(kind), area_(0) {}

// splitmix64: the same numbers from the same seed everywhere.
uint64_t ListGenerator::Next() {
  // Only the copy z is mixed; state_ itself moves by a fixed step, with unsigned wraparound as
  // part of the arithmetic.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Builds a name of at most 8+1+3 characters, padded to 12 columns so that the fields after it line
// up. Each further digit is added with a chance of 45 %, so PKZ may stay PKZ or become PKZ4 or
// PKZ41.
void ListGenerator::AppendFileName(std::string* out) {
  std::string name = Pick(kStems, CountOf(kStems));
  while (name.size() < 8 && Chance(450)) name += static_cast<char>('0' + Below(10));
  // Matters only for a stem longer than eight characters; the loop above stops at eight by itself.
  if (name.size() > 8) name.resize(8);
  name += '.';
  name += Pick(kExtensions, CountOf(kExtensions));
  char field[32];
  std::snprintf(field, sizeof field, "%-12s", name.c_str());
  out->append(field);
}

void ListGenerator::AppendDescription(std::string* out, int min_len, int max_len, bool hot) {
  // out already holds the line's earlier columns, so the length is measured from here.
  size_t start = out->size();
  // Both ends are included: 18 and 44 give 18 + Below(27), that is 18 to 44.
  int len = min_len + Below(max_len - min_len + 1);
  bool first = true;
  // The texts to drop: about 2 % of the lines for the sample set, 6 % for the mixed set.
  const char* hot_text = nullptr;
  // With hot false the chance is not even drawn, so the flag changes the random sequence as well
  // as the text.
  if (hot && Chance(60))
    hot_text =
        Below(3) == 0 ? Pick(kSampleHot, CountOf(kSampleHot)) : Pick(kMixHot, CountOf(kMixHot));
  // The text takes the place of the first, second or third word; -1 matches no word count.
  int hot_at = hot_text ? Below(3) : -1;
  int words = 0;
  // Tested before a word is added, so len is a minimum: the last word or hot text may run past it.
  while (static_cast<int>(out->size() - start) < len) {
    if (!first) *out += ' ';
    if (words == hot_at) {
      AppendText(out, hot_text);
    } else {
      std::string word = Pick(kWords, CountOf(kWords));
      if (first && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out->append(word);
    }
    first = false;
    words++;
  }
  // Long words can reach len before the chosen place comes up: two words may fill a short
  // description while hot_at is 2. The text is then added at the end, so a line picked to be hot
  // does hold it.
  if (hot_at >= words) {
    *out += ' ';
    AppendText(out, hot_text);
  }
}

void ListGenerator::AppendDownloadLine(std::string* out, bool allow_hot) {
  if (Below(400) == 0) {
    // A new file area: a blank line, its title, a rule, a blank line.
    char title[128];
    // Stays within 0 to 999, so the number fits its three columns. The last digit selects the
    // title: area 12 is "Games".
    area_ = (area_ + 1) % 1000;
    // Titles in kAreas must leave the whole string within the buffer, or snprintf would cut off
    // the closing CR LF.
    std::snprintf(title, sizeof title, "\r\n  Area %3d : %s\r\n", area_,
                  kAreas[area_ % CountOf(kAreas)]);
    out->append(title);
    out->append(78, '-');
    out->append("\r\n\r\n");
    return;
  }
  if (Below(100) < 68) {
    AppendFileName(out);
    char field[96];
    // Sizes spread over five orders of magnitude; years mostly from 92 to 95.
    int digits = 3 + Below(5);
    long size = 1;
    for (int i = 0; i < digits; i++) size *= 10;
    // Gives a number of exactly the drawn digit count: for 3 digits, 100 plus 0 to 899. The
    // largest, 9999999, fits the eight-column field.
    size = size / 10 + static_cast<long>(Next() % static_cast<uint64_t>(size - size / 10));
    int year = Chance(30) ? 89 + Below(3) : 92 + Below(4);
    std::snprintf(field, sizeof field, " %8ld  %02d-%02d-%02d  ", size, 1 + Below(12),
                  1 + Below(28), year);
    out->append(field);
    AppendDescription(out, 18, 44, allow_hot);
  } else {
    // Both prefixes are 33 characters wide, the same as the name, size and date columns of a file
    // line (12 + 21), so continuation text starts under the description above it.
    out->append(Chance(500) ? std::string(31, ' ') + "| " : std::string(33, ' '));
    AppendDescription(out, 12, 44, allow_hot);
  }
  out->append("\r\n");
}

// Even the smallest target, 300 characters of description, takes the line past 254. The fixed size
// and date fill the same 21 columns as in a file line.
void ListGenerator::AppendLongLine(std::string* out) {
  AppendFileName(out);
  out->append("   123456  02-01-93  ");
  AppendDescription(out, 300, 1500, true);
  out->append("\r\n");
}

void ListGenerator::AppendRepeatedBytes(std::string* out) {
  static const char kOther[] = "*?[. ";
  // Eight times in ten the byte is a letter, in either case equally often; otherwise it is one of
  // the five in kOther, which include the wildcard characters. Below(5) leaves out the string's
  // terminating zero.
  char c = Below(10) < 8 ? (Below(2) ? 'A' : 'a') : kOther[Below(5)];
  // Between 100 and 3000 copies.
  out->append(static_cast<size_t>(100 + Below(2901)), c);
  out->append("\r\n");
}

void ListGenerator::AppendLine(std::string* out) {
  switch (kind_) {
    case ListKind::kDownload:
      // About one line in 4000 runs past the 254 characters that one read delivers.
      if (Below(4000) == 0)
        AppendLongLine(out);
      else
        AppendDownloadLine(out, true);
      return;
    case ListKind::kClean:
      // Each try is built in a string of its own, so a rejected line leaves nothing in out. The
      // state has moved on by then, and the next try draws new numbers.
      for (;;) {
        std::string line;
        AppendDownloadLine(&line, false);
        if (!DroppedBySample(line)) {
          out->append(line);
          return;
        }
      }
    case ListKind::kPathological:
      if (Below(10) == 0)
        AppendDownloadLine(out, true);
      else
        AppendRepeatedBytes(out);
      return;
  }
}

bool DroppedBySample(const std::string& line) {
  std::string upper = line;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.find("SYSOP") != std::string::npos || upper.find("MAIL.") != std::string::npos)
    return true;
  // The bound is written as a sum because size() - 6 would wrap around for lines shorter than six
  // bytes. In "TEMPORARY" the E is at 1 and ORA at 4, which matches.
  for (size_t i = 0; i + 6 <= upper.size(); i++)
    if (upper[i] == 'E' && upper.compare(i + 3, 3, "ORA") == 0) return true;
  // "*.[aio]" needs a line without a line end.
  size_t n = upper.size();
  // Lines from AppendLine end in LF and so never meet this last rule. For other input, "README.A"
  // is dropped, while "README.A\r\n" and "README.DOC" are not.
  bool ended = n > 0 && upper[n - 1] == '\n';
  return !ended && n >= 2 && upper[n - 2] == '.' && std::strchr("AIO", upper[n - 1]) != nullptr;
}
