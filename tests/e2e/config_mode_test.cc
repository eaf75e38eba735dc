// Configuration mode: SIFTOUT.CFG beside the program names the file to clean and its
// patterns; the run cleans that file in place.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/sandbox.h"

namespace {

using namespace std::string_literals;

// Every "{T}" in the template becomes the target path.
std::string WithTarget(std::string templ, const std::string& target) {
  for (size_t at; (at = templ.find("{T}")) != std::string::npos;) templ.replace(at, 3, target);
  return templ;
}

class ConfigMode : public Sandbox {
 protected:
  // What a successful full pass prints after the banner.
  std::string Cleaned(long long read, long long deleted) {
    return kReading + Stats(read, deleted) + JobDateLine(Memo()) + kDoneText;
  }
};

// The sample of the help, as it stands; on this system its target is a plain file name
// with backslashes in it, in the current directory.
TEST_F(ConfigMode, HelpSampleCleansTheDownloadList) {
  if (TargetIsWindows()) GTEST_SKIP() << "on Windows the sample's target lies on drive C:";
  const std::string target = "C:\\PCB\\MAIN\\DOWNLOAD.TXT";
  WriteConfig(
      "#-- Comment\r\n"
      "#                             Name & path of file to clean-up,\r\n"
      "C:\\PCB\\MAIN\\DOWNLOAD.TXT\r\n"
      "#                             Words to be removed,\r\n"
      "*SYSOP*\r\n"
      "*MAIL.*\r\n"
      "*.[aio]\r\n"
      "*e??ora*\r\n"
      "#-- end of file\r\n");
  WriteFile(Cwd(target),
            "KEEP.ZIP   A good file\r\n"
            "UPLOADED BY THE SysOp\r\n"
            "email.zip  mail reader\r\n"
            "Tempora mutantur\r\n"
            "NOTES.A\r\n"  // "*.[aio]" cannot take the newline
            "readme.txt\r\n"
            "PROG.A");  // but takes a last line without one
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBannerText + Cleaned(7, 4));
  EXPECT_EQ(ReadFile(Cwd(target)), "KEEP.ZIP   A good file\r\nNOTES.A\r\nreadme.txt\r\n");
  EXPECT_EQ(Memo().substr(300, target.size() + 1), target + '\0');
  EXPECT_FALSE(FileExists(Cwd(kTmp)));
}

struct LineCase {
  const char* name;
  std::string config;  // "{T}" stands for the target path
  std::string before, after;
};

// How the lines of the file are read, shown by what the run removes.
TEST_F(ConfigMode, LinesOfTheFile) {
  const std::string long_comment = "#" + std::string(5000, 'x');
  const LineCase cases[] = {
      {"comments and one-character lines are skipped, also before the target",
       "#comment\r\n#\r\nA\r\n*\r\n{T}\r\n?\r\n*\r\n#*\r\n*SYSOP*\r\n", "\r\nsysop\r\nkeep\r\n",
       "\r\nkeep\r\n"},
      {"blanks before # make a pattern", "{T}\r\n  #*\r\n", "  # gone\r\n# stays\r\n",
       "# stays\r\n"},
      {"blanks after a pattern belong to it", "{T}\r\n*.ZIP  \r\n", "A.ZIP\r\nB.ZIP  ",
       "A.ZIP\r\n"},
      {"a pattern without its blanks does not match", "{T}\r\n*.ZIP  \r\n", "A.ZIP\r\nB.ZIP",
       "A.ZIP\r\nB.ZIP"},
      {"lower case patterns are stored upper-cased", "{T}\r\n*sysop*\r\n",
       "by the SysOp\r\nkeep\r\n", "keep\r\n"},
      {"LF line ends", "{T}\n*SYSOP*\n*MAIL*\n", "sysop\r\nmail\r\nkeep\r\n", "keep\r\n"},
      {"a final Ctrl-Z ends the text", "{T}\r\n*SYSOP*\r\n\x1A", "sysop\r\nkeep\r\n", "keep\r\n"},
      {"a Ctrl-Z that a pattern follows belongs to that pattern", "{T}\r\n*SYSOP*\r\n\x1A*\r\n",
       "sysop\r\nkeep\r\n\x1A gone\r\n", "keep\r\n"},
      {"the last line keeps all its characters", "{T}\r\n*.ZIP", "A.ZIP\r\nB.ZIP", "A.ZIP\r\n"},
      {"a long comment is skipped whole", "{T}\r\n" + long_comment + "*\r\n*SYSOP*\r\n",
       "sysop\r\nkeep\r\n", "keep\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Cwd("LIST.TXT");
    WriteConfig(WithTarget(c.config, target));
    WriteFile(target, c.before);
    std::remove(Prog("SIFTOUT.IDX").c_str());  // each case starts without a resume point
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(target), c.after);
  }
}

