#include "support/memo_fields.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/console_text.h"
#include "support/sandbox.h"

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
  ASSERT_LE(length, static_cast<int64_t>(list.size()))
      << "the memo claims more than the list holds; " << where;
  const std::string prefix = list.substr(0, static_cast<size_t>(std::max(length, 0)));
  EXPECT_TRUE(prefix.empty() || prefix.back() == '\n')
      << "the memo claims part of a line; " << where;
  EXPECT_TRUE(DropLinesHolding(prefix, word) == prefix)
      << "the memo claims " << length << " bytes that are not clean; " << where;
}

std::string JobDateLine(const std::string& memo) {
  if (memo.size() < kMemoFileBytes) return "<no memo>";
  return kDateLabel + memo.substr(489, 24) + "\n\n";
}
