// Console output: one stream for every text the program shows, in the order printed.
#pragma once

#include <cstddef>

// printf-style; the bytes of the arguments (names, paths) go out unchanged.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintBytes(const char* bytes, size_t n);
// A fixed text in code page 437: shown as UTF-8 on a UTF-8 console, as its own bytes otherwise.
void PrintCp437(const char* text);
// The reason behind a refusal, on standard error, after what is buffered for the console.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends what is buffered; called before a key read and before the program ends.
void ConsoleFlush();
