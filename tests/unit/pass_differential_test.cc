// The pass takes shortcuts: it matches all patterns in one automaton, skips lines that hold no
// required string, writes nothing until the output first differs from the input, copies the
// unchanged head in the kernel, and leaves an unchanged input in place. Its results must be
// those of the plain rule: read every line, upper-case it, try each pattern, write the kept
// lines through a text stream. This test holds the two side by side on random lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clean/cleanfile.h"
#include "clean/preview.h"
#include "common/ascii.h"
#include "common/console.h"
#include "common/textstream.h"
#include "memo/memo.h"
#include "pattern/keywordset.h"
#include "pattern/wildmatch.h"
#include "support/console_text.h"
#include "support/fault_env.h"
#include "support/memo_fields.h"
#include "support/pattern_gen.h"
#include "support/scratch_dir.h"
#include "support/sandbox.h"

namespace {

struct Plain {
  std::string output;
  std::vector<std::string> dropped;  // each as stored, its line end included
  long long read = 0, deleted = 0;
};

// The rule, read literally: a kept line goes out as it is stored, or, where bare LF line ends
// are made CR LF, with a CR before every newline.
Plain PlainPass(const std::string& path, const KeywordTable& table,
                LineEnds line_ends = kPlatformLineEnds) {
  Plain r;
  const std::string stored = ReadFile(path);
  TextStream* in = new TextStream;
  EXPECT_TRUE(TextOpen(in, CurrentEnv(), path.c_str()));
  // Room for any line of the list: here a line is read whole, however long.
  std::vector<char> buffer(static_cast<size_t>(FileLength(CurrentEnv(), path.c_str())) + 2);
  char* line = buffer.data();
  int64_t n;
  for (int64_t at = 0; (n = ReadLine(in, line, static_cast<long>(buffer.size()))) > 0;
       at = TextOffset(in)) {
    std::string upper(line, static_cast<size_t>(n));
    ToUpperAsciiSpan(upper.data(), static_cast<long>(n));
    bool drop = false;
    for (int i = 0; i < table.count && !drop; i++)
      drop = WildMatchSpan(upper.data(), static_cast<long>(n), table.slot[i]);
    r.read++;
    if (drop) {
      r.deleted++;
      r.dropped.push_back(
          stored.substr(static_cast<size_t>(at), static_cast<size_t>(TextOffset(in) - at)));
      continue;
    }
    if (line_ends == LineEnds::kAsRead) {
      r.output.append(stored, static_cast<size_t>(at), static_cast<size_t>(TextOffset(in) - at));
      continue;
    }
    for (int64_t i = 0; i < n; i++) {
      if (line[i] == '\n') r.output += '\r';
      r.output += line[i];
    }
  }
  TextClose(in);
  delete in;
  return r;
}

std::string RandomList(std::mt19937& rng) {
  static const char* const kWords[] = {
      "SYSOP",   "sysop", "MAIL.", "mail", "ZIP",   "A",      "B",    ".",         " ",     "-",
      "EDITORA", "x",     "?",     "*",    "warez", "KeyGen", "-91 ", "V1.00 ",    "(1/2)", "#",
      "WAV",     "joy",   "quiz",  "J",    "q",     "1993",   "~",    "\x82t\x82", "\xdc"};
  auto word = [&] { return kWords[rng() % (sizeof kWords / sizeof *kWords)]; };
  std::string s;
  size_t lines = rng() % 3 == 0 ? 3000 + rng() % 3000 : rng() % 40;
  for (size_t i = 0; i < lines; i++) {
    size_t words = rng() % 12 == 0 ? 60 + rng() % 40 : rng() % 10;  // some lines over 254
    for (size_t w = 0; w < words; w++) {
      // Now and then any bytes, of the kinds that wide sets hold.
      if (rng() % 16 == 0)
        s += RandomPatternText(rng, 1 + rng() % 8);
      else
        s += word();
    }
    // Now and then a line longer than the window in which lines come whole, or than the
    // stream buffer, with a word to match at its start, its middle or its end.
    if (rng() % 400 == 0) {
      size_t length = rng() % 2 ? kLineWindow + rng() % 600 : kStreamBuffer + rng() % 70000;
      std::string filler(length, "xy. "[rng() % 4]);
      for (int k = 0; k < 3; k++)
        if (rng() % 3 == 0) filler.replace(rng() % (length - 8), 5, word());
      s += filler;
    }
    if (rng() % 60 == 0) s += '\x1a';  // a Ctrl-Z inside the text is an ordinary byte
    switch (rng() % 20) {
      case 0:
        s += "\n";
        break;  // a bare LF: kept, or made CR LF
      case 1:
        s += "\r";
        break;  // a lone CR: an ordinary character
      case 2:
        s += std::string(1, '\0') + "\r\n";
        break;
      default:
        s += "\r\n";
    }
  }
  if (rng() % 10 == 0)
    s += "\x1a"
         "after a Ctrl-Z\r\n";
  if (rng() % 3 == 0) s += "LAST WITHOUT LINE END";
  if (rng() % 6 == 0) s += std::string(1 + rng() % 3, '\x1a');  // the end of the text
  return s;
}

const char* const kWordsToDrop[] = {"*WAREZ*",   "*CRACK*",   "*KEYGEN*", "*BETA*",
                                    "*.[MW]AV*", "*-9[01] *", "*V?.?? *", "*(?/?)*",
                                    "*[#@]*",    "*NOT FOR*", "*QUIZ*",   "*JOY*"};

KeywordTable RandomTable(std::mt19937& rng) {
  static const char* const kPatterns[] = {
      "*SYSOP*", "*MAIL.*", "*.[AIO]", "*E??ORA*", "*",    "A*",  "*A",  "**",     "?",   "*ZIP?",
      "[^A]*",   "*-*",     "*[?]*",   "SYSOP*",   "*B**", "* *", "[AB", "*.ZIP*", "??*", ""};
  KeywordTable t;
  std::memset(&t, 0, sizeof t);
  t.count = static_cast<int16_t>(1 + rng() % 4);
  for (int i = 0; i < t.count; i++)
    std::strcpy(t.slot[i], kPatterns[rng() % (sizeof kPatterns / sizeof *kPatterns)]);
  // Now and then a large table, whose rare bytes are too many to search for at once.
  if (rng() % 3 == 0)
    for (const char* w : kWordsToDrop) std::strcpy(t.slot[t.count++], w);
  // Now and then wide sets, negated ones and many stars, alone or after the patterns above,
  // up to a full table.
  if (rng() % 3 == 0) {
    if (rng() % 2) t.count = 0;
    for (const std::string& p : RandomPatternTable(rng, rng() % 4 == 0)) {
      if (t.count == kMaxKeywords) break;
      std::strcpy(t.slot[t.count], p.c_str());
      ToUpperAscii(t.slot[t.count++]);
    }
  }
  return t;
}

// A table of 16 to 49 patterns, the size that is matched in threads by default, that drops
// some lines of the lists below and keeps others: words, words before a wide set, patterns of
// many stars, and anchored ones (the first digits of a line's number).
KeywordTable LargeTable(std::mt19937& rng) {
  static const char* const kWords[] = {"MAIL.", "WAREZ", "KEYGEN", "QUIZ", "JOY", "FILE", "-91 "};
  static const char kDigits[] = "0123456789";
  KeywordTable t;
  std::memset(&t, 0, sizeof t);
  const int count = 16 + static_cast<int>(rng() % 34);
  std::strcpy(t.slot[t.count++], "*SYSOP*");
  while (t.count < count) {
    std::string p;
    switch (rng() % 8) {
      case 0:
      case 1:
        p = kWordsToDrop[rng() % (sizeof kWordsToDrop / sizeof *kWordsToDrop)];
        break;
      case 2:
      case 3:
        p = std::string("*") + kWords[rng() % (sizeof kWords / sizeof *kWords)] +
            RandomWideSet(rng, rng() % 2) + "*";
        break;
      case 4:
      case 5:
        p = RandomManyStarPattern(rng, 25 + static_cast<int>(rng() % 15));
        break;
      case 6:
        p = std::to_string(10 + rng() % 90) + "*";
        break;
      default:
        p = std::string("[") + kDigits[rng() % 10] + kDigits[rng() % 10] + kDigits[rng() % 10] +
            "]" + kDigits[rng() % 10] + "*";
    }
    p.resize(std::min<size_t>(p.size(), kKeywordSlot - 1));
    std::strcpy(t.slot[t.count], p.c_str());
    ToUpperAscii(t.slot[t.count++]);
  }
  return t;
}

// The search for the strings that lines must hold, round by round one way or the other: by
// their anchors, or the fastest way, which on x86 is always the search for all of them at once
// (then the anchors' search would never run under the pass).
SearchOptions SearchOfRound(int round) {
  SearchOptions options;
  if (round / 2 % 2) options.search = CandidateSearch::kAnchors;
  return options;
}

const char* NameOf(const SearchOptions& options) {
  return options.search == CandidateSearch::kAnchors ? "anchors" : "fastest search";
}

// The platform's rule for line ends, and every third round the other one.
LineEnds LineEndsOfRound(int round) {
  if (round % 3 != 2) return kPlatformLineEnds;
  return kPlatformLineEnds == LineEnds::kAsRead ? LineEnds::kCrLf : LineEnds::kAsRead;
}

const char* NameOf(LineEnds line_ends) {
  return line_ends == LineEnds::kAsRead ? "line ends as read" : "bare LF made CR LF";
}

// A short line of a list, with a word that the tables drop now and then.
std::string ListLine(std::mt19937& rng, long n) {
  static const char* const kWords[] = {"SYSOP", "sysop", "a user", "MAIL.", "warez", "KeyGen",
                                       "quiz",  "file",  "-91 ",   "(1/2)", "\xdc",  "joy"};
  std::string s = std::to_string(n) + " " + kWords[rng() % (sizeof kWords / sizeof *kWords)];
  s += std::string(rng() % 40, "ab. "[rng() % 4]);
  switch (rng() % 24) {
    case 0:
      return s + "\n";
    case 1:
      return s + "\r" + std::string(rng() % 8, 'c') + "\r\n";
    default:
      return s + "\r\n";
  }
}

// A list of short lines with long runs of Ctrl-Z bytes: a run is text when anything else
// follows it, and the reader learns that only past the run, which may be longer than what it
// holds. Each run ends on a border of the stream buffer (counted from the list's start, where
// the pass begins) or a byte or a window's length before or after one, and is as long as the
// window, about 8 KB, a buffer or more. It begins a line or lies inside one, and a line end
// (CR LF, LF alone, a CR at the border) or the rest of a line follows it; the last run may end
// the list, and then the text.
std::string CtrlZRunList(std::mt19937& rng) {
  static const long kNear[] = {-kLineWindow - 1, -kLineWindow,   -1, 0, 1, kLineWindow - 1,
                               kLineWindow,      kLineWindow + 1};
  const long lengths[] = {kLineWindow - 1,
                          kLineWindow,
                          kLineWindow + 1,
                          2 * kLineWindow + static_cast<long>(rng() % kLineWindow),
                          kStreamBuffer - kLineWindow,
                          kStreamBuffer,
                          kStreamBuffer + 1 + static_cast<long>(rng() % kStreamBuffer)};
  static const char* const kAfterRun[] = {"\r\n", "\n", " SYSOP\r\n", "\rsysop\r\n", "x\r\n"};
  std::string s;
  long n = 0;
  auto lines_to = [&](size_t size) {
    for (;;) {
      std::string line = ListLine(rng, n++);
      if (s.size() + line.size() > size) break;
      s += line;
    }
  };
  const int runs = 1 + static_cast<int>(rng() % 3);
  for (int run = 0; run < runs; run++) {
    const size_t border =
        (s.size() / kStreamBuffer + 1 + rng() % 2) * static_cast<size_t>(kStreamBuffer);
    size_t end = border + static_cast<size_t>(kNear[rng() % (sizeof kNear / sizeof *kNear)]);
    if (end <= s.size()) end += kStreamBuffer;
    const size_t length = static_cast<size_t>(lengths[rng() % (sizeof lengths / sizeof *lengths)]);
    const size_t start = std::max(s.size(), end > length ? end - length : 0);
    lines_to(start);
    // The run begins a line, or after a part of one.
    const size_t rest = start - s.size();
    if (rest >= 2 && rng() % 2)
      s += std::string(rest - 2, 'y') + "\r\n";
    else
      s += std::string(rest, 'z');
    s.append(end - s.size(), '\x1a');
    const bool last = run + 1 == runs;
    if (last && rng() % 4 == 0) return s;  // the run ends the text
    s += kAfterRun[rng() % (sizeof kAfterRun / sizeof *kAfterRun)];
  }
  lines_to(s.size() + kStreamBuffer / 2 + rng() % kStreamBuffer);
  if (rng() % 3 == 0) s += "LAST WITHOUT LINE END";
  return s;
}

class PassDifferential : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    env_.program_path = dir() + "/siftout";
  }

  // Runs the pass over the list and holds its output and its counts against the plain rule.
  void ExpectPlainResult(const std::string& list, const KeywordTable& table, bool in_place,
                         const std::string& what, const SearchOptions& search = {},
                         LineEnds line_ends = kPlatformLineEnds) {
    WriteFile("LIST.TXT", list);
    Plain expect = PlainPass("LIST.TXT", table, line_ends);
    CleanupJob job;
    job.memo_path = "SIFTOUT.IDX";
    job.keywords = table;
    job.search = search;
    job.line_ends = line_ends;
    env_.console.clear();
    CleanResult result = CleanFile(CurrentEnv(), &job, "LIST.TXT",
                                   in_place ? kTemporaryName : "OUT.TXT", in_place);
    ConsoleFlush();
    ASSERT_EQ(result, CleanResult::kCleaned) << env_.console;
    EXPECT_EQ(ReadFile(in_place ? "LIST.TXT" : "OUT.TXT"), expect.output)
        << what << " first pattern [" << table.slot[0] << "]";
    EXPECT_NE(env_.console.find("Prodessed lines : " + std::to_string(expect.read) + "\n"),
              std::string::npos)
        << what;
    EXPECT_NE(env_.console.find("Deleted lines : " + std::to_string(expect.deleted) + "\n"),
              std::string::npos)
        << what;
    EXPECT_FALSE(FileExists(kTemporaryName)) << what;
  }

  // The threads that SIFTOUT_THREADS sets, or none set ("").
  void UseThreads(const std::string& threads) {
    if (threads.empty())
      env_.variables.erase("SIFTOUT_THREADS");
    else
      env_.variables["SIFTOUT_THREADS"] = threads;
  }

  FaultEnv env_;
};

}  // namespace

