// Threads that do work for the run beside its main thread.
#pragma once

#include <functional>
#include <thread>

// Starts a thread that takes no asynchronous signal: Ctrl-C, termination and hang-up go to
// the threads of the run itself, where the handler stops the run at once, never to a helper
// that would let the main thread write on meanwhile. Throws std::system_error, as std::thread
// does, when the system gives no thread.
std::thread StartSignalFreeThread(std::function<void()> body);
