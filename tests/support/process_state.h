// What a process of the program is doing, as /proc and the file locks show it: the tests hold
// a run at a point and look at it there instead of guessing with the clock.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// /proc/PID/WHAT; "" when it cannot be read.
std::string ReadProc(pid_t pid, const std::string& what);
// The program that a tracer started: its child; 0 when there is none yet.
pid_t TracedProgram(pid_t tracer);
// The system call that a process is in, and its arguments; {-1} when it runs or is in none.
std::vector<long> SystemCall(pid_t pid);
// Stopped by a signal or by its tracer.
bool IsStopped(pid_t pid);
bool IsStoppedIn(pid_t pid, long syscall_nr);
// Is the process waiting for its turn on a list (fcntl F_OFD_SETLKW)?
bool WaitsForTurn(pid_t pid);
// Is the process waiting for a flock on some file? (/proc/locks lists the waiters with "->".)
bool WaitsForALock(pid_t pid);
// Does a process hold a lock on the file? A shared lock is tried and let go at once.
bool IsLocked(const std::string& path);
