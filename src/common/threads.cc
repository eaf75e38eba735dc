#include "common/threads.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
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

namespace {

std::string Format(const char* format, const char* name) {
  std::string text(std::strlen(format) + std::strlen(name), '\0');
  int n = std::snprintf(text.data(), text.size() + 1, format, name);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace

WaitNotice::WaitNotice(const char* format, const char* name, bool* told)
    : text_(Format(format, name)), told_(told) {
  if (told_ && *told_) return;
  try {
    thread_ = StartSignalFreeThread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return over_; })) Say();
    });
  } catch (const std::exception&) {  // no thread (a process limit), or no memory for one
    Say();
  }
}

WaitNotice::~WaitNotice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WaitNotice::Say() {
  if (told_) *told_ = true;
  // Standard error is unbuffered: the notice goes out whole, at once.
  std::fputs(text_.c_str(), stderr);
}
