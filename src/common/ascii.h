// Upper-casing and bounded copies of byte strings. Case is ASCII's only: a-z and A-Z are the
// letters that have two cases; every other byte, code page 437 letters included, has one.
#pragma once

#include <cstdint>

// The fold every case-insensitive comparison goes through: a-z becomes A-Z, no other byte
// changes. For a byte as a number (0-255 for the int form) and as a char.
constexpr uint8_t AsciiUpper(uint8_t b) {
  return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 0x20) : b;
}
constexpr uint8_t AsciiUpper(int b) { return AsciiUpper(static_cast<uint8_t>(b)); }
constexpr char AsciiUpper(char c) { return static_cast<char>(AsciiUpper(static_cast<uint8_t>(c))); }

// The other way round: calls f(b) for b itself and, when b is a capital A-Z, then for its small
// letter. For a byte b that is no small letter, these are the bytes that AsciiUpper turns into b.
template <typename F>
constexpr void ForEachCaseOf(uint8_t b, F f) {
  f(b);
  if (b >= 'A' && b <= 'Z') f(static_cast<uint8_t>(b + 0x20));
}

// Every a-z byte becomes A-Z; no other byte changes.
void ToUpperAscii(char* s);

// Copies at most size-1 bytes and always terminates; answers 0 when src did not fit.
int CopyBounded(char* dst, const char* src, unsigned long size);

// The same for a span of n bytes that may hold NUL bytes.
void ToUpperAsciiSpan(char* s, long n);
