// Which frames a locale's character set gets, by the name nl_langinfo(CODESET) gives it.
#include <gtest/gtest.h>

#include "common/env.h"

namespace {

TEST(CharsetOfCodeset, NamesOfTheCharacterSets) {
  const struct {
    const char* codeset;
    ConsoleCharset frames;
  } kCases[] = {
      {"UTF-8", kCharsetUtf8},
      {"utf8", kCharsetUtf8},
      {"UTF_8", kCharsetUtf8},
      {"IBM437", kCharsetCp437},  // glibc's name of code page 437
      {"ibm-437", kCharsetCp437},
      {"CP437", kCharsetCp437},
      {"437", kCharsetCp437},
      {"ANSI_X3.4-1968", kCharsetAscii},  // the C and POSIX locales
      {"ISO-8859-1", kCharsetAscii},
      {"ISO-8859-15", kCharsetAscii},
      {"CP850", kCharsetAscii},
      {"UTF-16", kCharsetAscii},
      {"IBM4370", kCharsetAscii},
      {"", kCharsetAscii},
      {nullptr, kCharsetAscii},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CharsetOfCodeset(c.codeset), c.frames) << (c.codeset ? c.codeset : "(none)");
}

}  // namespace
