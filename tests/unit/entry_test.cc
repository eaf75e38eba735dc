#include "run/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "run/companions.h"
#include "run/switches.h"
#include "support/console_text.h"
#include "support/fault_env.h"
#include "support/sandbox.h"
#include "support/scratch_dir.h"

namespace {

// A mutable argument list, as the system hands it to main.
struct PathCase {
  std::string program;
  std::string config;
  std::string memo;
};

TEST(BuildCompanionPaths, KeepsTheDirectoryAndAppendsTheFixedNames) {
  const std::string deep(4000, 'd');
  const PathCase kCases[] = {
      {"/opt/tools/siftout", "/opt/tools/SIFTOUT.CFG", "/opt/tools/SIFTOUT.IDX"},
      // The fixed names do not follow the program file's name.
      {"/opt/tools/clean", "/opt/tools/SIFTOUT.CFG", "/opt/tools/SIFTOUT.IDX"},
      // The directory keeps its case.
      {"/home/Me/My-Stuff/siftout", "/home/Me/My-Stuff/SIFTOUT.CFG",
       "/home/Me/My-Stuff/SIFTOUT.IDX"},
      {"./bin/siftout", "./bin/SIFTOUT.CFG", "./bin/SIFTOUT.IDX"},
      // No separator: the companions lie in the current directory.
      {"siftout", "SIFTOUT.CFG", "SIFTOUT.IDX"},
      // The only separator is the first character.
      {"/siftout", "/SIFTOUT.CFG", "/SIFTOUT.IDX"},
      {"/opt/tools/", "/opt/tools/SIFTOUT.CFG", "/opt/tools/SIFTOUT.IDX"},
      // Here "/" is the one separator: backslash and colon are ordinary name bytes.
      {"C:\\TOOLS\\SIFTOUT.EXE", "SIFTOUT.CFG", "SIFTOUT.IDX"},
      {"/mnt/a:b\\c/siftout", "/mnt/a:b\\c/SIFTOUT.CFG", "/mnt/a:b\\c/SIFTOUT.IDX"},
      // The longest directory the program passes still fits with the fixed names.
      {"/" + deep + "/siftout", "/" + deep + "/SIFTOUT.CFG", "/" + deep + "/SIFTOUT.IDX"},
  };
  for (const PathCase& c : kCases) {
    Companions job;
    std::memset(&job, 0x55, sizeof job);  // no reliance on a zeroed record
    BuildCompanionPaths(&job, c.program.c_str());
    EXPECT_EQ(std::string(job.config_path), c.config) << c.program;
    EXPECT_EQ(std::string(job.memo_path), c.memo) << c.program;
  }
}

TEST(BuildCompanionPathsIn, TheChosenDirectoryAsGivenAndOneSeparator) {
  const std::string longest(kMaxHomeLength, 'd');
  const PathCase kCases[] = {
      {"/srv/lists/a", "/srv/lists/a/SIFTOUT.CFG", "/srv/lists/a/SIFTOUT.IDX"},
      {"/srv/lists/a/", "/srv/lists/a/SIFTOUT.CFG", "/srv/lists/a/SIFTOUT.IDX"},
      {"/", "/SIFTOUT.CFG", "/SIFTOUT.IDX"},
      // Relative, and neither cleaned up nor upper-cased: the paths are shown as built.
      {"lists//My-A", "lists//My-A/SIFTOUT.CFG", "lists//My-A/SIFTOUT.IDX"},
      {".", "./SIFTOUT.CFG", "./SIFTOUT.IDX"},
      {longest, longest + "/SIFTOUT.CFG", longest + "/SIFTOUT.IDX"},
  };
  for (const PathCase& c : kCases) {
    Companions job;
    std::memset(&job, 0x55, sizeof job);
    ASSERT_EQ(BuildCompanionPathsIn(&job, c.program.c_str()), 1) << c.program;
    EXPECT_EQ(std::string(job.config_path), c.config) << c.program;
    EXPECT_EQ(std::string(job.memo_path), c.memo) << c.program;
  }
  // One byte more does not fit a path field: refused, and the job is left as it was.
  Companions job;
  std::memset(&job, 0x55, sizeof job);
  EXPECT_EQ(BuildCompanionPathsIn(&job, (longest + "d").c_str()), 0);
  EXPECT_EQ(job.config_path[0], 0x55);
  EXPECT_EQ(job.memo_path[0], 0x55);
}

struct FlagCase {
  std::vector<std::string> args;  // element 0 is the program
  int expected;
};

TEST(IsStartFlag, SlashFormsWholeDashFormsAtTheStart) {
  const FlagCase kCases[] = {
      // No arguments: never the flag, whatever the program's own path holds.
      {{"/home/my-stuff/siftout"}, 0},
      {{"/S/siftout"}, 0},
      // The slash forms, in any case, as the whole last argument.
      {{"siftout", "/S"}, 1},
      {{"siftout", "/s"}, 1},
      {{"siftout", "/START"}, 1},
      {{"siftout", "/start"}, 1},
      {{"siftout", "LIST.TXT", "*SYSOP*", "/StArT"}, 1},
      // A slash inside an argument is a directory separator, not a switch.
      {{"siftout", "LIST.TXT", "/srv/list.txt"}, 0},
      {{"siftout", "/s/x"}, 0},
      {{"siftout", "/SX"}, 0},
      {{"siftout", "/STAR"}, 0},
      {{"siftout", "/STARTED"}, 0},
      {{"siftout", "A/S"}, 0},
      {{"siftout", "/"}, 0},
      // The dash forms, in any case, where they begin the last argument: after one or two
      // hyphens the next character is the switch letter.
      {{"siftout", "-S"}, 1},
      {{"siftout", "-s"}, 1},
      {{"siftout", "-start"}, 1},
      {{"siftout", "--start"}, 1},
      {{"siftout", "--S"}, 1},
      {{"siftout", "-sysop*"}, 1},
      {{"siftout", "---s"}, 0},
      {{"siftout", "-xs"}, 0},
      // A hyphen inside the argument belongs to a name or a pattern.
      {{"siftout", "X-SY"}, 0},
      {{"siftout", "IN.TXT", "OUT.TXT", "*-sysop*"}, 0},
      {{"siftout", "LIST.TXT", "/srv/my-stuff/list.txt"}, 0},
      {{"siftout", "./-s"}, 0},
      {{"siftout", "-"}, 0},
      {{"siftout", "--"}, 0},
      {{"siftout", "S-"}, 0},
      {{"siftout", "-X"}, 0},
      {{"siftout", ""}, 0},
      // Only the last argument is looked at.
      {{"siftout", "/S", "LIST.TXT"}, 0},
      {{"siftout", "-S", "LIST.TXT", "REMOVE"}, 0},
  };
  for (const FlagCase& c : kCases) {
    Args a(c.args);
    EXPECT_EQ(IsStartFlag(a.argc(), a.argv()), c.expected)
        << "last argument: \"" << c.args.back() << "\" of " << c.args.size();
  }
}

// Runs SiftoutMain in a fresh directory of its own, with the console captured.
class EntryRun : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    env_.program_path = dir() + "/siftout";
  }

  int Main(std::vector<std::string> args) {
    args.insert(args.begin(), "siftout");
    Args a(args);
    ScopedEnv scope(&env_);
    return SiftoutMain(a.argc(), a.argv());
  }

  FaultEnv env_;
};