TEST_F(PassDifferential, ShortcutsGiveThePlainResult) {
  ScopedEnv scope(&env_);
  std::mt19937 rng(5150);
  for (int round = 0; round < 150; round++) {
    std::string list = RandomList(rng);
    KeywordTable table = RandomTable(rng);
    const SearchOptions search = SearchOfRound(round);
    // Both rules for line ends, whatever this platform's: every third round the other one.
    const LineEnds line_ends = LineEndsOfRound(round);
    ExpectPlainResult(list, table, round % 2 == 0,
                      "round " + std::to_string(round) + ", " + NameOf(search) + ", " +
                          NameOf(line_ends),
                      search, line_ends);
    if (HasFailure()) break;
  }
}

// A table of many-star patterns overflows the matcher's state cache within a few lines, and
// the matcher turns bit-parallel in the middle of the list: the result stays the plain one.
TEST_F(PassDifferential, ManyStarTableTurnsBitParallelMidList) {
  ScopedEnv scope(&env_);
  std::mt19937 rng(49);
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  for (const std::string& p : RandomPatternTable(rng, true)) {
    std::strcpy(table.slot[table.count], p.c_str());
    if (++table.count == kMaxKeywords) break;
  }
  while (table.count < kMaxKeywords) {
    std::strcpy(table.slot[table.count], RandomManyStarPattern(rng, 39).c_str());
    table.count++;
  }
  std::string list;
  while (list.size() < 400000) list += RandomList(rng);
  for (int round : {0, 2}) {
    const SearchOptions search = SearchOfRound(round);
    ExpectPlainResult(list, table, true, std::string("many stars, ") + NameOf(search), search);
  }
  // The pass's matcher ends with the pass: one of the same table, fed the list's lines, shows
  // that this list turns it bit-parallel before its end.
  std::unique_ptr<const KeywordSet> set = KeywordSet::Build(table);
  ASSERT_TRUE(set);
  KeywordMatcher matcher(*set);
  for (size_t at = 0; at < list.size() && !matcher.UsesBitParallel();) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const size_t cr = end < list.size() && end > at && list[end - 1] == '\r';
    matcher.Matches(list.data() + at, static_cast<long>(end - at - cr), end < list.size());
    at = end + 1;
  }
  EXPECT_TRUE(matcher.UsesBitParallel());
}

