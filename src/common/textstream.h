// Buffered text files with DOS text-mode rules, whatever the platform: a file's lines end in
// CR LF on disk. Reading turns CR LF into one newline (also across buffer refills), keeps a CR
// that no LF follows, and ends the text at the byte 0x1A; writing turns every LF into CR LF.
// Offsets and lengths are bytes as stored on disk.
#pragma once

#include <cstdint>

enum {
  kLineMax = 254,           // characters one ReadLine delivers at most
  kLineBuffer = 256,        // room for a line and its terminating zero
  kStreamBuffer = 1 << 17,  // bytes per stream buffer
};

enum TextMode { kTextRead, kTextWrite, kTextAppend };

struct TextStream {
  int handle;
  int writing;
  int ended;         // the text is over: end of file or a Ctrl-Z byte
  int failed;        // a read or a write failed; the stream holds no trustworthy data
  long head, tail;   // unread bytes of a reader: buf[head, tail)
  long fill;         // bytes of a writer not yet sent
  int64_t position;  // a writer's length on disk once everything is flushed
  unsigned char buf[kStreamBuffer];
};

int TextOpen(TextStream* s, const char* path, TextMode mode);
int TextSeek(TextStream* s, int64_t offset);
// Reads one line of at most kLineMax characters, newline kept, into line (kLineBuffer bytes,
// zero-terminated; NUL bytes inside are data). Answers its length, 0 at the end of the text,
// -1 when the file cannot be read.
long ReadLine(TextStream* s, char* line);
int TextWrite(TextStream* s, const char* data, long n);
int TextFlush(TextStream* s);
int64_t TextPosition(const TextStream* s);
int TextSync(TextStream* s);
int TextClose(TextStream* s);
