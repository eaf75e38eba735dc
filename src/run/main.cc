#include <csignal>

#include "run/entry.h"

int main(int argc, char** argv) {
  // The console may be a pipe that closes early; the clean-up must still finish or fail whole.
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  // A file-size limit (ulimit -f) makes the write that passes it fail, and the run report
  // that, instead of ending the program on the spot with its output half written.
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
  return SiftoutMain(argc, argv);
}
