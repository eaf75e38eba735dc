#include "common/textstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_env.h"

namespace {

namespace fs = std::filesystem;

// Hands out file data at most `chunk` bytes per read, as a pipe or a slow device may, so
// that every byte pair of a file can come to lie across two buffer fills.
class ChunkedEnv : public FaultEnv {
 public:
  explicit ChunkedEnv(long chunk) : chunk_(chunk) {}
  long Read(int handle, void* buf, long n) override {
    return FaultEnv::Read(handle, buf, std::min(n, chunk_));
  }

 private:
  long chunk_;
};

// Every test runs twice: with a stream that reads only as it needs, and with one that reads
// the next block ahead, as the clean-up pass does.
class TextStreamTest : public testing::TestWithParam<bool> {
 protected:
  // Opens a reader, reading ahead when the test's parameter says so.
  int OpenReader(const std::string& path) {
    if (!TextOpen(s_.get(), CurrentEnv(), path.c_str())) return 0;
    if (GetParam()) TextReadAhead(s_.get());
    return 1;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/siftout-textstream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string Put(const std::string& name, const std::string& bytes) const {
    std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every line ReadLine delivers until the end of the text; a -1 is recorded as "<error>".
  std::vector<std::string> ReadAll(const std::string& path) {
    std::vector<std::string> lines;
    EXPECT_EQ(OpenReader(path), 1);
    std::vector<char> line(8 * kStreamBuffer);
    for (;;) {
      int64_t n = ReadLine(s_.get(), line.data(), static_cast<long>(line.size()));
      if (n == 0) break;
      if (n < 0) {
        lines.push_back("<error>");
        break;
      }
      EXPECT_LT(n, static_cast<int64_t>(line.size()));
      EXPECT_EQ(line[static_cast<size_t>(n)], '\0');
      lines.emplace_back(line.data(), static_cast<size_t>(n));
    }
    TextClose(s_.get());
    return lines;
  }

  // The pieces of every line, checked as they come: only a line's last piece has a line end,
  // every other one is part of a line that goes on, and the offsets add up. Answers the lines
  // and, in *most_pieces, how many pieces the line in most pieces took.
  std::vector<std::string> ReadPieces(const std::string& path, size_t* most_pieces) {
    std::vector<std::string> lines;
    EXPECT_EQ(OpenReader(path), 1);
    std::string line;
    size_t pieces = 0;
    *most_pieces = 0;
    int64_t offset = 0;
    TextPiece piece;
    int r;
    while ((r = NextPiece(s_.get(), &piece)) == 1) {
      EXPECT_TRUE(!piece.more || (!piece.newline && piece.length > 0 && piece.raw == piece.length));
      line.append(piece.bytes, static_cast<size_t>(piece.length));
      offset += piece.raw;
      EXPECT_EQ(TextOffset(s_.get()), offset);
      pieces++;
      if (piece.more) continue;
      if (piece.newline) line += '\n';
      lines.push_back(line);
      line.clear();
      *most_pieces = std::max(*most_pieces, pieces);
      pieces = 0;
    }
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(line.empty()) << "a line was left without its last piece";
    TextClose(s_.get());
    return lines;
  }

  // Makes *stream a writer of an empty file at `path`, as a run makes its output: the file
  // opened under its lock and emptied, then attached.
  static int OpenWriter(TextStream* stream, const std::string& path) {
    Env* env = CurrentEnv();
    int busy = 0;
    int handle = env->OpenWriteLocked(path.c_str(), &busy);
    if (handle < 0) return 0;
    if (!env->Truncate(handle)) {
      env->Close(handle);
      return 0;
    }
    TextAttach(stream, env, handle);
    return 1;
  }
  int OpenWriter(const std::string& path) { return OpenWriter(s_.get(), path); }

  fs::path dir_;
  std::unique_ptr<TextStream> s_ = std::make_unique<TextStream>();
};

using Lines = std::vector<std::string>;

struct ReadCase {
  const char* name;
  std::string bytes;  // the file on disk
  Lines lines;        // what successive reads deliver
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Lines as a failure shows them: long ones by their length and their ends.
std::string Describe(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines)
    out += "\n  " + (l.size() <= 60 ? testing::PrintToString(l)
                                    : std::to_string(l.size()) +
                                          " bytes: " + testing::PrintToString(l.substr(0, 20)) +
                                          "..." + testing::PrintToString(l.substr(l.size() - 20)));
  return out;
}

std::vector<ReadCase> ReadCases() {
  const std::string x254 = Repeat('x', 254);
  const std::string z(1, '\x1A');
  const std::string window = Repeat('w', kLineWindow - 2);  // with CR LF it fills the window
  const std::string huge = Repeat('h', 2 * kStreamBuffer + 7);
  const std::string zrun = Repeat('\x1A', kStreamBuffer + 9);  // more than the buffer holds
  const std::string first = Repeat('f', kStreamBuffer - 1);    // a CR after it ends the first read
  return {
      {"crlf line ends", "ONE\r\nTWO\r\n", {"ONE\n", "TWO\n"}},
      {"bare lf is a newline", "A\nB\n", {"A\n", "B\n"}},
      {"lone cr is data", "A\rB\r\n", {"A\rB\n"}},
      {"cr before crlf", "A\r\r\n", {"A\r\n"}},
      {"lf then cr", "A\n\rB", {"A\n", "\rB"}},
      {"cr at the end of the file", "A\r", {"A\r"}},
      {"last line without newline", "A\r\nB", {"A\n", "B"}},
      {"empty lines", "\r\n\n\r\n", {"\n", "\n", "\n"}},
      {"empty file", "", {}},
      {"nul bytes are data",
       std::string("A\0B\r\n\0\r\n", 8),
       {std::string("A\0B\n", 4), std::string("\0\n", 2)}},
      {"bytes above 127 pass", "\x82t\xE9\xFF\r\n", {"\x82t\xE9\xFF\n"}},
      // Ctrl-Z ends the text only where nothing else follows it.
      {"ctrl-z at the end of the file", "A\r\nB" + z, {"A\n", "B"}},
      {"ctrl-z after the last newline", "A\r\n" + z, {"A\n"}},
      {"a run of ctrl-z at the end", "A\r\n" + z + z + z, {"A\n"}},
      {"ctrl-z alone", z, {}},
      {"a cr before the final ctrl-z is data", "A\r" + z, {"A\r"}},
      {"ctrl-z inside a line is a byte",
       "A\r\nB" + z + "C\r\nD\r\n",
       {"A\n", "B" + z + "C\n", "D\n"}},
      {"ctrl-z before a line end", "A" + z + "\r\n", {"A" + z + "\n"}},
      {"ctrl-z between cr and lf", "A\r" + z + "\n", {"A\r" + z + "\n"}},
      {"ctrl-z first, then lines", z + "A\r\n", {z + "A\n"}},
      {"lines appended behind a final ctrl-z", "A\r\n" + z + "B\r\n", {"A\n", z + "B\n"}},
      {"a run of ctrl-z inside a line", "A" + z + z + z + "B", {"A" + z + z + z + "B"}},
      {"a run of ctrl-z longer than the buffer, then text",
       "A" + zrun + "B\r\n",
       {"A" + zrun + "B\n"}},
      {"a run of ctrl-z longer than the buffer at the end", "A\r\nB" + zrun, {"A\n", "B"}},
      // A line is everything up to its line end.
      {"254 characters and crlf", x254 + "\r\n", {x254 + "\n"}},
      {"255 characters", Repeat('x', 255) + "\r\nZ\r\n", {Repeat('x', 255) + "\n", "Z\n"}},
      {"600 characters without a line end", Repeat('y', 600), {Repeat('y', 600)}},
      {"a line that fills the window", window + "\r\nZ\r\n", {window + "\n", "Z\n"}},
      {"a last line that fills the window, ctrl-z inside it and after it",
       "x" + Repeat('\x1A', kLineWindow - 2) + "x" + z,
       {"x" + Repeat('\x1A', kLineWindow - 2) + "x"}},
      {"a line one longer than the window", window + "W\r\n", {window + "W\n"}},
      {"a line longer than the buffer", huge + "\r\nZ\r\n", {huge + "\n", "Z\n"}},
      {"a line longer than the buffer, bare lf", huge + "\n", {huge + "\n"}},
      {"a line longer than the buffer, lone crs",
       huge + "\r\r" + huge + "\r",
       {huge + "\r\r" + huge + "\r"}},
      {"a line longer than the buffer, then ctrl-z", huge + z, {huge}},
      // The first read ends between the CR and the LF of a line too long to wait for whole.
      {"a long line whose cr is the last byte of the first read",
       first + "\r\nZ\r\n",
       {first + "\n", "Z\n"}},
      {"a long line whose lone cr is the last byte of the first read",
       first + "\rZ\r\n",
       {first + "\rZ\n"}},
  };
}

// Each file is read whole and again with reads of a few bytes: the lines must not depend on
// where the reads split the file, a CR LF split in two included.
// The pieces of a line join to the line, and a line that fits in the window is one piece.
TEST_P(TextStreamTest, ReadLineDeliversDosTextLines) {
  for (long chunk : {0L, 1L, 2L, 3L, 5L, 4093L}) {
    ChunkedEnv env(chunk ? chunk : long{kStreamBuffer});
    ScopedEnv scope(&env);
    for (const ReadCase& c : ReadCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk << " bytes");
      std::string path = Put("IN.TXT", c.bytes);
      Lines got = ReadAll(path);
      EXPECT_TRUE(got == c.lines) << Describe(got);
      size_t most_pieces;
      got = ReadPieces(path, &most_pieces);
      EXPECT_TRUE(got == c.lines) << Describe(got);
      size_t longest = 0;
      // What the line takes on disk, at most: CR LF for a newline, nothing for a last line.
      for (const std::string& l : c.lines)
        longest = std::max(longest, l.size() + (!l.empty() && l.back() == '\n'));
      if (longest <= static_cast<size_t>(kLineWindow)) {
        EXPECT_LE(most_pieces, 1u);
      }
    }
  }
}

// ReadLine keeps what fits and still reads the whole line, and says how long it was.
TEST_P(TextStreamTest, ReadLineKeepsWhatFitsOfALongerLine) {
  std::string path = Put("IN.TXT", Repeat('a', 300) + "\r\nABC\r\nXY\r\n");
  ASSERT_EQ(OpenReader(path), 1);
  char line[4];
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 301);
  EXPECT_STREQ(line, "aaa");
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 4);
  EXPECT_STREQ(line, "ABC") << "no room for the newline";
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 3);
  EXPECT_STREQ(line, "XY\n");
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0);
  EXPECT_EQ(TextClose(s_.get()), 1);
}