TEST_F(EntryRun, KeywordLongerThanItsSlotIsRefusedBeforeAnyFileIsTouched) {
  const std::string k40(40, 'K');
  const std::vector<std::vector<std::string>> kRuns = {
      {"LIST.TXT", k40},
      {"LIST.TXT", "OUT.TXT", k40},
      {"LIST.TXT", "*" + std::string(38, 'x') + "*"},
      {"LIST.TXT", k40, "/S"},
      {"LIST.TXT", "OUT.TXT", std::string(5000, 'k')},
  };
  for (const auto& args : kRuns) {
    WriteFile(dir() + "/LIST.TXT", "KKKK\r\n");
    env_.console.clear();
    env_.FailAt(0);
    EXPECT_EQ(Main(args), kExitFailure) << args.back().size();
    EXPECT_EQ(env_.console, std::string(kBannerText) + "KeyWord too long !!! Max = 39\n");
    EXPECT_EQ(env_.operations(), 0) << "a file was touched";
    EXPECT_EQ(ReadFile(dir() + "/LIST.TXT"), "KKKK\r\n");
  }
}

TEST_F(EntryRun, KeywordOfThirtyNineCharactersFitsAndMatches) {
  const std::string line(38, 'q');
  WriteFile(dir() + "/LIST.TXT", "keep\r\n" + line + "\r\nkeep too\r\n");
  // 38 letters and a "?" for the newline: exactly the slot's 39 characters.
  ASSERT_EQ(Main({"LIST.TXT", line + "?"}), kExitSuccess) << env_.console;
  EXPECT_EQ(ReadFile(dir() + "/LIST.TXT"), "keep\r\nkeep too\r\n");
  EXPECT_NE(env_.console.find("\t    Deleted lines : 1\n"), std::string::npos) << env_.console;
}

