// The two flag modes, run as a user runs them: the console bytes, the exit status and every
// file that the run leaves.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

std::string Progress(long long lines) { return "\r\tLigne : " + std::to_string(lines) + "\r"; }

// The job date is the clock's reading: check its form, then put a fixed mark in its place.
std::string MaskDate(const std::string& out) {
  static const std::regex kDate(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] [0-9]{4}");
  size_t at = out.find(kDateLabel);
  if (at == std::string::npos) return out;
  at += sizeof kDateLabel - 1;
  std::string date = out.substr(at, 24);
  if (!std::regex_match(date, kDate)) return out;
  return out.substr(0, at) + "<date>" + out.substr(at + 24);
}

std::string DateLine() { return std::string(kDateLabel) + "<date>\n\n"; }

// What a successful run prints, the job date masked.
std::string SuccessOutput(const std::string& progress, long long read, long long deleted) {
  return std::string(kBannerText) + progress + Stats(read, deleted) + DateLine() + kDoneText;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

std::string Lines(int count, const std::string& text) {
  std::string s;
  for (int i = 0; i < count; i++) s += text;
  return s;
}

class FlagMode : public Sandbox {};

TEST_F(FlagMode, InPlaceRunPrintsEveryTextExactly) {
  // 12 lines, 3 of them with sysop in some case: one progress line after the 10th.
  std::string input, kept;
  for (int i = 1; i <= 12; i++) {
    std::string line = i % 4 == 0 ? "file" + std::to_string(i) + " from the SysOp\r\n"
                                  : "file" + std::to_string(i) + ".zip\r\n";
    input += line;
    if (i % 4 != 0) kept += line;
  }
  WriteFile(Cwd("LIST.TXT"), input);
  RunResult r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), SuccessOutput(Progress(10), 12, 3));
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kept);
  EXPECT_EQ(Listing(cwd()), std::set<std::string>{"LIST.TXT"}) << "the temporary file is left";
  // A flag run keeps no memo: only the scheduled configuration run resumes.
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
}

TEST_F(FlagMode, TwoFileRunPrintsEveryTextAndLeavesTheInputAlone) {
  const std::string input =
      "one.zip\r\nALLFILES.ZIP\r\ntwo.zip\nallfiles.zip  listing\r\nthree.zip";
  WriteFile(Cwd("IN.TXT"), input);
  // An existing output is emptied before the pass writes to it.
  WriteFile(Cwd("OUT.TXT"), Lines(50, "old contents of the output file\r\n"));
  RunResult r = Run({"IN.TXT", "OUT.TXT", "*allfiles.zip*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), SuccessOutput("", 5, 2));
  EXPECT_EQ(ReadFile(Cwd("IN.TXT")), input);
  // The bare LF stays as it was; Windows writes it as CR LF.
  EXPECT_EQ(ReadFile(Cwd("OUT.TXT")), TargetIsWindows() ? "one.zip\r\ntwo.zip\r\nthree.zip"
                                                        : "one.zip\r\ntwo.zip\nthree.zip");
  EXPECT_EQ(Listing(cwd()), (std::set<std::string>{"IN.TXT", "OUT.TXT"}));
}

TEST_F(FlagMode, WrongArgumentCountsAreSyntaxErrors) {
  const std::vector<std::vector<std::string>> kRuns = {
      {"LIST.TXT"},
      {"LIST.TXT", "/S"},  // the flag leaves one argument
      {"LIST.TXT", "-start"},
      {"LIST.TXT", "-SYSOP*"},                                // a pattern taken as the flag
      {"LIST.TXT", "OUT.TXT", "*SYSOP*", "MORE"},             // four arguments
      {"LIST.TXT", "OUT.TXT", "*SYSOP*", "MORE", "/S", "X"},  // the flag is not last
      {"LIST.TXT", "OUT.TXT", "*SYSOP*", "MORE", "EVEN", "/S"},
      {"LIST.TXT", "OUT.TXT", "*SYSOP*", "A", "B", "C", "D"},
  };
  const std::string list = "a sysop line\r\nkeep\r\n";
  for (const auto& args : kRuns) {
    WriteFile(Cwd("LIST.TXT"), list);
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 255) << args.size() << " arguments, last " << args.back();
    EXPECT_EQ(r.out, std::string(kBannerText) + "Syntax Error !\a\n") << args.back();
    // No file is opened or created: neither the output, the temporary file nor the memo.
    EXPECT_EQ(Listing(cwd()), std::set<std::string>{"LIST.TXT"}) << args.back();
    EXPECT_EQ(Listing(prog_dir()).count("SIFTOUT.IDX"), 0u) << args.back();
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), list);
  }
}

