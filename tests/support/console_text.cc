/*
 * Builds the console text that tests compare with the program's output. Fixed strings hold the
 * parts that never vary, and small functions splice counts, an offset or a path into the rest. The
 * banner is chosen once, at static initialization, from the charset that TestConsoleCharset gives
 * for the target.
 */
#include "support/console_text.h"

#include "support/sandbox.h"

// The header's extern declaration gives these const arrays external linkage; without that include
// they would be private to this file. Escapes keep the bytes independent of the encoding of the
// source.
const char kBannerCp437[] =
    "\n\n"
    "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xB8\n"
    "\xB3 SIFTOUT \xFE The SIFTOUT development team \xFE 2026 \xB3\n"
    "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xB5\n"
    "\xB3              File Clean-up utility            \xB3\n"
    "\xB3        Free software for bulletin boards      \xB3\n"
    "\xB3         Documentation : see the README        \xB3\n"
    "\xB3                Help : SIFTOUT /h              \xB3\n"
    "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "[2.0]\xCD\xBE\n"
    "\n\n";

const char kBannerAscii[] =
    "\n\n"
    "+===============================================+\n"
    "| SIFTOUT - The SIFTOUT development team - 2026 |\n"
    "+===============================================+\n"
    "|              File Clean-up utility            |\n"
    "|        Free software for bulletin boards      |\n"
    "|         Documentation : see the README        |\n"
    "|                Help : SIFTOUT /h              |\n"
    "+=========================================[2.0]=+\n"
    "\n\n";

ConsoleCharset TestConsoleCharset() { return TargetIsWindows() ? kCharsetCp437 : kCharsetAscii; }

// Built at run time before main, so a static initializer in another source file must not read it:
// the order between files is unspecified.
const std::string kBannerText = TestConsoleCharset() == kCharsetAscii ? kBannerAscii : kBannerCp437;

const char kDoneText[] = "\n\nThe cleaning up of the file is done !\n\n";

// The last count is derived, not passed: read 10 and deleted 3 print "Now : 7 lines" with the
// default word.
std::string Stats(long long read, long long deleted, const char* word) {
  return "\t  Prodessed lines : " + std::to_string(read) +
         "\n\t    Deleted lines : " + std::to_string(deleted) +
         "\n\t              Now : " + std::to_string(read - deleted) + " " + word + "\n";
}

std::string FastCopy(long long offset) {
  return "Fast copy of " + std::to_string(offset) + " bytes already processed...\n\n";
}

// The target goes in verbatim, so pass it spelled exactly as the program prints it.
std::string Unchanged(const std::string& target) {
  return "File " + target + " unchanged...\nNothing to do !\n\n";
}
