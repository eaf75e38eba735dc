// Anchored wildcard matching: '*' takes any run of bytes, '?' one byte, "[...]" one byte of a
// set ("[^...]" one byte not in it). Bytes compare exactly; callers upper-case both sides.
//
// This is the reference matcher: it takes one pattern at a time, straight by these rules, and
// every engine that matches a whole table (the keyword set's automaton, its bit-parallel
// positions, the search for required strings, the pass's shortcuts) is tested and fuzzed
// against its answers. The program itself matches through KeywordSet (keywordset.h).
#pragma once

// Both strings zero-terminated. Answers 1 for a match, 0 otherwise.
int WildMatch(const char* text, const char* pattern);
// The text is a span of n bytes that may hold NUL bytes; the pattern is zero-terminated.
int WildMatchSpan(const char* text, long n, const char* pattern);
