#include "common/textstream.h"

#include <cstring>

#include "common/env.h"

namespace {

const unsigned char kCtrlZ = 0x1A;

// Keeps the unread bytes and reads more behind them. Answers the bytes added, 0 at the end
// of the text, -1 on a read error. A Ctrl-Z byte ends the text: nothing from it on is kept.
long Refill(TextStream* s) {
  if (s->at_eof) return 0;
  long keep = s->tail - s->head;
  if (keep > 0 && s->head > 0) std::memmove(s->buf, s->buf + s->head, static_cast<size_t>(keep));
  s->head = 0;
  s->tail = keep;
  long r = CurrentEnv()->Read(s->handle, s->buf + keep, kStreamBuffer - keep);
  if (r < 0) {
    s->failed = 1;
    return -1;
  }
  s->offset += r;
  if (r == 0) {
    s->at_eof = 1;
    return 0;
  }
  const void* z = std::memchr(s->buf + keep, kCtrlZ, static_cast<size_t>(r));
  if (z) {
    long text = static_cast<const unsigned char*>(z) - (s->buf + keep);
    s->offset -= r - text;  // the Ctrl-Z and what was read behind it lie past the text
    r = text;
    s->at_eof = 1;
    s->ctrl_z = 1;
  }
  s->tail += r;
  return r;
}

void Written(TextStream* s, int64_t n) {
  const int64_t kWritebackChunk = int64_t{8} << 20;
  s->position += n;
  if (s->written_back >= 0 && s->position - s->written_back >= kWritebackChunk) {
    CurrentEnv()->StartWriteback(s->handle, s->written_back, s->position - s->written_back);
    s->written_back = s->position;
  }
}

int SendBuffer(TextStream* s) {
  if (s->fill == 0) return 1;
  if (!CurrentEnv()->Write(s->handle, s->buf, s->fill)) {
    s->failed = 1;
    return 0;
  }
  Written(s, s->fill);
  s->fill = 0;
  return 1;
}

}  // namespace

int TextOpen(TextStream* s, const char* path, TextMode mode) {
  Env* env = CurrentEnv();
  s->writing = mode != kTextRead;
  s->ended = s->failed = s->at_eof = s->ctrl_z = 0;
  s->offset = 0;
  s->head = s->tail = s->fill = 0;
  s->position = 0;
  s->written_back = -1;
  s->handle = s->writing ? env->OpenWrite(path, mode == kTextAppend) : env->OpenRead(path);
  if (s->handle < 0) return 0;
  if (mode == kTextAppend) {
    s->position = env->Size(s->handle);
    if (s->position < 0) {
      env->Close(s->handle);
      s->handle = -1;
      return 0;
    }
  }
  return 1;
}

int TextSeek(TextStream* s, int64_t offset) {
  if (s->writing || offset < 0) return 0;
  if (!CurrentEnv()->Seek(s->handle, offset)) return 0;
  s->head = s->tail = 0;
  s->ended = s->at_eof = s->ctrl_z = 0;
  s->offset = offset;
  return 1;
}

void TextAttach(TextStream* s, int handle) {
  s->handle = handle;
  s->writing = 1;
  s->ended = s->failed = s->at_eof = s->ctrl_z = 0;
  s->head = s->tail = s->fill = 0;
  s->position = 0;
  s->offset = 0;
  s->written_back = -1;
}

void TextWriteBackEarly(TextStream* s) { s->written_back = s->position; }

int TextReadOn(TextStream* s) {
  if (s->ctrl_z || s->failed) return 0;
  s->at_eof = s->ended = 0;
  return 1;
}

int TextWillRefill(const TextStream* s) {
  return !s->at_eof && s->tail - s->head < kLineMax + 2;
}

int64_t TextOffset(const TextStream* s) { return s->offset - (s->tail - s->head); }