struct FlagDropCase {
  std::vector<std::string> args;
  std::string list_after;  // LIST.TXT afterwards
  std::string new_after;   // NEW.TXT afterwards; "-" when it must not exist
};

TEST_F(FlagMode, StartFlagIsDroppedFromTheCount) {
  const std::string list = "keep\r\nthe sysop\r\nnew.txt";
  const FlagDropCase kCases[] = {
      {{"LIST.TXT", "*SYSOP*", "/S"}, "keep\r\nnew.txt", "-"},
      {{"LIST.TXT", "*SYSOP*", "/start"}, "keep\r\nnew.txt", "-"},
      {{"LIST.TXT", "*SYSOP*", "-S"}, "keep\r\nnew.txt", "-"},
      {{"LIST.TXT", "NEW.TXT", "*SYSOP*", "/S"}, list, "keep\r\nnew.txt"},
      {{"LIST.TXT", "NEW.TXT", "*SYSOP*", "--start"}, list, "keep\r\nnew.txt"},
      // Three arguments and the flag: in place, with the second argument as the keyword. It
      // has no star, so it removes only a last line that equals it and lacks a newline.
      {{"LIST.TXT", "NEW.TXT", "/S"}, "keep\r\nthe sysop\r\n", "-"},
      // Not the flag here: a slash inside a name is a directory separator.
      {{"LIST.TXT", "/srv/*SYSOP*"}, list, "-"},
  };
  for (const FlagDropCase& c : kCases) {
    // On Windows "/S" anywhere is the flag, as on DOS (WindowsRules tests that).
    if (TargetIsWindows() && c.args.back() == "/srv/*SYSOP*") continue;
    WriteFile(Cwd("LIST.TXT"), list);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << "\n" << r.out;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), c.list_after) << c.args.back();
    if (c.new_after == "-") {
      EXPECT_FALSE(FileExists(Cwd("NEW.TXT"))) << c.args.back();
    } else {
      EXPECT_EQ(ReadFile(Cwd("NEW.TXT")), c.new_after) << c.args.back();
    }
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    RemoveTree(Cwd("NEW.TXT"));
  }
}

struct PassCase {
  const char* what;
  std::string input;
  std::string keyword;
  std::string output;
  long long read, deleted;
};

