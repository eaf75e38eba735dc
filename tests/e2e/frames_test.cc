// The frames of the banner and the help follow the character set of the locale that the run
// is started in: UTF-8, code page 437, or plain ASCII of the same width for any other. Locales
// that the machine lacks are built for the test with localedef, into a directory of its own
// (LOCPATH), or the case is skipped with the reason.
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

std::string Cp437ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case 0xB3:
        out += "\u2502";
        break;
      case 0xB5:
        out += "\u2561";
        break;
      case 0xB8:
        out += "\u2555";
        break;
      case 0xBE:
        out += "\u255B";
        break;
      case 0xC6:
        out += "\u255E";
        break;
      case 0xCD:
        out += "\u2550";
        break;
      case 0xD4:
        out += "\u2558";
        break;
      case 0xD5:
        out += "\u2552";
        break;
      case 0xFE:
        out += "\u25A0";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  return out;
}

// The first lines of the help and its first prompt, in each form.
const char kHelpHeadCp437[] =
    "\xFE    SIFTOUT - The SIFTOUT development team - SIFTOUT Help file         \xFE\n"
    "\xFE-----------------------------------------------------------------------\xFE\n";
const char kHelpHeadAscii[] =
    "-    SIFTOUT - The SIFTOUT development team - SIFTOUT Help file         -\n"
    "-------------------------------------------------------------------------\n";
const char kPromptCp437[] = "\xFE--- Hit a key to read the next page  --- ESC to cancel ---\xFE\r";
const char kPromptAscii[] = "---- Hit a key to read the next page  --- ESC to cancel ----\r";

enum Form { kAscii, kCp437, kUtf8 };

class Frames : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (TargetIsWindows()) GTEST_SKIP() << "the Windows console chooses its frames itself";
  }

  // A locale built here from the system's sources; "" (with the reason) when it cannot be.
  std::string Build(const std::string& name, const std::string& charmap, std::string* why) {
    const std::string dir = root() + "/locales";
    mkdir(dir.c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
      execlp("localedef", "localedef", "--no-archive", "-i", "en_US", "-f", charmap.c_str(),
             (dir + "/" + name).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      *why = "localedef cannot build en_US with " + charmap +
             " here (Debian: the locales package holds its sources)";
      return "";
    }
    return dir;
  }
};

TEST_F(Frames, BannerAndHelpFollowTheCharacterSetOfTheLocale) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;  // over the tests' LC_ALL=C
    const char* build_charmap;               // a locale of this set is built for the run
    Form form;
  };
  const Case kCases[] = {
      {"the C locale", {}, nullptr, kAscii},
      {"the POSIX locale", {{"LC_ALL", "POSIX"}}, nullptr, kAscii},
      {"a locale that is not installed", {{"LC_ALL", "xx_XX.UTF-8"}}, nullptr, kAscii},
      {"C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, nullptr, kUtf8},
      // LC_ALL first, then LC_CTYPE, then LANG.
      {"LANG alone", {{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, nullptr, kUtf8},
      {"LC_CTYPE before LANG",
       {{"LC_ALL", ""}, {"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}},
       nullptr,
       kAscii},
      {"LC_ALL before LANG", {{"LANG", "C.UTF-8"}}, nullptr, kAscii},
      {"ISO-8859-1", {}, "ISO-8859-1", kAscii},
      {"code page 437", {}, "IBM437", kCp437},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.env = c.env;
    if (c.build_charmap) {
      std::string why;
      std::string dir = Build(std::string("xx.") + c.build_charmap, c.build_charmap, &why);
      if (dir.empty()) {
        std::printf("skipped %s: %s\n", c.what, why.c_str());
        continue;
      }
      options.env["LOCPATH"] = dir;
      options.env["LC_ALL"] = std::string("xx.") + c.build_charmap;
    }
    if (c.form == kUtf8) {
      locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      if (!utf8) {
        std::printf("skipped %s: this machine has no C.UTF-8 locale\n", c.what);
        continue;
      }
      freelocale(utf8);
    }
    const std::string banner = c.form == kAscii   ? std::string(kBannerAscii)
                               : c.form == kCp437 ? std::string(kBannerCp437)
                                                  : Cp437ToUtf8(kBannerCp437);
    const std::string help_head = c.form == kAscii   ? std::string(kHelpHeadAscii)
                                  : c.form == kCp437 ? std::string(kHelpHeadCp437)
                                                     : Cp437ToUtf8(kHelpHeadCp437);
    const std::string prompt = c.form == kAscii   ? std::string(kPromptAscii)
                               : c.form == kCp437 ? std::string(kPromptCp437)
                                                  : Cp437ToUtf8(kPromptCp437);

    RunResult r = Run({"LIST.TXT"}, options);  // the banner, then a syntax error
    EXPECT_EQ(r.out, banner + "Syntax Error !\a\n");

    options.stdin_bytes = "\x1b";  // one page is enough
    r = Run({"/h"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, help_head.size()), help_head) << r.out;
    EXPECT_TRUE(EndsWith(r.out, prompt)) << r.out;
    if (c.form == kAscii) {
      for (unsigned char ch : r.out) ASSERT_LT(ch, 0x80) << "a byte that is not ASCII";
    }
  }
}

}  // namespace
