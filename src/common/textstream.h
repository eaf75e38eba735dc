// Buffered text files with DOS text-mode rules, whatever the platform: a file's lines end in
// CR LF on disk. Reading turns CR LF into one newline (also across buffer refills) and keeps a
// CR that no LF follows. A line is everything up to its line end, of any length. The byte 0x1A
// (Ctrl-Z) ends the text only where nothing but Ctrl-Z bytes follow it to the end of the file;
// anywhere else it is an ordinary byte. A writer writes bytes that are on-disk text already,
// as they are. Offsets and lengths are bytes as stored on disk.
#pragma once

#include <cstdint>

class Env;
struct ByteSpan;

constexpr long kStreamBuffer = 1 << 17;  // bytes per stream buffer
// A line that fits in this many bytes, its line end included, always comes in one piece; a
// longer one may come in several, where it crosses the end of what the buffer holds.
constexpr long kLineWindow = 4096;

// How a clean-up writes the line ends of the lines it keeps: as they were read, LF, CR LF or
// a CR alone (POSIX, where a list's lines are the user's bytes); or with a bare LF made CR LF,
// as DOS text mode writes it (Windows).
enum class LineEnds { kAsRead, kCrLf };
#ifdef _WIN32
constexpr LineEnds kPlatformLineEnds = LineEnds::kCrLf;
#else
constexpr LineEnds kPlatformLineEnds = LineEnds::kAsRead;
#endif

// The fields are the stream's own: only textstream.cc reads or changes them; callers use the
// functions below.
struct TextStream {
  Env* env = nullptr;  // what the stream reads, writes, syncs and closes through
  int handle = -1;  // -1 while closed
  int writing;
  int at_eof;       // a read found the end of the file
  int64_t offset;   // file offset of buf[tail] for a reader
  int failed;       // a read or a write failed; the stream holds no trustworthy data
  long head, tail;  // unread bytes of a reader: buf[head, tail)
  // Unread bytes from text_end to tail are Ctrl-Z bytes that may end the text: they do when
  // the file ends behind them, and are ordinary bytes when anything else follows.
  long text_end;
  int64_t known_text;    // file offset before which every byte is known to be text
  int64_t seen;          // file offset up to which the file has been read
  long fill;             // bytes of a writer not yet sent
  int64_t position;      // a writer's length on disk once everything is flushed
  int64_t written_back;  // a writer's bytes handed to the disk early, or -1 when it does not
  // A reader that reads ahead (TextReadAhead) holds the block that follows its buffer's bytes
  // in the other area, from byte kLineWindow on: a refill copies the unread bytes (never more
  // than kLineWindow) just before it and takes that area as its buffer.
  int read_ahead;   // reads ahead
  int ahead_ready;  // the other area holds the next block, or the answer of its read
  int ahead_error;  // that read failed
  long ahead_len;   // its bytes; 0 when it found the end of the file
  int area_in_use;  // the area that buf lies in
  unsigned char* buf;  // kStreamBuffer bytes or more: a writer's, or a reader's
  unsigned char area[2][kLineWindow + kStreamBuffer];
};

// One piece of a line, left in the stream's buffer: `length` bytes of the line (its newline
// not included), then a newline when `newline` is set. `raw` is what the piece takes on disk:
// its bytes and its line end, CR LF or, when `bare_lf` is set, LF alone. When `more` is set the
// line goes on in the next piece (this one then has no line end); a line's last piece has it
// clear, so every line ends with one.
struct TextPiece {
  const char* bytes;
  long length;
  long raw;
  int newline;
  int bare_lf;
  int more;
};

