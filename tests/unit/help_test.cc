#include "run/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/entry.h"
#include "run/switches.h"
#include "support/console_text.h"
#include "support/fault_env.h"
#include "support/sandbox.h"
#include "support/scratch_dir.h"

namespace {

// The help as a code page 437 console shows it, cut after each prompt.
const char kThroughPrompt1[] =
    "\xFE    SIFTOUT - The SIFTOUT development team - SIFTOUT Help file         \xFE\n"
    "\xFE-----------------------------------------------------------------------\xFE\n"
    "\n"
    " 1) Without a flag : SIFTOUT [/start]\n"
    "                    The program will use the config file SIFTOUT.CFG,\n"
    "                    (Read next page)\n"
    "\n"
    " 2) With flags:\n"
    "                       SIFTOUT INPUT.TXT REMOVE\n"
    "\n"
    "    Will delete all the lines with the word REMOVE in them contained\n"
    "    in the file called INPUT.TXT. The INPUT.TXT file is not saved.\n"
    "\n"
    "                       SIFTOUT INPUT.TXT OUTPUT.TXT REMOVE\n"
    "\n"
    "    Will copy INPUT.TXT into OUTPUT.TXT except for the lines that\n"
    "    contain REMOVE in them. The original INPUT.TXT remains untouched.\n"
    "\n"
    "\xFE--- Hit a key to read the next page  --- ESC to cancel ---\xFE\r";

const char kThroughPrompt2[] =
    "\n"
    "Without flags :\n"
    "\n"
    "The program will use a file called SIFTOUT.CFG, in the directory\n"
    "wher SIFTOUT.EXE is located.\n"
    "This file is an ASCII file containing:\n"
    " - The path/name of the file to clean-up,\n"
    " - As many as 50 lines with the 'words' to be removed.\n"
    "\n"
    "All the lines begining with a '#' will be considered as a comment line\n"
    "and will be ignored.\n"
    "\n"
    "Sample SIFTOUT.CFG file:\n"
    "\n"
    "#-- Comment\n"
    "#                             Name & path of file to clean-up,\n"
    "C:\\PCB\\MAIN\\DOWNLOAD.TXT\n"
    "#                             Words to be removed,\n"
    "*SYSOP*\n"
    "*MAIL.*\n"
    "*.[aio]\n"
    "*e??ora*\n"
    "#-- end of file\n"
    "\n"
    "\xFE--- Hit a key to read the next page --- ESC to cancel ---\xFE\r";

const char kThroughPrompt3[] =
    "\n\n\n\n\n\n\n\n"
    "Research for words to be removed is NOT case sensitive.\n"
    "\n"
    "'Words' can be any ASCII characters and wildcards can be used\n"
    "just like in DOS ('*' and '?') but can be placed anywhere in\n"
    "the config file.\n"
    "\n"
    "For example, to remove all the lines containing ALLFILES.ZIP-\n"
    "you have to create a line in the config file with *ALLFILES.ZIP*\n"
    "or *ALLFILES.???* to remove the ALLFILES.EXE too ... etc etc \n"
    "\n\n\n\n\n\n"
    "\xFE--- Hit akey to read the next page --- ESC to cancel ---\xFE\r";

const char kThroughPrompt4[] =
    "\n\n\n\n\n\n"
    "Short description of the search function :\n"
    "/*\n"
    "   Compare a string against a pattern and return 1 on a match.\n"
    "   The pattern argument may contain the meta-characters '*' and '?'\n"
    "   '*' will match zero or more characters while '?' may be used\n"
    "   as a wild card which will match any one character.\n"
    "   A [ccc] will match a single char from the enclosed set.\n"
    "   Examples\n"
    "   '*.o'      match a string ending in '.o'\n"
    "   'fred.*'   match a string starting in 'fred.'.\n"
    "   '*aa*'     match a string with an 'aa' in it.\n"
    "   'tmp*c'    match a string starting with 'tmp' and ending in 'c'\n"
    "   '?'        match any single character\n"
    "   'bill.?'   match a string starting with 'bill.' followed by a single char\n"
    "*/\n"
    "\n\n\n\n"
    "\xFE--- Hit any key to read the last page --- ESC to cancel ---\xFE\r";

const char kClosing[] =
    "\n\n\n\n"
    "the /START flag.     ( /S or -S )\n"
    "----------------\n"
    "\n"
    "To shorten the excecution time of the program, SIFTOUT keeps track of\n"
    "the works done.\n"
    "As a result it will NOT treate the part of the file already scanned\n"
    "since its last use with the config file.\n"
    "\n"
    "But it will start the scan from the begining if :\n"
    "\n"
    "      - You use the /S option.\n"
    "      - The config file's date has changed.\n"
    "      - The file to be cleaned-up is not the same as before.\n"
    "      - There's no config file.\n"
    "      - SIFTOUT is used with flags (the config file is then ignored).\n"
    "      - The index file (siftout.idx) is deleted.\n"
    "        (SIFTOUT will recreate it.)\n"
    "\n\n\n";

const char* const kParts[] = {kThroughPrompt1, kThroughPrompt2, kThroughPrompt3, kThroughPrompt4,
                              kClosing};

// What the help writes when it ends at prompt `escape_at` (1 to 4; 0: it runs to the end).
std::string Expected(int escape_at) {
  std::string out;
  int parts = escape_at ? escape_at : 5;
  for (int i = 0; i < parts; i++) out += kParts[i];
  return out;
}

std::string Cp437ToUtf8Square(std::string text) {
  for (size_t at; (at = text.find('\xFE')) != std::string::npos;)
    text.replace(at, 1, "\xE2\x96\xA0");
  return text;
}

// The program's arguments after its own name.
Args ProgramArgs(std::vector<std::string> words) {
  words.insert(words.begin(), "siftout");
  return Args(std::move(words));
}
std::string Show(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct SwitchCase {
  const char* arg;
  int help;
};

TEST(IsHelpRequest, SwitchTable) {
  const SwitchCase kCases[] = {
      {nullptr, 0},  // no arguments
      {"/h", 1},
      {"/H", 1},
      {"/help", 1},
      {"/HeLp", 1},
      {"/?", 1},
      {"-h", 1},
      {"-H", 1},
      {"-?", 1},
      {"--help", 1},
      {"-HELP", 1},
      {"--?", 1},
      {"--H", 1},
      {"?", 1},
      {"?X", 1},
      {"??", 1},
      // After one or two leading hyphens the next character is the switch letter: a name
      // that begins with "-h" is a help request, and is written "./-h...".
      {"-hist.txt", 1},
      {"--hist.txt", 1},
      {"./-hist.txt", 0},
      {"---h", 0},
      {"-xh", 0},
      {"-s-h", 0},
      {"--", 0},
      // A hyphen inside the argument is part of a name.
      {"LOG-HIST.TXT", 0},
      {"log-hist.txt", 0},
      {"ABC-?DEF", 0},
      {"/home/bbs/my-help.txt", 0},
      {"/srv/web-hosting/list.txt", 0},
      // "/" separates directories, so the slash switches count only as the whole argument.
      {"/home/bbs/list.txt", 0},
      {"/HX", 0},
      {"/h/", 0},
      {"/?X", 0},
      {"DIR/H", 0},
      {"./?", 0},
      // The question mark must be there itself: "?" in a pattern would match any character.
      {"/X", 0},
      {"-X", 0},
      {"X?", 0},
      {"-", 0},
      {"", 0},
      {"H", 0},
      {"HELP", 0},
      {"LIST.TXT", 0},
      {"/S", 0},
      {"-S", 0},
  };
  for (const SwitchCase& c : kCases)
    EXPECT_EQ(IsHelpRequest(c.arg), c.help) << (c.arg ? c.arg : "(none)");
}

TEST(IsHelpRequest, LeavesTheArgumentAsTyped) {
  // Names are case-sensitive here: a flag-mode run must get its file name unchanged.
  char arg[] = "-hist.txt";
  EXPECT_EQ(IsHelpRequest(arg), 1);
  EXPECT_STREQ(arg, "-hist.txt");
  char other[] = "list.txt";
  EXPECT_EQ(IsHelpRequest(other), 0);
  EXPECT_STREQ(other, "list.txt");
}

TEST(HelpPages, EscapeEndsTheHelpAtItsPrompt) {
  struct Case {
    std::string keys;  // one byte a prompt; then the double answers '\r'
    int escape_at;
  };
  const Case kCases[] = {
      {"\x1b", 1},
      {"a\x1b", 2},
      {"ab\x1b", 3},
      {"abc\x1b", 4},  // the closing block is not written
      {"", 0},
      // Every code other than 27 goes on, also 0 (the first code of a cursor key on DOS).
      {std::string("\0\xFF\x1A\x1c", 4), 0},
  };
  for (const Case& c : kCases) {
    FaultEnv env;
    ScopedEnv scope(&env);
    env.charset = kCharsetCp437;
    env.keys = c.keys;
    Args args = ProgramArgs({"/h"});
    EXPECT_EQ(SiftoutMain(args.argc(), args.argv()), 0);
    EXPECT_EQ(env.console, Expected(c.escape_at)) << "escape at prompt " << c.escape_at;
  }
}

TEST(HelpPages, HelpInTheFirstArgumentWinsWithoutBannerOrFiles) {
  const std::vector<std::string> kRequests[] = {
      {"/h"},
      {"-?"},
      {"?"},
      {"/help"},
      {"--HELP"},  // "--help" exactly is the short usage (Usage tests)
      {"/H", "LIST.TXT", "REMOVE"},
      {"-hist.txt", "REMOVE"},
      {"/h", "/S"},
      {"-h", "IN.TXT", "OUT.TXT", "REMOVE", "/S", "EXTRA"},
  };
  for (const auto& words : kRequests) {
    FaultEnv env;
    ScopedEnv scope(&env);
    env.charset = kCharsetCp437;
    Args args = ProgramArgs(words);
    EXPECT_EQ(SiftoutMain(args.argc(), args.argv()), 0) << Show(words);
    EXPECT_EQ(env.console, Expected(0)) << Show(words);
    EXPECT_EQ(env.operations(), 0) << Show(words) << ": no file is read or written";
  }
}

TEST(HelpPages, OtherFirstArgumentsRunTheProgram) {
  // One argument that is no help request: the banner, then the syntax error.
  const char* const kArgs[] = {"/home/bbs/list.txt", "/X", "-X", "X?", "/HX"};
  for (const char* arg : kArgs) {
    FaultEnv env;
    ScopedEnv scope(&env);
    Args args = ProgramArgs({arg});
    EXPECT_EQ(SiftoutMain(args.argc(), args.argv()), 255) << arg;
    EXPECT_EQ(env.console, std::string(kBannerText) + "Syntax Error !\a\n") << arg;
  }
}

TEST(HelpPages, SquareIsUtf8OnAUtf8Console) {
  FaultEnv env;
  ScopedEnv scope(&env);
  env.charset = kCharsetUtf8;
  Args args = ProgramArgs({"/h"});
  EXPECT_EQ(SiftoutMain(args.argc(), args.argv()), 0);
  EXPECT_EQ(env.console, Cp437ToUtf8Square(Expected(0)));
}

// Records what was on the console at each key read and when the key reads ended.
class WatchingEnv : public FaultEnv {
 public:
  int ReadKey() override {
    EXPECT_FALSE(ended) << "a key read after the end of the key reads";
    shown_at_key.push_back(console);
    return FaultEnv::ReadKey();
  }
  void EndKeyReads() override {
    ended++;
    console_at_end = console;
  }

  std::vector<std::string> shown_at_key;
  int ended = 0;
  std::string console_at_end;
};

TEST(HelpPages, EachPromptIsOutBeforeItsKeyAndTheTerminalIsGivenBackOnce) {
  // A redirected console is sent in blocks; the prompt must not wait in the buffer.
  for (int escape_at : {0, 1, 4}) {
    WatchingEnv env;
    ScopedEnv scope(&env);
    env.charset = kCharsetCp437;
    if (escape_at) env.keys = std::string(static_cast<size_t>(escape_at - 1), ' ') + "\x1b";
    Args args = ProgramArgs({"/h"});
    EXPECT_EQ(SiftoutMain(args.argc(), args.argv()), 0);
    int reads = escape_at ? escape_at : 4;
    ASSERT_EQ(env.shown_at_key.size(), static_cast<size_t>(reads)) << "escape at " << escape_at;
    for (int k = 1; k <= reads; k++)
      EXPECT_EQ(env.shown_at_key[static_cast<size_t>(k - 1)], Expected(k)) << "prompt " << k;
    EXPECT_EQ(env.ended, 1) << "escape at " << escape_at;
    EXPECT_EQ(env.console_at_end, Expected(escape_at)) << "escape at " << escape_at;
  }
}

}  // namespace
