// Buffered text files with DOS text-mode rules, whatever the platform: a file's lines end in
// CR LF on disk. Reading turns CR LF into one newline (also across buffer refills), keeps a CR
// that no LF follows, and ends the text at the byte 0x1A; writing turns every LF into CR LF.
// Offsets and lengths are bytes as stored on disk.
#pragma once

#include <cstdint>

constexpr long kLineMax = 254;           // characters one ReadLine delivers at most
constexpr long kLineBuffer = 256;        // room for a line and its terminating zero
constexpr long kStreamBuffer = 1 << 17;  // bytes per stream buffer

enum TextMode { kTextRead, kTextWrite, kTextAppend };

struct TextStream {
  int handle;
  int writing;
  int ended;         // the text is over: end of file or a Ctrl-Z byte
  int at_eof;        // nothing more to read: the file ended or a Ctrl-Z byte was read
  int ctrl_z;        // the text ended at a Ctrl-Z byte: nothing behind it ever counts
  int64_t offset;    // file offset of buf[tail] for a reader
  int failed;        // a read or a write failed; the stream holds no trustworthy data
  long head, tail;   // unread bytes of a reader: buf[head, tail)
  long fill;         // bytes of a writer not yet sent
  int64_t position;  // a writer's length on disk once everything is flushed
  int64_t written_back;  // a writer's bytes handed to the disk early, or -1 when it does not
  unsigned char buf[kStreamBuffer];
};

// One piece of text as ReadLine delivers it, left in the stream's buffer: `length` bytes of
// the line (its newline not included), then a newline when `newline` is set. `raw` is what the
// piece takes on disk: its bytes and its line end, CR LF or, when `bare_lf` is set, LF alone.
struct TextPiece {
  const char* bytes;
  long length;
  long raw;
  int newline;
  int bare_lf;
};

int TextOpen(TextStream* s, const char* path, TextMode mode);
int TextSeek(TextStream* s, int64_t offset);
// Makes a writer of a handle that is open for writing already.
void TextAttach(TextStream* s, int handle);
// After the end of the file: reads on, for lines another program appended since. Answers 0
// when the text ended at a Ctrl-Z byte, which nothing behind it can continue.
int TextReadOn(TextStream* s);
// Reads one line of at most kLineMax characters, newline kept, into line (kLineBuffer bytes,
// zero-terminated; NUL bytes inside are data). Answers its length, 0 at the end of the text,
// -1 when the file cannot be read.
long ReadLine(TextStream* s, char* line);
// The next piece, valid until the next call. Answers 1, 0 at the end of the text, -1 when the
// file cannot be read. The bytes of earlier pieces stay in place unless TextWillRefill().
int NextPiece(TextStream* s, TextPiece* piece);
int TextWillRefill(const TextStream* s);
// Passes over whole lines already in the buffer that NextPiece would deliver unchanged and
// that a caller need not look at: lines that end in CR LF, hold at most kLineMax characters
// and end at or before the input offset `limit`; at most max_lines of them. Answers how many,
// and sets *bytes to what they take on disk. They lie in the buffer just before the next piece.
long TextSkipLines(TextStream* s, int64_t limit, long max_lines, long* bytes);

// The input offset of the byte the next piece begins with.
int64_t TextOffset(const TextStream* s);

int TextWrite(TextStream* s, const char* data, long n);
// Writes bytes that are already on-disk text, with no line-end conversion.
int TextWriteRaw(TextStream* s, const char* data, long n);
// Appends n bytes of the file behind `handle`, from its offset `from`, without conversion.
int TextCopyFrom(TextStream* s, int handle, int64_t from, int64_t n);
int TextFlush(TextStream* s);
int64_t TextPosition(const TextStream* s);
int TextSync(TextStream* s);
// For a writer that will be synced at the end: the disk starts on its data as it is written,
// so that the final sync has little left to wait for.
void TextWriteBackEarly(TextStream* s);
int TextClose(TextStream* s);