int NextPiece(TextStream* s, TextPiece* piece) {
  if (s->failed) return -1;
  // A piece needs up to kLineMax bytes and a CR LF behind them in view.
  // A read may bring fewer bytes than asked (a device, a network file): read on until the
  // window is full or the text is over, or a line would be cut where the read stopped.
  while (TextWillRefill(s))
    if (Refill(s) < 0) return -1;
  long avail = s->tail - s->head;
  if (avail == 0) {
    s->ended = 1;
    return 0;
  }
  const char* p = reinterpret_cast<const char*>(s->buf + s->head);
  long window = avail < kLineMax + 2 ? avail : kLineMax + 2;
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(window)));
  piece->bytes = p;
  piece->newline = 0;
  piece->bare_lf = 0;
  long length = avail < kLineMax ? avail : kLineMax;
  if (lf) {
    long at = lf - p;
    int crlf = at > 0 && p[at - 1] == '\r';
    long content = crlf ? at - 1 : at;
    if (content + 1 <= kLineMax) {
      piece->length = content;
      piece->raw = at + 1;
      piece->newline = 1;
      piece->bare_lf = !crlf;
      s->head += piece->raw;
      return 1;
    }
  }
  // No line end within reach: kLineMax characters (a CR is one too), or what is left.
  piece->length = length;
  piece->raw = length;
  s->head += length;
  return 1;
}

long TextSkipLines(TextStream* s, int64_t limit, long max_lines, long* bytes) {
  *bytes = 0;
  if (s->failed || max_lines <= 0) return 0;
  long start = s->head;
  long end = s->tail;
  int64_t room = limit - TextOffset(s);
  if (room <= 0) return 0;
  if (room < end - start) end = start + static_cast<long>(room);
  const unsigned char* b = s->buf;
  long line = start, lines = 0, q = start;
  while (lines < max_lines) {
    const void* lf = std::memchr(b + q, '\n', static_cast<size_t>(end - q));
    if (!lf) break;
    long at = static_cast<const unsigned char*>(lf) - b;
    // A bare LF is written anew as CR LF, and a long line comes in pieces: both are left to
    // NextPiece.
    if (at == line || b[at - 1] != '\r' || at - line > kLineMax) break;
    line = q = at + 1;
    lines++;
  }
  *bytes = line - start;
  s->head = line;
  return lines;
}

long ReadLine(TextStream* s, char* line) {
  TextPiece piece;
  int r = NextPiece(s, &piece);
  if (r <= 0) {
    line[0] = '\0';
    return r;
  }
  std::memcpy(line, piece.bytes, static_cast<size_t>(piece.length));
  long n = piece.length;
  if (piece.newline) line[n++] = '\n';
  line[n] = '\0';
  return n;
}

int TextWrite(TextStream* s, const char* data, long n) {
  if (s->failed) return 0;
  while (n > 0) {
    // Worst case every byte is a newline and takes two.
    if (s->fill + 2 > kStreamBuffer && !SendBuffer(s)) return 0;
    long room = kStreamBuffer - s->fill;
    long i = 0;
    unsigned char* out = s->buf + s->fill;
    long o = 0;
    while (i < n && o + 2 <= room) {
      char c = data[i++];
      if (c == '\n') out[o++] = '\r';
      out[o++] = static_cast<unsigned char>(c);
    }
    s->fill += o;
    data += i;
    n -= i;
  }
  return 1;
}

int TextWriteRaw(TextStream* s, const char* data, long n) {
  if (s->failed) return 0;
  if (s->fill + n > kStreamBuffer) {
    if (!SendBuffer(s)) return 0;
    // A large block goes out straight from where it lies.
    if (n >= kStreamBuffer / 2) {
      if (!CurrentEnv()->Write(s->handle, data, n)) {
        s->failed = 1;
        return 0;
      }
      Written(s, n);
      return 1;
    }
  }
  std::memcpy(s->buf + s->fill, data, static_cast<size_t>(n));
  s->fill += n;
  return 1;
}

int TextCopyFrom(TextStream* s, int handle, int64_t from, int64_t n) {
  if (s->failed || !SendBuffer(s)) return 0;
  if (n > 0 && !CurrentEnv()->CopyRange(handle, from, s->handle, n)) {
    s->failed = 1;
    return 0;
  }
  Written(s, n);
  return 1;
}

int TextFlush(TextStream* s) {
  if (!s->writing) return 1;
  return !s->failed && SendBuffer(s);
}

int64_t TextPosition(const TextStream* s) { return s->position + s->fill; }

int TextSync(TextStream* s) {
  if (!TextFlush(s)) return 0;
  if (!CurrentEnv()->Sync(s->handle)) {
    s->failed = 1;
    return 0;
  }
  return 1;
}

int TextClose(TextStream* s) {
  if (s->handle < 0) return 1;
  int ok = TextFlush(s);
  if (!CurrentEnv()->Close(s->handle)) ok = 0;
  s->handle = -1;
  return ok && !s->failed;
}
