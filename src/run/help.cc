/*
 * Holds the program's help texts and writes them in two ways: page by page with a key read in
 * between, or as one short block at once. ShowHelpPages fills the word count into the second page,
 * prints the title, then hands the texts in turn to PageThenKey, whose answer decides whether the
 * next one follows. A closing text without a prompt comes after the last key. ShowUsage reads no
 * key, and the one-line form is only defined here: Dispatch prints it after a syntax error.
 */
#include "run/help.h"

#include <cstdio>

#include "common/console.h"
#include "common/env.h"

namespace {

const int kEscape = 27;
// The number of word lines that page 2 announces.
const int kHelpWordCount = 50;

// The texts are in code page 437; "\xFE" is the square of the frames.
const char kTitleLine[] =
    "\xFE    SIFTOUT - The SIFTOUT development team - SIFTOUT Help file         \xFE\n";
// Each \xFE is one byte and one column in code page 437, so bytes can stand for columns: 73, plus
// 1 for the newline. sizeof also counts the terminating zero, which the - 1 takes off.
static_assert(sizeof kTitleLine - 1 == 73 + 1, "the title line is 73 columns wide");

// A \x escape takes in every hex digit that follows, so the character after \xFE must not be one;
// here it is a dash or another escape. The prompt ends in \r, which leaves the cursor on its line,
// and the next text begins with a newline to move off it.
const char kPage1[] =
    "\xFE-----------------------------------------------------------------------\xFE\n\n"
    " 1) Without a flag : SIFTOUT [/start]\n"
    "                    The program will use the config file SIFTOUT.CFG,\n"
    "                    (Read next page)\n\n"
    " 2) With flags:\n"
    "                       SIFTOUT INPUT.TXT REMOVE\n\n"
    "    Will delete all the lines with the word REMOVE in them contained\n"
    "    in the file called INPUT.TXT. The INPUT.TXT file is not saved.\n\n"
    "                       SIFTOUT INPUT.TXT OUTPUT.TXT REMOVE\n\n"
    "    Will copy INPUT.TXT into OUTPUT.TXT except for the lines that\n"
    "    contain REMOVE in them. The original INPUT.TXT remains untouched.\n\n"
    "\xFE--- Hit a key to read the next page  --- ESC to cancel ---\xFE\r";

// "%d" is the number of word lines.
const char kPage2Format[] =
    "\nWithout flags :\n\n"
    "The program will use a file called SIFTOUT.CFG, in the directory\n"
    "wher SIFTOUT.EXE is located.\n"
    "This file is an ASCII file containing:\n"
    " - The path/name of the file to clean-up,\n"
    " - As many as %d lines with the 'words' to be removed.\n\n"
    "All the lines begining with a '#' will be considered as a comment line\n"
    "and will be ignored.\n\n"
    "Sample SIFTOUT.CFG file:\n\n"
    "#-- Comment\n"
    "#                             Name & path of file to clean-up,\n"
    "C:\\PCB\\MAIN\\DOWNLOAD.TXT\n"
    "#                             Words to be removed,\n"
    "*SYSOP*\n"
    "*MAIL.*\n"
    "*.[aio]\n"
    "*e??ora*\n"
    "#-- end of file\n\n"
    "\xFE--- Hit a key to read the next page --- ESC to cancel ---\xFE\r";

const char kPage3[] =
    "\n\n\n\n\n\n\n\n"
    "Research for words to be removed is NOT case sensitive.\n\n"
    "'Words' can be any ASCII characters and wildcards can be used\n"
    "just like in DOS ('*' and '?') but can be placed anywhere in\n"
    "the config file.\n\n"
    "For example, to remove all the lines containing ALLFILES.ZIP-\n"
    "you have to create a line in the config file with *ALLFILES.ZIP*\n"
    "or *ALLFILES.???* to remove the ALLFILES.EXE too ... etc etc \n\n\n\n\n\n\n"
    "\xFE--- Hit akey to read the next page --- ESC to cancel ---\xFE\r";

const char kPage4[] =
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
    "*/\n\n\n\n\n"
    "\xFE--- Hit any key to read the last page --- ESC to cancel ---\xFE\r";

const char kClosingBlock[] =
    "\n\n\n\n"
    "the /START flag.     ( /S or -S )\n"
    "----------------\n\n"
    "To shorten the excecution time of the program, SIFTOUT keeps track of\n"
    "the works done.\n"
    "As a result it will NOT treate the part of the file already scanned\n"
    "since its last use with the config file.\n\n"
    "But it will start the scan from the begining if :\n\n"
    "      - You use the /S option.\n"
    "      - The config file's date has changed.\n"
    "      - The file to be cleaned-up is not the same as before.\n"
    "      - There's no config file.\n"
    "      - SIFTOUT is used with flags (the config file is then ignored).\n"
    "      - The index file (siftout.idx) is deleted.\n"
    "        (SIFTOUT will recreate it.)\n"
    "\n\n\n";

// Shows one page with its prompt; answers 0 when the key read after it is ESC. When the pages
// go to a file or a pipe while the keys would come from a terminal, nobody sees the prompt:
// waiting would only hang the run, so the page goes on as if a key had been pressed.
int PageThenKey(const char* text) {
  PrintCp437(text);
  // The prompt must be on the screen before the program waits.
  ConsoleFlush();
  Env* env = CurrentEnv();
  // Both conditions are needed: when the keys are piped too, they are still read, one for each
  // page, and an ESC among them ends the help.
  if (!env->ConsoleIsTerminal() && env->KeysFromTerminal()) return 1;
  return env->ReadKey() != kEscape;
}

// An array, not a pointer, because ShowUsage takes its length with sizeof. The forms must agree
// with the argument counts in Dispatch: "siftout LIST PATTERN /S" has argc 4, the start flag takes
// one off, and case 3 runs.
const char kUsage[] =
    "Usage: siftout [/S]                  clean the list that SIFTOUT.CFG names\n"
    "       siftout LIST PATTERN [/S]     clean LIST in place\n"
    "       siftout IN OUT PATTERN [/S]   write IN without the matching lines to OUT\n"
    "       siftout /h                    the help pages\n"
    "       siftout --version             the version\n"
    "\n"
    "A line is removed when PATTERN matches all of it, its line end included;\n"
    "letters match in either case. * is any run of characters, ? any one character,\n"
    "[ABC] one of A, B, C and [^ABC] one that is none of them. So '*SYSOP*' removes\n"
    "every line that holds SYSOP, and '*.ZIP?' every line that ends in .ZIP. Quote\n"
    "the pattern for the shell.\n"
    "\n"
    "/S (also /START, -s, --start) as the last argument scans the list from its\n"
    "beginning; without it a configuration run scans only what was appended since\n"
    "the last run. SIFTOUT.CFG and the memo SIFTOUT.IDX lie in $SIFTOUT_HOME, or\n"
    "else in the program's directory. A run in place writes SIFT$OUT.TMP in the\n"
    "current directory, then renames it over LIST.\n"
    "\n"
    "Exit status: 0 when the list was cleaned; 255 on an error, a syntax error, and\n"
    "when a configuration run finds nothing appended (\"Nothing to do !\").\n"
    "See man siftout.\n";

}  // namespace

// A const at namespace scope is private to its source file unless declared extern first: the
// declaration in help.h, included above, is what lets entry.cc link to it.
const char kUsageLine[] =
    "Usage: siftout [/S] | siftout LIST PATTERN [/S] | siftout IN OUT PATTERN [/S]"
    " (siftout --help)";

void ShowUsage() { PrintBytes(kUsage, sizeof kUsage - 1); }

void ShowHelpPages() {
  // "%d" takes 2 characters and an int at most 11, so 9 more bytes would do for any count; 50
  // needs none.
  char page2[sizeof kPage2Format + 16];
  std::snprintf(page2, sizeof page2, kPage2Format, kHelpWordCount);

  PrintCp437(kTitleLine);
  const char* const pages[] = {kPage1, page2, kPage3, kPage4};
  int ended_by_escape = 0;
  for (const char* page : pages) {
    if (!PageThenKey(page)) {
      // Leaves the loop without returning, so that EndKeyReads below runs after an ESC too. An ESC
      // at the fourth page also skips the closing text.
      ended_by_escape = 1;
      break;
    }
  }
  if (!ended_by_escape) {
    PrintCp437(kClosingBlock);
    ConsoleFlush();
  }
  CurrentEnv()->EndKeyReads();
}