TEST_F(FlagMode, LinesAreMatchedUpperCasedAndWrittenAsRead) {
  const std::string x254(254, 'x');
  const PassCase kCases[] = {
      {"lines keep their own case; the keyword's case does not matter",
       "Mixed Case\r\nfrom the sysop\r\nSYSOP\r\nlast", "*sysop*", "Mixed Case\r\nlast", 4, 2},
      {"a keyword without stars matches only a whole last line without newline",
       "REMOVE\r\nremove this\r\nremove", "remove", "REMOVE\r\nremove this\r\n", 3, 1},
      {"a trailing ? takes the newline", "AB\r\nAB\r\nAB", "AB?", "AB", 3, 2},
      {"a bare LF stays (CR LF on Windows); a lone CR stays and does not end the line",
       "one\ntwo\r\nthr\ree\n\nlast", "*NOTHING*",
       TargetIsWindows() ? "one\r\ntwo\r\nthr\ree\r\n\r\nlast" : "one\ntwo\r\nthr\ree\n\nlast", 5, 0},
      {"a Ctrl-Z inside the list is an ordinary byte, kept as it is",
       "one\r\ntwo\r\n\x1Athree appended\r\nfour\r\n", "*XYZ*",
       "one\r\ntwo\r\n\x1Athree appended\r\nfour\r\n", 4, 0},
      {"a Ctrl-Z is matched as a byte of its line", "a\x1A\r\nb\r\n", "*?\x1A?", "b\r\n", 2, 1},
      {"a final Ctrl-Z ends the text and is dropped", "keep\r\ncut\x1A", "*NOTHING*", "keep\r\ncut",
       2, 0},
      {"so is a final run of them", "keep\r\n\x1A\x1A\x1A", "*NOTHING*", "keep\r\n", 1, 0},
      {"Ctrl-Z as the first byte, text behind it", "\x1Akeep\r\n", "*NOTHING*", "\x1Akeep\r\n", 1,
       0},
      {"a 300-character line with SYSOP near its end is deleted whole",
       x254 + "SYSOP" + std::string(41, 'x') + "\r\nnext\r\n", "*SYSOP*", "next\r\n", 2, 1},
      {"a line of 254 characters and its newline is one line", x254 + "\r\nend\r\n", "*NOTHING*",
       x254 + "\r\nend\r\n", 2, 0},
      {"a long line is matched whole, its newline included", x254 + "tail\r\nx\r\n", "X*L?",
       "x\r\n", 2, 1},
      {"a pattern that takes no newline leaves a long line", x254 + "tail\r\n", "X*L",
       x254 + "tail\r\n", 1, 0},
      {"253 characters and the newline are one line", std::string(253, 'y') + "\r\n", "Y*Y?", "", 1,
       1},
      {"a long line without newline at the end", "a\r\n" + x254 + x254 + "zz", "*NOTHING*",
       "a\r\n" + x254 + x254 + "zz", 2, 0},
      {"a line longer than the stream buffer, its word at the end",
       std::string(300000, 'x') + "sysop\r\nkeep\r\n", "*SYSOP*", "keep\r\n", 2, 1},
      {"a line longer than the stream buffer is kept whole",
       "a\r\n" + std::string(300000, 'x') + "\r\nsysop\r\n", "*SYSOP*",
       "a\r\n" + std::string(300000, 'x') + "\r\n", 3, 1},
      {"a line longer than the stream buffer keeps its bare LF (CR LF on Windows)",
       std::string(300000, 'x') + "\nsysop\r\n", "*SYSOP*",
       std::string(300000, 'x') + (TargetIsWindows() ? "\r\n" : "\n"), 2, 1},
      {"NUL bytes are data: matched and written", std::string("a\0b sysop\r\nkeep\0me\r\n", 20),
       "*SYSOP*", std::string("keep\0me\r\n", 9), 2, 1},
      {"? takes a NUL byte", std::string("A\0B\r\nAxB\r\nAB\r\n", 14), "A?B?", "AB\r\n", 3, 2},
      {"a % in a line is written as it is", "100% %s %d\r\n", "*NOTHING*", "100% %s %d\r\n", 1, 0},
      {"bytes above 127 are kept and not folded", "caf\x82 \x84\r\nCAF\x90\r\n", "CAF\x90?",
       "caf\x82 \x84\r\n", 2, 1},
      {"an empty input succeeds with nothing to write", "", "*", "", 0, 0},
  };
  for (const PassCase& c : kCases) {
    // Wine re-encodes argument bytes above 127 from the Unix character set.
    auto high = [](char ch) { return static_cast<unsigned char>(ch) > 127; };
    if (TargetIsWindows() && std::any_of(c.keyword.begin(), c.keyword.end(), high)) continue;
    WriteFile(Cwd("LIST.TXT"), c.input);
    RunResult r = Run({"LIST.TXT", c.keyword});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), c.output) << c.what;
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << c.what;
    EXPECT_NE(r.out.find(Stats(c.read, c.deleted)), std::string::npos) << c.what << "\n" << r.out;
  }
}

