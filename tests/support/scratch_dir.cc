/*
 * Moves each test into a temporary directory, and back through old_cwd_ before the tree is
 * removed.
 */
#include "support/scratch_dir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "support/sandbox.h"

void ScratchDirTest::SetUp() {
  std::string made = MakeTempDir("siftout-unit");
  ASSERT_FALSE(made.empty());
  char real[PATH_MAX];
  // With links resolved, dir_ is the path getcwd gives there.
  ASSERT_NE(realpath(made.c_str(), real), nullptr);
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
