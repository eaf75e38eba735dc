// Threads that do work for the run beside its main thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Starts a thread that takes no asynchronous signal: Ctrl-C, termination and hang-up go to
// the threads of the run itself, where the handler stops the run at once, never to a helper
// that would let the main thread write on meanwhile. Throws std::system_error, as std::thread
// does, when the system gives no thread.
std::thread StartSignalFreeThread(std::function<void()> body);

// Says once, on standard error, what the run waits for, when a wait has lasted a second: a lock
// that another program holds may be held for ever. Made before the wait, ended after it. Where
// no thread can be started, it says so at once. *told, when given, is set once it has been
// said, and then it is not said again (a run may wait several times for one thing).
class WaitNotice {
 public:
  // `format` holds one %s, for the name of the file.
  WaitNotice(const char* format, const char* name, bool* told = nullptr);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  void Say();

  const std::string text_;
  bool* const told_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool over_ = false;
  std::thread thread_;
};
