#include "memo/memo.h"

#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/env.h"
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

Memo LoadMemo(const char* path, const char* target_name, int32_t config_stamp) {
  Memo memo;
  memo.record = NewMemoRecord();
  memo.resume_offset = 0;
  Env* env = CurrentEnv();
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
  memo.resume_offset = GetInt32(r, kMemoLengthOffset);
  return memo;
}

void SaveMemo(const char* path, const MemoRecord& record, const char* target_name,
              int32_t config_stamp, int64_t output_length) {
  Env* env = CurrentEnv();
  int32_t now = env->Now();
  // A length the 32-bit field cannot hold is stored as 0: the next run then scans it all.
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
    return;
  }
  Print("\t         Job Date : %s\n", when);
}
