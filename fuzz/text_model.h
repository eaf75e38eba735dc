// The text rules, stated on their own, to hold the reader against: the text ends before the
// first Ctrl-Z byte; LF ends a line, and a CR just before it belongs to the line end (CR LF);
// any other CR, and NUL, are ordinary bytes; a line is delivered in pieces of 254 characters
// while 254 or more remain, then the rest with its line end (a last line without one: the
// rest, when there is any).
#pragma once

#include <string>
#include <vector>

struct ModelPiece {
  std::string bytes;  // without the line end
  long raw;           // bytes taken on disk, line end included
  bool newline;
  bool bare_lf;
};

inline std::vector<ModelPiece> ModelPieces(const std::string& file) {
  const std::string text = file.substr(0, file.find('\x1a'));
  std::vector<ModelPiece> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    const bool has_lf = lf != std::string::npos;
    const bool crlf = has_lf && lf > pos && text[lf - 1] == '\r';
    const size_t content_end = !has_lf ? text.size() : crlf ? lf - 1 : lf;
    while (content_end - pos >= 254) {
      pieces.push_back({text.substr(pos, 254), 254, false, false});
      pos += 254;
    }
    if (has_lf) {
      pieces.push_back({text.substr(pos, content_end - pos), static_cast<long>(lf + 1 - pos), true, !crlf});
      pos = lf + 1;
    } else if (pos < content_end) {
      pieces.push_back({text.substr(pos), static_cast<long>(content_end - pos), false, false});
      pos = content_end;
    }
  }
  return pieces;
}
