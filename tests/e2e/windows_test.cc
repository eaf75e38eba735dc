// What differs on Windows (the build run through Wine, $SIFTOUT_TARGET=windows): the console
// newline, the switch rule, names that ignore case, drive-letter paths and the C runtime's
// time zone. Where both systems run a case, each states its own result.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

const char kSyntaxError[] = "Syntax Error !\a\n";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

const char kWindowsOnly[] = "Windows only: set SIFTOUT_TARGET=windows";

class WindowsRules : public Sandbox {};

TEST_F(WindowsRules, ConsoleNewlinesAsTheSystemWritesThem) {
  // The raw bytes: CR LF for every newline on Windows, LF on POSIX; a lone CR stays alone.
  WriteFile(Cwd("LIST.TXT"), "a sysop line\r\nkeep\r\n");
  RunResult r = Run({"LIST.TXT"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.raw, ConsoleText(std::string(kBannerText) + kSyntaxError));

  std::string list;
  for (int i = 0; i < 10; i++) list += "line\r\n";
  WriteFile(Cwd("LIST.TXT"), list);
  r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(StartsWith(r.raw, ConsoleText(std::string(kBannerText) + "\r\tLigne : 10\r" +
                                            Stats(10, 0) + kDateLabel)))
      << r.raw;
  EXPECT_TRUE(EndsWith(r.raw, ConsoleText(kDoneText))) << r.raw;
}

struct SwitchCase {
  std::vector<std::string> args;
  std::string line;  // a line of the list that the keyword removes
  // The result on each system: "syntax" (the start flag took the last argument), "help",
  // "cleaned" (the list lost that line), "copied" (the list is untouched and OUT.TXT holds it
  // cleaned), "kept" (a clean-up that removed nothing, with no OUT.TXT made) or "none" (the
  // first argument names no file).
  const char* posix;
  const char* windows;
  std::string list_file = "LIST.TXT";  // where the list lies, in the current directory
};

TEST_F(WindowsRules, SwitchesCountAnywhereOnWindowsOnly) {
  const SwitchCase kCases[] = {
      // The last argument holds "/S": a path on POSIX, the start flag on Windows.
      {{"LIST.TXT", "/srv/*SYSOP*"}, "/srv/ from the sysop", "cleaned", "syntax"},
      {{"LIST.TXT", "*X/SYSOP*"}, "X/SYSOP", "cleaned", "syntax"},
      // The first argument holds "/H" or "/?": a path on POSIX, the help on Windows.
      {{"dir/help.txt", "*SYSOP*"}, "sysop", "none", "help"},
      {{"dir/?.txt", "*SYSOP*"}, "sysop", "none", "help"},
      // A "-" switch counts on POSIX only where it begins its argument.
      {{"LIST.TXT", "*X-SYSOP*"}, "X-SYSOP", "cleaned", "syntax"},
      {{"web-hosting/list.txt", "*X*"}, "an X line", "cleaned", "help", "web-hosting/list.txt"},
      {{"IN.TXT", "OUT.TXT", "*-sysop*"}, "the -sysop", "copied", "kept", "IN.TXT"},
      {{"IN.TXT", "OUT.TXT", "*SYSOP*", "x-sy"}, "sysop", "syntax", "copied", "IN.TXT"},
      // Switches that begin their argument, and whole ones, count on both.
      {{"LIST.TXT", "*SYSOP*", "-start"}, "sysop", "cleaned", "cleaned"},
      {{"LIST.TXT", "-sysop*"}, "sysop", "syntax", "syntax"},
      {{"-H", "LIST.TXT", "*SYSOP*"}, "sysop", "help", "help"},
      {{"/H", "LIST.TXT", "*SYSOP*"}, "sysop", "help", "help"},
      {{"LIST.TXT", "*SYSOP*", "/start"}, "sysop", "cleaned", "cleaned"},
  };
  for (const SwitchCase& c : kCases) {
    const std::string expected = TargetIsWindows() ? c.windows : c.posix;
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    what += "-> " + expected;
    const std::string list = "keep\r\n" + c.line + "\r\n";
    const std::string dir = c.list_file.substr(0, c.list_file.rfind('/') + 1);
    if (!dir.empty()) mkdir(Cwd(dir).c_str(), 0755);
    WriteFile(Cwd(c.list_file), list);
    RunResult r = Run(c.args);
    if (expected == "help") {
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_TRUE(StartsWith(r.out, TargetIsWindows() ? "\xFE    SIFTOUT" : "-    SIFTOUT"))
          << what << "\n"
          << r.out;
      EXPECT_EQ(ReadFile(Cwd(c.list_file)), list) << what;
    } else if (expected == "syntax") {
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.out, std::string(kBannerText) + kSyntaxError) << what;
      EXPECT_EQ(ReadFile(Cwd(c.list_file)), list) << what;
    } else if (expected == "none") {  // a file name that names no file
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.out, std::string(kBannerText) + "Unable to open file " + c.args[0] + "\n")
          << what;
    } else {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
      EXPECT_EQ(ReadFile(Cwd(c.list_file)), expected == "cleaned" ? "keep\r\n" : list) << what;
      if (expected == "copied") {
        EXPECT_EQ(ReadFile(Cwd("OUT.TXT")), "keep\r\n") << what;
      } else {
        EXPECT_FALSE(FileExists(Cwd("OUT.TXT"))) << what;
      }
    }
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << what;
    std::remove(Cwd("OUT.TXT").c_str());
  }
}

