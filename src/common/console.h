// Console output: one stream for every text the program shows, in the order printed.
#pragma once

#include <cstddef>

// printf-style; the bytes of the arguments (names, paths) go out unchanged.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintBytes(const char* bytes, size_t n);
// A fixed text in code page 437: its own bytes on a code page 437 console, UTF-8 on a UTF-8
// one, and on any other the frames in plain ASCII of the same width (+ - = |).
void PrintCp437(const char* text);
// A line on standard error, after what the console holds: on POSIX only. The Windows build,
// as DOS, tells everything on the console.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Why a file call about `name` failed, after the console's message: "siftout: NAME: reason"
// on standard error, the reason the system's text for `error` (0: nothing is written).
void PrintCauseOf(const char* name, int error);
// The same for the Env's LastError(): called right after the failed call and its message.
void PrintCause(const char* name);
// Sends what is buffered; called before a key read and before the program ends.
void ConsoleFlush();
