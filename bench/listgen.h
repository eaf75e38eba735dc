// A deterministic maker of bulletin-board download lists: the same seed gives the same bytes
// on every host (its own random numbers, no library distributions).
#pragma once

#include <cstdint>
#include <string>

enum class ListKind {
  kDownload,      // file lines, indented continuation lines, headers, a few lines to drop,
                  // a few long lines over 254 characters
  kClean,         // the same shapes without a line that the sample patterns drop, nor long lines
  kPathological,  // mostly long lines of one repeated byte, some download lines between
};

// Answers 0 for a kind name it does not know.
int ParseListKind(const char* name, ListKind* kind);

class ListGenerator {
 public:
  ListGenerator(uint64_t seed, ListKind kind);
  // Appends one line, CR LF included (a new file area adds a short block of lines).
  void AppendLine(std::string* out);

 private:
  uint64_t Next();
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int per_mille) { return Below(1000) < per_mille; }
  const char* Pick(const char* const* words, int n) { return words[Below(n)]; }
  void AppendFileName(std::string* out);
  void AppendDescription(std::string* out, int min_len, int max_len, bool hot);
  void AppendDownloadLine(std::string* out, bool allow_hot);
  void AppendLongLine(std::string* out);
  void AppendRepeatedBytes(std::string* out);

  uint64_t state_;
  ListKind kind_;
  int area_;
};

// Does the line (CR LF included) hold something that one of the sample patterns drops?
bool DroppedBySample(const std::string& line);
