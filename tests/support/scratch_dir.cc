#include "support/scratch_dir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "support/sandbox.h"

void ScratchDirTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/siftout-unit-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(buf.data(), real), nullptr);
  dir_ = real;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void ScratchDirTest::TearDown() {
  ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  RemoveTree(dir_);
}