// A list that grows while it is read: Ctrl-Z bytes that ended the text become ordinary bytes
// once something else follows them, and stay the end while only more of them come.
TEST_P(TextStreamTest, FinalCtrlZIsJudgedAtTheLastLook) {
  const std::string z(1, '\x1A');
  std::string path = Put("IN.TXT", "A\r\n" + z);
  char line[64];
  ASSERT_EQ(OpenReader(path), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 2);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0);
  EXPECT_EQ(TextOffset(s_.get()), 3) << "the text ends before the Ctrl-Z";
  EXPECT_EQ(TextSeen(s_.get()), 4) << "the file was read to its end";

  std::ofstream(path, std::ios::binary | std::ios::app) << z;
  ASSERT_EQ(TextReadOn(s_.get()), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0);
  EXPECT_EQ(TextSeen(s_.get()), 5);

  std::ofstream(path, std::ios::binary | std::ios::app) << "B\r\n";
  ASSERT_EQ(TextReadOn(s_.get()), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 4);
  EXPECT_EQ(std::string(line), z + z + "B\n");
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0);
  EXPECT_EQ(TextOffset(s_.get()), 8);
  EXPECT_EQ(TextClose(s_.get()), 1);
}

// The block a reader holds ahead is the file's bytes right after the buffer's, and it stays in
// place through the refill that takes it into the buffer (threads read it meanwhile): each
// block follows the one before, none is dropped and read again, not even where the reader
// looks past a run of Ctrl-Z bytes longer than the window to learn whether it is text. A
// reader that does not read ahead holds none. With whole and with short reads.
TEST_P(TextStreamTest, TheBlockReadAheadFollowsTheBufferAndStaysInPlace) {
  auto lines_to = [](std::string* bytes, size_t size) {
    for (int i = 0; bytes->size() < size; i++)
      *bytes += Repeat(static_cast<char>('A' + i % 26), static_cast<size_t>(i % 97)) + "\r\n";
    bytes->resize(size - 2);
    *bytes += "\r\n";
  };
  const size_t buffer = kStreamBuffer, window = kLineWindow;
  std::string lines;
  lines_to(&lines, 5 * buffer);
  // Runs of Ctrl-Z that fill a buffer and end on its border, that end a window past a border,
  // one that begins inside a line and ends a byte before a border, and one that ends the text.
  std::string runs;
  lines_to(&runs, buffer - 100);
  runs += Repeat('\x1A', buffer + 100) + "\r\n";
  lines_to(&runs, 3 * buffer - 2 * window);
  runs += Repeat('\x1A', 3 * window + 1) + "x\r\n";
  lines_to(&runs, 4 * buffer - window - 10);
  runs += "part of a line" + Repeat('\x1A', window + 10 - 15) + "\n";
  lines_to(&runs, 5 * buffer);
  runs += "the last line" + Repeat('\x1A', buffer + 3);
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"lines", lines}, {"long runs of ctrl-z", runs}};
  for (const auto& file : files) {
    const std::string path = Put("BIG.TXT", file.bytes);
    for (long chunk : {long{kStreamBuffer}, 5000L}) {
      SCOPED_TRACE(testing::Message() << file.name << ", reads of " << chunk << " bytes");
      ChunkedEnv env(chunk);
      ScopedEnv scope(&env);
      ASSERT_EQ(OpenReader(path), 1);
      struct Seen {
        const char* at = nullptr;
        std::string bytes;
        int64_t offset = -1;
      } last, before;
      size_t blocks = 0;
      TextPiece piece;
      int r;
      while ((r = NextPiece(s_.get(), &piece)) == 1) {
        TextBlock ahead = TextAhead(s_.get());
        if (ahead.offset == last.offset) continue;
        if (last.at) {
          ASSERT_EQ(ahead.offset, last.offset + static_cast<int64_t>(last.bytes.size()))
              << "the block at " << last.offset << " was dropped";
        }
        if (ahead.begin == ahead.end) continue;
        blocks++;
        TextSpan view = TextBuffered(s_.get());
        ASSERT_EQ(ahead.offset, TextOffset(s_.get()) + (view.end - view.begin));
        std::string got(ahead.begin, static_cast<size_t>(ahead.end - ahead.begin));
        ASSERT_TRUE(got == file.bytes.substr(static_cast<size_t>(ahead.offset), got.size()))
            << "the block at " << ahead.offset;
        before = last;
        last = {ahead.begin, got, ahead.offset};
        if (before.at) {
          ASSERT_TRUE(std::string(before.at, before.bytes.size()) == before.bytes)
              << "the block at " << before.offset << " was overwritten when it was taken";
        }
      }
      EXPECT_EQ(r, 0);
      EXPECT_EQ(TextClose(s_.get()), 1);
      if (GetParam()) {
        EXPECT_GE(blocks, 4u);
      } else {
        EXPECT_EQ(blocks, 0u);
      }
    }
  }
}

