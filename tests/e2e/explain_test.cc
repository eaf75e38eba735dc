// On POSIX a failure with a system cause writes, after its message on standard output, one
// line to standard error that names the file and the system's reason; a syntax error is
// followed there by the usage line. The messages on standard output stay as they were, and
// the Windows build, as DOS, writes nothing to standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

const uid_t kOtherUser = 54321;  // an account of no one, for the permission errors
const char kUsageLine[] =
    "Usage: siftout [/S] | siftout LIST PATTERN [/S] | siftout IN OUT PATTERN [/S]"
    " (siftout --help)\n";

class Explain : public Sandbox {};

TEST_F(Explain, EachFailureWithASystemCauseNamesItOnStandardError) {
  struct Case {
    const char* what;
    std::function<void(const std::string& cwd)> setup;
    std::vector<std::string> args;
    bool other_user;      // run as an account that may not read or write the sandbox's files
    std::string console;  // what the console ends with
    std::string err;      // on POSIX
  };
  const Case kCases[] = {
      {"a missing list",
       [](const std::string&) {},
       {"NOPE.TXT", "*X*"},
       false,
       "Unable to open file NOPE.TXT\n",
       "siftout: NOPE.TXT: No such file or directory\n"},
      {"a list in a missing directory",
       [](const std::string&) {},
       {"NODIR/LIST.TXT", "IN.TXT", "*X*"},
       false,
       "Unable to open file NODIR/LIST.TXT\n",
       "siftout: NODIR/LIST.TXT: No such file or directory\n"},
      {"a directory as the list",
       [](const std::string& cwd) { ASSERT_EQ(mkdir((cwd + "/DIR").c_str(), 0755), 0); },
       {"DIR", "*X*"},
       false,
       "Unable to open file DIR\n",
       "siftout: DIR: Is a directory\n"},
      {"a directory as the output",
       [](const std::string& cwd) {
         WriteFile((cwd + "/LIST.TXT"), "keep\r\n");
         ASSERT_EQ(mkdir((cwd + "/DIR").c_str(), 0755), 0);
       },
       {"LIST.TXT", "DIR", "*X*"},
       false,
       "Unable to open temporary file DIR\n",
       "siftout: DIR: Is a directory\n"},
      {"a list that the user may not read",
       [](const std::string& cwd) {
         WriteFile((cwd + "/LIST.TXT"), "keep\r\n");
         ASSERT_EQ(chmod((cwd + "/LIST.TXT").c_str(), 0600), 0);
       },
       {"LIST.TXT", "/tmp/never-written.txt", "*X*"},
       true,
       "Unable to open file LIST.TXT\n",
       "siftout: LIST.TXT: Permission denied\n"},
      {"a current directory where the user may not make the temporary file",
       [](const std::string& cwd) {
         WriteFile((cwd + "/LIST.TXT"), "keep\r\n");
         ASSERT_EQ(chmod((cwd + "/LIST.TXT").c_str(), 0666), 0);
       },
       {"LIST.TXT", "*X*"},
       true,
       kAccessDeniedAtStart,
       "siftout: " + RealPath(cwd()) + ": Permission denied\n"},
      // No system cause: a rule of the program refuses these.
      {"a read-only list",
       [](const std::string& cwd) {
         WriteFile(cwd + "/LIST.TXT", "keep\r\n");
         ASSERT_EQ(chmod((cwd + "/LIST.TXT").c_str(), 0444), 0);
       },
       {"LIST.TXT", "*X*"},
       false,
       kAccessDeniedAtStart,
       ""},
      {"a list named as its own output",
       [](const std::string& cwd) { WriteFile((cwd + "/LIST.TXT"), "keep\r\n"); },
       {"LIST.TXT", "LIST.TXT", "*X*"},
       false,
       "Input and output are the same file !\n",
       ""},
      {"a syntax error",
       [](const std::string&) {},
       {"LIST.TXT"},
       false,
       "Syntax Error !\a\n",
       kUsageLine},
      {"too many arguments",
       [](const std::string&) {},
       {"A", "B", "C", "D", "E"},
       false,
       "Syntax Error !\a\n",
       kUsageLine},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    if (c.other_user) {
      if (TargetIsWindows() || geteuid() != 0) {
        std::printf("skipped %s: runs as another user need root and POSIX\n", c.what);
        continue;
      }
      options.uid = kOtherUser;
      options.gid = kOtherUser;
      ASSERT_EQ(chmod(root().c_str(), 0755), 0);  // the way to its current directory
    }
    c.setup(cwd());
    if (::testing::Test::HasFatalFailure()) return;
    RunResult r = Run(c.args, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u) << r.out;
    EXPECT_TRUE(EndsWith(r.out, c.console)) << r.out;
    EXPECT_EQ(r.err, TargetIsWindows() ? "" : c.err);
    if (c.console != kAccessDenied) {
      EXPECT_FALSE(FileExists(Cwd(kTmp)));
    }
    // Each case in a current directory as it was.
    MakeTreeWritable(cwd());
    RemoveTree(cwd());
    ASSERT_EQ(mkdir(cwd().c_str(), 0755), 0);
  }
}

}  // namespace