TEST_F(WindowsRules, DriveLetterPaths) {
  if (!TargetIsWindows()) GTEST_SKIP() << kWindowsOnly;
  // No "-" or "/h" in the name: on Windows either anywhere in the first argument asks for the
  // help, and the sandbox's own directory has a dash before random letters.
  char templ[] = "/tmp/siftout_drive_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string other = templ;
  struct Case {
    std::vector<std::string> args;
    std::string cleaned;  // the file that holds the result (this machine's path)
    std::string input;    // the input, which must be as it was when it is not the result
  };
  const std::string in_other = TargetPath(other + "/LIST.TXT");
  ASSERT_EQ(in_other.substr(0, 3), "Z:\\");
  const Case kCases[] = {
      // In place: the temporary file is made in the current directory, not beside the input.
      {{in_other, "*SYSOP*"}, other + "/LIST.TXT", ""},
      // A drive and a name without a directory: the current directory of that drive.
      {{"Z:LIST.TXT", "*SYSOP*"}, Cwd("LIST.TXT"), ""},
      // Forward slashes after the drive are separators too; the keyword holds no switch.
      {{"Z:" + other + "/LIST.TXT", "*SYSOP*"}, other + "/LIST.TXT", ""},
      {{in_other, TargetPath(Cwd("OUT.TXT")), "*SYSOP*"}, Cwd("OUT.TXT"), other + "/LIST.TXT"},
      {{"LIST.TXT", "Z:OUT.TXT", "*SYSOP*"}, Cwd("OUT.TXT"), Cwd("LIST.TXT")},
  };
  const std::string list = "keep\r\nfrom the sysop\r\n";
  for (const Case& c : kCases) {
    const std::string what = c.args[0] + " " + c.args[1];
    WriteFile(other + "/LIST.TXT", list);
    WriteFile(Cwd("LIST.TXT"), list);
    RemoveTree(Cwd("OUT.TXT"));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
    EXPECT_EQ(ReadFile(c.cleaned), "keep\r\n") << what;
    if (!c.input.empty()) {
      EXPECT_EQ(ReadFile(c.input), list) << what;
    }
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << what;
    EXPECT_FALSE(FileExists(other + "/" + kTmp)) << what;
  }
  RemoveTree(other);
}

