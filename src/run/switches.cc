#include "run/switches.h"

#include "common/ascii.h"

namespace {

#ifndef _WIN32
// Is `arg` the upper-case `text`, in any case?
int SameInAnyCase(const char* arg, const char* text) {
  for (; *text; arg++, text++)
    if (AsciiUpper(*arg) != *text) return 0;
  return *arg == '\0';
}
#endif

}  // namespace

char DashSwitch(const char* arg) {
  if (arg[0] != '-') return 0;
  const char* letter = arg[1] == '-' ? arg + 2 : arg + 1;
  return AsciiUpper(*letter);
}

int HasSwitch(const char* arg, char letter, const char* word) {
#ifdef _WIN32
  // A long form begins with its letter: where the letter counts anywhere, so does the word.
  (void)word;
  for (const char* p = arg; *p; p++)
    if ((*p == '/' || *p == '-') && AsciiUpper(p[1]) == letter) return 1;
  return 0;
#else
  if (arg[0] == '/') {
    const char single[] = {letter, '\0'};
    return SameInAnyCase(arg + 1, single) || (word && SameInAnyCase(arg + 1, word));
  }
  return DashSwitch(arg) == letter;
#endif
}

int IsHelpRequest(const char* arg) {
  if (!arg) return 0;
#ifdef _WIN32
  // The argument list is the program's own, writable.
  ToUpperAscii(const_cast<char*>(arg));
#endif
  return HasSwitch(arg, 'H', "HELP") || HasSwitch(arg, '?', nullptr) || arg[0] == '?';
}

int IsStartFlag(int argc, char** argv) {
  if (argc <= 1) return 0;
  char* arg = argv[argc - 1];
#ifdef _WIN32
  ToUpperAscii(arg);
#endif
  return HasSwitch(arg, 'S', "START");
}