// Kept lines are written from the input buffer in runs: a run of 32 KB or more goes out
// straight from the input buffer, after what waits in the output buffer has been sent. What waits here is kept lines and empty lines with a bare LF
// (written anew with CR LF where that is the rule, so that the output outgrows the input). The
// run's bytes count in the output's length like any others: that length is checked before the
// replacement and recorded in the memo.
TEST_F(PassDifferential, LongRunsOfKeptLinesAfterAFullOutputBuffer) {
  ScopedEnv scope(&env_);
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  std::strcpy(table.slot[table.count++], "*SYSOP*");
  auto lines = [](const char* text, const char* end, size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; i++) s += std::to_string(i) + text + end;
    return s;
  };
  const size_t buffer = kStreamBuffer;
  const struct {
    const char* name;
    size_t kept, bare, run;  // bytes of kept lines, of empty bare-LF lines, then of the run
  } cases[] = {
      {"48 KB waiting, then 84 KB in a row to the input buffer's end", buffer / 4, buffer / 16,
       buffer * 3 / 4},
      {"a buffer of empty lines waiting, then a buffer in a row", 0, buffer - 300, buffer + 5000},
  };
  for (const auto& c : cases) {
    const std::string list = "dropped by the SYSOP\r\n" + lines(" a kept line", "\r\n", c.kept) +
                             std::string(c.bare, '\n') +
                             lines(" a kept line of the run", "\r\n", c.run) +
                             "dropped by the SYSOP\r\n" + lines(" the end", "\r\n", 300);
    for (bool in_place : {true, false})
      for (LineEnds line_ends : {LineEnds::kCrLf, LineEnds::kAsRead})
        ExpectPlainResult(list, table, in_place, std::string(c.name) + ", " + NameOf(line_ends),
                          {}, line_ends);
  }
}

