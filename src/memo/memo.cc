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
    "d\x82" "but le prochain traitement. Poil aux dents.              \r\n"
    "                              \r\n";
const char kClosingText[] = "\r\nVous venez de voir les donn\x82" "es :-)\r\n";

static_assert(sizeof kNoteText - 1 == 276, "note text is 276 bytes");
static_assert(sizeof kClosingText - 1 == 38, "closing text is 38 bytes");

MemoRecord g_memo;
int g_memo_ready = 0;

void EnsureRecord() {
  if (!g_memo_ready) ResetMemoRecord();
}

// Record numbers are little-endian 32-bit two's complement on every host.
int32_t GetInt32(int offset) {
  const unsigned char* p = g_memo.bytes + offset;
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void PutInt32(int offset, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  unsigned char* p = g_memo.bytes + offset;
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Compares the job's target with the stored one, never past the field.
int SameTarget(const char* target) {
  const unsigned char* stored = g_memo.bytes + kMemoTargetOffset;
  size_t n = std::strlen(target);
  if (n >= kMemoTargetField) return 0;  // such a name cannot have been stored whole
  return std::memcmp(stored, target, n + 1) == 0;
}

}  // namespace

void ResetMemoRecord() {
  std::memset(g_memo.bytes, 0, sizeof g_memo.bytes);
  std::memcpy(g_memo.bytes + kMemoNoteOffset, kNoteText, sizeof kNoteText - 1);
  std::memcpy(g_memo.bytes + kMemoClosingOffset, kClosingText, sizeof kClosingText - 1);
  g_memo_ready = 1;
}

int32_t LoadMemo(const CleanupJob* job) {
  EnsureRecord();
  Env* env = CurrentEnv();
  // A link in the memo's place is no memo (and the next memo replaces the link itself).
  int h = env->OpenReadNoLink(job->memo_path);
  if (h < 0) return 0;
  // Whatever is read stays in the record, also when the memo does not count.
  long got = 0;
  while (got < kMemoRecordSize) {
    long r = env->Read(h, g_memo.bytes + got, kMemoRecordSize - got);
    if (r <= 0) break;
    got += r;
  }
  env->Close(h);
  if (got < kMemoRecordSize) return 0;
  if (GetInt32(kMemoJobTimeOffset) > env->Now()) return 0;
  if (!SameTarget(job->target_name)) return 0;
  if (GetInt32(kMemoStampOffset) != job->config_stamp) return 0;
  return GetInt32(kMemoLengthOffset);
}

void SaveMemo(const CleanupJob* job, int64_t output_length) {
  EnsureRecord();
  Env* env = CurrentEnv();
  int32_t now = env->Now();
  // A length the 32-bit field cannot hold is stored as 0: the next run then scans it all.
  int32_t length = output_length >= 0 && output_length <= 0x7FFFFFFF
                       ? static_cast<int32_t>(output_length) : 0;
  PutInt32(kMemoJobTimeOffset, now);
  PutInt32(kMemoLengthOffset, length);
  char* name = reinterpret_cast<char*>(g_memo.bytes + kMemoTargetOffset);
  size_t n = std::strlen(job->target_name);
  if (n > kMemoTargetField - 1) n = kMemoTargetField - 1;
  std::memcpy(name, job->target_name, n);
  name[n] = '\0';
  PutInt32(kMemoStampOffset, job->config_stamp);

  char when[kTimeTextSize];
  FormatTime(now, when);
  unsigned char file[kMemoFileSize + 16];
  std::memcpy(file, g_memo.bytes, kMemoRecordSize);
  int tn = std::snprintf(reinterpret_cast<char*>(file) + kMemoRecordSize,
                         sizeof file - kMemoRecordSize, "\r\nFile Created : %s\r\n", when);
  // The memo is replaced whole, never rewritten where it lies: a crash leaves the old one or
  // the new one, and a link in its place is replaced rather than written through. On any
  // failure the old memo stays as it was, whole.
  if (tn < 0 || !env->ReplaceContents(job->memo_path, file, kMemoRecordSize + tn)) {
    Print("Unable to create memo file %s\n", job->memo_path);
    return;
  }
  Print("\t         Job Date : %s\n", when);
}
