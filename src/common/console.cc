#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/env.h"

namespace {

// Redirected output is sent in blocks: a long pass prints a progress text every ten lines.
char g_out[8192];
size_t g_fill = 0;

void Append(const char* bytes, size_t n) {
  if (n > sizeof g_out - g_fill) {
    ConsoleFlush();
    if (n > sizeof g_out) {
      CurrentEnv()->ConsoleWrite(bytes, n);
      return;
    }
  }
  std::memcpy(g_out + g_fill, bytes, n);
  g_fill += n;
}

void Settle() {
  if (CurrentEnv()->ConsoleIsTerminal()) ConsoleFlush();
}

// Code page 437 to Unicode for the bytes the fixed texts use.
unsigned Cp437ToUnicode(unsigned char c) {
  switch (c) {
    case 0xB3:
      return 0x2502;  // │
    case 0xB5:
      return 0x2561;  // ╡
    case 0xB8:
      return 0x2555;  // ╕
    case 0xBE:
      return 0x255B;  // ╛
    case 0xC6:
      return 0x255E;  // ╞
    case 0xCD:
      return 0x2550;  // ═
    case 0xD4:
      return 0x2558;  // ╘
    case 0xD5:
      return 0x2552;  // ╒
    case 0xFE:
      return 0x25A0;  // ■
    case 0x82:
      return 0x00E9;  // é
    case 0x85:
      return 0x00E0;  // à
    default:
      return 0xFFFD;
  }
}

// The plain form of a frame character, of the same width, for a console that has neither code
// page 437 nor UTF-8: corners and joints "+", double lines "=", single lines "|", the square
// between names "-"; the letters of the memo's texts without their accents.
char Cp437ToAscii(unsigned char c) {
  switch (c) {
    case 0xB3:
      return '|';
    case 0xB5:
    case 0xB8:
    case 0xBE:
    case 0xC6:
    case 0xD4:
    case 0xD5:
      return '+';
    case 0xCD:
      return '=';
    case 0xFE:
      return '-';
    case 0x82:
      return 'e';
    case 0x85:
      return 'a';
    default:
      return '?';
  }
}

// Room for one formatted text; a longer one is cut.
constexpr size_t kTextRoom = 8192;

// Formats into text (kTextRoom bytes): answers the length kept, or -1 when the format fails.
long Format(char* text, const char* format, va_list ap) {
  int n = std::vsnprintf(text, kTextRoom, format, ap);
  if (n < 0) return -1;
  return static_cast<long>(static_cast<size_t>(n) < kTextRoom ? static_cast<size_t>(n)
                                                              : kTextRoom - 1);
}

}  // namespace

void Print(const char* format, ...) {
  char text[kTextRoom];
  va_list ap;
  va_start(ap, format);
  long len = Format(text, format, ap);
  va_end(ap);
  if (len < 0) return;
  Append(text, static_cast<size_t>(len));
  Settle();
}

void PrintBytes(const char* bytes, size_t n) {
  Append(bytes, n);
  Settle();
}

void PrintCp437(const char* text) {
  ConsoleCharset charset = CurrentEnv()->ConsoleCharacters();
  if (charset == kCharsetCp437) {
    PrintBytes(text, std::strlen(text));
    return;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    char u[3];
    if (*p < 0x80) {
      Append(reinterpret_cast<const char*>(p), 1);
      continue;
    }
    if (charset == kCharsetAscii) {
      u[0] = Cp437ToAscii(*p);
      Append(u, 1);
      continue;
    }
    unsigned cp = Cp437ToUnicode(*p);
    if (cp < 0x800) {
      u[0] = static_cast<char>(0xC0 | (cp >> 6));
      u[1] = static_cast<char>(0x80 | (cp & 0x3F));
      Append(u, 2);
    } else {
      u[0] = static_cast<char>(0xE0 | (cp >> 12));
      u[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      u[2] = static_cast<char>(0x80 | (cp & 0x3F));
      Append(u, 3);
    }
  }
  Settle();
}

void ConsoleFlush() {
  if (g_fill == 0) return;
  CurrentEnv()->ConsoleWrite(g_out, g_fill);
  g_fill = 0;
}

void PrintError(const char* format, ...) {
#ifdef _WIN32
  // As on DOS, the console alone tells what went wrong.
  (void)format;
#else
  char text[kTextRoom];
  va_list ap;
  va_start(ap, format);
  long len = Format(text, format, ap);
  va_end(ap);
  if (len < 0) return;
  // What the console holds comes first: a log of both streams reads in order.
  ConsoleFlush();
  CurrentEnv()->ErrorWrite(text, static_cast<size_t>(len));
#endif
}

void PrintCauseOf(const char* name, int error) {
  if (error != 0) PrintError("siftout: %s: %s\n", name, std::strerror(error));
}

void PrintCause(const char* name) { PrintCauseOf(name, CurrentEnv()->LastError()); }