// A line too long to wait for whole whose CR is the last byte of the first read, its LF the
// first of the next: kept as it stands, after a dropped line or not, and dropped. The result
// is also the one written out here, since the plain rule reads through the same stream.
TEST_F(PassDifferential, LongLineSplitBetweenItsCrAndLfByTheFirstRead) {
  ScopedEnv scope(&env_);
  KeywordTable table;
  std::memset(&table, 0, sizeof table);
  std::strcpy(table.slot[table.count++], "*SYSOP*");
  std::strcpy(table.slot[table.count++], "*DROP ME*");
  const std::string dropped = "by the SYSOP\r\n", next = "the next line\r\n";
  const struct {
    const char* name;
    bool head;         // a dropped line first
    const char* word;  // at the long line's start
    bool kept;
  } cases[] = {
      {"kept, the output the same as the input", false, "keep", true},
      {"kept after a dropped line", true, "keep", true},
      {"dropped", false, "drop me", false},
      {"dropped after a dropped line", true, "drop me", false},
  };
  for (const auto& c : cases) {
    const std::string head = c.head ? dropped : "";
    const std::string line =
        c.word + std::string(kStreamBuffer - 1 - head.size() - std::strlen(c.word), 'l') + "\r\n";
    const std::string list = head + line + next;
    ASSERT_EQ(list[kStreamBuffer - 1], '\r');
    for (bool in_place : {true, false}) {
      ExpectPlainResult(list, table, in_place, c.name);
      EXPECT_TRUE(ReadFile(in_place ? "LIST.TXT" : "OUT.TXT") == (c.kept ? line : "") + next)
          << c.name;
    }
  }
}

// A resumed run copies the clean head up to its last line end as it is and passes the rest:
// the result is that part of the head followed by the plain result of the rest. The memo
// vouches for the list (as this program writes it) or, every other round, is an older
// program's, with the length alone.
TEST_F(PassDifferential, ResumedRunKeepsTheHeadAndCleansTheRest) {
  ScopedEnv scope(&env_);
  std::mt19937 rng(77);
  for (int round = 0; round < 60; round++) {
    std::string head = RandomList(rng), tail = RandomList(rng);
    // A clean run leaves no final Ctrl-Z: its output drops them.
    while (!head.empty() && head.back() == '\x1a') head.pop_back();
    // The head's last line, when it has no line end, is read again with the tail.
    const size_t lf = head.rfind('\n');
    const size_t copied = lf == std::string::npos ? 0 : lf + 1;
    KeywordTable table = RandomTable(rng);
    WriteFile("TAIL.TXT", head.substr(copied) + tail);
    Plain expect = PlainPass("TAIL.TXT", table);
    WriteFile("LIST.TXT", head + tail);

    // A memo that says the head is clean, written by a run of the same job.
    CleanupJob job;
    job.memo_path = "SIFTOUT.IDX";
    job.target_name = "LIST.TXT";
    job.config_mode = 1;
    job.config_stamp = 1234;
    job.config_hash = 4321;
    job.keywords = table;
    job.search = SearchOfRound(round);
    const bool older = round % 2 == 1;
    SaveMemo(&env_, job.memo_path, NewMemoRecord(), job.target_name, job.config_stamp,
             MemoVouch{});
    std::string memo = ReadFile("SIFTOUT.IDX");
    PutInt32(&memo, kMemoLengthAt, static_cast<int32_t>(head.size()));
    if (older) {
      memo = WithoutVouch(memo);
    } else {
      PutVouch(&memo,
               VouchForList("LIST.TXT", head, static_cast<int64_t>(head.size()), job.config_hash));
    }
    WriteFile("SIFTOUT.IDX", memo);
    ConsoleFlush();
    env_.console.clear();
    CleanResult result = CleanFile(CurrentEnv(), &job, "LIST.TXT", kTemporaryName, 1);
    ConsoleFlush();
    ASSERT_EQ(result, CleanResult::kCleaned) << env_.console;
    EXPECT_EQ(ReadFile("LIST.TXT"), head.substr(0, copied) + expect.output) << "round " << round;
    if (copied > 0) {
      EXPECT_NE(env_.console.find("Fast copy of " + std::to_string(copied) + " bytes"),
                std::string::npos)
          << env_.console;
    } else {
      EXPECT_EQ(env_.console.find("Fast copy"), std::string::npos) << env_.console;
    }
    EXPECT_NE(env_.console.find("Prodessed lines : " + std::to_string(expect.read) + "\n"),
              std::string::npos)
        << env_.console;
    if (HasFailure()) break;
  }
}

