// A mutable argument list, as the system hands it to main and as exec takes it: the words,
// then a null pointer.
#pragma once

#include <string>
#include <vector>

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