// The same with the stream's own buffer: a CR as the last byte of one fill and its LF as the
// first of the next, in a file of real size.
TEST_P(TextStreamTest, CrLfAcrossTheStreamBufferIsOneNewline) {
  const std::string line = Repeat('L', 100) + "\r\n";
  std::string bytes;
  while (bytes.size() + line.size() < kStreamBuffer) bytes += line;
  bytes += Repeat('P', kStreamBuffer - 1 - bytes.size()) + "\r\n";
  ASSERT_EQ(bytes[kStreamBuffer - 1], '\r');
  ASSERT_EQ(bytes[kStreamBuffer], '\n');
  bytes += "TAIL\r\n";

  Lines got = ReadAll(Put("BIG.TXT", bytes));
  size_t newlines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  ASSERT_EQ(got.size(), newlines);
  std::string joined;
  for (const std::string& l : got) {
    EXPECT_EQ(l.back(), '\n');
    EXPECT_EQ(l.find('\r'), std::string::npos);
    joined += l;
  }
  std::string expected;
  for (char c : bytes)
    if (c != '\r') expected += c;
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(got.back(), "TAIL\n");
}

TEST_P(TextStreamTest, SeekReadsOnFromAByteOffset) {
  std::string path = Put("IN.TXT",
                         "AAA\r\nBBB\r\nC\x1A"
                         "DD\r\n\x1A");
  char line[64];
  ASSERT_EQ(OpenReader(path), 1);

  ASSERT_EQ(TextSeek(s_.get(), 5), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 4);
  EXPECT_STREQ(line, "BBB\n");

  // An offset between CR and LF finds a bare LF.
  ASSERT_EQ(TextSeek(s_.get(), 4), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 1);
  EXPECT_STREQ(line, "\n");

  // Offsets are disk bytes; a Ctrl-Z inside the text is one of them.
  ASSERT_EQ(TextSeek(s_.get(), 10), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 5);
  EXPECT_STREQ(line,
               "C\x1A"
               "DD\n");
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0);
  ASSERT_EQ(TextSeek(s_.get(), 12), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 3);
  EXPECT_STREQ(line, "DD\n");
  ASSERT_EQ(TextSeek(s_.get(), 16), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0) << "the final Ctrl-Z is no text";

  ASSERT_EQ(TextSeek(s_.get(), 1000), 1);
  EXPECT_EQ(ReadLine(s_.get(), line, sizeof line), 0) << "past the end there is no text";

  EXPECT_EQ(TextSeek(s_.get(), -1), 0);
  EXPECT_EQ(TextClose(s_.get()), 1);

  ASSERT_EQ(OpenWriter(PathOf("OUT.TXT")), 1);
  EXPECT_EQ(TextSeek(s_.get(), 0), 0) << "a writer cannot be placed";
  TextClose(s_.get());
}