// A run that never finds the list under its name once it has its turn (other runs keep putting
// their results there) says so, and leaves no temporary file; nothing uses that file.
TEST_F(EntryRun, ListThatKeepsBeingReplacedIsReportedAsSuch) {
  class ChangingList : public FaultEnv {
   public:
    int LockListTurn(const char*, int* busy) override {
      *busy = 1;
      return -1;
    }
  } env;
  env.program_path = dir() + "/siftout";
  WriteFile(dir() + "/LIST.TXT", "keep\r\nsysop\r\n");
  Args a({"siftout", "LIST.TXT", "*SYSOP*"});
  ScopedEnv scope(&env);
  EXPECT_EQ(SiftoutMain(a.argc(), a.argv()), kExitFailure);
  EXPECT_EQ(env.console, std::string(kBannerText) + "File LIST.TXT keeps being replaced !\n");
  EXPECT_EQ(ReadFile(dir() + "/LIST.TXT"), "keep\r\nsysop\r\n");
  EXPECT_FALSE(FileExists(dir() + "/SIFT$OUT.TMP"));
}

// Where the program finds itself: the system's link first; without it (no /proc) a bare
// name is looked for along PATH as the shell did; a path, or a name found nowhere, as given.
class LocateProgramTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char* d : {"a", "b", "c"}) ASSERT_EQ(mkdir(d, 0755), 0);
    MakeFile("a/siftout", 0644);             // not executable: the shell passes it over
    ASSERT_EQ(mkdir("b/siftout", 0755), 0);  // a directory: passed over too
    MakeFile("c/siftout", 0755);
    MakeFile("siftout", 0755);  // in the current directory
    ASSERT_EQ(symlink("/opt/real/siftout", "self"), 0);
  }
  void MakeFile(const char* path, mode_t mode) {
    WriteFile(path, "#!/bin/sh\n");
    ASSERT_EQ(chmod(path, mode), 0);
  }
};

TEST_F(LocateProgramTest, FollowsTheShellsSearchWhenTheSystemCannotTell) {
  const std::string here = dir();
  const struct {
    const char* what;
    const char* self_link;
    const char* argv0;
    std::string search_path;  // "-": no PATH at all
    std::string want;
  } kCases[] = {
      {"the system's link wins", "self", "siftout", "a:b:c", "/opt/real/siftout"},
      {"no link: the first executable file along PATH", "gone", "siftout",
       here + "/a:" + here + "/b:" + here + "/c", here + "/c/siftout"},
      {"relative entries are taken from the current directory", "gone", "siftout", "a:b:c",
       here + "/c/siftout"},
      {"an empty entry is the current directory", "gone", "siftout", "/nowhere::c",
       here + "/siftout"},
      {"a path is never searched for", "gone", "c/../siftout", "a:b:c", here + "/siftout"},
      {"no PATH: resolved from the current directory", "gone", "siftout", "-", here + "/siftout"},
      {"found nowhere: as given", "gone", "nosuch", "a:b:c", "nosuch"},
  };
  for (const auto& c : kCases) {
    char out[4096];
    const char* search = c.search_path == "-" ? nullptr : c.search_path.c_str();
    ASSERT_EQ(LocateProgram(c.self_link, c.argv0, search, out, sizeof out), 1) << c.what;
    EXPECT_EQ(std::string(out), c.want) << c.what;
  }
  char small[8];
  EXPECT_EQ(LocateProgram("gone", "not-anywhere", "c", small, sizeof small), 0)
      << "nothing fits the room";
}

}  // namespace
