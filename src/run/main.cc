#include <csignal>

#include "run/entry.h"

int main(int argc, char** argv) {
  // The console may be a pipe that closes early; the clean-up must still finish or fail whole.
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  return SiftoutMain(argc, argv);
}
