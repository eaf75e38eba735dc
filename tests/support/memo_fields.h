// The memo file SIFTOUT.IDX as the tests read and alter it, its layout stated here on its own
// so that the program's is held against it: a record of 472 bytes (a fixed note, the target's
// name in an 80-byte field from byte 300, then three little-endian 32-bit numbers: the job
// time at 380, the clean length at 384, the configuration's time stamp at 388), then a
// trailer up to 516 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kMemoRecordBytes = 472;  // a shorter memo counts as none
inline constexpr size_t kMemoFileBytes = 516;
inline constexpr size_t kMemoLengthAt = 384;

// The little-endian number at byte `at`. REQUIRES: the four bytes are there (else it throws
// std::out_of_range, which fails the test).
int32_t Int32At(const std::string& bytes, size_t at);
// Writes `value` little-endian at byte `at`. REQUIRES: the four bytes are there.
void PutInt32(std::string* bytes, size_t at, int32_t value);
// How many bytes of the list the memo records as clean.
inline int32_t RecordedLength(const std::string& memo) { return Int32At(memo, kMemoLengthAt); }

// A memo that a run would read (a whole record) never claims more than the list holds, nor
// anything but whole lines that a clean-up with the pattern *WORD* keeps as they are: lines
// in CR LF without the word. `where` names the case in a failure.
void ExpectMemoClaimsOnlyCleanText(const std::string& memo, const std::string& list,
                                   const std::string& word, const std::string& where = "");

// The job date line that the console shows after a run that wrote this memo: the date is the
// one of the memo's "File Created" line. "<no memo>" for a memo without one.
std::string JobDateLine(const std::string& memo);
