#include "memo/memo.h"

#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/env.h"
#include "common/hash64.h"
#include "common/timefmt.h"

namespace {

// Code page 437: 0x82 is e acute, 0x85 a grave.
const char kNoteText[] =
    "Ceci est le fichier de m\x82morisation du travail effectu\x82 par\r\n"
    "siftout.exe.   En cas d'utilisation d'un fichier de config,\r\n"
    "supprimer ce fichier reviendra \x85 faire reprendre depuis  le\r\n"
    "d\x82"
    "but le prochain traitement. Poil aux dents.              \r\n"
    "                              \r\n";
const char kClosingText[] =
    "\r\nVous venez de voir les donn\x82"
    "es :-)\r\n";

static_assert(sizeof kNoteText - 1 == 276, "note text is 276 bytes");
static_assert(sizeof kClosingText - 1 == 38, "closing text is 38 bytes");

// Record numbers are little-endian 32-bit two's complement on every host.
int32_t GetInt32(const MemoRecord& r, int offset) {
  const unsigned char* p = r.bytes + offset;
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void PutInt32(MemoRecord* r, int offset, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  unsigned char* p = r->bytes + offset;
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t GetUint64(const MemoRecord& r, int offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | r.bytes[offset + i];
  return v;
}

void PutUint64(MemoRecord* r, int offset, uint64_t v) {
  for (int i = 0; i < 8; i++) r->bytes[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The vouch lies in the tails that the fixed texts leave zero. Tail A, after the note text:
// the tag, the 64-bit length, the configuration's hash and the number of head bytes hashed.
// Tail B, after the closing text: the list's identity, the head's hash, and a check over both
// tails, so that a torn or partly zeroed vouch is never taken for one.
enum {
  kTailA = 276,
  kTailALength = 24,
  kTailB = 430,
  kTailBLength = 42,
  kVouchTag = kTailA,          // 4 bytes
  kVouchLength = kTailA + 4,   // 8
  kVouchConfig = kTailA + 12,  // 8
  kVouchSpan = kTailA + 20,    // 4
  kVouchDevice = kTailB,       // 8
  kVouchInode = kTailB + 8,    // 8
  kVouchHead = kTailB + 16,    // 8
  kVouchCheck = kTailB + 24,   // 8, then 10 zero bytes
};
const unsigned char kTag[4] = {'V', 'C', 'H', '1'};

static_assert(kTailA + kTailALength == kMemoTargetOffset, "tail A ends the note field");
static_assert(kTailB + kTailBLength == kMemoRecordSize, "tail B ends the record");

uint64_t VouchCheck(const MemoRecord& r) {
  uint64_t h = Hash64Update(kHash64Start, r.bytes + kTailA, kTailALength);
  return Hash64Finish(Hash64Update(h, r.bytes + kTailB, kVouchCheck - kTailB));
}

int TailsAreZero(const MemoRecord& r) {
  for (int i = 0; i < kTailALength; i++)
    if (r.bytes[kTailA + i]) return 0;
  for (int i = 0; i < kTailBLength; i++)
    if (r.bytes[kTailB + i]) return 0;
  return 1;
}

// The head bytes a vouch for a head of `length` bytes hashes.
int64_t HeadSpan(int64_t length) { return length < kMemoHeadSpan ? length : kMemoHeadSpan; }

// Answers 1 and fills *v when the tails hold a whole vouch whose length agrees with the
// record's 32-bit field.
int ReadVouch(const MemoRecord& r, MemoVouch* v) {
  if (std::memcmp(r.bytes + kVouchTag, kTag, sizeof kTag) != 0) return 0;
  if (GetUint64(r, kVouchCheck) != VouchCheck(r)) return 0;
  v->length = static_cast<int64_t>(GetUint64(r, kVouchLength));
  v->config_hash = GetUint64(r, kVouchConfig);
  v->device = GetUint64(r, kVouchDevice);
  v->inode = GetUint64(r, kVouchInode);
  v->head_hash = GetUint64(r, kVouchHead);
  const int64_t span = static_cast<uint32_t>(GetInt32(r, kVouchSpan));
  if (v->length < 0 || span != HeadSpan(v->length)) return 0;
  const int32_t field = GetInt32(r, kMemoLengthOffset);
  return field == (v->length <= 0x7FFFFFFF ? v->length : 0);
}

void PutVouch(MemoRecord* r, const MemoVouch& v) {
  std::memset(r->bytes + kTailA, 0, kTailALength);
  std::memset(r->bytes + kTailB, 0, kTailBLength);
  std::memcpy(r->bytes + kVouchTag, kTag, sizeof kTag);
  PutUint64(r, kVouchLength, static_cast<uint64_t>(v.length));
  PutUint64(r, kVouchConfig, v.config_hash);
  PutInt32(r, kVouchSpan, static_cast<int32_t>(HeadSpan(v.length)));
  PutUint64(r, kVouchDevice, v.device);
  PutUint64(r, kVouchInode, v.inode);
  PutUint64(r, kVouchHead, v.head_hash);
  PutUint64(r, kVouchCheck, VouchCheck(*r));
}

// Compares the job's target with the stored one, never past the field.
int SameTarget(const MemoRecord& r, const char* target) {
  const unsigned char* stored = r.bytes + kMemoTargetOffset;
  size_t n = std::strlen(target);
  if (n >= kMemoTargetField) return 0;  // such a name cannot have been stored whole
  return std::memcmp(stored, target, n + 1) == 0;
}

}  // namespace

MemoRecord NewMemoRecord() {
  MemoRecord r;
  std::memset(r.bytes, 0, sizeof r.bytes);
  std::memcpy(r.bytes + kMemoNoteOffset, kNoteText, sizeof kNoteText - 1);
  std::memcpy(r.bytes + kMemoClosingOffset, kClosingText, sizeof kClosingText - 1);
  return r;
}

Memo LoadMemo(Env* env, const char* path, const char* target_name, int32_t config_stamp,
              uint64_t config_hash) {
  Memo memo;
  memo.record = NewMemoRecord();
  memo.resume_offset = 0;
  memo.vouched = 0;
  memo.vouch = MemoVouch{};
  // A link in the memo's place is no memo (and the next memo replaces the link itself).
  int h = env->OpenReadNoLink(path);
  if (h < 0) return memo;
  // Whatever is read stays in the record, also when the memo does not count.
  long got = 0;
  while (got < kMemoRecordSize) {
    long r = env->Read(h, memo.record.bytes + got, kMemoRecordSize - got);
    if (r <= 0) break;
    got += r;
  }
  env->Close(h);
  const MemoRecord& r = memo.record;
  if (got < kMemoRecordSize) return memo;
  if (GetInt32(r, kMemoJobTimeOffset) > env->Now()) return memo;
  if (!SameTarget(r, target_name)) return memo;
  if (GetInt32(r, kMemoStampOffset) != config_stamp) return memo;
  // A memo of an older program has zero tails and only its 32-bit length.
  if (TailsAreZero(r)) {
    memo.resume_offset = GetInt32(r, kMemoLengthOffset);
    return memo;
  }
  MemoVouch v;
  if (!ReadVouch(r, &v) || v.config_hash != config_hash) return memo;
  memo.vouched = 1;
  memo.vouch = v;
  memo.resume_offset = v.length;
  return memo;
}

void SaveMemo(Env* env, const char* path, const MemoRecord& record, const char* target_name,
              int32_t config_stamp, const MemoVouch& vouch) {
  int32_t now = env->Now();
  // A length the 32-bit field cannot hold is stored there as 0, so that a reader of that field
  // alone scans it all; the vouch holds it whole.
  const int64_t output_length = vouch.length;
  int32_t length =
      output_length >= 0 && output_length <= 0x7FFFFFFF ? static_cast<int32_t>(output_length) : 0;
  MemoRecord r = record;
  PutInt32(&r, kMemoJobTimeOffset, now);
  PutInt32(&r, kMemoLengthOffset, length);
  char* name = reinterpret_cast<char*>(r.bytes + kMemoTargetOffset);
  size_t n = std::strlen(target_name);
  if (n > kMemoTargetField - 1) n = kMemoTargetField - 1;
  std::memcpy(name, target_name, n);
  name[n] = '\0';
  PutInt32(&r, kMemoStampOffset, config_stamp);
  MemoVouch v = vouch;
  if (v.length < 0) v.length = 0;
  PutVouch(&r, v);

  char when[kTimeTextSize];
  FormatTime(now, when);
  unsigned char file[kMemoFileSize + 16];
  std::memcpy(file, r.bytes, kMemoRecordSize);
  int tn = std::snprintf(reinterpret_cast<char*>(file) + kMemoRecordSize,
                         sizeof file - kMemoRecordSize, "\r\nFile Created : %s\r\n", when);
  // The memo is replaced whole, never rewritten where it lies: a crash leaves the old one or
  // the new one, and a link in its place is replaced rather than written through. On any
  // failure the old memo stays as it was, whole.
  if (tn < 0 || !env->ReplaceContents(path, file, kMemoRecordSize + tn)) {
    Print("Unable to create memo file %s\n", path);
    PrintCause(path);
    return;
  }
  Print("\t         Job Date : %s\n", when);
}

void PrintJobDate(Env* env) {
  char when[kTimeTextSize];
  FormatTime(env->Now(), when);
  Print("\t         Job Date : %s\n", when);
}