TEST_P(TextStreamTest, PositionCountsBytesOnDisk) {
  std::string path = PathOf("OUT.TXT");
  ASSERT_EQ(OpenWriter(path), 1);
  EXPECT_EQ(TextPosition(s_.get()), 0);
  ASSERT_EQ(TextWriteRaw(s_.get(), "AB\r\n", 4), 1);
  EXPECT_EQ(TextPosition(s_.get()), 4) << "before the flush too";
  ASSERT_EQ(TextFlush(s_.get()), 1);
  EXPECT_EQ(TextPosition(s_.get()), 4);
  EXPECT_EQ(Get(path), "AB\r\n") << "a flush puts everything written in the file";
  const std::string big = Repeat('\n', 2 * kStreamBuffer);
  ASSERT_EQ(TextWriteRaw(s_.get(), big.data(), static_cast<long>(big.size())), 1);
  EXPECT_EQ(TextPosition(s_.get()), 4 + 2 * static_cast<int64_t>(kStreamBuffer));
  ASSERT_EQ(TextClose(s_.get()), 1);
  EXPECT_EQ(Get(path).size(), 4 + 2 * static_cast<size_t>(kStreamBuffer));
}

// Bytes written as they are count as they go, whether they wait in the buffer or a large write
// (a quarter of the buffer or more) goes out straight from where it lies, after what waits is
// sent (the pass writes the kept lines of its input buffer so).
TEST_P(TextStreamTest, PositionCountsRawWritesThatGoOutStraight) {
  const long half = kStreamBuffer / 2, quarter = kStreamBuffer / 4;
  const struct {
    const char* name;
    long waiting;  // bytes in the buffer before the write
    long n;        // then written at once
  } cases[] = {
      {"64 KB with 64 KB and a byte waiting: the buffer is sent, the write goes straight", half + 1,
       half},
      {"a buffer's worth waiting, then 64 KB", kStreamBuffer, half},
      {"two buffers' worth with a little waiting", 100, 2 * kStreamBuffer},
      {"two buffers' worth into an empty buffer", 0, 2 * kStreamBuffer},
      {"a quarter buffer into an empty buffer: straight", 0, quarter},
      {"a quarter buffer that would fit behind what waits: straight all the same", 100, quarter},
      {"a byte less than a quarter that fits: it waits", 100, quarter - 1},
      {"a byte less than a quarter that does not fit: it waits after the send",
       kStreamBuffer - 100, quarter - 1},
  };
  const std::string path = PathOf("OUT.TXT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string waiting = Repeat('w', static_cast<size_t>(c.waiting));
    const std::string block = Repeat('b', static_cast<size_t>(c.n - 2)) + "\r\n";
    ASSERT_EQ(OpenWriter(path), 1);
    ASSERT_EQ(TextWriteRaw(s_.get(), waiting.data(), c.waiting), 1);
    ASSERT_EQ(TextWriteRaw(s_.get(), block.data(), c.n), 1);
    EXPECT_EQ(TextPosition(s_.get()), c.waiting + c.n);
    ASSERT_EQ(TextWriteRaw(s_.get(), "T\r\n", 3), 1);
    EXPECT_EQ(TextPosition(s_.get()), c.waiting + c.n + 3);
    ASSERT_EQ(TextFlush(s_.get()), 1);
    EXPECT_EQ(TextPosition(s_.get()), c.waiting + c.n + 3);
    ASSERT_EQ(TextClose(s_.get()), 1);
    EXPECT_TRUE(Get(path) == waiting + block + "T\r\n");
  }
}

