// The text rules, stated on their own, to hold the reader against: a run of Ctrl-Z bytes at
// the very end of the file ends the text, and is no part of it; a Ctrl-Z anywhere else is an
// ordinary byte. LF ends a line, and a CR just before it belongs to the line end (CR LF); any
// other CR, and NUL, are ordinary bytes. A line is everything up to its line end, however
// long; a last line without one is the rest, when there is any.
#pragma once

#include <string>
#include <vector>

struct ModelLine {
  std::string bytes;  // without the line end
  long raw;           // bytes taken on disk, line end included
  bool newline;
  bool bare_lf;
};

inline std::vector<ModelLine> ModelLines(const std::string& file) {
  size_t end = file.size();
  while (end > 0 && file[end - 1] == '\x1a') end--;
  const std::string text = file.substr(0, end);
  std::vector<ModelLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      lines.push_back({text.substr(pos), static_cast<long>(text.size() - pos), false, false});
      break;
    }
    const bool crlf = lf > pos && text[lf - 1] == '\r';
    const size_t content_end = crlf ? lf - 1 : lf;
    lines.push_back(
        {text.substr(pos, content_end - pos), static_cast<long>(lf + 1 - pos), true, !crlf});
    pos = lf + 1;
  }
  return lines;
}
