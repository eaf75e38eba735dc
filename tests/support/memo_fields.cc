/*
 * Reads, forges and checks memo records held as byte strings, at fixed offsets. The number helpers
 * carry the byte order, and the vouch functions build on them: VouchForList computes the fields
 * from a real file, PutVouch stores them under a check hash, and ReadVouch accepts them only when
 * that hash matches. The Without functions blank parts of a record so that memos can be compared
 * or made to look older.
 */
#include "support/memo_fields.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "common/hash64.h"

#include "support/console_text.h"
#include "support/sandbox.h"

// Goes from the highest byte down, so 01 02 00 00 gives 513. The cast to unsigned char keeps a
// byte above 127 from being sign-extended over the bytes already gathered.
int32_t Int32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--)
    v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  return static_cast<int32_t>(v);
}

void PutInt32(std::string* bytes, size_t at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; i++) bytes->at(at + i) = static_cast<char>(v >> (8 * i));
}

void ExpectMemoClaimsOnlyCleanText(const std::string& memo, const std::string& list,
                                   const std::string& word, const std::string& where) {
  if (memo.size() < kMemoRecordBytes) return;
  const int32_t length = RecordedLength(memo);
  EXPECT_GE(length, 0) << where;
  // Fatal, so a length beyond the list ends the check here. A negative length only fails the
  // expectation above and goes on, which is why it is raised to 0 before it becomes a size.
  ASSERT_LE(length, static_cast<int64_t>(list.size()))
      << "the memo claims more than the list holds; " << where;
  const std::string prefix = list.substr(0, static_cast<size_t>(std::max(length, 0)));
  EXPECT_TRUE(prefix.empty() || prefix.back() == '\n')
      << "the memo claims part of a line; " << where;
  EXPECT_TRUE(DropLinesHolding(prefix, word) == prefix)
      << "the memo claims " << length << " bytes that are not clean; " << where;
}

std::string JobDateLine(const std::string& memo) {
  // The date ends at byte 489 + 24 = 513, in the trailer, so a record of 472 bytes alone is not
  // enough.
  if (memo.size() < kMemoFileBytes) return "<no memo>";
  return kDateLabel + memo.substr(489, 24) + "\n\n";
}

uint64_t Uint64At(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
    v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  return v;
}

void PutUint64(std::string* bytes, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; i++) bytes->at(at + i) = static_cast<char>(value >> (8 * i));
}

namespace {

// Hashes bytes 276-299, then 430-453. It stops after 24 bytes of the second tail because the check
// itself is stored at 454.
uint64_t VouchCheckOf(const std::string& memo) {
  uint64_t h = Hash64Update(kHash64Start, memo.data() + kVouchTailA, kVouchTailALength);
  return Hash64Finish(Hash64Update(h, memo.data() + kVouchTailB, 24));
}

}  // namespace

// Each replacement is as long as what it replaces, so no offset moves. The check goes in last,
// since it covers the fields written before it.
void PutVouch(std::string* memo, const VouchFields& v) {
  memo->replace(kVouchTailA, kVouchTailALength, kVouchTailALength, '\0');
  memo->replace(kVouchTailB, kVouchTailBLength, kVouchTailBLength, '\0');
  memo->replace(kVouchTailA, 4, "VCH1");
  PutUint64(memo, 280, static_cast<uint64_t>(v.length));
  PutUint64(memo, 288, v.config_hash);
  PutInt32(memo, 296, static_cast<int32_t>(v.span));
  PutUint64(memo, 430, v.device);
  PutUint64(memo, 438, v.inode);
  PutUint64(memo, 446, v.head_hash);
  PutUint64(memo, 454, VouchCheckOf(*memo));
}

bool ReadVouch(const std::string& memo, VouchFields* v) {
  // The size is tested first, which keeps the later reads in range. On false, *v is left as it
  // was.
  if (memo.size() < kMemoRecordBytes || memo.compare(kVouchTailA, 4, "VCH1") != 0 ||
      Uint64At(memo, 454) != VouchCheckOf(memo))
    return false;
  v->length = static_cast<int64_t>(Uint64At(memo, 280));
  v->config_hash = Uint64At(memo, 288);
  v->span = static_cast<uint32_t>(Int32At(memo, 296));
  v->device = Uint64At(memo, 430);
  v->inode = Uint64At(memo, 438);
  v->head_hash = Uint64At(memo, 446);
  return true;
}

std::string WithoutVouch(std::string memo) {
  memo.replace(kVouchTailA, kVouchTailALength, kVouchTailALength, '\0');
  memo.replace(kVouchTailB, kVouchTailBLength, kVouchTailBLength, '\0');
  return memo;
}

std::string WithoutIdentity(std::string memo) {
  if (memo.size() < kMemoRecordBytes) return memo;
  // Clears device and inode (430-445) and the check (454-461), but leaves the head hash at 446 to
  // be compared.
  memo.replace(430, 16, 16, '\0');
  memo.replace(454, 8, 8, '\0');
  return memo;
}

VouchFields VouchForList(const std::string& path, const std::string& list, int64_t length,
                         uint64_t config_hash) {
  VouchFields v;
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  v.length = length;
  v.config_hash = config_hash;
  // The span is cut to the last 4096 bytes: a length of 10000 hashes bytes 5904-9999, a length of
  // 100 hashes all 100. REQUIRES: length is from 0 to the list's size.
  v.span = static_cast<uint32_t>(std::min<int64_t>(length, 4096));
  v.device = static_cast<uint64_t>(st.st_dev);
  v.inode = static_cast<uint64_t>(st.st_ino);
  v.head_hash = Hash64(list.data() + (length - v.span), v.span);
  return v;
}