// What TextSkipLines must pass over, found line by line in the bytes in view: whole lines from
// `begin`, each with an LF (and a CR before it unless bare ones are taken), ending at or before
// `room` bytes on, at most max_lines; with `refill` set, none after the first that ends past
// the point where the stream refills (kLineWindow before the end of what it holds).
struct Skip {
  long lines = 0, bytes = 0;
  bool operator==(const Skip& o) const { return lines == o.lines && bytes == o.bytes; }
};
Skip PlainSkip(const char* begin, const char* end, int64_t room, long max_lines, int bare_lf,
               bool refill) {
  Skip k;
  const long in_view = static_cast<long>(end - begin);
  const long stop = room < in_view ? static_cast<long>(room) : in_view;
  long at = 0;
  while (k.lines < max_lines) {
    long lf = at;
    while (lf < stop && begin[lf] != '\n') lf++;
    if (lf == stop) break;
    if (!bare_lf && (lf == at || begin[lf - 1] != '\r')) break;
    at = lf + 1;
    k.lines++;
    k.bytes = at;
    if (refill && in_view - at <= kLineWindow) break;
  }
  return k;
}

// Bulk skips over lines, with and without bare LFs taken, to a limit or not, many lines at
// once (counted in bulk) or a few (walked): what each passes over is what a walk from line end
// to line end finds, and it never passes the first line end after which the stream refills,
// so the caller stops there however its skips are cut. Between skips a piece is read, as the
// pass reads a line it must look at; every byte is seen once, in order.
TEST_P(TextStreamTest, SkippedLinesAreTheWholeLinesAWalkFinds) {
  FaultEnv env;
  ScopedEnv scope(&env);
  auto lines = [](size_t bytes, const std::string& end, int every_bare) {
    std::string s;
    for (int i = 0; s.size() < bytes; i++) {
      s += std::string(static_cast<size_t>(i * 37 % 151), static_cast<char>('a' + i % 26));
      s += every_bare && i % every_bare == every_bare - 1 ? "\n" : end;
    }
    return s;
  };
  const size_t buffer = kStreamBuffer;
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"CR LF lines of every length, three buffers", lines(3 * buffer + 77, "\r\n", 0)},
      {"a bare LF every seventh line", lines(2 * buffer + 5, "\r\n", 7)},
      {"LF lines only", lines(2 * buffer, "\n", 0)},
      {"empty CR LF lines, more than a buffer", lines(40, "\r\n", 0) + [] {
         std::string e;
         while (e.size() < buffer + 4099) e += "\r\n";
         return e;
       }()},
      {"lines of about the window's length",
       [] {
         std::string s;
         for (long n = kLineWindow - 4; s.size() < 3 * buffer; n = n == kLineWindow + 2 ? kLineWindow - 4 : n + 1)
           s += Repeat('w', static_cast<size_t>(n)) + "\r\n";
         return s;
       }()},
      {"no line end for more than a buffer, then lines",
       Repeat('x', buffer + 3000) + "\r\n" + lines(buffer, "\r\n", 0)},
      {"a CR alone before LF lines, no last line end", "\r" + lines(buffer + 10, "\n", 0) + "tail"},
  };
  const long kAll = std::numeric_limits<long>::max();
  const int64_t kNoLimit = std::numeric_limits<int64_t>::max();
  for (const auto& f : files) {
    const std::string path = Put("IN.TXT", f.bytes);
    for (long max_lines : {1L, 9L, 63L, 64L, 1000L, kAll}) {
      for (int bare_lf : {0, 1}) {
        // No limit, or one a little ahead of each skip, often inside a line.
        for (int64_t ahead : {int64_t{-1}, int64_t{1}, int64_t{700}, int64_t{kLineWindow + 1}}) {
          SCOPED_TRACE(testing::Message() << f.name << ", at most " << max_lines << " lines, "
                                          << (bare_lf ? "bare LF taken" : "CR LF only")
                                          << ", limit " << ahead << " ahead");
          ASSERT_EQ(OpenReader(path), 1);
          std::string seen;
          for (;;) {
            const int64_t offset = TextOffset(s_.get());
            ASSERT_EQ(offset, static_cast<int64_t>(seen.size()));
            const int64_t limit = ahead < 0 ? kNoLimit : offset + ahead;
            const TextSpan view = TextBuffered(s_.get());
            const Skip refilled = PlainSkip(view.begin, view.end, limit - offset, max_lines,
                                            bare_lf, true);
            const Skip to_the_end = PlainSkip(view.begin, view.end, limit - offset, max_lines,
                                              bare_lf, false);
            Skip got;
            got.lines = TextSkipLines(s_.get(), limit, max_lines, bare_lf, &got.bytes);
            // Past the refill point only where the file's end is in the buffer and it reads
            // no more.
            const bool at_end = !TextWillRefill(s_.get()) &&
                                TextBuffered(s_.get()).end - TextBuffered(s_.get()).begin <=
                                    kLineWindow;
            ASSERT_TRUE(got == refilled || (at_end && got == to_the_end))
                << "skipped " << got.lines << " lines, " << got.bytes << " bytes; a walk finds "
                << refilled.lines << ", " << refilled.bytes << " at offset " << offset;
            seen.append(view.begin, static_cast<size_t>(got.bytes));
            TextPiece piece;
            const int r = NextPiece(s_.get(), &piece);
            ASSERT_GE(r, 0);
            if (r == 0) break;
            seen.append(piece.bytes, static_cast<size_t>(piece.raw));
          }
          EXPECT_TRUE(seen == f.bytes);
          TextClose(s_.get());
        }
      }
    }
  }
}