namespace {

// The list grows while it is read: before the reads named in grow_at (counted from 1), and
// when the pass first looks at its size at the end, the next part is appended to LIST.TXT.
class GrowingEnv : public FaultEnv {
 public:
  std::vector<std::string> parts;
  std::vector<long> grow_at;

  long Read(int handle, void* buf, long n) override {
    reads_++;
    for (long at : grow_at)
      if (at == reads_) Grow();
    return FaultEnv::Read(handle, buf, n);
  }
  int64_t Size(int handle) override {
    if (!sized_) {
      sized_ = true;
      Grow();
    }
    return FaultEnv::Size(handle);
  }

 private:
  void Grow() {
    if (next_ == parts.size()) return;
    std::ofstream("LIST.TXT", std::ios::binary | std::ios::app) << parts[next_++];
  }
  long reads_ = 0;
  bool sized_ = false;
  size_t next_ = 0;
};

// Kept lines with no word of the tables below: lengths that shift the line ends across the
// 16-byte steps of the bulk line count, a bare LF now and then where `bare_every` says.
std::string KeptLines(size_t bytes, int bare_every, int seed) {
  std::string s;
  for (int i = seed; s.size() < bytes; i++) {
    std::string line = "FILE" + std::to_string(i % 9973) + ".ARJ ";
    line += std::string(static_cast<size_t>(i * 31 % 97), "xyz- "[i % 5]);
    line += bare_every > 0 && i % bare_every == 0 ? "\n" : "\r\n";
    s += line;
  }
  return s.substr(0, bytes - std::min<size_t>(bytes, 2)) + "\r\n";
}

// A dropped line whose word begins `shift` bytes from the list's offset `at` (a border of the
// stream buffer, or of the window before it), after kept lines up to there.
std::string WithWordAt(std::string list, size_t at, long shift) {
  const std::string before = "dropped: ";
  const size_t word = static_cast<size_t>(static_cast<long>(at) + shift);
  const size_t start = word - before.size();
  if (list.size() < start) list += KeptLines(start - list.size(), 0, 7);
  list.resize(start);
  // The kept part must end with a line end: the dropped line begins a line of its own.
  const size_t last_end = list.rfind('\n');
  list.resize(last_end + 1);
  list += std::string(start - list.size(), 'k');
  return list + before + "SYSOP and the rest of its line\r\n";
}

// The tables of the lists below: one word (one required string, searched for by a pair of
// its bytes), the sample configuration's four patterns, and a table with an anchored pattern
// (every line is looked at).
KeywordTable TableOf(std::initializer_list<const char*> patterns) {
  KeywordTable t;
  std::memset(&t, 0, sizeof t);
  for (const char* p : patterns) std::strcpy(t.slot[t.count++], p);
  return t;
}

struct Outcome {
  CleanResult result;
  std::string list, output, console, memo;
};

// Runs the pass in-place or into OUT.TXT with SIFTOUT_THREADS set to `threads` (unset when
// empty), the list growing as `parts` and `grow_at` say, and takes what it leaves. A `head`
// goes before the list, and the memo says that it is clean: the run resumes behind it.
Outcome RunWithThreads(const std::string& dir, const std::string& list, const KeywordTable& table,
                       bool in_place, const std::vector<std::string>& parts,
                       const std::vector<long>& grow_at, const std::string& threads,
                       const SearchOptions& search, const std::string& head = "",
                       LineEnds line_ends = kPlatformLineEnds) {
  for (const char* name : {"LIST.TXT", "OUT.TXT", "SIFTOUT.IDX", kTemporaryName}) unlink(name);
  WriteFile("LIST.TXT", head + list);
  GrowingEnv env;
  env.program_path = dir + "/siftout";
  if (!threads.empty()) env.variables["SIFTOUT_THREADS"] = threads;
  env.parts = parts;
  env.grow_at = grow_at;
  ScopedEnv scope(&env);
  CleanupJob job;
  job.memo_path = "SIFTOUT.IDX";
  job.target_name = "LIST.TXT";
  job.config_mode = 1;
  job.keywords = table;
  job.search = search;
  job.line_ends = line_ends;
  if (!head.empty()) {
    // The memo vouches for this list and its head, as a run that left them writes it.
    SaveMemo(&env, job.memo_path, NewMemoRecord(), job.target_name, job.config_stamp,
             MemoVouch{});
    std::string memo = ReadFile("SIFTOUT.IDX");
    PutInt32(&memo, kMemoLengthAt, static_cast<int32_t>(head.size()));
    PutVouch(&memo,
             VouchForList("LIST.TXT", head, static_cast<int64_t>(head.size()), job.config_hash));
    WriteFile("SIFTOUT.IDX", memo);
    ConsoleFlush();
    env.console.clear();
  }
  Outcome o;
  o.result = CleanFile(CurrentEnv(), &job, "LIST.TXT", in_place ? kTemporaryName : "OUT.TXT",
                       in_place);
  ConsoleFlush();
  o.list = ReadFile("LIST.TXT");
  o.output = in_place ? "" : ReadFile("OUT.TXT");
  o.console = env.console;
  o.memo = ReadFile("SIFTOUT.IDX");
  return o;
}

// The console less the progress counts, which may be many.
std::string Figures(const std::string& console) {
  const size_t at = console.find("\t  Prodessed");
  return at == std::string::npos ? console : console.substr(at);
}

void ExpectSameOutcome(const Outcome& one, const Outcome& many, const std::string& what) {
  ASSERT_EQ(one.result, CleanResult::kCleaned) << what << Figures(one.console);
  EXPECT_EQ(many.result, one.result) << what;
  EXPECT_TRUE(many.list == one.list) << what;
  EXPECT_TRUE(many.output == one.output) << what;
  EXPECT_TRUE(many.console == one.console) << what << "\none thread:\n"
                                           << Figures(one.console) << "more:\n"
                                           << Figures(many.console);
  // The list it vouches for is another file, the same bytes.
  EXPECT_TRUE(WithoutIdentity(many.memo) == WithoutIdentity(one.memo)) << what;
}

}  // namespace

