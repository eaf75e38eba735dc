/*
 * Reads a process's state from /proc text, parsed afresh at each call, and probes a file with a
 * nonblocking flock. SystemCall gives IsStoppedIn and WaitsForTurn the call number and arguments,
 * while IsStopped takes the state letter from stat. An answer is a snapshot: the process may move
 * on before the caller uses it.
 */
#include "support/process_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "support/files.h"

std::string ReadProc(pid_t pid, const std::string& what) {
  return ReadFile("/proc/" + std::to_string(pid) + "/" + what);
}

pid_t TracedProgram(pid_t tracer) {
  const std::string t = std::to_string(tracer);
  return static_cast<pid_t>(std::atol(ReadProc(tracer, "task/" + t + "/children").c_str()));
}

std::vector<long> SystemCall(pid_t pid) {
  std::vector<long> call;
  const std::string text = ReadProc(pid, "syscall");
  const char* p = text.c_str();
  // Base 0 takes the decimal call number and the 0x arguments alike. Text without a number stops
  // the loop at once, and the -1 below keeps call[0] valid.
  for (char* end; *p; p = end) {
    long v = std::strtol(p, &end, 0);
    if (end == p) break;
    call.push_back(v);
  }
  if (call.empty()) call.push_back(-1);
  return call;
}

bool IsStopped(pid_t pid) {
  const std::string stat = ReadProc(pid, "stat");
  // The last ") " is taken, since the command name may hold one itself.
  size_t at = stat.rfind(") ");
  return at != std::string::npos && at + 2 < stat.size() &&
         (stat[at + 2] == 't' || stat[at + 2] == 'T');
}

bool IsStoppedIn(pid_t pid, long syscall_nr) {
  return IsStopped(pid) && SystemCall(pid)[0] == syscall_nr;
}

bool WaitsForTurn(pid_t pid) {
  std::vector<long> call = SystemCall(pid);
  return call[0] == SYS_fcntl && call.size() > 2 && call[2] == F_OFD_SETLKW;
}

bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string who = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(who) != std::string::npos) return true;
  return false;
}

bool IsLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}