TEST_P(TextStreamTest, OpenRefusesWhatIsNoFileToRead) {
  EXPECT_EQ(OpenReader(PathOf("MISSING.TXT")), 0);
  EXPECT_EQ(TextHandle(s_.get()), -1);
  EXPECT_EQ(TextClose(s_.get()), 1) << "closing a stream that never opened is harmless";
  EXPECT_EQ(OpenReader(dir_), 0) << "a directory is no text file";
}

// The pass copies kept lines from one stream to the other as the pieces take them on disk:
// the file must come out byte for byte, lines longer than the window, lone CRs, bare LFs,
// Ctrl-Z and NUL bytes included.
TEST_P(TextStreamTest, PiecesWrittenBackGiveTheSameFile) {
  const std::string bytes = std::string("FIRST\r\nA\rB\r\nC\r\r\n\r\nBARE\n") +
                            Repeat('w', 3 * kLineWindow) + "\r\n" + std::string("N\0L\x1A\r\n", 6) +
                            "NO NEWLINE";
  ASSERT_EQ(OpenReader(Put("IN.TXT", bytes)), 1);
  auto out = std::make_unique<TextStream>();
  const std::string path = PathOf("OUT.TXT");
  ASSERT_EQ(OpenWriter(out.get(), path), 1);
  TextPiece piece;
  while (NextPiece(s_.get(), &piece) == 1)
    ASSERT_EQ(TextWriteRaw(out.get(), piece.bytes, piece.raw), 1);
  EXPECT_EQ(TextClose(s_.get()), 1);
  ASSERT_EQ(TextClose(out.get()), 1);
  EXPECT_EQ(Get(path), bytes);
}

