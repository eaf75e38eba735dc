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

// Input: a byte that sets the read size (0: whole reads), a byte that puts the text behind
// plain lines that fill most of the first stream buffer (high bit set), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = ScratchFile("TEXT.TXT");
  static FuzzEnv env;
  SetEnv(&env);
  env.read_chunk = data[0] % 64;
  std::string file;
  if (data[1] & 0x80) {
    const size_t filler = kStreamBuffer - 300 + (data[1] & 0x7F) * 4;
    while (file.size() < filler) file += "a plain line of the list\r\n";
    file.resize(filler - 2);
    file += "\r\n";
    env.read_chunk *= 2053;  // reads of a few kilobytes: the filler is read in reasonable time
  }
  file.append(reinterpret_cast<const char*>(data + 2), size - 2);
  WriteWhole(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::vector<ModelPiece> want = ModelPieces(file);

  // As pieces, with their place on disk.
  FUZZ_CHECK(TextOpen(&g_stream, path.c_str(), kTextRead));
  int64_t offset = 0;
  for (const ModelPiece& m : want) {
    TextPiece piece;
    FUZZ_CHECK(NextPiece(&g_stream, &piece) == 1);
    FUZZ_CHECK(piece.length == static_cast<long>(m.bytes.size()));
    FUZZ_CHECK(std::memcmp(piece.bytes, m.bytes.data(), m.bytes.size()) == 0);
    FUZZ_CHECK(piece.raw == m.raw && (piece.newline != 0) == m.newline && (piece.bare_lf != 0) == m.bare_lf);
    offset += m.raw;
    FUZZ_CHECK(TextOffset(&g_stream) == offset);
  }
  TextPiece piece;
  FUZZ_CHECK(NextPiece(&g_stream, &piece) == 0);
  FUZZ_CHECK(NextPiece(&g_stream, &piece) == 0);
  FUZZ_CHECK(TextClose(&g_stream));

  // As lines: the piece, its newline, a terminating zero.
  FUZZ_CHECK(TextOpen(&g_stream, path.c_str(), kTextRead));
  for (const ModelPiece& m : want) {
    char line[kLineBuffer];
    const std::string expect = m.bytes + (m.newline ? "\n" : "");
    FUZZ_CHECK(ReadLine(&g_stream, line) == static_cast<long>(expect.size()));
    FUZZ_CHECK(std::memcmp(line, expect.data(), expect.size()) == 0 && line[expect.size()] == '\0');
  }
  char line[kLineBuffer];
  FUZZ_CHECK(ReadLine(&g_stream, line) == 0 && line[0] == '\0');
  FUZZ_CHECK(TextClose(&g_stream));
  SetEnv(nullptr);
  return 0;
}
