// The memo reader on any file: never a crash, never a read past a field. It answers the
// recorded length only for a whole record of this target (its name compared within the
// 80-byte field, terminator included), of this configuration file's state, not dated in the
// future; 0 otherwise. The record written back keeps every byte it read except the fields a
// run sets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "common/console.h"
#include "config/readconfig.h"
#include "fuzz_env.h"
#include "memo/memo.h"

namespace {

// The job's side of the memo: its target name and its configuration time stamp.
struct {
  char target_name[kTargetSlot];
  int32_t config_stamp;
} g_job;

int32_t Get32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void Put32(unsigned char* p, int32_t value) {
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
}

std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

// Input: the length of the job's target name and its bytes (a NUL ends it early), the
// configuration time stamp (4 bytes), the length to record next (8 bytes), then the memo file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile("SIFTOUT.IDX");
  static FuzzEnv env;
  SetEnv(&env);
  // The record a run starts with, as the program writes it for an empty name.
  static std::string fresh;
  if (fresh.empty()) {
    SaveMemo(path.c_str(), NewMemoRecord(), "", 0, 0);
    fresh = ReadAll(path);
    FUZZ_CHECK(fresh.size() == kMemoFileSize);
  }

  if (size < 1) return 0;
  size_t pos = 0;
  const size_t name_len = data[pos++] % kTargetSlot;
  if (size < pos + name_len + 12) return 0;
  std::memset(&g_job, 0, sizeof g_job);
  std::memcpy(g_job.target_name, data + pos, name_len);
  pos += name_len;
  g_job.config_stamp = Get32(data + pos);
  pos += 4;
  int64_t next_length = 0;
  for (int i = 7; i >= 0; i--) next_length = next_length << 8 | data[pos + static_cast<size_t>(i)];
  pos += 8;
  const unsigned char* file = data + pos;
  const size_t file_size = size - pos;
  WriteWhole(path, file, file_size);

  // What the run's record holds after the read: the bytes read over the fresh record.
  unsigned char record[kMemoRecordSize];
  std::memcpy(record, fresh.data(), kMemoRecordSize);
  const size_t got = file_size < kMemoRecordSize ? file_size : kMemoRecordSize;
  std::memcpy(record, file, got);
  const size_t n = std::strlen(g_job.target_name);
  int32_t expect = 0;
  if (got == kMemoRecordSize && Get32(record + kMemoJobTimeOffset) <= env.now &&
      n < kMemoTargetField &&
      std::memcmp(record + kMemoTargetOffset, g_job.target_name, n + 1) == 0 &&
      Get32(record + kMemoStampOffset) == g_job.config_stamp)
    expect = Get32(record + kMemoLengthOffset);

  const Memo memo = LoadMemo(path.c_str(), g_job.target_name, g_job.config_stamp);
  FUZZ_CHECK(memo.resume_offset == expect);

  // Written back: the name cut to 79 characters, the date, the length (0 when it does not
  // fit 32 bits), the stamp; every other byte as read.
  SaveMemo(path.c_str(), memo.record, g_job.target_name, g_job.config_stamp, next_length);
  ConsoleFlush();
  const size_t kept = n < kMemoTargetField - 1 ? n : kMemoTargetField - 1;
  std::memcpy(record + kMemoTargetOffset, g_job.target_name, kept);
  record[kMemoTargetOffset + kept] = 0;
  Put32(record + kMemoJobTimeOffset, env.now);
  Put32(record + kMemoLengthOffset,
        next_length >= 0 && next_length <= 0x7FFFFFFF ? static_cast<int32_t>(next_length) : 0);
  Put32(record + kMemoStampOffset, g_job.config_stamp);
  const std::string written = ReadAll(path);
  FUZZ_CHECK(written.size() == kMemoFileSize);
  FUZZ_CHECK(std::memcmp(written.data(), record, kMemoRecordSize) == 0);
  FUZZ_CHECK(written.compare(kMemoRecordSize, std::string::npos, fresh, kMemoRecordSize,
                             std::string::npos) == 0);
  SetEnv(nullptr);
  return 0;
}
