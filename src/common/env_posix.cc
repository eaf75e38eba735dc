// The POSIX implementation of Env.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/env.h"

const char kPathSeparators[] = "/";

namespace {

// Terminal state saved by the first key read; restored on every way out.
struct termios g_saved_tty;
volatile sig_atomic_t g_tty_raw = 0;

void RestoreTerminal() {
  if (g_tty_raw) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    g_tty_raw = 0;
  }
}

void RestoreAndDie(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

int EnterRawMode() {
  if (g_tty_raw) return 1;
  if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return 0;
  struct termios raw = g_saved_tty;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  static int hooks_installed = 0;
  if (!hooks_installed) {
    hooks_installed = 1;
    atexit(RestoreTerminal);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    for (int sig : signals) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = RestoreAndDie;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  }
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return 0;
  g_tty_raw = 1;
  return 1;
}

// Reads one byte, waiting at most timeout_ms (-1: no limit). Answers the byte, or -1.
int ReadByte(int timeout_ms) {
  if (timeout_ms >= 0) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms); while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
  }
  unsigned char c;
  ssize_t n;
  do n = read(STDIN_FILENO, &c, 1); while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

int IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

class PosixEnvImpl : public Env {
 public:
  int OpenRead(const char* path) override {
    // Non-blocking, so that a FIFO without a writer cannot hang the run.
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode) || !ClearNonBlock(fd)) {
      close(fd);
      errno = EISDIR;
      return -1;
    }
    return fd;
  }

  int OpenWrite(const char* path, int append) override {
    struct stat st;
    if (stat(path, &st) == 0 && IsReadOnly(st)) {
      errno = EACCES;
      return -1;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd;
    do fd = open(path, flags, 0666); while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!ClearNonBlock(fd)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  long Read(int handle, void* buf, long n) override {
    ssize_t r;
    do r = read(handle, buf, static_cast<size_t>(n)); while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<long>(r);
  }

  int Write(int handle, const void* buf, long n) override {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = write(handle, p, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      p += w;
      n -= w;
    }
    return 1;
  }

  int Seek(int handle, int64_t offset) override {
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }

  int64_t Size(int handle) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  int Sync(int handle) override { return fsync(handle) == 0; }

  int SetMode(int handle, uint32_t mode) override {
    return fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0;
  }

  int Close(int handle) override {
    // Linux releases the descriptor even when close is interrupted; never retry.
    return close(handle) == 0 || errno == EINTR;
  }

  int Stat(const char* path, FileInfo* info) override {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    info->size = static_cast<int64_t>(st.st_size);
    info->mtime = static_cast<int32_t>(st.st_mtime);
    info->mode = static_cast<uint32_t>(st.st_mode & 07777);
    info->device = static_cast<uint64_t>(st.st_dev);
    info->inode = static_cast<uint64_t>(st.st_ino);
    info->is_regular = S_ISREG(st.st_mode) ? 1 : 0;
    info->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
    return 1;
  }

  int Remove(const char* path) override { return unlink(path) == 0; }

  int Rename(const char* from, const char* to) override { return rename(from, to) == 0; }

  int SyncDirectoryOf(const char* path) override {
    char dir[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
      std::strcpy(dir, ".");
    } else {
      size_t n = static_cast<size_t>(slash - path);
      if (n == 0) n = 1;  // the root directory
      if (n >= sizeof dir) return 0;
      std::memcpy(dir, path, n);
      dir[n] = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    return ok;
  }

  int ResolvePath(const char* path, char* out, size_t size) override {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return 0;
    if (std::strlen(resolved) >= size) return 0;
    std::strcpy(out, resolved);
    return 1;
  }

  int ProgramPath(const char* argv0, char* out, size_t size) override {
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n > 0 && static_cast<size_t>(n) < size - 1) {
      out[n] = '\0';
      return 1;
    }
    if (argv0 && ResolvePath(argv0, out, size)) return 1;
    if (!argv0 || std::strlen(argv0) >= size) return 0;
    std::strcpy(out, argv0);
    return 1;
  }

  int32_t Now() override { return static_cast<int32_t>(time(nullptr)); }

  void ToLocalTime(int32_t t, LocalTime* out) override {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (!localtime_r(&tt, &tm)) std::memset(&tm, 0, sizeof tm);
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->weekday = tm.tm_wday;
  }

  int64_t MonotonicMillis() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  void ConsoleWrite(const char* bytes, size_t n) override {
    // The console has nowhere to report its own failure; a closed pipe must not stop a run.
    while (n > 0) {
      ssize_t w = write(STDOUT_FILENO, bytes, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      bytes += w;
      n -= static_cast<size_t>(w);
    }
  }

  int ConsoleIsTerminal() override {
    if (tty_ < 0) tty_ = isatty(STDOUT_FILENO) ? 1 : 0;
    return tty_;
  }

  int ConsoleIsUtf8() override {
    if (utf8_ < 0) {
      setlocale(LC_CTYPE, "");
      const char* set = nl_langinfo(CODESET);
      utf8_ = set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0) ? 1 : 0;
    }
    return utf8_;
  }

  int ReadKey() override {
    if (!isatty(STDIN_FILENO)) {
      int c = ReadByte(-1);
      return c < 0 ? '\r' : c;  // end of redirected input: go on as if a key was pressed
    }
    if (!EnterRawMode()) {
      int c = ReadByte(-1);
      return c < 0 ? '\r' : c;
    }
    int c = ReadByte(-1);
    if (c < 0) return '\r';
    if (c != 27) return c;
    // A lone ESC, or the first code of a cursor or function key: the rest follows at once.
    int extra = 0;
    while (ReadByte(50) >= 0) extra = 1;
    return extra ? 0 : 27;
  }

  void EndKeyReads() override { RestoreTerminal(); }

 private:
  static int ClearNonBlock(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
  }

  int tty_ = -1;
  int utf8_ = -1;
};

}  // namespace

Env* PosixEnv() {
  static PosixEnvImpl env;
  return &env;
}
