// Runs one command and prints "SECONDS PEAK_RSS_KIB STATUS USER SYSTEM": its wall time from
// start to exit, its peak resident memory, its exit status (128+N for a signal N) and the
// seconds of processor time it took in user mode and in the system (its children included).
//
//   bench_timeit [-o FILE] [-t] [-C DIR] -- COMMAND [ARG...]
//
// Standard input is /dev/null. Standard output goes to FILE (created or emptied; /dev/null when
// none is given), or with -t to a new pseudo-terminal whose output is read and dropped, so a
// program sees a terminal as its console. Standard error stays where it is.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: bench_timeit [-o FILE] [-t] [-C DIR] -- COMMAND [ARG...]\n");
  return 2;
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  _exit(127);
}

// Opens a new pseudo-terminal in raw mode: the program's bytes reach the reader as written.
int OpenTerminal(int* slave) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (!name || (*slave = open(name, O_RDWR | O_NOCTTY)) < 0) return -1;
  struct termios mode;
  if (tcgetattr(*slave, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(*slave, TCSANOW, &mode);
  }
  return master;
}

// Reads and drops what the program shows. This side keeps the terminal open, so the read
// never sees it closed; the thread ends with the process.
void Drain(int master) {
  char buf[65536];
  for (;;) {
    ssize_t r = read(master, buf, sizeof buf);
    if (r < 0 && errno != EINTR) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = "/dev/null";
  const char* dir = nullptr;
  bool terminal = false;
  int i = 1;
  for (; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0) {
      i++;
      break;
    }
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      output = argv[++i];
    else if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (std::strcmp(argv[i], "-t") == 0)
      terminal = true;
    else
      return Usage();
  }
  if (i >= argc) return Usage();
  char** command = argv + i;

  int master = -1, slave = -1;
  if (terminal && (master = OpenTerminal(&slave)) < 0) {
    std::perror("bench_timeit: pseudo-terminal");
    return 1;
  }

  double start = Seconds();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_timeit: fork");
    return 1;
  }
  if (pid == 0) {
    if (dir && chdir(dir) != 0) Fail(dir);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) Fail("/dev/null");
    if (in != STDIN_FILENO) close(in);
    int out = slave;
    if (terminal) {
      close(master);
    } else {
      out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) Fail(output);
    }
    if (dup2(out, STDOUT_FILENO) < 0) Fail("dup2");
    if (out != STDOUT_FILENO) close(out);
    execvp(command[0], command);
    Fail(command[0]);
  }

  if (terminal) std::thread(Drain, master).detach();
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_timeit: wait");
      return 1;
    }
  }
  double wall = Seconds() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto secs = [](const struct timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  // wait4 gives the command's own use; what its children took, once waited for, is in
  // RUSAGE_CHILDREN (this program's only child is the command).
  struct rusage all;
  double user = secs(usage.ru_utime), sys = secs(usage.ru_stime);
  if (getrusage(RUSAGE_CHILDREN, &all) == 0) {
    user = secs(all.ru_utime);
    sys = secs(all.ru_stime);
  }
  std::printf("%.6f %ld %d %.6f %.6f\n", wall, usage.ru_maxrss, code, user, sys);
  return 0;
}