// The pass matches the lines of its buffer ahead in several threads and takes their verdicts
// in order: whatever the list (long lines, Ctrl-Z, bare LF, growing while it is read), the
// table and the mode, it leaves the same bytes everywhere as when one thread matches each line.
TEST_F(PassDifferential, ThreadsLeaveWhatOneThreadLeaves) {
  std::mt19937 rng(1515);
  for (int round = 0; round < 90; round++) {
    // Now and then a list of many buffers, matched a block ahead while the loop writes.
    std::string list = RandomList(rng);
    if (round % 10 == 0)
      while (list.size() < 6 * static_cast<size_t>(kStreamBuffer)) list += RandomList(rng);
    const KeywordTable table = RandomTable(rng);
    const bool in_place = round % 2 == 0;
    const SearchOptions search = SearchOfRound(round);
    std::vector<std::string> parts;
    std::vector<long> grow_at;
    if (round % 3 == 0) {
      for (int i = 0; i < 3; i++) parts.push_back(RandomList(rng));
      grow_at = {2, 1 + static_cast<long>(rng() % 6)};
    }
    const LineEnds line_ends = LineEndsOfRound(round);
    const Outcome one =
        RunWithThreads(dir(), list, table, in_place, parts, grow_at, "1", search, "", line_ends);
    const std::string threads = std::to_string(2 + round % 3);
    const Outcome many =
        RunWithThreads(dir(), list, table, in_place, parts, grow_at, threads, search, "", line_ends);
    ExpectSameOutcome(one, many,
                      "round " + std::to_string(round) + ", " + threads + " threads, " +
                          NameOf(search) + ", " + NameOf(line_ends));
    if (HasFailure()) break;
  }
}

// Long runs of Ctrl-Z bytes, ending on and across the borders of the buffer and of the window,
// with the large tables that are matched in threads by default: every thread count, and the
// default count, leaves what one thread leaves. The reader looks past such a run while the
// threads match the block it has read ahead.
TEST_F(PassDifferential, ThreadsLeaveWhatOneThreadLeavesPastLongCtrlZRuns) {
  std::mt19937 rng(2020);
  for (int round = 0; round < 24; round++) {
    const std::string list = CtrlZRunList(rng);
    const KeywordTable table = LargeTable(rng);
    const bool in_place = round % 2 == 0;
    const SearchOptions search = SearchOfRound(round);
    std::vector<std::string> parts;
    std::vector<long> grow_at;
    if (round % 4 == 1) {
      parts = {CtrlZRunList(rng), "appended\r\n"};
      grow_at = {3};
    }
    // Now and then a resumed run: the borders lie as far behind the clean head.
    std::string head;
    if (in_place && round % 3 == 0) {
      head = RandomList(rng);
      while (!head.empty() && head.back() == '\x1a') head.pop_back();
      head += "the head's last line\r\n";
    }
    const Outcome one =
        RunWithThreads(dir(), list, table, in_place, parts, grow_at, "1", search, head);
    for (const std::string threads : {"2", "3", "4", ""}) {
      const Outcome many =
          RunWithThreads(dir(), list, table, in_place, parts, grow_at, threads, search, head);
      ExpectSameOutcome(one, many,
                        "round " + std::to_string(round) + ", threads [" + threads + "], " +
                            std::to_string(table.count) + " patterns, " + NameOf(search));
    }
    if (HasFailure()) break;
  }
}

namespace {

// Lists for the bulk skips: with no line to drop at all, with the word of a dropped line at
// and around every border of the stream buffer and of the window before it, and long runs of
// kept lines of about the buffer's, the window's and the direct write's sizes between dropped
// lines; bare LFs among them or not.
std::vector<std::pair<std::string, std::string>> BulkSkipLists() {
  std::vector<std::pair<std::string, std::string>> lists;
  const size_t buffer = kStreamBuffer, window = kLineWindow;
  lists.push_back({"no line to drop, three buffers", KeptLines(3 * buffer + 1000, 0, 1)});
  lists.push_back({"no line to drop, bare LFs", KeptLines(2 * buffer + 77, 13, 2)});
  {
    std::string list;
    for (size_t border = buffer; border <= 3 * buffer; border += buffer)
      for (long shift : {-9L, -1L, 0L, 1L, 5L})
        list = WithWordAt(list, border + static_cast<size_t>(shift * 997 % 3), shift);
    lists.push_back({"the word at the buffer's borders", list + KeptLines(buffer, 0, 3)});
    list.clear();
    for (size_t border = buffer; border <= 3 * buffer; border += buffer)
      for (long shift : {-2L, 0L, 3L})
        list = WithWordAt(list, border - window + static_cast<size_t>(shift * 31 % 5), shift);
    lists.push_back({"the word at the refill point", list + KeptLines(buffer, 0, 4)});
  }
  {
    std::string list = "dropped by the SYSOP\r\n";
    for (size_t run : {window - 1, window, window + 1, buffer / 4 - 1, buffer / 4, buffer / 4 + 1,
                       buffer - 1, buffer, buffer + 1, 2 * buffer + 3}) {
      list += KeptLines(run, run % 2 ? 0 : 29, static_cast<int>(run % 11));
      list += "dropped by the SYSOP\r\n";
    }
    lists.push_back({"runs of kept lines of about the buffer sizes", list});
  }
  return lists;
}

// Every table kind: one word (every pattern floats), the sample configuration's four, and a
// table with an anchored pattern (every line is looked at).
std::vector<std::pair<const char*, KeywordTable>> BulkSkipTables() {
  return {
      {"one word", TableOf({"*SYSOP*"})},
      {"the sample's four", TableOf({"*SYSOP*", "*MAIL.*", "*.[AIO]", "*E??ORA*"})},
      {"an anchored pattern", TableOf({"*SYSOP*", "FILE99*"})},
      // Costly enough that the counts set are the threads that match, whatever the build.
      {"a costly table, anchored too",
       TableOf({"*SYSOP*", "*E?????????????????????????????????????", "*.ARJ ?????????????????x*",
                "*Y*Z*-*X*Y*Z*-*X*Y*Z*", "FILE1*Z*"})},
  };
}

}  // namespace