// Whatever the stream had read ahead, a failed read must come out as an error, and never as
// the end of the text or as a line cut short where the read stopped.
TEST_P(TextStreamTest, FailedReadIsReportedNotTakenForTheEnd) {
  const std::string ctrl_z_line = "A" + Repeat('\x1A', kStreamBuffer + 9) + "B\n";
  const std::string ctrl_z_run = ctrl_z_line.substr(0, ctrl_z_line.size() - 1) + "\r\n";
  struct FaultCase {
    const char* name;
    long chunk;
    long fail_read;  // which read fails
    std::string bytes;
    Lines whole_lines;  // the file's lines: any delivered before the error must be one of these
  } cases[] = {
      {"first read", 0, 1, "A\r\n", {"A\n"}},
      {"after a whole line", 4, 2, "ABC\nDEF\n", {"ABC\n", "DEF\n"}},
      {"inside a line", 2, 2, "ABCD\r\n", {"ABCD\n"}},
      {"looking for the lf behind a cr", 2, 2, "A\r\nB\r\n", {"A\n", "B\n"}},
      // The second read is the block read ahead, or the look past the run.
      {"looking past a ctrl-z run longer than the buffer", 0, 2, ctrl_z_run, {ctrl_z_line}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedEnv env(c.chunk ? c.chunk : long{kStreamBuffer});
    ScopedEnv scope(&env);
    std::string path = Put("IN.TXT", c.bytes);
    env.FailAt(c.fail_read, false, 1u << kOpRead);
    Lines got = ReadAll(path);
    EXPECT_TRUE(env.injected());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "<error>");
    got.pop_back();
    ASSERT_LE(got.size(), c.whole_lines.size());
    EXPECT_EQ(got, Lines(c.whole_lines.begin(), c.whole_lines.begin() + got.size()));

    // The stream remembers the failure, so that closing it reports it as well.
    env.FailAt(c.fail_read, false, 1u << kOpRead);
    ASSERT_EQ(OpenReader(path), 1);
    char line[64];
    while (ReadLine(s_.get(), line, sizeof line) > 0) {
    }
    EXPECT_EQ(TextClose(s_.get()), 0);
  }
}