// The largest file, pattern and name that fit are taken whole.
TEST_F(ConfigMode, LimitsThatFit) {
  std::string forty_nine;
  for (int i = 1; i <= 49; i++) forty_nine += "*WORD" + std::to_string(100 + i) + "*\r\n";
  std::string name = Cwd("");
  name += std::string(127 - name.size() - 4, 'N') + ".TXT";
  ASSERT_EQ(name.size(), 127u);
  struct {
    const char* what;
    std::string target, patterns, before, after;
  } cases[] = {
      {"49 patterns, the last one used", Cwd("LIST.TXT"), forty_nine,
       "WORD101\r\nkeep\r\nWORD149\r\n", "keep\r\n"},
      {"a pattern of 39 characters", Cwd("LIST.TXT"), "*" + std::string(37, 'X') + "*\r\n",
       std::string(37, 'x') + "\r\nkeep\r\n", "keep\r\n"},
      {"a target name of 127 characters", name, "*SYSOP*\r\n", "sysop\r\nkeep\r\n", "keep\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());  // each case starts without a resume point
    WriteConfig(c.target + "\r\n" + c.patterns);
    WriteFile(c.target, c.before);
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(c.target), c.after);
  }
}

// A file that cannot be used ends the run after the banner with status 255, the target and
// the memo untouched.
TEST_F(ConfigMode, RefusedFiles) {
  const std::string target = Cwd("LIST.TXT");
  std::string fifty;
  for (int i = 1; i <= 50; i++) fifty += "*WORD" + std::to_string(100 + i) + "*\r\n";
  std::string long_name = Cwd("");
  long_name += std::string(128 - long_name.size(), 'N');
  const std::string config = TargetPath(RealPath(prog_dir()) + "/SIFTOUT.CFG");
  // On POSIX a file without a pattern or without a name says so; the Windows build keeps the
  // DOS answers.
  const bool dos = TargetIsWindows();
  struct {
    const char* what;
    std::string config, console;
  } cases[] = {
      {"a 50th pattern", target + "\r\n" + fifty,
       "Reading Config...\rToo many KeyWords !!! Max = 49\n"},
      {"a pattern of 40 characters", target + "\r\n*SYSOP*\r\n*" + std::string(38, 'X') + "*\r\n",
       "Reading Config...\rKeyWord too long !!! Max = 39\n"},
      {"a target name of 128 characters", long_name + "\r\n*SYSOP*\r\n",
       "Reading Config...\rFile name too long !!! Max = 127\n"},
      {"a NUL byte in the target's line", target + "\0junk\r\n*SYSOP*\r\n"s,
       "Reading Config...\rFile name holds a NUL byte !!!\n"},
      {"a NUL byte in a pattern", target + "\r\n*SYSOP*\r\n\0*KEEP*\r\n"s,
       "Reading Config...\rKeyWord holds a NUL byte !!!\n"},
      {"only the target", "#head\r\n" + target + "\r\n#\r\nX\r\n\r\n",
       dos ? "Reading Config...\r" : "Reading Config...\rNo KeyWord in " + config + " !\n"},
      {"no valid line", "# nothing here\r\nX\r\n\r\n",
       dos ? "Reading Config...\rUnable to open file \n"
           : "Reading Config...\rNo file name in " + config + " !\n"},
      {"an empty file", "",
       dos ? "Reading Config...\rUnable to open file \n"
           : "Reading Config...\rNo file name in " + config + " !\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(c.config);
    WriteFile(target, "sysop\r\nkeep\r\n");
    RunResult r = Run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBannerText + c.console);
    EXPECT_EQ(r.err, "") << "none of these has a system cause";
    EXPECT_EQ(ReadFile(target), "sysop\r\nkeep\r\n");
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
}

TEST_F(ConfigMode, ConfigurationFileThatCannotBeOpened) {
  const std::string message =
      "Unable to open file : " + TargetPath(RealPath(prog_dir()) + "/SIFTOUT.CFG") + "\n";
  // On POSIX standard error tells why, and where a configuration is looked for when there is
  // none.
  const std::string cause = "siftout: " + RealPath(prog_dir()) + "/SIFTOUT.CFG: ";
  const std::string hint =
      "siftout: a run without arguments reads SIFTOUT.CFG in $SIFTOUT_HOME, or else beside the "
      "program: set SIFTOUT_HOME to the directory that holds it, or see siftout --help\n";
  RunResult r = Run({});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBannerText + message);
  if (!TargetIsWindows()) {
    EXPECT_EQ(r.err, cause + "No such file or directory\n" + hint);
  }

  ASSERT_EQ(mkdir(Prog("SIFTOUT.CFG").c_str(), 0755), 0);
  r = Run({"/S"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBannerText + message);
  if (!TargetIsWindows()) {
    EXPECT_EQ(r.err, cause + "Is a directory\n");
  }
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
}

// The start flag alone is still the configuration mode; each run is a full pass, also when
// the file has not changed since the run before.
TEST_F(ConfigMode, StartFlagAlone) {
  const std::string target = Cwd("LIST.TXT");
  WriteConfig(target + "\r\n*SYSOP*\r\n");
  WriteFile(target, "sysop\r\nkeep\r\n");
  ASSERT_EQ(Run({}).status, 0);
  for (const char* flag : {"/S", "-s", "/START", "/start", "-start"}) {
    SCOPED_TRACE(flag);
    RunResult r = Run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBannerText + Cleaned(1, 0));
    EXPECT_EQ(ReadFile(target), "keep\r\n");
  }
}