// Lines passed over in bulk, on the lists above: every table kind, both rules for line ends and
// every thread count (the program's own choice too) give the plain result: the cheap tables
// matched by the pass's own thread as a rule, the costly one by as many as are set.
TEST_F(PassDifferential, BulkSkipsAndBordersGiveThePlainResult) {
  ScopedEnv scope(&env_);
  const std::vector<std::pair<std::string, std::string>> lists = BulkSkipLists();
  for (const auto& [list_name, list] : lists)
    for (const auto& [table_name, table] : BulkSkipTables())
      for (LineEnds line_ends : {LineEnds::kAsRead, LineEnds::kCrLf})
        for (const char* threads : {"", "1", "2", "3", "4"}) {
          UseThreads(threads);
          ExpectPlainResult(list, table, true,
                            list_name + ", " + table_name + ", " + NameOf(line_ends) +
                                ", threads [" + threads + "]",
                            {}, line_ends);
          if (HasFailure()) return;
        }
}

namespace {

// Lines long enough to come in pieces (about the window, and more than the buffer), with the
// word at their start, in their middle, at their end or nowhere, between short lines.
std::string LongLineList() {
  std::string s = "first\r\n";
  int i = 0;
  for (size_t length : {static_cast<size_t>(kLineWindow) - 3, static_cast<size_t>(kLineWindow) - 2,
                        static_cast<size_t>(kLineWindow) - 1, static_cast<size_t>(kLineWindow) + 1,
                        3 * static_cast<size_t>(kStreamBuffer) + 17})
    for (const char* where : {"start", "middle", "end", "none"}) {
      std::string line(length, "lm. "[i++ % 4]);
      const std::string w(where);
      if (w == "start") line.replace(0, 5, "SYSOP");
      if (w == "middle") line.replace(length / 2, 5, "sysop");
      if (w == "end") line.replace(length - 5, 5, "SySoP");
      s += line + (i % 3 ? "\r\n" : "\n") + "a short line " + std::to_string(i) + "\r\n";
    }
  return s + "the last SYSOP line, and no line end";
}

// A line as a dry run shows it: as stored, or, where bare LFs are made CR LF, without its line
// end; a line without one (or with none kept) ends with the console's newline.
std::string AsShown(const std::string& line, LineEnds line_ends) {
  const bool ends = !line.empty() && line.back() == '\n';
  if (line_ends == LineEnds::kAsRead && ends) return line;
  size_t n = line.size();
  if (ends) n -= n >= 2 && line[n - 2] == '\r' ? 2 : 1;
  return line.substr(0, n) + "\n";
}

}  // namespace

// The dry run shows exactly the lines that the pass drops, in order, then the pass's figures:
// it asks the pass's judge, with its bulk skips and its threads. The lines dropped are named
// by the plain rule, whose figures the pass must show.
class PreviewAgainstPass : public PassDifferential {
 protected:
  void ExpectShowsWhatThePassDrops(const std::string& list, const KeywordTable& table,
                                   const std::string& threads, LineEnds line_ends,
                                   const std::string& what, const std::string& head = "") {
    UseThreads(threads);
    // The pass, over the list alone, and the plain rule, which names the lines it drops.
    WriteFile("LIST.TXT", list);
    unlink("OUT.TXT");
    const Plain plain = PlainPass("LIST.TXT", table, LineEnds::kAsRead);
    CleanupJob job;
    job.memo_path = "SIFTOUT.IDX";
    job.keywords = table;
    job.line_ends = LineEnds::kAsRead;
    ConsoleFlush();
    env_.console.clear();
    ASSERT_EQ(CleanFile(CurrentEnv(), &job, "LIST.TXT", "OUT.TXT", 0), CleanResult::kCleaned)
        << what << env_.console;
    ConsoleFlush();
    const std::string pass_console = env_.console;
    ASSERT_NE(pass_console.find(Stats(plain.read, plain.deleted)), std::string::npos)
        << what << Figures(pass_console);
    std::string shown;
    for (const std::string& line : plain.dropped) shown += AsShown(line, line_ends);
    const long long read = plain.read, deleted = plain.deleted;

    // The dry run, over the list, or from the end of a head before it.
    WriteFile("LIST.TXT", head + list);
    job.line_ends = line_ends;
    env_.console.clear();
    ASSERT_EQ(PreviewPass(CurrentEnv(), &job, "LIST.TXT", static_cast<int64_t>(head.size())), 1)
        << what;
    ConsoleFlush();
    EXPECT_TRUE(env_.console == shown + Stats(read, deleted, head.empty() ? "lines" : "more lines"))
        << what << "\n" << Figures(env_.console) << "the pass:\n" << Figures(pass_console);
  }
};

TEST_F(PreviewAgainstPass, ShowsTheLinesThePassDropsOnRandomLists) {
  ScopedEnv scope(&env_);
  std::mt19937 rng(2412);
  for (int round = 0; round < 48; round++) {
    std::string list = RandomList(rng);
    KeywordTable table = RandomTable(rng);
    // Now and then long runs of Ctrl-Z bytes across the borders, with a large table.
    if (round % 4 == 3) {
      list = CtrlZRunList(rng);
      table = LargeTable(rng);
    }
    // Now and then a head before the list: the dry run of a resumed run begins behind it.
    std::string head;
    if (round % 5 == 1) head = "a clean head\r\n" + std::string(rng() % 9000, 'h') + "\r\n";
    const std::string threads = round % 5 == 4 ? "" : std::to_string(1 + round % 4);
    const LineEnds line_ends = LineEndsOfRound(round);
    ExpectShowsWhatThePassDrops(list, table, threads, line_ends,
                                "round " + std::to_string(round) + ", threads [" + threads +
                                    "], " + NameOf(line_ends),
                                head);
    if (HasFailure()) break;
  }
}

