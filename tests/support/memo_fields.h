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
inline constexpr size_t kVouchTailA = 276, kVouchTailALength = 24;  // after the note text
inline constexpr size_t kVouchTailB = 430, kVouchTailBLength = 42;  // after the closing text

// What a memo of this program vouches for, in the record's tails, which an older program's
// memo leaves zero: at 276 the tag "VCH1", at 280 the clean length (64-bit), at 288 the hash of
// the configuration text, at 296 how many bytes at the end of the head are hashed (32-bit:
// min(length, 4096)); at 430 the list's device, at 438 its inode, at 446 the hash of those
// head bytes, at 454 a hash over bytes 276-299 and 430-453 (Hash64 for every hash). Numbers
// are little-endian.
struct VouchFields {
  int64_t length = 0;
  uint64_t config_hash = 0;
  uint32_t span = 0;
  uint64_t device = 0, inode = 0, head_hash = 0;
};
uint64_t Uint64At(const std::string& bytes, size_t at);
void PutUint64(std::string* bytes, size_t at, uint64_t value);
// Writes the vouch into the tails of a record, its check computed. REQUIRES: a whole record.
void PutVouch(std::string* memo, const VouchFields& v);
// Answers whether the memo holds a vouch with its tag and a right check, and reads it.
bool ReadVouch(const std::string& memo, VouchFields* v);
// The memo as a program without the vouch wrote it: both tails zero.
std::string WithoutVouch(std::string memo);
// The memo with the list's identity and the check that covers it zeroed, the rest as it is:
// what two runs on two copies of one list leave alike.
std::string WithoutIdentity(std::string memo);
// What a run vouches for after leaving `list` of these bytes at `path`: its identity, and
// the hash of the head's last bytes.
VouchFields VouchForList(const std::string& path, const std::string& list, int64_t length,
                         uint64_t config_hash);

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
