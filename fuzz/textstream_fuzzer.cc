// The line reader against the text rules (text_model.h), on files of any bytes, read in
// chunks of any size, and across the end of the first stream buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "common/textstream.h"
#include "fuzz_env.h"
#include "text_model.h"

namespace {

TextStream g_stream;

}  // namespace

// Input: a byte whose low six bits set the read size (0: whole reads), whose next bit has the
// stream read a block ahead, as the clean-up pass does, and whose high bit aims the long run
// below; a byte whose high bit puts the text behind plain lines that fill most of the first
// stream buffer, and whose next bit makes long lines of it: the text, a run of its last byte
// longer than the window in which lines come whole (up to more than a stream buffer; a long
// run of Ctrl-Z bytes when that byte is one), then the text again; then the text. An aimed run
// ends on the first or the second border of the stream buffer, or a byte or a window's length
// before or after it, as the low bits of the second byte say.
//
// A reader that reads ahead never drops the block it holds ahead (threads may be matching it):
// the block stays in place, its bytes the file's, until a refill takes it, and the next one
// follows it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = ScratchFile("TEXT.TXT");
  static FuzzEnv env;
  SetEnv(&env);
  env.read_chunk = data[0] % 64;
  const bool read_ahead = data[0] & 0x40;
  std::string file;
  if (data[1] & 0x80) {
    const size_t filler = kStreamBuffer - 300 + (data[1] & 0x3F) * 4;
    while (file.size() < filler) file += "a plain line of the list\r\n";
    file.resize(filler - 2);
    file += "\r\n";
  }
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  file += text;
  if (data[1] & 0x40) {
    size_t run = kLineWindow - 3 + (data[1] & 0x3F) * 2053;
    if (data[0] & 0x80) {
      static const long kNear[] = {-kLineWindow - 1, -kLineWindow,   -1, 0, 1, kLineWindow - 1,
                                   kLineWindow,      kLineWindow + 1};
      const size_t end =
          static_cast<size_t>(kStreamBuffer * (1 + (data[1] >> 3 & 1)) + kNear[data[1] & 7]);
      run = end > file.size() ? end - file.size() : 1;
    }
    file += std::string(run, text.empty() ? 'x' : text.back());
    file += text;
  }
  // Reads of a few kilobytes when the file is long: it is read in reasonable time.
  if (file.size() > 8192) env.read_chunk *= 2053;
  WriteWhole(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::vector<ModelLine> want = ModelLines(file);

  // As pieces, with their place on disk: a line's pieces join to it, only its last piece
  // ends it, and a line that fits in the window comes in one piece.
  FUZZ_CHECK(TextOpen(&g_stream, CurrentEnv(), path.c_str()));
  if (read_ahead) TextReadAhead(&g_stream);
  TextBlock held = TextAhead(&g_stream);
  auto check_ahead = [&] {
    const TextBlock ahead = TextAhead(&g_stream);
    const int64_t held_len = held.end - held.begin;
    if (held_len > 0) {
      FUZZ_CHECK(ahead.offset == held.offset ? ahead.begin == held.begin && ahead.end == held.end
                                             : ahead.offset >= held.offset + held_len);
    }
    const size_t len = static_cast<size_t>(ahead.end - ahead.begin);
    FUZZ_CHECK(len == 0 || (static_cast<size_t>(ahead.offset) + len <= file.size() &&
                            std::memcmp(ahead.begin, file.data() + ahead.offset, len) == 0));
    held = ahead;
  };
  int64_t offset = 0;
  for (const ModelLine& m : want) {
    std::string joined;
    long raw = 0, pieces = 0;
    TextPiece piece;
    do {
      FUZZ_CHECK(NextPiece(&g_stream, &piece) == 1);
      check_ahead();
      FUZZ_CHECK(!piece.more || (!piece.newline && piece.length > 0 && piece.raw == piece.length));
      joined.append(piece.bytes, static_cast<size_t>(piece.length));
      raw += piece.raw;
      offset += piece.raw;
      FUZZ_CHECK(TextOffset(&g_stream) == offset);
      pieces++;
    } while (piece.more);
    FUZZ_CHECK(joined == m.bytes && raw == m.raw);
    FUZZ_CHECK((piece.newline != 0) == m.newline && (piece.bare_lf != 0) == m.bare_lf);
    FUZZ_CHECK(m.raw > kLineWindow || pieces == 1);
  }
  TextPiece piece;
  FUZZ_CHECK(NextPiece(&g_stream, &piece) == 0);
  FUZZ_CHECK(NextPiece(&g_stream, &piece) == 0);
  FUZZ_CHECK(TextClose(&g_stream));

  // As lines: the first bytes that fit, the newline among them, a terminating zero, and the
  // whole line's length.
  FUZZ_CHECK(TextOpen(&g_stream, CurrentEnv(), path.c_str()));
  if (read_ahead) TextReadAhead(&g_stream);
  char line[64];
  for (const ModelLine& m : want) {
    const std::string whole = m.bytes + (m.newline ? "\n" : "");
    const std::string kept = whole.substr(0, sizeof line - 1);
    FUZZ_CHECK(ReadLine(&g_stream, line, sizeof line) == static_cast<int64_t>(whole.size()));
    FUZZ_CHECK(std::memcmp(line, kept.data(), kept.size()) == 0 && line[kept.size()] == '\0');
  }
  FUZZ_CHECK(ReadLine(&g_stream, line, sizeof line) == 0 && line[0] == '\0');
  FUZZ_CHECK(TextClose(&g_stream));

  // In bulk skips between lines read as pieces, as the pass passes over lines it need not
  // look at: each skip passes whole lines of the model that end in a newline (CR LF unless
  // bare LFs are taken), as many as it answers, no more than asked and none beyond the limit;
  // the lines after it come as before. How many lines, which line ends and how far the limit
  // lies follow from the input's length.
  const long max_lines = size % 5 == 0 ? 1 + static_cast<long>(size % 9) : 1L << 40;
  const int bare_lf = size % 2;
  const int64_t ahead = size % 3 == 0 ? int64_t{1} << 60 : static_cast<int64_t>(size * 7 % 5003);
  FUZZ_CHECK(TextOpen(&g_stream, CurrentEnv(), path.c_str()));
  if (read_ahead) TextReadAhead(&g_stream);
  offset = 0;
  for (size_t i = 0; i < want.size();) {
    long bytes = -1;
    const long lines = TextSkipLines(&g_stream, offset + ahead, max_lines, bare_lf, &bytes);
    FUZZ_CHECK(lines >= 0 && lines <= max_lines && i + static_cast<size_t>(lines) <= want.size());
    long raw = 0;
    for (long k = 0; k < lines; k++, i++) {
      FUZZ_CHECK(want[i].newline && (bare_lf || !want[i].bare_lf));
      raw += want[i].raw;
    }
    FUZZ_CHECK(bytes == raw && offset + raw <= offset + ahead);
    offset += raw;
    FUZZ_CHECK(TextOffset(&g_stream) == offset);
    if (i == want.size()) break;
    TextPiece part;
    long line_raw = 0;
    do {
      FUZZ_CHECK(NextPiece(&g_stream, &part) == 1);
      line_raw += part.raw;
    } while (part.more);
    FUZZ_CHECK(line_raw == want[i].raw);
    offset += line_raw;
    i++;
  }
  TextPiece last;
  FUZZ_CHECK(NextPiece(&g_stream, &last) == 0);
  FUZZ_CHECK(TextClose(&g_stream));
  SetEnv(nullptr);
  return 0;
}
