// SIFTOUT_HOME: the directory of SIFTOUT.CFG and SIFTOUT.IDX, chosen instead of the program's
// own, so that one installed program serves several configurations.
#include <sys/stat.h>

#include <string>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

class HomeE2e : public Sandbox {
 protected:
  // A configuration directory under the test's root, holding SIFTOUT.CFG with these lines.
  std::string MakeHome(const std::string& name, const std::string& config) {
    std::string dir = root() + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteConfigFile(dir + "/SIFTOUT.CFG", config);
    return dir;
  }
  RunResult RunIn(const std::string& home, const std::vector<std::string>& args = {}) {
    RunOptions options;
    options.env["SIFTOUT_HOME"] = home;
    return Run(args, options);
  }
  // The separator the target program adds between the directory and a fixed name.
  static std::string Sep() { return TargetIsWindows() ? "\\" : "/"; }
};

TEST_F(HomeE2e, ConfigurationModeReadsAndResumesFromTheChosenDirectory) {
  std::string home = MakeHome("home", "LIST.TXT\r\n*SYSOP*\r\n");
  // A configuration beside the program would clean another file: it must not be read.
  WriteFile(Prog("SIFTOUT.CFG"), "OTHER.TXT\r\n*KEEP*\r\n");
  WriteFile(Cwd("OTHER.TXT"), "KEEP\r\n");
  WriteFile(Cwd("LIST.TXT"), "KEEP 1\r\nby the sysop\r\nKEEP 2\r\n");

  RunResult first = RunIn(TargetPath(home));
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP 1\r\nKEEP 2\r\n");
  EXPECT_EQ(ReadFile(Cwd("OTHER.TXT")), "KEEP\r\n");
  EXPECT_EQ(ReadFile(home + "/SIFTOUT.IDX").size(), 516u);
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));

  // The memo in the chosen directory carries the run over: unchanged, then grown.
  RunResult second = RunIn(TargetPath(home));
  EXPECT_EQ(second.status, 255);
  EXPECT_TRUE(EndsWith(second.out, Unchanged("LIST.TXT"))) << second.out;
  WriteFile(Cwd("LIST.TXT"), "KEEP 1\r\nKEEP 2\r\nSYSOP again\r\nKEEP 3\r\n");
  RunResult third = RunIn(TargetPath(home));
  EXPECT_EQ(third.status, 0) << third.out;
  EXPECT_NE(third.out.find("Fast copy of 16 bytes already processed..."), std::string::npos)
      << third.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP 1\r\nKEEP 2\r\nKEEP 3\r\n");
}

// A flag run keeps no memo, in the chosen directory or beside the program.
TEST_F(HomeE2e, FlagModeWritesNoMemo) {
  std::string home = MakeHome("home", "#\r\n");
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nDROP\r\n");
  RunResult r = RunIn(TargetPath(home), {"LIST.TXT", "DROP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\n");
  EXPECT_FALSE(FileExists(home + "/SIFTOUT.IDX"));
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
}

TEST_F(HomeE2e, PathsAreShownAsBuiltWhenTheDirectoryIsMissing) {
  const std::string missing = TargetPath(root() + "/missing");
  struct Case {
    const char* what;
    std::string home;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case kCases[] = {
      {"configuration mode",
       missing,
       {},
       255,
       "Unable to open file : " + missing + Sep() + "SIFTOUT.CFG\n"},
      // A trailing separator gets no second one; a relative name stays relative.
      {"trailing separator",
       missing + Sep(),
       {},
       255,
       "Unable to open file : " + missing + Sep() + "SIFTOUT.CFG\n"},
      {"relative name",
       "missing",
       {},
       255,
       "Unable to open file : missing" + Sep() + "SIFTOUT.CFG\n"},
      // A flag run needs neither file: it succeeds, and writes no memo there.
      {"flag mode", missing, {"LIST.TXT", "DROP*"}, 0, "The cleaning up of the file is done !"},
  };
  for (const Case& c : kCases) {
    WriteFile(Cwd("LIST.TXT"), "KEEP\r\nDROP\r\n");
    RunResult r = RunIn(c.home, c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
  }
  EXPECT_FALSE(FileExists(root() + "/missing"));
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
}

TEST_F(HomeE2e, EmptyMeansTheProgramsDirectoryAndTooLongIsRefused) {
  WriteFile(Prog("SIFTOUT.CFG"), "LIST.TXT\r\n*DROP*\r\n");
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nDROP\r\n");
  RunResult empty = RunIn("");
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\n");
  EXPECT_TRUE(FileExists(Prog("SIFTOUT.IDX")));

  // No path field holds it: the run stops after the banner and touches nothing.
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nDROP\r\n");
  RunResult long_home = RunIn(std::string(5000, 'd'), {"LIST.TXT", "DROP*"});
  EXPECT_EQ(long_home.status, 255);
  EXPECT_EQ(long_home.out, std::string(kBannerText) + "SIFTOUT_HOME too long !!! Max = 4099\n");
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\nDROP\r\n");
}

TEST_F(HomeE2e, OneProgramServesTwoConfigurations) {
  std::string a = MakeHome("a", "A.TXT\r\n*ONE*\r\n");
  std::string b = MakeHome("b", "B.TXT\r\n*TWO*\r\n");
  WriteFile(Cwd("A.TXT"), "ONE\r\nTWO\r\n");
  WriteFile(Cwd("B.TXT"), "ONE\r\nTWO\r\n");

  EXPECT_EQ(RunIn(TargetPath(a)).status, 0);
  EXPECT_EQ(RunIn(TargetPath(b)).status, 0);
  EXPECT_EQ(ReadFile(Cwd("A.TXT")), "TWO\r\n");
  EXPECT_EQ(ReadFile(Cwd("B.TXT")), "ONE\r\n");
  // Each memo speaks for its own list: b's run did not disturb a's, nor a's b's.
  RunResult again_a = RunIn(TargetPath(a));
  EXPECT_EQ(again_a.status, 255);
  EXPECT_TRUE(EndsWith(again_a.out, Unchanged("A.TXT"))) << again_a.out;
  RunResult again_b = RunIn(TargetPath(b));
  EXPECT_EQ(again_b.status, 255);
  EXPECT_TRUE(EndsWith(again_b.out, Unchanged("B.TXT"))) << again_b.out;
}

}  // namespace
