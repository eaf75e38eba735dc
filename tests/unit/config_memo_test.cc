// The configuration reader and the memo record, called in-process: what ReadConfig leaves in
// its result and answers, and which answer LoadMemo gives for a record.
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "config/readconfig.h"
#include "memo/memo.h"
#include "support/fault_env.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

using namespace std::string_literals;

// Owns a directory for the files of one test: made on construction, removed with its contents on
// destruction. It must not be copied, since the copy's destructor would remove the same path.
class TempDir {
 public:
  TempDir() : path_(MakeTempDir("siftout-unit")) {}
  ~TempDir() { RemoveTree(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A single LF at the very end goes, nothing else: "A\n\n" keeps its first LF, and a CR stays, with
// or without text behind it.
TEST(StripLineEnd, RemovesOnlyAFinalNewline) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"*SYSOP*\n", "*SYSOP*"}, {"*SYSOP*", "*SYSOP*"}, {"\n", ""},       {"", ""},
      {"A\n\n", "A\n"},         {"A\r", "A\r"},         {"A\nB", "A\nB"},
  };
  for (const auto& c : cases) {
    // StripLineEnd edits in place, so each literal is copied into a writable buffer first. The
    // longest case, "*SYSOP*\n", takes 9 bytes with its zero; a case of more than 15 characters
    // would overrun the 16.
    char line[16];
    std::strcpy(line, c.in);
    StripLineEnd(line);
    EXPECT_STREQ(line, c.out) << "from \"" << c.in << "\"";
  }
}

// A job in a directory of its own, with the console captured.
class JobTest : public ::testing::Test {
 protected:
  // The console is buffered; what was printed shows once it is flushed.
  std::string Console() {
    ConsoleFlush();
    return env_.console;
  }
  // The flush comes first: text still in the buffer would otherwise arrive after the clear and be
  // taken for the output of the next step.
  void ClearConsole() {
    ConsoleFlush();
    env_.console.clear();
  }
  // Runs before the members are destroyed, so buffered text is flushed while env_ still exists and
  // does not turn up in a later test.
  void TearDown() override { ClearConsole(); }

  TempDir dir_;
  FaultEnv env_;
  // Declared after env_, so it is set up after it and destroyed before it; the environment it
  // points to outlives it.
  ScopedEnv scope_{&env_};
};

// Keeps one result, config_, that stays as the last read left it until Reset replaces it. Tests
// that look at its fields after several reads have to reset it in between.
class ReadConfigTest : public JobTest {
 protected:
  void SetUp() override { Reset(); }
  // A result as the run mode gives it: all zeros.
  void Reset() { config_ = std::make_unique<ConfigFile>(); }
  // Reads the file as it lies there. Tests that set its date or remove it call this directly,
  // since Read would write the file anew.
  int16_t ReadConfigFile() {
    return ReadConfig(&env_, dir_.File("SIFTOUT.CFG").c_str(), config_.get());
  }
  int16_t Read(const std::string& bytes) {
    WriteFile(dir_.File("SIFTOUT.CFG"), bytes);
    return ReadConfigFile();
  }
  // Copies only the first n slots, so a surplus pattern does not show here; the count that
  // ReadConfig answers has to catch it.
  std::vector<std::string> Slots(int n) const {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(config_->keywords.slot[i]);
    return v;
  }

  std::unique_ptr<ConfigFile> config_;
};

