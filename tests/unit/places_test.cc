// The directory part of a path, where the run opens the directory of the list: the root and a
// bare name are the cases a careless cut gets wrong.
#include <gtest/gtest.h>

#include <string>

#include "clean/places.h"

namespace {

TEST(SplitPath, TheDirectoryAndTheNameOfAPath) {
  const struct {
    const char* path;
    const char* dir;
    const char* name;
  } kCases[] = {
      {"DOWNLOAD.TXT", ".", "DOWNLOAD.TXT"},
      {"/DOWNLOAD.TXT", "/", "DOWNLOAD.TXT"},
      {"/srv/bbs/DOWNLOAD.TXT", "/srv/bbs", "DOWNLOAD.TXT"},
      {"../data/LIST.TXT", "../data", "LIST.TXT"},
      {"lists/", "lists", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    char dir[64];
    const char* name = SplitPath(c.path, dir, sizeof dir);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(dir), c.dir);
    EXPECT_EQ(std::string(name), c.name);
  }
  char small[4];
  EXPECT_EQ(SplitPath("/srv/bbs/DOWNLOAD.TXT", small, sizeof small), nullptr);
}

}  // namespace