TEST_P(TextStreamTest, FailedWritesAreReported) {
  std::string path = PathOf("OUT.TXT");
  const std::string big = Repeat('Q', 3 * kStreamBuffer);
  FaultEnv env;
  ScopedEnv scope(&env);

  // A failure when the stream sends its buffer by itself to make room, and one of a write
  // too large for the buffer.
  const struct {
    const char* name;
    long waiting;  // bytes in the buffer before the write that fails
    long n;
  } writes[] = {
      {"the buffer sent to make room", kStreamBuffer - 10, 100},
      {"a write larger than the buffer", 0, 3 * kStreamBuffer},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(OpenWriter(path), 1);
    env.FailAt(1, false, 1u << kOpWrite);
    // Filled in small writes, each of which the buffer takes (a large one goes out at once).
    for (long put = 0; put < w.waiting; put += 1000)
      ASSERT_EQ(TextWriteRaw(s_.get(), big.data(), std::min(1000L, w.waiting - put)), 1);
    EXPECT_FALSE(env.injected()) << "nothing is sent while the buffer has room";
    EXPECT_EQ(TextWriteRaw(s_.get(), big.data(), w.n), 0);
    EXPECT_TRUE(env.injected());
    EXPECT_EQ(TextWriteRaw(s_.get(), "A\r\n", 3), 0) << "a failed stream takes nothing more";
    EXPECT_EQ(TextFlush(s_.get()), 0);
    EXPECT_EQ(TextClose(s_.get()), 0);
  }

  // A failure of the flush, of the sync and of the close.
  struct {
    FaultOp op;
    const char* name;
  } faults[] = {{kOpWrite, "flush"}, {kOpSync, "sync"}, {kOpClose, "close"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    env.FailAt(1, false, 1u << f.op);
    ASSERT_EQ(OpenWriter(path), 1);
    ASSERT_EQ(TextWriteRaw(s_.get(), "A\r\n", 3), 1);
    if (f.op == kOpWrite) {
      EXPECT_EQ(TextFlush(s_.get()), 0);
    }
    if (f.op == kOpSync) {
      EXPECT_EQ(TextSync(s_.get()), 0);
    }
    EXPECT_EQ(TextClose(s_.get()), 0);
    EXPECT_TRUE(env.injected());
  }

  env.FailAt(1, false, 1u << kOpSeek);
  ASSERT_EQ(OpenReader(path), 1);
  EXPECT_EQ(TextSeek(s_.get(), 1), 0);
  TextClose(s_.get());
}

INSTANTIATE_TEST_SUITE_P(Reading, TextStreamTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& reading) {
                           return reading.param ? "ReadAhead" : "AsNeeded";
                         });

}  // namespace
