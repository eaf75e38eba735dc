#include "common/textstream.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/env.h"

namespace {

const unsigned char kCtrlZ = 0x1A;

// A skip that may stop after this few lines walks from line end to line end; a longer one
// counts the line ends in bulk.
constexpr long kWalkedLines = 64;

// Kept bytes of this many or more are written from where they lie, not copied into the buffer.
constexpr long kDirectWrite = kStreamBuffer / 4;

// The LF bytes in b[from, end).
long CountLineEnds(const unsigned char* b, long from, long end) {
  long count = 0, i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  auto lfs = [&](long at) {  // 0 or -1 in each byte
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)), lf);
  };
  while (end - i >= 16) {
    // 64 bytes a step add up to 4 to each byte counter, which takes at most 63 steps (of 16
    // bytes, 255) before the counters are summed.
    __m128i counters = _mm_setzero_si128();
    for (long k = 0; k < 63 && end - i >= 64; k++, i += 64) {
      const __m128i sum = _mm_add_epi8(_mm_add_epi8(lfs(i), lfs(i + 16)),
                                       _mm_add_epi8(lfs(i + 32), lfs(i + 48)));
      counters = _mm_sub_epi8(counters, sum);
    }
    if (end - i < 64)
      for (; end - i >= 16; i += 16) counters = _mm_sub_epi8(counters, lfs(i));
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
#endif
  for (; i < end; i++) count += b[i] == '\n';
  return count;
}

// Just after the last LF in b[from, end), or from when there is none.
long AfterLastLineEnd(const unsigned char* b, long from, long end) {
  long i = end;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 16));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (mask) return i - 16 + (32 - __builtin_clz(mask));
    i -= 16;
  }
#endif
  for (; i > from; i--)
    if (b[i - 1] == '\n') return i;
  return from;
}

// The first LF in b[from, end) that no CR comes just before (none does at `from`, where a line
// begins), or end when every one has its CR.
long FirstBareLineEnd(const unsigned char* b, long from, long end) {
  if (from < end && b[from] == '\n') return from;
  long i = from + 1;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  while (end - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 1));
    const __m128i bare = _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bare));
    if (mask) return i + __builtin_ctz(mask);
    i += 16;
  }
#endif
  for (; i < end; i++)
    if (b[i] == '\n' && b[i - 1] != '\r') return i;
  return end;
}

// Up to max_lines whole lines from b[line, end), one line end after the other: answers where
// the last one ends, and adds them to *lines.
long WalkLines(const unsigned char* b, long line, long end, long max_lines, int bare_lf,
               long* lines) {
  while (*lines < max_lines) {
    const void* lf = std::memchr(b + line, '\n', static_cast<size_t>(end - line));
    if (!lf) break;
    long at = static_cast<long>(static_cast<const unsigned char*>(lf) - b);
    // Unless the caller takes them as they are, a bare LF is written anew as CR LF: left to
    // NextPiece.
    if (!bare_lf && (at == line || b[at - 1] != '\r')) break;
    line = at + 1;
    ++*lines;
  }
  return line;
}

// Finds where the run of Ctrl-Z bytes at the end of what was read begins; bytes known to be
// text are never part of it.
void FindUndecided(TextStream* s) {
  long floor = s->head;
  int64_t known = s->known_text - (s->offset - s->tail);  // as an index into buf
  if (known > floor) floor = known < s->tail ? static_cast<long>(known) : s->tail;
  long i = s->tail;
  while (i > floor && s->buf[i - 1] == kCtrlZ) i--;
  s->text_end = i;
}

// Reads the block that follows the buffer's bytes into the other area.
void ReadAhead(TextStream* s) {
  long r = s->env->Read(s->handle, s->area[1 - s->area_in_use] + kLineWindow, kStreamBuffer);
  s->ahead_ready = 1;
  s->ahead_error = r < 0;
  s->ahead_len = r > 0 ? r : 0;
  if (s->offset + s->ahead_len > s->seen) s->seen = s->offset + s->ahead_len;
}

// Forgets the block read ahead; the file is read again from the buffer's end.
int DropAhead(TextStream* s) {
  if (!s->ahead_ready) return 1;
  s->ahead_ready = 0;
  if (s->ahead_len == 0) return 1;
  s->ahead_len = 0;
  return s->env->Seek(s->handle, s->offset);
}