// The answer is the number of patterns, and the first valid line is the target. With "A", "*",
// "LIST", "?", "*Z*" the one-character lines drop out, LIST becomes the target and *Z* the only
// pattern, so the answer is 1. A missing target and a missing pattern both answer 0 and differ in
// the message.
TEST_F(ReadConfigTest, WhatALineBecomes) {
  std::string forty_nine;
  std::vector<std::string> forty_nine_slots;
  // Builds the largest list that is accepted, *k0* to *k48*. It is written in small letters and
  // expected in capitals, so the folding is checked in each of the 49 slots.
  for (int i = 0; i < 49; i++) {
    forty_nine += "*k" + std::to_string(i) + "*\r\n";
    forty_nine_slots.push_back("*K" + std::to_string(i) + "*");
  }
  const struct {
    const char* what;
    std::string config;
    int16_t answer;
    std::string target, as_written;
    std::vector<std::string> slots;
    std::string said = {};  // after "Reading Config...\r"
  } cases[] = {
      {"the sample of the help",
       "#-- Comment\r\n#                             Name & path of file to clean-up,\r\n"
       "C:\\PCB\\MAIN\\DOWNLOAD.TXT\r\n#                             Words to be removed,\r\n"
       "*SYSOP*\r\n*MAIL.*\r\n*.[aio]\r\n*e??ora*\r\n#-- end of file\r\n",
       4,
       "C:\\PCB\\MAIN\\DOWNLOAD.TXT",
       "C:\\PCB\\MAIN\\DOWNLOAD.TXT",
       {"*SYSOP*", "*MAIL.*", "*.[AIO]", "*E??ORA*"}},
      {"the target upper-cased, kept as written for opening",
       "Down/List.txt\r\n*x*\r\n",
       1,
       "DOWN/LIST.TXT",
       "Down/List.txt",
       {"*X*"}},
      {"one-character lines are skipped, the next one is the target",
       "A\r\n*\r\nLIST\r\n?\r\n*Z*",
       1,
       "LIST",
       "LIST",
       {"*Z*"}},
      {"two blanks are a valid line", "  \r\n  \r\n", 1, "  ", "  ", {"  "}},
      {"blanks before, inside and after are kept",
       "LIST\r\n  #A B  \r\n",
       1,
       "LIST",
       "LIST",
       {"  #A B  "}},
      {"code page 437 letters are not folded",
       "l\x82t\x82\r\n*\x82t\x82*\r\n",
       1,
       "L\x82T\x82",
       "l\x82t\x82",
       {"*\x82T\x82*"}},
      {"LF line ends and a last line without one",
       "LIST\n*A*\n*bc",
       2,
       "LIST",
       "LIST",
       {"*A*", "*BC"}},
      {"a final Ctrl-Z ends the text", "LIST\r\n*A*\r\n\x1A", 1, "LIST", "LIST", {"*A*"}},
      {"a Ctrl-Z that text follows is a byte of its line",
       "LIST\r\n*A*\r\n\x1A*B*\r\n",
       2,
       "LIST",
       "LIST",
       {"*A*", "\x1A*B*"}},
      {"a comment line or a one-byte line with a NUL byte is skipped",
       "#\0\r\n\0\r\nLIST\r\n# *\0*\r\n*A*\r\n"s,
       1,
       "LIST",
       "LIST",
       {"*A*"}},
      {"a comment line is skipped whole, however long",
       "#" + std::string(5000, 'x') + "*\r\nLIST\r\n*A*\r\n",
       1,
       "LIST",
       "LIST",
       {"*A*"}},
      {"exactly 49 patterns", "LIST\r\n" + forty_nine, 49, "LIST", "LIST", forty_nine_slots},
      // What is missing is said (the Windows build keeps the DOS answers: nothing, and -1).
      {"only the target", "#\r\nLIST\r\n", 0, "LIST", "LIST", {}, "No KeyWord in %s !\n"},
      {"no valid line", "#LIST\r\nA\r\n\r\n", 0, "", "", {}, "No file name in %s !\n"},
      {"an empty file", "", 0, "", "", {}, "No file name in %s !\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a zeroed result, a target left by the case before could hide that this one stored
    // none; the last two cases expect both names empty.
    Reset();
    ClearConsole();
    EXPECT_EQ(Read(c.config), c.answer);
    std::string said = c.said;
    // The message names the configuration file, whose path is known only at run time, so the table
    // holds %s in its place.
    if (size_t at = said.find("%s"); at != std::string::npos)
      said.replace(at, 2, dir_.File("SIFTOUT.CFG"));
    EXPECT_EQ(Console(), "Reading Config...\r" + said);
    EXPECT_EQ(std::string(config_->target_name), c.target);
    EXPECT_EQ(std::string(config_->target_open), c.as_written);
    EXPECT_EQ(Slots(static_cast<int>(c.slots.size())), c.slots);
  }
}

// The limits are tried from both sides: 50 patterns, 40 characters and 128 characters are refused
// here, while 39 and 127 characters pass at the end of this test and 49 patterns pass in
// WhatALineBecomes.
TEST_F(ReadConfigTest, RefusedFilesAnswerZero) {
  std::string fifty = "LIST\r\n";
  for (int i = 0; i < 50; i++) fifty += "*K" + std::to_string(i) + "*\r\n";
  const struct {
    const char* what;
    std::string config, message;
  } cases[] = {
      {"a 50th pattern", fifty, "Too many KeyWords !!! Max = 49\n"},
      {"a pattern of 40 characters", "LIST\r\n" + std::string(40, 'K') + "\r\n",
       "KeyWord too long !!! Max = 39\n"},
      {"a target of 128 characters", std::string(128, 'T') + "\r\n*A*\r\n",
       "File name too long !!! Max = 127\n"},
      {"a pattern line longer than the line buffer", "LIST\r\n" + std::string(300, 'K') + "\r\n",
       "KeyWord too long !!! Max = 39\n"},
      {"a target line of 100000 characters", std::string(100000, 'T') + "\r\n*A*\r\n",
       "File name too long !!! Max = 127\n"},
      // A NUL byte would cut the name or the pattern short, unseen.
      {"a NUL byte inside the target", "LIST\0junk\r\n*A*\r\n"s,
       "File name holds a NUL byte !!!\n"},
      {"a NUL byte inside a pattern", "LIST\r\n*A*\r\n*SY\0OP*\r\n"s,
       "KeyWord holds a NUL byte !!!\n"},
      {"a pattern line that begins with a NUL byte", "LIST\r\n\0*A*\r\n"s,
       "KeyWord holds a NUL byte !!!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearConsole();
    // There is no Reset between these cases because only the answer and the message are looked at,
    // not what a refused file leaves in config_.
    EXPECT_EQ(Read(c.config), 0);
    EXPECT_EQ(Console(), "Reading Config...\r" + c.message);
  }
  ClearConsole();
  // The longest pattern and the longest target that still fit. Each file holds one pattern, hence
  // the answer 1.
  EXPECT_EQ(Read("LIST\r\n" + std::string(39, 'K') + "\r\n"), 1);
  EXPECT_EQ(Read(std::string(127, 'T') + "\r\n*A*\r\n"), 1);
}

// The time stamp is taken first: also when the file then cannot be opened.
TEST_F(ReadConfigTest, TimeStamp) {
  WriteFile(dir_.File("SIFTOUT.CFG"), "LIST\r\n*A*\r\n");
  utimbuf times = {1234567890, 1234567890};
  ASSERT_EQ(utime(dir_.File("SIFTOUT.CFG").c_str(), &times), 0);
  EXPECT_EQ(ReadConfigFile(), 1);
  EXPECT_EQ(config_->config_stamp, 1234567890);

  // Cleared so that the stamp checked after the failed open must come from that read and not from
  // the one before.
  config_->config_stamp = 0;
  ClearConsole();
  env_.FailAt(1, false, 1u << kOpOpenRead);
  EXPECT_EQ(ReadConfigFile(), 0);
  EXPECT_EQ(config_->config_stamp, 1234567890);
  EXPECT_EQ(Console(), "Unable to open file : " + dir_.File("SIFTOUT.CFG") + "\n");

  env_.FailAt(0);
  std::remove(dir_.File("SIFTOUT.CFG").c_str());
  // A value that is neither 0 nor a real stamp: it shows that a missing file sets the stamp to 0
  // instead of leaving it alone.
  config_->config_stamp = 99;
  EXPECT_EQ(ReadConfigFile(), 0);
  EXPECT_EQ(config_->config_stamp, 0);
}

// Any edit of the text changes its hash, whatever the file's time says; reading the same text
// again gives the same hash.
TEST_F(ReadConfigTest, TextHashSeesEveryEdit) {
  const std::string base = "# the list\r\nLIST.TXT\r\n*SYSOP*\r\n*MAIL.*\r\n";
  ASSERT_EQ(Read(base), 2);
  const uint64_t hash = config_->text_hash;
  // The second read starts from a zeroed result, so an equal hash was computed again and not left
  // over from the first.
  Reset();
  ASSERT_EQ(Read(base), 2);
  EXPECT_EQ(config_->text_hash, hash);
  // Each edit still gives two patterns, so the answer cannot tell them apart. The swapped patterns
  // and the moved asterisk keep the same bytes in another order, which a plain sum would miss. The
  // change of case folds to the same slots, so the hash has to cover the text as written.
  const struct {
    const char* what;
    std::string text;
  } edits[] = {
      {"a comment", "# the lists\r\nLIST.TXT\r\n*SYSOP*\r\n*MAIL.*\r\n"},
      {"a pattern", "# the list\r\nLIST.TXT\r\n*SYSOQ*\r\n*MAIL.*\r\n"},
      {"a pattern's case", "# the list\r\nLIST.TXT\r\n*sysop*\r\n*MAIL.*\r\n"},
      {"two patterns swapped", "# the list\r\nLIST.TXT\r\n*MAIL.*\r\n*SYSOP*\r\n"},
      {"a line moved across a line end", "# the list\r\nLIST.TXT\r\n*SYSOP**\r\nMAIL.*\r\n"},
      {"an empty line added", "# the list\r\nLIST.TXT\r\n*SYSOP*\r\n*MAIL.*\r\n\r\n"},
      {"the last line end gone", "# the list\r\nLIST.TXT\r\n*SYSOP*\r\n*MAIL.*"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    Reset();
    ASSERT_EQ(Read(e.text), 2);
    EXPECT_NE(config_->text_hash, hash);
  }
}

// A record as SaveMemo lays it out: numbers little-endian at 380, 384 and 388.
std::string Record(const std::string& name_field, int32_t job_time, int32_t length, int32_t stamp) {
  std::string r(kMemoRecordBytes, '\0');
  // Replaces as many bytes as it puts in, so the record keeps its size. The name field runs from
  // 300 to 379; a shorter name ends at the zeros already there, while one of 80 bytes leaves no
  // zero in the field.
  r.replace(300, name_field.size(), name_field);
  PutInt32(&r, 380, job_time);
  PutInt32(&r, 384, length);
  PutInt32(&r, 388, stamp);
  return r;
}

// Load and Save share the target, the stamp 777 and kConfigHash, so a saved memo fits the next
// Load unless a test changes something in between.
class MemoRecordTest : public JobTest {
 protected:
  // The answer of a run that reads the memo.
  int64_t Load() {
    return LoadMemo(&env_, dir_.File("SIFTOUT.IDX").c_str(), target_.c_str(), 777, kConfigHash)
        .resume_offset;
  }
  // What a run that read no memo records.
  void Save(int64_t length) {
    // Device, inode and head hash stay zero; the tests that use Save look only at the record's
    // older fields, its size and the time text.
    MemoVouch v{};
    v.length = length;
    v.config_hash = kConfigHash;
    SaveMemo(&env_, dir_.File("SIFTOUT.IDX").c_str(), NewMemoRecord(), target_.c_str(), 777, v);
  }
  static constexpr uint64_t kConfigHash = 0x1234567890abcdefull;
  std::string Memo() const { return ReadFile(dir_.File("SIFTOUT.IDX")); }

  std::string target_ = "C:\\LIST.TXT";
};

// The answer is the stored length, 4321, when the memo applies, and 0 when it does not. To apply,
// the name must match to the letter, the stamp must be 777 and the job time must not lie ahead of
// the clock; a record cut to 471 bytes is refused too.
TEST_F(MemoRecordTest, LoadMemoAnswers) {
  const int32_t stored = 1700000000;
  const std::string name = std::string("C:\\LIST.TXT") + '\0';
  const std::string long_name(85, 'N');
  // The whole long name and its zero written on over the job time and the length.
  std::string run_on = Record(std::string(80, 'N'), stored, 4321, 777);
  // The 85 letters fill 300 to 384 and the zero lands at 385, short of the stamp at 388. A
  // comparison that ran past 379 would find the names equal, take the letters at 380 as a job time
  // in the past, and answer 78, the N and zeros left in the length. The right answer is 0.
  run_on.replace(300, 86, long_name + '\0');
  const struct {
    const char* what;
    std::string memo, target;
    int32_t now;
    int32_t answer;
  } cases[] = {
      {"a record that fits", Record(name, stored, 4321, 777), "C:\\LIST.TXT", stored + 1, 4321},
      {"the job time equal to the present second", Record(name, stored, 4321, 777), "C:\\LIST.TXT",
       stored, 4321},
      {"the job time a second ahead", Record(name, stored, 4321, 777), "C:\\LIST.TXT", stored - 1,
       0},
      {"bytes behind the name's zero do not count", Record(name + "OLDNAME", stored, 4321, 777),
       "C:\\LIST.TXT", stored, 4321},
      {"the name in another case", Record("c:\\list.txt", stored, 4321, 777), "C:\\LIST.TXT",
       stored, 0},
      {"a longer stored name", Record("C:\\LIST.TXTX", stored, 4321, 777), "C:\\LIST.TXT", stored,
       0},
      {"another time stamp", Record(name, stored, 4321, 778), "C:\\LIST.TXT", stored, 0},
      {"a name of 80 characters, stored cut", Record(long_name.substr(0, 79), stored, 4321, 777),
       long_name.substr(0, 80), stored, 0},
      {"a long name never compared past the field", run_on, long_name, stored, 0},
      {"a name field without a zero", Record(std::string(80, 'N'), stored, 4321, 777),
       std::string(79, 'N'), stored, 0},
      {"471 bytes", Record(name, stored, 4321, 777).substr(0, 471), "C:\\LIST.TXT", stored, 0},
      {"a trailer is ignored", Record(name, stored, 4321, 777) + "\r\nFile Created : ...",
       "C:\\LIST.TXT", stored, 4321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.File("SIFTOUT.IDX"), c.memo);
    target_ = c.target;
    env_.now = c.now;
    ClearConsole();
    EXPECT_EQ(Load(), c.answer);
    // A memo that does not apply is passed over without a message.
    EXPECT_EQ(Console(), "");
  }
  // The last case answered 4321 with this same target and clock, so the 0 now comes from the
  // missing file alone.
  std::remove(dir_.File("SIFTOUT.IDX").c_str());
  EXPECT_EQ(Load(), 0);
}

// The 32-bit length field holds at most 0x7FFFFFFF. One more is stored as 0 rather than cut to a
// negative number, so a reader of that field alone starts from the beginning.
TEST_F(MemoRecordTest, SaveMemoStoresWhatFits) {
  const struct {
    const char* what;
    std::string target;
    int64_t length;
    int32_t stored_length;
    std::string name_field;
  } cases[] = {
      {"a plain record", "C:\\LIST.TXT", 4321, 4321, "C:\\LIST.TXT"},
      {"the largest length the field holds", "L", 0x7FFFFFFF, 0x7FFFFFFF, "L"},
      {"a length beyond the field is stored as 0", "L", 0x80000000LL, 0, "L"},
      {"a name of 85 characters keeps 79", std::string(85, 'N'), 10, 10, std::string(79, 'N')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target_ = c.target;
    env_.now = 1700000123;
    Save(c.length);
    const std::string memo = Memo();
    // 472 bytes of record and 44 of trailer: 17 for the line end and "File Created : ", 24 for the
    // time, 3 for the closing line ends.
    ASSERT_EQ(memo.size(), 516u);
    std::string field = c.name_field;
    // Padding the expected name with zeros checks the rest of the field as well. For the name of
    // 85 characters that is 79 letters and one zero.
    field.resize(80, '\0');
    EXPECT_EQ(memo.substr(300, 80), field);
    EXPECT_EQ(Int32At(memo, 380), 1700000123);
    EXPECT_EQ(Int32At(memo, 384), c.stored_length);
    EXPECT_EQ(Int32At(memo, 388), 777);
  }
}

// The time text, in the memo's last line and on the console: every number has two digits, a
// leading zero where it needs one (the day of the month too, which the clock of the other
// tests never shows).
TEST_F(MemoRecordTest, TimeTextHasTwoDigitsForEveryNumber) {
  // The times are in UTC. Zero and 2147483647 are the two ends of what a nonnegative 32-bit job
  // time can hold.
  const struct {
    int32_t now;
    const char* text;
  } cases[] = {
      {1699261503, "Mon Nov 06 09:05:03 2023"},
      {1700000000, "Tue Nov 14 22:13:20 2023"},
      {0, "Thu Jan 01 00:00:00 1970"},
      {2147483647, "Tue Jan 19 03:14:07 2038"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    env_.now = c.now;
    ClearConsole();
    Save(10);
    EXPECT_EQ(Console(), std::string("\t         Job Date : ") + c.text + "\n\n");
    const std::string memo = Memo();
    ASSERT_EQ(memo.size(), 516u);
    EXPECT_EQ(memo.substr(472), std::string("\r\nFile Created : ") + c.text + "\n\r\n");
  }
}

// A memo that cannot be written whole is reported and leaves no doubtful record behind; no
// job date is shown.
TEST_F(MemoRecordTest, SaveMemoFailureLeavesTheOldMemoWhole) {
  const std::string message = "Unable to create memo file " + dir_.File("SIFTOUT.IDX") + "\n";
  const std::string old_memo(516, 'm');
  for (bool had_memo : {false, true}) {
    SCOPED_TRACE(had_memo ? "a memo was there" : "no memo");
    ClearConsole();
    // Clears away what the pass before left, so that the first pass really starts without a memo.
    std::remove(dir_.File("SIFTOUT.IDX").c_str());
    if (had_memo) WriteFile(dir_.File("SIFTOUT.IDX"), old_memo);
    // The fault is aimed at the replace step. Old bytes that are still whole afterwards show that
    // nothing was written into the old memo before that step.
    env_.FailAt(1, false, 1u << kOpReplace);
    Save(10);
    EXPECT_EQ(Console(), message);
    if (had_memo) {
      EXPECT_EQ(ReadFile(dir_.File("SIFTOUT.IDX")), old_memo);
    } else {
      EXPECT_FALSE(FileExists(dir_.File("SIFTOUT.IDX")));
    }
  }
}

// A memo of this program vouches for the list in the record's tails. Only a whole vouch of
// this configuration counts, and then its 64-bit length; tails that are neither zero nor a
// whole vouch make the memo apply to nothing, whatever the 32-bit field says.
TEST_F(MemoRecordTest, LoadMemoTakesOnlyAWholeVouch) {
  const int32_t stored = 1700000000;
  const std::string name = std::string("C:\\LIST.TXT") + '\0';
  VouchFields v;
  v.length = 4321;
  v.config_hash = kConfigHash;
  // The span must be the smaller of the length and 4096: 4096 for a length of 4321, 100 for 100.
  // That is why short_head changes both fields and wrong_span only this one.
  v.span = 4096;
  v.device = 8;
  v.inode = 99;
  v.head_hash = 5;
  // The 32-bit length field is given apart from the vouch, so that a case can make the two
  // disagree.
  auto vouched = [&](const VouchFields& f, int32_t field) {
    std::string r = Record(name, stored, field, 777);
    PutVouch(&r, f);
    return r;
  };
  VouchFields big = v;
  // 2147483658, too large for the 32-bit field. The field must then be 0; the case that puts 10
  // there is refused.
  big.length = 0x80000000LL + 10;
  VouchFields short_head = v;
  short_head.length = 100;
  short_head.span = 100;
  VouchFields wrong_span = v;
  wrong_span.span = 4000;
  VouchFields other_config = v;
  // A single flipped bit is enough to make it another configuration.
  other_config.config_hash ^= 1;
  VouchFields negative = v;
  negative.length = -4;
  negative.span = 0;
  // This record and the next two are damaged after PutVouch has filled them in, unlike the
  // variants above, whose fields are changed before they are written.
  std::string torn = vouched(v, 4321);
  torn[446] ^= 0x40;  // the head's hash changed, the check not
  std::string tail_b_zero = vouched(v, 4321);
  // Blanks 430 to 471, the end of the record, and leaves the first tail filled in.
  tail_b_zero.replace(430, 42, 42, '\0');
  std::string wrong_tag = vouched(v, 4321);
  wrong_tag[279] = '2';
  // Apart from the byte at 280 this is the record of the last case, which answers 4321, so that
  // byte alone makes the memo apply to nothing.
  std::string note_run_on = Record(name, stored, 4321, 777);
  note_run_on[280] = 'x';  // a person's longer note, in a memo of an older program
  const struct {
    const char* what;
    std::string memo;
    int64_t answer;
    bool vouched;
  } cases[] = {
      {"a whole vouch", vouched(v, 4321), 4321, true},
      {"a head shorter than the hashed span", vouched(short_head, 100), 100, true},
      {"a length past 32 bits, 0 in the field", vouched(big, 0), big.length, true},
      {"a length past 32 bits, the field not 0", vouched(big, 10), 0, false},
      {"the field and the vouch disagree", vouched(v, 4320), 0, false},
      {"a span that is not the head's", vouched(wrong_span, 4321), 0, false},
      {"another configuration text", vouched(other_config, 4321), 0, false},
      {"a negative length", vouched(negative, 0), 0, false},
      {"torn: a field changed after the check", torn, 0, false},
      {"partly zero: the second tail gone", tail_b_zero, 0, false},
      {"another tag", wrong_tag, 0, false},
      {"tails not zero in a memo without a vouch", note_run_on, 0, false},
      {"an older program's memo: zero tails", Record(name, stored, 4321, 777), 4321, false},
  };
  target_ = "C:\\LIST.TXT";
  env_.now = stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.File("SIFTOUT.IDX"), c.memo);
    ::Memo m = LoadMemo(&env_, dir_.File("SIFTOUT.IDX").c_str(), target_.c_str(), 777, kConfigHash);
    EXPECT_EQ(m.resume_offset, c.answer);
    // Checked apart from the answer, since a memo with zero tails gives its length without
    // vouching for the list.
    EXPECT_EQ(m.vouched != 0, c.vouched);
    if (c.vouched) {
      EXPECT_EQ(m.vouch.device, 8u);
      EXPECT_EQ(m.vouch.inode, 99u);
      EXPECT_EQ(m.vouch.head_hash, 5u);
    }
  }
}

// SaveMemo writes the vouch whole, over whatever a person left in the tails, and keeps the
// rest of the texts as read; a reader of the 32-bit field alone sees the length, or 0 past it.
TEST_F(MemoRecordTest, SaveMemoWritesTheVouch) {
  MemoRecord edited = NewMemoRecord();
  // The 40 letters cover 250 to 289 and the first tail starts at 276, so 26 of them must survive
  // and the 14 behind them must be overwritten.
  std::memset(edited.bytes + 250, 'E', 40);  // a note that runs into the first tail
  // An empty list, one shorter than the hashed span, the largest length the 32-bit field holds,
  // and 6442450944, which only the vouch can carry.
  for (int64_t length : {int64_t{0}, int64_t{77}, int64_t{0x7FFFFFFF}, int64_t{0x80000000LL} * 3}) {
    SCOPED_TRACE(length);
    MemoVouch v{};
    v.length = length;
    v.device = 3;
    v.inode = 4;
    v.head_hash = 5;
    v.config_hash = kConfigHash;
    SaveMemo(&env_, dir_.File("SIFTOUT.IDX").c_str(), edited, target_.c_str(), 777, v);
    const std::string memo = Memo();
    ASSERT_EQ(memo.size(), 516u);
    VouchFields got;
    // Stops here on failure, as the fields in got would mean nothing without a whole vouch.
    ASSERT_TRUE(ReadVouch(memo, &got));
    EXPECT_EQ(got.length, length);
    EXPECT_EQ(got.span, static_cast<uint32_t>(std::min<int64_t>(length, 4096)));
    EXPECT_EQ(got.device, 3u);
    EXPECT_EQ(got.inode, 4u);
    EXPECT_EQ(got.head_hash, 5u);
    EXPECT_EQ(got.config_hash, kConfigHash);
    EXPECT_EQ(Int32At(memo, 384), length <= 0x7FFFFFFF ? length : 0);
    EXPECT_EQ(memo.substr(250, 26), std::string(26, 'E'));  // the edit, up to the tail
    // The round trip: the largest length comes back whole although the 32-bit field says 0. For
    // length 0 a refused memo would give the same answer, so the other lengths carry this check.
    EXPECT_EQ(Load(), length);
  }
}

}  // namespace
