// In-process tests that run the program's functions on real files: each test gets a fresh
// directory of its own as the current directory, and the old one back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/args.h"

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }  // absolute, with no symbolic link in it

 private:
  std::string dir_;
  std::string old_cwd_;
};
