#include "common/textstream.h"

#include <cstring>

#include "common/env.h"

namespace {

const unsigned char kCtrlZ = 0x1A;

// Keeps the unread bytes and reads more behind them. Answers the bytes added, 0 at the end
// of the file, -1 on a read error.
long Refill(TextStream* s) {
  long keep = s->tail - s->head;
  if (keep > 0 && s->head > 0) std::memmove(s->buf, s->buf + s->head, static_cast<size_t>(keep));
  s->head = 0;
  s->tail = keep;
  long r = CurrentEnv()->Read(s->handle, s->buf + keep, kStreamBuffer - keep);
  if (r < 0) {
    s->failed = 1;
    return -1;
  }
  s->tail += r;
  return r;
}

int SendBuffer(TextStream* s) {
  if (s->fill == 0) return 1;
  if (!CurrentEnv()->Write(s->handle, s->buf, s->fill)) {
    s->failed = 1;
    return 0;
  }
  s->position += s->fill;
  s->fill = 0;
  return 1;
}

}  // namespace

int TextOpen(TextStream* s, const char* path, TextMode mode) {
  Env* env = CurrentEnv();
  s->writing = mode != kTextRead;
  s->ended = s->failed = 0;
  s->head = s->tail = s->fill = 0;
  s->position = 0;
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
  s->ended = 0;
  return 1;
}

long ReadLine(TextStream* s, char* line) {
  long n = 0;
  while (n < kLineMax && !s->ended) {
    if (s->head == s->tail) {
      long r = Refill(s);
      if (r < 0) return -1;
      if (r == 0) {
        s->ended = 1;
        break;
      }
    }
    // Copy the plain bytes in one go; stop at the three bytes that text mode treats apart.
    long room = kLineMax - n;
    long avail = s->tail - s->head;
    long take = avail < room ? avail : room;
    const unsigned char* p = s->buf + s->head;
    long k = 0;
    while (k < take && p[k] != '\n' && p[k] != '\r' && p[k] != kCtrlZ) k++;
    std::memcpy(line + n, p, static_cast<size_t>(k));
    n += k;
    s->head += k;
    if (k == take) continue;
    unsigned char c = p[k];
    if (c == kCtrlZ) {
      s->ended = 1;
      break;
    }
    if (c == '\n') {
      line[n++] = '\n';
      s->head++;
      break;
    }
    // A CR: it and an LF right behind it are one newline, even when the LF is not read yet.
    if (s->head + 1 == s->tail && Refill(s) < 0) return -1;
    if (s->head + 1 < s->tail && s->buf[s->head + 1] == '\n') {
      line[n++] = '\n';
      s->head += 2;
      break;
    }
    line[n++] = '\r';
    s->head++;
  }
  line[n] = '\0';
  if (s->failed) return -1;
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
