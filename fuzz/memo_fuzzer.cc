// The memo reader on any file: never a crash, never a read past a field. It answers the
// recorded length only for a whole record of this target (its name compared within the
// 80-byte field, terminator included), of this configuration file's state, not dated in the
// future, and whose tails after the two texts are either zero (a memo of an older program: the
// 32-bit length) or a whole vouch of this configuration text that agrees with that field (its
// 64-bit length); 0 otherwise. The record written back keeps every byte it read except the
// fields a run sets and the vouch, which is written whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "common/console.h"
#include "common/hash64.h"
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

uint64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

void Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The vouch's place: 24 bytes from 276 (tag "VCH1", 64-bit length, configuration hash, 32-bit
// span) and 42 from 430 (device, inode, head hash, then a check over both tails: the first 24
// bytes of this one and all of the other).
const size_t kTailA = 276, kTailB = 430;

uint64_t Check(const unsigned char* r) {
  return Hash64Finish(Hash64Update(Hash64Update(kHash64Start, r + kTailA, 24), r + kTailB, 24));
}

// What the vouch in a whole record answers, by its own reading of the layout: -1 when the
// record holds none that counts.
int64_t VouchedLength(const unsigned char* r, uint64_t config_hash) {
  if (std::memcmp(r + kTailA, "VCH1", 4) != 0 || Get64(r + kTailB + 24) != Check(r)) return -1;
  const int64_t length = static_cast<int64_t>(Get64(r + kTailA + 4));
  const int64_t span = static_cast<uint32_t>(Get32(r + kTailA + 20));
  if (length < 0 || span != (length < 4096 ? length : 4096)) return -1;
  if (Get32(r + kMemoLengthOffset) != (length <= 0x7FFFFFFF ? length : 0)) return -1;
  if (Get64(r + kTailA + 12) != config_hash) return -1;
  return length;
}

bool TailsZero(const unsigned char* r) {
  for (size_t i = 0; i < 24; i++)
    if (r[kTailA + i]) return false;
  for (size_t i = 0; i < 42; i++)
    if (r[kTailB + i]) return false;
  return true;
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
// configuration time stamp (4 bytes), the length to record next (8 bytes), a byte that makes
// the job's configuration hash the one the file holds at 288 (0) or another, then the memo
// file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile("SIFTOUT.IDX");
  static FuzzEnv env;
  SetEnv(&env);
  // The record a run starts with, as the program writes it for an empty name.
  static std::string fresh;
  if (fresh.empty()) {
    SaveMemo(&env, path.c_str(), NewMemoRecord(), "", 0, MemoVouch{});
    fresh = ReadAll(path);
    FUZZ_CHECK(fresh.size() == kMemoFileSize);
    // The fresh record as an older program wrote it: the tails zero.
    std::memset(&fresh[kTailA], 0, 24);
    std::memset(&fresh[kTailB], 0, 42);
  }

  if (size < 1) return 0;
  size_t pos = 0;
  const size_t name_len = data[pos++] % kTargetSlot;
  if (size < pos + name_len + 13) return 0;
  std::memset(&g_job, 0, sizeof g_job);
  std::memcpy(g_job.target_name, data + pos, name_len);
  pos += name_len;
  g_job.config_stamp = Get32(data + pos);
  pos += 4;
  int64_t next_length = 0;
  for (int i = 7; i >= 0; i--) next_length = next_length << 8 | data[pos + static_cast<size_t>(i)];
  pos += 8;
  const unsigned char hash_selector = data[pos++];
  const unsigned char* file = data + pos;
  const size_t file_size = size - pos;
  WriteWhole(path, file, file_size);

  // What the run's record holds after the read: the bytes read over the fresh record.
  unsigned char record[kMemoRecordSize];
  std::memcpy(record, fresh.data(), kMemoRecordSize);
  const size_t got = file_size < kMemoRecordSize ? file_size : kMemoRecordSize;
  std::memcpy(record, file, got);
  const size_t n = std::strlen(g_job.target_name);
  const uint64_t config_hash = Get64(record + kTailA + 12) ^ hash_selector;
  int64_t expect = 0;
  bool vouched = false;
  if (got == kMemoRecordSize && Get32(record + kMemoJobTimeOffset) <= env.now &&
      n < kMemoTargetField &&
      std::memcmp(record + kMemoTargetOffset, g_job.target_name, n + 1) == 0 &&
      Get32(record + kMemoStampOffset) == g_job.config_stamp) {
    if (TailsZero(record)) {
      expect = Get32(record + kMemoLengthOffset);
    } else {
      const int64_t length = VouchedLength(record, config_hash);
      vouched = length >= 0;
      if (vouched) expect = length;
    }
  }

  const Memo memo =
      LoadMemo(&env, path.c_str(), g_job.target_name, g_job.config_stamp, config_hash);
  FUZZ_CHECK(memo.resume_offset == expect);
  FUZZ_CHECK((memo.vouched != 0) == vouched);
  if (vouched) {
    FUZZ_CHECK(memo.vouch.device == Get64(record + kTailB));
    FUZZ_CHECK(memo.vouch.inode == Get64(record + kTailB + 8));
    FUZZ_CHECK(memo.vouch.head_hash == Get64(record + kTailB + 16));
  }

  // Written back: the name cut to 79 characters, the date, the length (0 when it does not
  // fit 32 bits, and 0 in the vouch too when it is negative), the stamp, the vouch whole;
  // every other byte as read.
  MemoVouch v{};
  v.length = next_length;
  v.device = 0x0102030405060708ull;
  v.inode = static_cast<uint64_t>(next_length) * 3;
  v.head_hash = config_hash + 1;
  v.config_hash = config_hash;
  SaveMemo(&env, path.c_str(), memo.record, g_job.target_name, g_job.config_stamp, v);
  ConsoleFlush();
  const size_t kept = n < kMemoTargetField - 1 ? n : kMemoTargetField - 1;
  std::memcpy(record + kMemoTargetOffset, g_job.target_name, kept);
  record[kMemoTargetOffset + kept] = 0;
  Put32(record + kMemoJobTimeOffset, env.now);
  Put32(record + kMemoLengthOffset,
        next_length >= 0 && next_length <= 0x7FFFFFFF ? static_cast<int32_t>(next_length) : 0);
  Put32(record + kMemoStampOffset, g_job.config_stamp);
  const int64_t vouched_length = next_length < 0 ? 0 : next_length;
  std::memset(record + kTailA, 0, 24);
  std::memset(record + kTailB, 0, 42);
  std::memcpy(record + kTailA, "VCH1", 4);
  Put64(record + kTailA + 4, static_cast<uint64_t>(vouched_length));
  Put64(record + kTailA + 12, config_hash);
  Put32(record + kTailA + 20,
        static_cast<int32_t>(vouched_length < 4096 ? vouched_length : 4096));
  Put64(record + kTailB, v.device);
  Put64(record + kTailB + 8, v.inode);
  Put64(record + kTailB + 16, v.head_hash);
  Put64(record + kTailB + 24, Check(record));
  const std::string written = ReadAll(path);
  FUZZ_CHECK(written.size() == kMemoFileSize);
  FUZZ_CHECK(std::memcmp(written.data(), record, kMemoRecordSize) == 0);
  FUZZ_CHECK(written.compare(kMemoRecordSize, std::string::npos, fresh, kMemoRecordSize,
                             std::string::npos) == 0);
  SetEnv(nullptr);
  return 0;
}