// The refill of a reader that reads ahead: the unread bytes go just before the block read
// ahead, and that area becomes the buffer.
long TakeAhead(TextStream* s) {
  s->ahead_ready = 0;
  if (s->ahead_error) {
    s->failed = 1;
    return -1;
  }
  if (s->ahead_len == 0) {
    s->at_eof = 1;
    return 0;
  }
  long keep = s->tail - s->head;
  unsigned char* to = s->area[1 - s->area_in_use] + kLineWindow - keep;
  std::memcpy(to, s->buf + s->head, static_cast<size_t>(keep));
  s->text_end -= s->head;
  s->buf = to;
  s->area_in_use = 1 - s->area_in_use;
  s->head = 0;
  long r = s->ahead_len;
  s->tail = keep + r;
  s->offset += r;
  s->ahead_len = 0;
  FindUndecided(s);
  ReadAhead(s);
  return r;
}

// Keeps the unread bytes and reads more behind them. Answers the bytes added, 0 at the end
// of the file, -1 on a read error.
long Refill(TextStream* s) {
  if (s->at_eof) return 0;
  // The unread bytes go in front of the block read ahead where there is room for them (there
  // is for a partial line of the window); otherwise the block is read again behind them.
  if (s->ahead_ready && s->tail - s->head <= kLineWindow) return TakeAhead(s);
  if (!DropAhead(s)) {
    s->failed = 1;
    return -1;
  }
  long keep = s->tail - s->head;
  if (keep > 0 && s->head > 0) std::memmove(s->buf, s->buf + s->head, static_cast<size_t>(keep));
  s->text_end -= s->head;
  s->head = 0;
  s->tail = keep;
  long r = s->env->Read(s->handle, s->buf + keep, kStreamBuffer - keep);
  if (r < 0) {
    s->failed = 1;
    return -1;
  }
  if (r == 0) {
    s->at_eof = 1;
    return 0;
  }
  s->offset += r;
  s->tail += r;
  if (s->offset > s->seen) s->seen = s->offset;
  FindUndecided(s);
  if (s->read_ahead) ReadAhead(s);
  return r;
}

// The buffer holds little but a run of Ctrl-Z bytes, too long to wait behind: looks on past
// it, keeping nothing, to learn whether anything else follows in the file. The block read
// ahead is looked at where it lies and stays there, for the refill to take (threads may be
// reading it); only past it is the file read on, and then the reading goes back to where the
// block ends. Answers 0, -1 on a read error.
int LookPastCtrlZ(TextStream* s) {
  Env* env = s->env;
  int64_t at = s->offset;  // the input offset of the next byte looked at
  if (s->ahead_ready) {
    if (s->ahead_error) {
      s->failed = 1;
      return -1;
    }
    const unsigned char* block = s->area[1 - s->area_in_use] + kLineWindow;
    long i = 0;
    while (i < s->ahead_len && block[i] == kCtrlZ) i++;
    if (i < s->ahead_len) {
      s->known_text = at + i;  // the run is text
      s->text_end = s->tail;
      return 0;
    }
    at += s->ahead_len;
  }
  const int64_t back = at;  // where the handle stands
  unsigned char scratch[4096];
  for (;;) {
    long r = env->Read(s->handle, scratch, sizeof scratch);
    if (r < 0) break;
    if (r == 0) {
      s->at_eof = 1;  // the run ends the text
      if (at > s->seen) s->seen = at;
      return env->Seek(s->handle, back) ? 0 : (s->failed = 1, -1);
    }
    long i = 0;
    while (i < r && scratch[i] == kCtrlZ) i++;
    if (i < r) {
      s->known_text = at + i;  // the run is text
      s->text_end = s->tail;
      return env->Seek(s->handle, back) ? 0 : (s->failed = 1, -1);
    }
    at += r;
  }
  s->failed = 1;
  return -1;
}

// A stream on `handle` (-1: closed) at the file's start, nothing read or written yet.
void Start(TextStream* s, Env* env, int handle, int writing) {
  s->env = env;
  s->handle = handle;
  s->writing = writing;
  s->failed = s->at_eof = 0;
  s->offset = s->known_text = s->seen = 0;
  s->head = s->tail = s->text_end = s->fill = 0;
  s->position = 0;
  s->written_back = -1;
  s->read_ahead = s->ahead_ready = s->ahead_error = 0;
  s->ahead_len = 0;
  s->area_in_use = 0;
  s->buf = s->area[0];
}

