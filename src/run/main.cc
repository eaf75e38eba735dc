#include <csignal>

#include "common/env.h"
#include "run/entry.h"

int main(int argc, char** argv) {
  // Started with a standard descriptor closed, the run would open the list or the temporary
  // file under its number, and write the console's texts into it.
  if (!OpenClosedStandardStreams()) return 255;
  // The console may be a pipe that closes early; the clean-up must still finish or fail whole.
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  // A file-size limit (ulimit -f) makes the write that passes it fail, and the run report
  // that, instead of ending the program on the spot with its output half written.
#ifdef SIGXFSZ
  signal(SIGXFSZ, SIG_IGN);
#endif
  // Also while the run waits for its turn: a signal ends it with 255, its output removed.
  CatchInterrupts();
  return SiftoutMain(argc, argv);
}