// Makes *s a reader of the file at `path`, opened through `env` (Env::OpenRead), at its start:
// nothing read yet, no failure, not reading ahead. Answers 1; 0 when the file cannot be opened
// (Env::LastError tells why), *s then closed (TextHandle -1), so that TextClose is harmless.
int TextOpen(TextStream* s, Env* env, const char* path);
// Places a reader at the input offset `offset`: what it had buffered or read ahead is
// forgotten, and the next piece begins with the byte there (none past the end of the file).
// Answers 1; 0 for a writer or a negative offset, the stream then as it was; 0 when the
// handle cannot be placed there (the stream is not marked failed, but what it would read next
// is unknown: it is only to be closed).
int TextSeek(TextStream* s, int64_t offset);
// Makes a writer of a handle that is open for writing already: nothing written yet, at
// position 0, no failure. The stream closes the handle with TextClose.
void TextAttach(TextStream* s, Env* env, int handle);
// After the end of the file: reads on, for lines another program appended since. Ctrl-Z
// bytes that ended the text become ordinary bytes if anything else now follows them.
// Answers 0 when the stream has failed.
int TextReadOn(TextStream* s);
// Reads one whole line, of any length. Its first room - 1 bytes, the newline included where
// it fits, go into line, zero-terminated (NUL bytes inside are data). Answers the whole line's
// length, newline included (more than room - 1 when it did not fit), 0 at the end of the text,
// -1 when the file cannot be read.
int64_t ReadLine(TextStream* s, char* line, long room);
// The next piece, valid until the next call. Answers 1, 0 at the end of the text, -1 when the
// file cannot be read. The bytes of earlier pieces stay in place unless TextWillRefill().
int NextPiece(TextStream* s, TextPiece* piece);
// May the next NextPiece refill the buffer? Yes while the file has not ended and kLineWindow
// or fewer unread bytes are left: the refill then takes the block read ahead, and the next
// read ahead goes where the bytes of the earlier pieces lay. A caller that keeps pointers into
// them uses them first.
int TextWillRefill(const TextStream* s);
// The bytes in the buffer that the next pieces are made of, unread: [begin, end). The bytes
// of the pieces already delivered lie before begin, in the same buffer, until it is refilled.
struct TextSpan {
  const char* begin;
  const char* end;
};
TextSpan TextBuffered(const TextStream* s);
// Gives back the piece that NextPiece delivered last: the next call delivers its bytes again.
// No other call that reads may have been made on the stream since (asserted: the piece's
// bytes end where the stream's unread bytes begin).
void TextUnread(TextStream* s, const TextPiece* piece);
// Passes over whole lines already in the buffer that NextPiece would deliver unchanged and
// that a caller need not look at: lines that end in CR LF (or, with `bare_lf` set, in an LF
// alone too) and end at or before the input offset `limit`; at most max_lines of them. Only
// where a line begins. It passes no line end after which TextWillRefill would answer yes
// but the first, so that a caller stops there however its skips are cut. Answers how many,
// and sets *bytes to what they take on disk. They lie in the buffer just before the next
// piece.
long TextSkipLines(TextStream* s, int64_t limit, long max_lines, int bare_lf, long* bytes);

// A reader reads the block after the buffer's bytes as soon as they are read, from here on;
// the next refill takes it. A caller may look at it meanwhile (threads may read it while the
// stream is used), until the refill after the one that takes it.
void TextReadAhead(TextStream* s);
// The block read ahead: the file's bytes from input offset `offset` on, which follow the last
// byte in the buffer. Empty (begin == end) when none is held.
struct TextBlock {
  const char* begin;
  const char* end;
  int64_t offset;
};
TextBlock TextAhead(const TextStream* s);

// The file handle the stream reads or writes (for copies, locks and status), or -1 once closed.
int TextHandle(const TextStream* s);
// The input offset of the byte the next piece begins with.
int64_t TextOffset(const TextStream* s);
// The input offset up to which the file has been read: when the file is no longer than this,
// nothing was appended since.
int64_t TextSeen(const TextStream* s);

// Writes bytes that are already on-disk text, with no line-end conversion.
int TextWriteRaw(TextStream* s, const char* data, long n);
// Writes the pieces of on-disk text spans[1..n] from where they lie, one after the other,
// after what the buffer holds, in one gathered write: none of them is copied into the buffer.
// spans[0] is the stream's: it is set to the bytes that the buffer holds.
int TextWriteSpans(TextStream* s, ByteSpan* spans, int n);
// Appends n bytes of the file behind `handle`, from its offset `from`, without conversion.
int TextCopyFrom(TextStream* s, int handle, int64_t from, int64_t n);
// Sends what a writer holds in its buffer to the file. Answers 1 when everything written so
// far is in the file (a reader answers 1, and nothing is done); 0 when the stream failed
// before or the write fails now, the stream then failed: it takes nothing more.
int TextFlush(TextStream* s);
int64_t TextPosition(const TextStream* s);
// Flushes a writer and syncs the file: answers 1 when everything written so far is on the
// disk; 0 when the flush or the sync fails, the stream then failed.
int TextSync(TextStream* s);
// For a writer that will be synced at the end: the disk starts on its data as it is written,
// so that the final sync has little left to wait for.
void TextWriteBackEarly(TextStream* s);
// Flushes a writer and closes the handle, which is closed whatever happens: the stream is
// closed then (TextHandle -1; closing it again answers 1). Answers 1 when no read or write of
// the stream ever failed and the flush and the close succeed; otherwise 0, so that a failure
// that a caller did not look at is still reported here.
int TextClose(TextStream* s);