void Written(TextStream* s, int64_t n) {
  const int64_t kWritebackChunk = int64_t{8} << 20;
  s->position += n;
  if (s->written_back >= 0 && s->position - s->written_back >= kWritebackChunk) {
    s->env->StartWriteback(s->handle, s->written_back, s->position - s->written_back);
    s->written_back = s->position;
  }
}

int SendBuffer(TextStream* s) {
  if (s->fill == 0) return 1;
  if (!s->env->Write(s->handle, s->buf, s->fill)) {
    s->failed = 1;
    return 0;
  }
  Written(s, s->fill);
  s->fill = 0;
  return 1;
}

}  // namespace

int TextOpen(TextStream* s, Env* env, const char* path) {
  Start(s, env, env->OpenRead(path), 0);
  return s->handle >= 0;
}

int TextSeek(TextStream* s, int64_t offset) {
  if (s->writing || offset < 0) return 0;
  if (!s->env->Seek(s->handle, offset)) return 0;
  s->head = s->tail = s->text_end = 0;
  s->at_eof = 0;
  s->offset = s->known_text = s->seen = offset;
  s->ahead_ready = 0;
  s->ahead_len = 0;
  return 1;
}

void TextAttach(TextStream* s, Env* env, int handle) { Start(s, env, handle, 1); }

void TextReadAhead(TextStream* s) { s->read_ahead = !s->writing; }

TextBlock TextAhead(const TextStream* s) {
  const char* at = reinterpret_cast<const char*>(s->area[1 - s->area_in_use] + kLineWindow);
  long n = s->ahead_ready && !s->ahead_error ? s->ahead_len : 0;
  return {at, at + n, s->offset};
}

void TextWriteBackEarly(TextStream* s) { s->written_back = s->position; }

int TextReadOn(TextStream* s) {
  if (s->failed) return 0;
  // What was read ahead at the end of the file said nothing of what came since.
  if (!DropAhead(s)) {
    s->failed = 1;
    return 0;
  }
  s->at_eof = 0;
  return 1;
}

int TextWillRefill(const TextStream* s) { return !s->at_eof && s->tail - s->head <= kLineWindow; }

TextSpan TextBuffered(const TextStream* s) {
  const char* buf = reinterpret_cast<const char*>(s->buf);
  return {buf + s->head, buf + s->tail};
}

void TextUnread(TextStream* s, const TextPiece* piece) {
  assert(piece->bytes + piece->raw == reinterpret_cast<const char*>(s->buf + s->head));
  s->head -= piece->raw;
}

int TextHandle(const TextStream* s) { return s->handle; }

int64_t TextOffset(const TextStream* s) { return s->offset - (s->tail - s->head); }

int64_t TextSeen(const TextStream* s) { return s->seen; }

int NextPiece(TextStream* s, TextPiece* piece) {
  if (s->failed) return -1;
  piece->newline = piece->bare_lf = piece->more = 0;
  for (;;) {
    const char* p = reinterpret_cast<const char*>(s->buf + s->head);
    long text = s->text_end - s->head;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text)));
    piece->bytes = p;
    if (lf) {
      long at = static_cast<long>(lf - p);
      int crlf = at > 0 && p[at - 1] == '\r';
      piece->length = crlf ? at - 1 : at;
      piece->raw = at + 1;
      piece->newline = 1;
      piece->bare_lf = !crlf;
      s->head += piece->raw;
      return 1;
    }
    if (s->at_eof) {
      if (text == 0) return 0;
      piece->length = piece->raw = text;  // the last line, without a line end
      s->head += text;
      return 1;
    }
    // A read may bring fewer bytes than asked (a device, a network file): read on until the
    // line end is in view or more than the window is: a line of exactly the window's length
    // still comes whole when the file ends behind it.
    if (s->tail - s->head <= kLineWindow) {
      if (Refill(s) < 0) return -1;
      continue;
    }
    // A line longer than the window: its bytes so far, less the last one, which may be the CR
    // of a CR LF, so that the line's last piece is never empty.
    if (text > kLineWindow) {
      piece->length = piece->raw = text - 1;
      piece->more = 1;
      s->head += piece->raw;
      return 1;
    }
    // What is in view beyond the text is a run of Ctrl-Z bytes: whether the line ends with
    // the file, or goes on through them, is learnt past the run.
    if (LookPastCtrlZ(s) < 0) return -1;
  }
}

