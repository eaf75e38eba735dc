#include "run/help.h"

#include <cstring>

#include "common/job.h"
#include "pattern/wildmatch.h"

int IsHelpRequest(const char* arg) {
  if (!arg) return 0;
  static char upper[128 * 1024 + 1];
  CopyBounded(upper, arg, sizeof upper);
  ToUpperAscii(upper);
  // "/" separates directories here, so a slash switch must be the whole argument.
  if (!std::strcmp(upper, "/H") || !std::strcmp(upper, "/HELP") || !std::strcmp(upper, "/?"))
    return 1;
  return WildMatch(upper, "*-H*") || WildMatch(upper, "*-[?]*") || upper[0] == '?';
}

void ShowHelpPages() {}
