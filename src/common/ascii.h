// Upper-casing and bounded copies of byte strings.
#pragma once

// Every a-z byte becomes A-Z; no other byte changes (code page 437 letters keep their case).
void ToUpperAscii(char* s);

// Copies at most size-1 bytes and always terminates; answers 0 when src did not fit.
int CopyBounded(char* dst, const char* src, unsigned long size);

// The same for a span of n bytes that may hold NUL bytes.
void ToUpperAsciiSpan(char* s, long n);