// The file is opened by its name as written; the memo keeps the name upper-cased, and the
// messages show it as written.
TEST_F(ConfigMode, TargetNameCase) {
  struct {
    const char* what;
    std::string written;
  } cases[] = {
      {"a relative name in capitals", "LIST.TXT"},
      {"a relative name in small letters", "list.txt"},
      {"an absolute path in mixed case", Cwd("Mixed.Txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    WriteConfig(c.written + "\r\n*SYSOP*\r\n");
    const bool relative = c.written[0] != '/';
    const std::string path = relative ? Cwd(c.written) : c.written;
    WriteFile(path, "sysop\r\nkeep\r\n");
    // The file of the upper-cased name, where one can be made, is another file.
    const std::string other =
        relative && Upper(c.written) != c.written ? Cwd(Upper(c.written)) : std::string();
    if (!other.empty()) WriteFile(other, "sysop\r\nother\r\n");

    RunResult r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(path), "keep\r\n");
    if (!other.empty()) {
      EXPECT_EQ(ReadFile(other), "sysop\r\nother\r\n");
    }
    const std::string upper = Upper(c.written);
    EXPECT_EQ(Memo().substr(300, upper.size() + 1), upper + '\0');

    r = Run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kBannerText) + "Reading Config...\rFile " + c.written +
                         " unchanged...\nNothing to do !\n\n");
  }
}

}  // namespace
