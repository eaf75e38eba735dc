// In-process tests that run the program's functions on real files: each test gets a fresh
// directory of its own as the current directory, and the old one back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A mutable argument list, as the system hands it to main.
struct Args {
  explicit Args(std::vector<std::string> words) : storage(std::move(words)) {
    for (auto& w : storage) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }  // absolute, with no symbolic link in it

 private:
  std::string dir_;
  std::string old_cwd_;
};
