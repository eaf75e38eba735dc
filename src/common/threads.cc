#include "common/threads.h"

#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

std::thread StartSignalFreeThread(std::function<void()> body) {
#ifdef _WIN32
  // The console's Ctrl-C handler runs in a thread of its own there; no signal is to keep away.
  return std::thread(std::move(body));
#else
  // A new thread inherits its creator's mask: every signal is held while it is made.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread t(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
#endif
}