long TextSkipLines(TextStream* s, int64_t limit, long max_lines, int bare_lf, long* bytes) {
  *bytes = 0;
  if (s->failed || max_lines <= 0) return 0;
  long start = s->head;
  long end = s->text_end;
  int64_t room = limit - TextOffset(s);
  if (room <= 0) return 0;
  if (room < end - start) end = start + static_cast<long>(room);
  const unsigned char* b = s->buf;
  // The skip ends with the first line after which the stream would refill: the caller sees
  // that place however its skips are cut.
  if (!s->at_eof) {
    const long refill = s->tail - kLineWindow - 1;  // TextWillRefill once past its LF
    const long from = refill > start ? refill : start;
    if (from < end) {
      const void* lf = std::memchr(b + from, '\n', static_cast<size_t>(end - from));
      if (lf) end = static_cast<long>(static_cast<const unsigned char*>(lf) - b) + 1;
    }
  }
  long lines = 0, line;
  if (max_lines < kWalkedLines) {
    line = WalkLines(b, start, end, max_lines, bare_lf, &lines);
  } else {
    // Unless the caller takes them as they are, a bare LF is written anew as CR LF: the lines
    // from the first one on are left to NextPiece.
    if (!bare_lf) end = FirstBareLineEnd(b, start, end);
    line = AfterLastLineEnd(b, start, end);
    lines = CountLineEnds(b, start, line);
    if (lines > max_lines) {
      lines = 0;
      line = WalkLines(b, start, line, max_lines, 1, &lines);
    }
  }
  *bytes = line - start;
  s->head = line;
  return lines;
}

int64_t ReadLine(TextStream* s, char* line, long room) {
  int64_t total = 0;
  long kept = 0;
  TextPiece piece;
  for (;;) {
    int r = NextPiece(s, &piece);
    if (r < 0) {
      line[kept] = '\0';
      return -1;
    }
    if (r == 0) break;  // only before a line: every line ends with a piece of its own
    long n = piece.length < room - 1 - kept ? piece.length : room - 1 - kept;
    std::memcpy(line + kept, piece.bytes, static_cast<size_t>(n));
    kept += n;
    total += piece.length;
    if (piece.more) continue;
    if (piece.newline) {
      if (kept < room - 1) line[kept++] = '\n';
      total++;
    }
    break;
  }
  line[kept] = '\0';
  return total;
}

int TextWriteRaw(TextStream* s, const char* data, long n) {
  if (s->failed) return 0;
  // A large block goes out straight from where it lies, after what the buffer holds.
  if (n >= kDirectWrite) {
    if (!SendBuffer(s)) return 0;
    if (!s->env->Write(s->handle, data, n)) {
      s->failed = 1;
      return 0;
    }
    Written(s, n);
    return 1;
  }
  if (s->fill + n > kStreamBuffer && !SendBuffer(s)) return 0;
  std::memcpy(s->buf + s->fill, data, static_cast<size_t>(n));
  s->fill += n;
  return 1;
}

int TextWriteSpans(TextStream* s, ByteSpan* spans, int n) {
  if (s->failed) return 0;
  spans[0] = {s->buf, s->fill};
  int64_t total = 0;
  for (int i = 0; i <= n; i++) total += spans[i].n;
  if (total > 0 && !s->env->WriteSpans(s->handle, spans, n + 1)) {
    s->failed = 1;
    return 0;
  }
  s->fill = 0;
  Written(s, total);
  return 1;
}

int TextCopyFrom(TextStream* s, int handle, int64_t from, int64_t n) {
  if (s->failed || !SendBuffer(s)) return 0;
  if (n > 0 && !s->env->CopyRange(handle, from, s->handle, n)) {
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
  if (!s->env->Sync(s->handle)) {
    s->failed = 1;
    return 0;
  }
  return 1;
}

int TextClose(TextStream* s) {
  if (s->handle < 0) return 1;
  int ok = TextFlush(s);
  if (!s->env->Close(s->handle)) ok = 0;
  s->handle = -1;
  return ok && !s->failed;
}