TEST_F(WindowsRules, NamesIgnoreCaseAndPathsMeetInOneFile) {
  if (!TargetIsWindows()) GTEST_SKIP() << kWindowsOnly;
  // The help test upper-cases the first argument in place, so it is printed upper-cased; the
  // file on disk is found whatever its case and keeps its name.
  WriteFile(Cwd("list.txt"), "keep\r\nsysop\r\n");
  RunResult r = Run({"list.txt", "*SYSOP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("list.txt")), "keep\r\n");
  EXPECT_FALSE(FileExists(Cwd(kTmp)));

  r = Run({"nope.txt", "*SYSOP*"});
  EXPECT_EQ(r.out, std::string(kBannerText) + "Unable to open file NOPE.TXT\n");

  // Two spellings of one file: the output would empty the input.
  RemoveTree(Cwd("list.txt"));
  WriteFile(Cwd("LIST.TXT"), "keep\r\nsysop\r\n");
  const std::vector<std::string> kOutputs = {"list.txt", TargetPath(Cwd("LIST.TXT")), "Z:LIST.TXT",
                                             ".\\LIST.TXT"};
  for (const std::string& output : kOutputs) {
    r = Run({"LIST.TXT", output, "*SYSOP*"});
    EXPECT_EQ(r.status, 255) << output;
    EXPECT_EQ(r.out, std::string(kBannerText) + "Input and output are the same file !\n") << output;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "keep\r\nsysop\r\n") << output;
  }
}

TEST_F(WindowsRules, ConfigurationTargetWithADriveLetterResumes) {
  if (!TargetIsWindows()) GTEST_SKIP() << kWindowsOnly;
  const std::string target = TargetPath(Cwd("DOWNLOAD.TXT"));
  WriteConfig("#-- the list\r\n" + target + "\r\n*SYSOP*\r\n");
  WriteFile(Cwd("DOWNLOAD.TXT"), "one\r\nsysop\r\n");
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("DOWNLOAD.TXT")), "one\r\n");
  // The memo beside the program holds the name upper-cased, with its drive.
  std::string memo = ReadFile(Prog("SIFTOUT.IDX"));
  ASSERT_GE(memo.size(), 300 + target.size() + 1);
  std::string upper = target;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 0x20);
  EXPECT_EQ(memo.substr(300, upper.size() + 1), upper + '\0');

  // The next run copies the clean head and reads only what was appended.
  WriteFile(Cwd("DOWNLOAD.TXT"), "one\r\ntwo\r\nsysop again\r\n");
  r = Run({});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(FastCopy(5) + Stats(2, 1, "more lines")), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Cwd("DOWNLOAD.TXT")), "one\r\ntwo\r\n");
  r = Run({});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("File " + target + " unchanged...\nNothing to do !\n"), std::string::npos)
      << r.out;
}

TEST_F(WindowsRules, JobDateIsLocalTimeAfterTZ) {
  // Both systems' C libraries read a TZ of this form: five hours west of UTC, no summer time.
  WriteFile(Cwd("LIST.TXT"), "keep\r\n");
  RunOptions west;
  west.env["TZ"] = "EST5";
  time_t before = time(nullptr);
  RunResult r = Run({"LIST.TXT", "*SYSOP*"}, west);
  time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.out;
  size_t at = r.out.find(kDateLabel);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string shown = r.out.substr(at + sizeof kDateLabel - 1, 24);
  bool matches = false;
  for (time_t t = before; t <= after && !matches; t++) {
    time_t local = t - 5 * 3600;
    struct tm tm;
    gmtime_r(&local, &tm);
    char text[32];
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
    matches = shown == text;
  }
  EXPECT_TRUE(matches) << shown;
}

// The replacement keeps the list's attributes (and its access control list, which Wine keeps
// in a form of its own). Wine holds the DOS attributes of a file in the extended attribute
// user.DOSATTRIB, as a hexadecimal number; that is where this test sets and reads them.
TEST_F(WindowsRules, HiddenAndSystemListStaysSoAfterTheReplacement) {
  if (!TargetIsWindows()) GTEST_SKIP() << kWindowsOnly;
  const unsigned kHidden = 0x2, kSystem = 0x4;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"LIST.TXT", "*SYSOP*"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "configuration mode" : "in place");
    WriteFile(Prog("SIFTOUT.CFG"), "LIST.TXT\r\n*SYSOP*\r\n");
    std::remove(Prog("SIFTOUT.IDX").c_str());
    WriteFile(Cwd("LIST.TXT"), "one\r\nfrom the sysop\r\ntwo\r\n");
    const std::string set = "0x6";
    if (setxattr(Cwd("LIST.TXT").c_str(), "user.DOSATTRIB", set.data(), set.size(), 0) != 0)
      GTEST_SKIP() << "this file system keeps no user attributes";
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "one\r\ntwo\r\n");
    char value[64] = {};
    ssize_t n = getxattr(Cwd("LIST.TXT").c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    ASSERT_GT(n, 0) << "the replacement has no DOS attributes";
    unsigned attributes = static_cast<unsigned>(std::strtoul(value, nullptr, 16));
    EXPECT_EQ(attributes & (kHidden | kSystem), kHidden | kSystem) << value;
  }
}

}  // namespace
