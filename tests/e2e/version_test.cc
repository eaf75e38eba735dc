// --version: the program's name and version, and nothing else.
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

class VersionE2e : public Sandbox {};

TEST_F(VersionE2e, VersionIsTheOnlyOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool version;
  };
  const Case kCases[] = {
      {{"--version"}, 0, true},
      // Only as the one argument, and only so spelt: otherwise what it was before.
      {{"--VERSION"}, 255, false},
      {{"--version", "/S"}, 255, false},
      {{"LIST.TXT", "--version"}, 0, false},
  };
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\n");
  for (const Case& c : kCases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    if (c.version) {
      EXPECT_EQ(r.out, "siftout 2.0\n");
    } else {
      EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u) << r.out;
    }
  }
}

}  // namespace