// Counted every tenth line; with nobody at a terminal (here a pipe) only the last count is
// shown, just before the statistics.
TEST_F(FlagMode, RedirectedProgressShowsTheLastTenthLineRead) {
  const struct {
    int lines;
    std::string progress;
  } kCases[] = {
      {9, ""},
      {10, Progress(10)},
      {19, Progress(10)},
      {25, Progress(20)},
      {30, Progress(30)},
  };
  for (const auto& c : kCases) {
    // Deleted lines count as read: every second one goes.
    std::string input;
    for (int i = 0; i < c.lines; i++) input += i % 2 ? "sysop\r\n" : "keep\r\n";
    WriteFile(Cwd("LIST.TXT"), input);
    RunResult r = Run({"LIST.TXT", "*SYSOP*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(MaskDate(r.out), SuccessOutput(c.progress, c.lines, c.lines / 2)) << c.lines;
  }
}

TEST_F(FlagMode, LineCountsGoPast16Bits) {
  // 70000 lines, 40000 of them deleted: every count passes 32767, the total passes 65535.
  std::string input;
  for (int i = 0; i < 70000; i++) input += i % 7 < 4 ? "SYSOP\r\n" : "k\r\n";
  WriteFile(Cwd("LIST.TXT"), input);
  RunResult r = Run({"LIST.TXT", "SYSOP?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), SuccessOutput(Progress(70000), 70000, 40000));
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), Lines(30000, "k\r\n"));
}

TEST_F(FlagMode, InputInAnotherDirectoryIsReplacedThroughTheCurrentOne) {
  const std::string other = root() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // An absolute name too. It must hold no "-": "-H" anywhere in the first argument asks for
  // the help, and the sandbox's own directory name has a dash before random letters.
  char templ[] = "/tmp/siftout_other_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string absolute = templ;
  const struct {
    std::string dir, name;
  } kCases[] = {
      {other, "../other/LIST.TXT"},
      {absolute, absolute + "/LIST.TXT"},
  };
  for (const auto& c : kCases) {
    WriteFile(c.dir + "/LIST.TXT", "keep\r\nsysop\r\n");
    RunResult r = Run({c.name, "*SYSOP*"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(ReadFile(c.dir + "/LIST.TXT"), "keep\r\n") << c.name;
    EXPECT_EQ(Listing(c.dir), std::set<std::string>{"LIST.TXT"}) << c.name;
    EXPECT_TRUE(Listing(cwd()).empty()) << c.name;
  }
  RemoveTree(absolute);
}

TEST_F(FlagMode, TemporaryFileIsMadeInTheCurrentDirectory) {
  // A read-only file of that name in the current directory stops the run, although the input
  // lies elsewhere: that is where the temporary file is made.
  const std::string other = root() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  WriteFile(other + "/LIST.TXT", "keep\r\nsysop\r\n");
  WriteFile(Cwd(kTmp), "older\r\n");
  ASSERT_EQ(chmod(Cwd(kTmp).c_str(), 0444), 0);
  RunResult r = Run({"../other/LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBannerText) + "Unable to open temporary file SIFT$OUT.TMP\n");
  EXPECT_EQ(ReadFile(other + "/LIST.TXT"), "keep\r\nsysop\r\n");
  EXPECT_EQ(ReadFile(Cwd(kTmp)), "older\r\n");
}

TEST_F(FlagMode, NamesAreUsedAsTyped) {
  // Names are case-sensitive here: a lower-case name is opened as it is and printed so.
  WriteFile(Cwd("list.txt"), "keep\r\nsysop\r\n");
  RunResult r = Run({"list.txt", "*SYSOP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("list.txt")), "keep\r\n");
  EXPECT_EQ(Listing(cwd()), std::set<std::string>{"list.txt"});

  r = Run({"Missing.txt", "*SYSOP*"});
  EXPECT_EQ(r.status, 255);
  // Windows ignores the case of names: the help test upper-cases the first argument, as on DOS.
  const std::string shown = TargetIsWindows() ? "MISSING.TXT" : "Missing.txt";
  EXPECT_EQ(r.out, std::string(kBannerText) + "Unable to open file " + shown + "\n");
  EXPECT_EQ(Listing(cwd()), std::set<std::string>{"list.txt"});
}

TEST_F(FlagMode, EveryRunIsAFullPassWhateverTheMemoHolds) {
  // A memo that a configuration run on this very list would resume from.
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  WriteFile(Cwd("LIST.TXT"), "a\r\nsysop\r\nb\r\n");
  ASSERT_EQ(Run({}).status, 0);
  ASSERT_TRUE(FileExists(Prog("SIFTOUT.IDX")));
  // Nothing appended: still a full pass that succeeds, not "unchanged".
  RunResult r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), SuccessOutput("", 2, 0));
  // A line appended: the whole file is scanned again, also the head already clean.
  WriteFile(Cwd("LIST.TXT"), "a\r\nb\r\nnew sysop\r\nc\r\n");
  r = Run({"LIST.TXT", "*A*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), SuccessOutput("", 4, 1));
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "b\r\nnew sysop\r\nc\r\n");
}

// Code page 437 to UTF-8 for the banner's frame characters.
std::string Cp437ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case 0xD5:
        out += "╒";
        break;
      case 0xCD:
        out += "═";
        break;
      case 0xB8:
        out += "╕";
        break;
      case 0xB3:
        out += "│";
        break;
      case 0xC6:
        out += "╞";
        break;
      case 0xB5:
        out += "╡";
        break;
      case 0xD4:
        out += "╘";
        break;
      case 0xBE:
        out += "╛";
        break;
      case 0xFE:
        out += "■";
        break;
      default:
        EXPECT_LT(c, 0x80) << "unexpected banner byte";
        out += static_cast<char>(c);
    }
  }
  return out;
}

TEST_F(FlagMode, BannerIsUtf8OnAUtf8Console) {
  if (TargetIsWindows())
    GTEST_SKIP() << "no locale on Windows: redirected output is code page 437 (every other test)";
  WriteFile(Cwd("LIST.TXT"), "sysop\r\nkeep\r\n");
  RunOptions utf8;
  utf8.env["LC_ALL"] = "C.UTF-8";
  RunResult r = Run({"LIST.TXT", "*SYSOP*"}, utf8);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskDate(r.out), Cp437ToUtf8(kBannerCp437) + Stats(2, 1) + DateLine() + kDoneText);
  // Bytes that come from the command line go out unchanged, in any locale.
  r = Run({"caf\x82.txt", "*"}, utf8);
  EXPECT_EQ(r.out, Cp437ToUtf8(kBannerCp437) + "Unable to open file caf\x82.txt\n");
}

// A set may hold more bytes than the search looks for at once: every member still counts,
// in both cases, wherever the line lies in the list.
TEST_F(FlagMode, WideSetsTakeEveryMember) {
  const std::string rest = Lines(8, "zzz\r\n");
  const PassCase kCases[] = {
      {"a member past the sixteenth byte", "xxJxx\r\nzzz\r\n", "*[ABCDEFGHIJ]*", "zzz\r\n", 2, 1},
      {"the same with more lines after it", "xxJxx\r\n" + rest, "*[ABCDEFGHIJ]*", rest, 9, 1},
      {"its lower case", "xxjxx\r\n" + rest, "*[ABCDEFGHIJ]*", rest, 9, 1},
      {"digits and punctuation", "zz9zz\r\n" + rest, "*[!#$%&+,0123456789]*", rest, 9, 1},
      {"a negated set keeps the lines that begin with a member", "zz\r\nJxx\r\njx\r\n" + rest,
       "[^ABCDEFGHIJ]*", "Jxx\r\njx\r\n", 11, 9},
  };
  for (const PassCase& c : kCases) {
    WriteFile(Cwd("W.TXT"), c.input);
    RunResult r = Run({"W.TXT", "W.OUT", c.keyword});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(ReadFile(Cwd("W.OUT")), c.output) << c.what;
    EXPECT_NE(r.out.find(Stats(c.read, c.deleted)), std::string::npos) << c.what << "\n" << r.out;
  }
}

}  // namespace