TEST_F(PreviewAgainstPass, ShowsTheLinesThePassDropsAtBordersAndInLongLines) {
  ScopedEnv scope(&env_);
  std::vector<std::pair<std::string, std::string>> lists = BulkSkipLists();
  lists.push_back({"long lines", LongLineList()});
  for (const auto& [list_name, list] : lists)
    for (const auto& [table_name, table] : BulkSkipTables())
      for (const char* threads : {"", "1", "2", "3", "4"}) {
        const LineEnds line_ends = *threads == '2' ? LineEnds::kCrLf : LineEnds::kAsRead;
        ExpectShowsWhatThePassDrops(list, table, threads, line_ends,
                                    list_name + ", " + table_name + ", threads [" + threads +
                                        "], " + NameOf(line_ends));
        if (HasFailure()) return;
      }
}

// Kept lines gathered across dropped lines and written from where they lie: long runs (half a
// buffer, a buffer and more), runs that add up to about the size of a gathered write (32 KB)
// before a long one, more short runs in one buffer than are gathered at once, runs that end at
// the buffer's borders; bare LFs among them or not. Both rules for line ends, every thread
// count, in place and into a second file.
TEST_F(PassDifferential, GatheredRunsOfKeptLinesGiveThePlainResult) {
  ScopedEnv scope(&env_);
  const size_t buffer = kStreamBuffer, window = kLineWindow, half = kStreamBuffer / 2;
  const std::string drop = "dropped by the SYSOP\r\n";
  auto runs = [&](std::initializer_list<size_t> sizes, int bare_every) {
    std::string list = drop;
    int seed = 0;
    for (size_t run : sizes) list += KeptLines(run, bare_every, seed++ % 11) + drop;
    return list;
  };
  std::vector<std::pair<std::string, std::string>> lists;
  for (int bare_every : {0, 29}) {
    const std::string bare = bare_every ? ", bare LFs" : "";
    lists.push_back({"runs of half a buffer and more" + bare,
                     runs({half - 1, half, half + 1, half + window, 2 * half,
                           buffer - 1, buffer, buffer + window + 1},
                          bare_every)});
    lists.push_back({"short runs below a gathered write, then a long one" + bare,
                     runs({1000, 1000, 1000, 30000, half + 3, 500}, bare_every)});
    lists.push_back({"short runs over a gathered write, then a long one" + bare,
                     runs({1000, 20000, 13000, 1000, half, 2000, 40000, half + 7},
                          bare_every)});
  }
  {
    // More short runs in one buffer than are gathered at once, then long ones.
    std::string list;
    for (int i = 0; i < 700; i++) list += KeptLines(40 + i % 300, 0, i % 11) + drop;
    lists.push_back({"hundreds of short runs", list + runs({half + 100, 3 * buffer}, 0)});
  }
  {
    // A run that ends where a buffer ends, or a byte or a window before or after.
    std::string list;
    for (size_t border = buffer; border <= 4 * buffer; border += buffer)
      for (long shift : {-1L, 0L, 1L, static_cast<long>(window)})
        list = WithWordAt(list, border + static_cast<size_t>(shift), 0);
    lists.push_back({"runs to the buffer's borders", list + KeptLines(half + 1, 0, 5)});
  }
  const std::pair<const char*, KeywordTable> tables[] = {
      {"one word", TableOf({"*SYSOP*"})},
      {"an anchored pattern", TableOf({"*SYSOP*", "FILE99*"})},
  };
  for (const auto& [list_name, list] : lists)
    for (const auto& [table_name, table] : tables)
      for (LineEnds line_ends : {LineEnds::kAsRead, LineEnds::kCrLf})
        for (const char* threads : {"", "1", "2", "3", "4"}) {
          UseThreads(threads);
          for (bool in_place : {true, false})
            ExpectPlainResult(list, table, in_place,
                              list_name + ", " + table_name + ", " + NameOf(line_ends) +
                                  ", threads [" + threads + "]" + (in_place ? "" : ", two files"),
                              {}, line_ends);
          if (HasFailure()) return;
        }
}

// A line longer than the window that begins a window before the end of what the buffer holds,
// or a byte or two before or after: no line end is in view there, and the stream refills as
// it reads the line. The kept lines gathered before it (short runs between dropped lines,
// written from the buffer) must be written before that refill takes their bytes' place. Once
// they were overwritten by the block read next, the result's length unchanged.
TEST_F(PassDifferential, KeptLinesBeforeALongLineAtTheRefillPointGiveThePlainResult) {
  ScopedEnv scope(&env_);
  const std::string drop = "dropped by the SYSOP\r\n";
  for (long shift : {-2L, -1L, 0L, 1L, 2L})
    for (size_t long_line : {static_cast<size_t>(kLineWindow) + 1, size_t{6000}})
      for (const char* threads : {"1", "3"}) {
        UseThreads(threads);
        std::string list;
        for (int i = 0; i < 5; i++) list += drop + KeptLines(20000, 0, i);
        list += drop;
        list += KeptLines(static_cast<size_t>(kStreamBuffer - kLineWindow + shift) - list.size(),
                          0, 3);
        list += std::string(long_line, 'L') + "\r\n" + KeptLines(3000, 0, 4) + drop +
                KeptLines(3 * kStreamBuffer, 0, 5);
        for (LineEnds line_ends : {LineEnds::kAsRead, LineEnds::kCrLf})
          for (bool in_place : {true, false})
            ExpectPlainResult(list, TableOf({"*SYSOP*"}), in_place,
                              "shift " + std::to_string(shift) + ", a line of " +
                                  std::to_string(long_line) + " bytes, threads " + threads +
                                  ", " + NameOf(line_ends),
                              {}, line_ends);
        if (HasFailure()) return;
      }
}
