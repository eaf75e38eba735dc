// The POSIX implementation of Env.
#include <fcntl.h>
#include <langinfo.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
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
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/env.h"
#include "common/threads.h"

const char kPathSeparators[] = "/";

namespace {

// The key read. On a terminal the first read switches off echo and line editing; the saved
// settings come back on every way out: the end of the help, exit, and the signals below.
struct termios g_saved_tty;
volatile sig_atomic_t g_tty_raw = 0;

// The bytes of one cursor or function key follow its first byte at once.
const int kKeyTailMillis = 50;
const int kEscapeKey = 27;
// A byte read while looking for the rest of a key that turned out not to belong to it.
int g_pending_byte = -1;

void RestoreTerminal() {
  if (g_tty_raw) {
    // No output flag was changed, so there is no output to wait for (a terminal stopped
    // with Ctrl-S must not block a dying program). Unread bytes, such as the tail of a key,
    // must not reach the shell.
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
    tcflush(STDIN_FILENO, TCIFLUSH);
    g_tty_raw = 0;
  }
}

// Saves the terminal's settings, then has it deliver each byte at once and without echo;
// answers 0 when it cannot.
int SetKeyMode() {
  if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return 0;
  struct termios raw = g_saved_tty;
  // ISIG stays on, so that Ctrl-C and Ctrl-Z still work while the help waits.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps keys typed before the first prompt: they answer it.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 0;
  g_tty_raw = 1;
  return 1;
}

void InstallHandler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void RestoreAndDie(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns: the default action ends the program
}

// Ctrl-Z: the terminal is given back while the program is stopped and taken again after.
void RestoreAndStop(int sig) {
  int saved_errno = errno;
  int was_raw = g_tty_raw;
  RestoreTerminal();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stops here until continued
  InstallHandler(sig, RestoreAndStop);
  if (was_raw) SetKeyMode();
  errno = saved_errno;
}

void InstallTerminalHooks() {
  static int installed = 0;
  if (installed) return;
  installed = 1;
  atexit(RestoreTerminal);
  const int kFatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : kFatal) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    InstallHandler(sig, RestoreAndDie);
  }
  struct sigaction old;
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    InstallHandler(SIGTSTP, RestoreAndStop);
}

int EnterRawMode() {
  if (g_tty_raw) return 1;
  InstallTerminalHooks();
  return SetKeyMode();
}

// Reads one byte, waiting at most timeout_ms (-1: no limit). Answers the byte, or -1.
int ReadByte(int timeout_ms) {
  if (timeout_ms >= 0) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
  }
  unsigned char c;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

int NextKeyTailByte() { return ReadByte(kKeyTailMillis); }

// Keeps a byte that arrived in time but cannot continue the key for the next read.
void KeepUnless(int byte, int part_of_key) {
  if (byte >= 0 && !part_of_key) g_pending_byte = byte;
}

// The continuation bytes of a UTF-8 character, as a terminal sends them for one key.
void SkipUtf8Tail(int lead) {
  int left = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  while (left-- > 0) {
    int b = NextKeyTailByte();
    if (b < 0 || (b & 0xC0) != 0x80) {
      KeepUnless(b, 0);
      return;
    }
  }
}

// After ESC [: parameter and intermediate bytes, then one final byte (ESC [ A, ESC [ 1 5 ~).
void SkipControlSequence() {
  int b = NextKeyTailByte();
  if (b == '[') {  // the Linux console's F1 to F5: ESC [ [ A
    b = NextKeyTailByte();
    KeepUnless(b, b >= 0x40 && b <= 0x7E);
    return;
  }
  while (b >= 0x20 && b <= 0x3F) b = NextKeyTailByte();
  KeepUnless(b, b >= 0x40 && b <= 0x7E);
}

// One key from the terminal in key mode: a lone ESC is 27, a cursor or function key (ESC and
// more bytes at once) is 0, and a character that takes several bytes is its first byte.
int ReadTerminalKey() {
  int c = g_pending_byte;
  g_pending_byte = -1;
  if (c < 0) c = ReadByte(-1);
  if (c < 0) return '\r';  // the terminal hung up: go on as at the end of redirected input
  if (c >= 0xC0) {
    SkipUtf8Tail(c);
    return c;
  }
  if (c != kEscapeKey) return c;
  int b = NextKeyTailByte();
  if (b < 0) return kEscapeKey;
  if (b == kEscapeKey) {  // ESC twice: the first one counts
    g_pending_byte = b;
    return kEscapeKey;
  }
  if (b == '[') {
    SkipControlSequence();
  } else if (b == 'O') {  // ESC O P: F1 and the keypad in application mode
    int f = NextKeyTailByte();
    KeepUnless(f, f >= 0x40 && f <= 0x7E);
  } else if (b >= 0xC0) {  // Alt with a character of several bytes
    SkipUtf8Tail(b);
  }
  return 0;
}

int IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

int SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void Fill(const struct stat& st, FileInfo* info) {
  info->size = static_cast<int64_t>(st.st_size);
  info->mtime = static_cast<int32_t>(st.st_mtime);
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->is_regular = S_ISREG(st.st_mode) ? 1 : 0;
  info->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
  info->is_link = S_ISLNK(st.st_mode) ? 1 : 0;
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->owned = st.st_uid == geteuid() ? 1 : 0;
  info->owner = static_cast<uint64_t>(st.st_uid);
  info->owner_trusted = st.st_uid == geteuid() || st.st_uid == 0;
  info->others_write = (st.st_mode & 022) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

// A directory that only this user and root control.
int TrustedDirectory(const struct stat& st) {
  FileInfo info;
  Fill(st, &info);
  return info.is_directory && info.owner_trusted && !info.others_write;
}

#ifdef O_PATH
const int kDirectoryOnly = O_PATH;
#else
const int kDirectoryOnly = O_RDONLY;
#endif

// Opens the resolved directory `path` one component at a time from the root, never through a
// link, and checks each one. Answers its descriptor; -1 with the failing component in `bad`
// when one is not trusted, -1 with `bad` empty when one cannot be opened.
int WalkTrusted(const char* path, char* bad, size_t size) {
  std::string done = "/";
  int fd = open("/", kDirectoryOnly | O_DIRECTORY | O_CLOEXEC);
  for (const char* p = path;;) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    if (!TrustedDirectory(st)) {
      close(fd);
      if (done.size() < size) std::strcpy(bad, done.c_str());
      return -1;
    }
    while (*p == '/') p++;
    if (*p == '\0') return fd;
    const char* end = std::strchr(p, '/');
    std::string name(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    p += name.size();
    int next = openat(fd, name.c_str(), kDirectoryOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    if (done.size() > 1) done.push_back('/');
    done.append(name);
  }
}

// The byte that runs lock to take turns on a file, far past any data (an open file
// description lock: it belongs to the open file, not to the process, and flock never meets it).
const off_t kTurnByte = static_cast<off_t>(1) << 62;

int LockTurnByte(int fd, int wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kTurnByte;
  fl.l_len = 1;
  int r;
  do {
    r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Opens a file for writing without emptying it, created with `mode` when missing; fails
// on a FIFO without a reader instead of waiting for one.
int OpenForWriting(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the lock of runs that write the file, without waiting. Answers 1, or 0 with *busy set
// when another process holds it.
int LockForWriting(int fd, int* busy) {
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno == EWOULDBLOCK) *busy = 1;
    return 0;
  }
  return 1;
}

// What an interrupted run removes: its incomplete output, set only while it is being written.
char g_guarded[4096];
volatile sig_atomic_t g_guard_set = 0;
// From the replacement of the list on, a signal no longer stops the run: it is noted here, and
// the run finishes.
volatile sig_atomic_t g_finishing = 0;
volatile sig_atomic_t g_interrupted = 0;

// The signals that end a run: each removes the incomplete output and ends it with 255.
const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// Writes the message only if the console takes it at once: a pipe that nobody reads, or a
// terminal stopped with Ctrl-S, must not keep a dying run alive. The descriptor is made
// non-blocking only for this one write (its flags are shared with whoever else holds it).
void SayInterruptedIfPossible() {
  static const char kMessage[] = "\nInterrupted !\n";
  struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return;
  ssize_t ignored = write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  fcntl(STDOUT_FILENO, F_SETFL, flags);
}

void OnInterrupt(int sig) {
  (void)sig;
  if (g_finishing) {
    g_interrupted = 1;
    return;
  }
  RestoreTerminal();
  if (g_guard_set) unlink(g_guarded);
  SayInterruptedIfPossible();
  _exit(255);
}

void SetGuardedOutput(const char* path) {
  g_guard_set = 0;
  if (path && std::strlen(path) < sizeof g_guarded) {
    std::strcpy(g_guarded, path);
    g_guard_set = 1;
  }
}

// The names of a file's extended attributes, each ended by a zero byte. A file system without
// extended attributes has none. Answers 0 on an error.
int ListAttributes(int fd, std::vector<char>* names) {
  for (;;) {
    ssize_t n = flistxattr(fd, nullptr, 0);
    if (n < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<size_t>(n));
    if (n == 0) return 1;
    ssize_t got = flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return 1;
    }
    if (errno != ERANGE) return 0;  // else the list grew since it was measured: again
  }
}

// One attribute's value; answers 0 when the file has no such attribute or on an error.
int GetAttribute(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    ssize_t n = fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return 0;
    value->resize(static_cast<size_t>(n));
    if (n == 0) return 1;
    ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 1;
    }
    if (errno != ERANGE) return 0;
  }
}

int HasName(const std::vector<char>& names, const char* name) {
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
    if (std::strcmp(names.data() + at, name) == 0) return 1;
  return 0;
}

// The attributes of `to` become those of `from`: the ones `from` lacks go (an access list
// inherited from the directory, say), the others take `from`'s values. The access control
// list is the attribute system.posix_acl_access and is copied as one.
int CopyAttributes(int from, int to) {
  std::vector<char> wanted, present, value, current;
  if (!ListAttributes(from, &wanted) || !ListAttributes(to, &present)) return 0;
  for (size_t at = 0; at < present.size(); at += std::strlen(present.data() + at) + 1) {
    const char* name = present.data() + at;
    if (!HasName(wanted, name) && fremovexattr(to, name) != 0 && errno != ENODATA) return 0;
  }
  for (size_t at = 0; at < wanted.size(); at += std::strlen(wanted.data() + at) + 1) {
    const char* name = wanted.data() + at;
    if (!GetAttribute(from, name, &value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return 0;
    }
    // An attribute that is already right is left alone: some (a security label) may be read
    // by everyone but set only with a privilege.
    if (GetAttribute(to, name, &current) && current == value) continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return 0;
  }
  return 1;
}

#ifdef __linux__
// The inode flags that the owner of a file may set with chattr, without a privilege: s u S d
// A c t C m. The others (append-only, immutable, data journalling need one; extents, inline
// data and the like are the file system's own) are left as the file system gives them.
const int kUserFlags = FS_SECRM_FL | FS_UNRM_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                       FS_COMPR_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

int FlagsOf(int fd, int* flags) {
  int r;
  do {
    r = ioctl(fd, FS_IOC_GETFLAGS, flags);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// `to` takes the user's flags of `from`, those that `from` lacks cleared. A file system without
// such flags has none to keep. Answers 0 when one cannot be set or does not hold (btrfs turns
// no-copy-on-write on only for an empty file).
int CopyUserFlags(int from, int to) {
  int have = 0, flags = 0;
  if (!FlagsOf(from, &have)) return 1;
  have &= kUserFlags;
  if (!FlagsOf(to, &flags)) return have == 0;
  int wanted = (flags & ~kUserFlags) | have;
  if (wanted != flags) {
    int r;
    do {
      r = ioctl(to, FS_IOC_SETFLAGS, &wanted);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return 0;
  }
  return FlagsOf(to, &flags) && (flags & kUserFlags) == have;
}

// The user's flags of `from` that btrfs lets only an empty file take, given to the empty `to`;
// whether they hold is seen when the other flags follow.
void TakeEmptyFileFlags(int from, int to) {
  int have = 0, flags = 0;
  if (!FlagsOf(from, &have) || (have & FS_NOCOW_FL) == 0 || !FlagsOf(to, &flags)) return;
  flags |= FS_NOCOW_FL;
  int r;
  do {
    r = ioctl(to, FS_IOC_SETFLAGS, &flags);
  } while (r != 0 && errno == EINTR);
}
#else
int CopyUserFlags(int, int) { return 1; }
void TakeEmptyFileFlags(int, int) {}
#endif

// What the shell did to find a bare command name: the first executable regular file of that
// name along the search path.
int SearchPath(const char* name, const char* search_path, char* out, size_t size) {
  if (!search_path) return 0;
  const char* entry = search_path;
  for (;;) {
    const char* end = std::strchr(entry, ':');
    size_t len = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
    std::string candidate = len == 0 ? std::string(".") : std::string(entry, len);
    candidate += '/';
    candidate += name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      char resolved[PATH_MAX];
      const char* found = realpath(candidate.c_str(), resolved) ? resolved : candidate.c_str();
      if (std::strlen(found) >= size) return 0;
      std::strcpy(out, found);
      return 1;
    }
    if (!end) return 0;
    entry = end + 1;
  }
}

// Syncs the data written to one file in a thread of its own while the program writes on. Most
// of a sync is the disk flushing its cache, and that then comes while the program still
// works: the final sync has little left to wait for. A failure of these syncs is kept, since
// the final sync of the same descriptor would no longer report it.
class BackgroundSync {
 public:
  BackgroundSync() = default;
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync() { Finish(handle_); }

  // Asks for one more sync of `handle`'s data, in the thread (started for the first). Only
  // one file is synced so: while it is, a request for another one is dropped.
  void Request(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ >= 0 && handle_ != handle) return;
    if (handle_ < 0) {
      try {
        thread_ = StartSignalFreeThread([this] { Serve(); });
      } catch (const std::system_error&) {
        return;  // the final sync does it all
      }
      handle_ = handle;
    }
    wanted_ = true;
    wake_.notify_one();
  }

  // Ends the syncs of `handle`, once the one under way is over. Answers 0 when one of them
  // failed, 1 otherwise (also when there were none).
  int Finish(int handle) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handle < 0 || handle_ != handle) return 1;
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    int ok = !failed_;
    handle_ = -1;
    wanted_ = stop_ = failed_ = false;
    return ok;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_ || stop_; });
      if (stop_) return;
      wanted_ = false;
      const int fd = handle_;
      lock.unlock();
      int r;
      do {
        r = fdatasync(fd);
      } while (r != 0 && errno == EINTR);
      lock.lock();
      if (r != 0) failed_ = true;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  int handle_ = -1;  // the file being synced, or -1
  bool wanted_ = false, stop_ = false, failed_ = false;
};

// Waits for the turn on a list; when it is not free at once, says so after a second. The turn
// is held by another run that cleans the list, or kept from it by a program that locks the
// whole list (as a writer that follows the README does with fcntl).
int TakeTurnByte(int fd, const char* path, bool* told) {
  if (LockTurnByte(fd, 0)) return 1;
  if (errno != EAGAIN && errno != EACCES) return 0;
  WaitNotice notice(
      "Waiting for %s: another run cleans it, or a program holds a lock on all of it...\n", path,
      told);
  return LockTurnByte(fd, 1);
}

// What one try of OpenLockedAsNamed came to.
enum class LockTry {
  kLocked,  // the file is open and locked: whether the name still names it is looked at next
  kAgain,   // nothing is left open; the next try opens the file now in the name's place
  kFailed,  // nothing is left open; the open fails, errno and *busy as the try left them
};

// Opens and locks the file that `path` names, and answers its descriptor once the name is
// seen to still name the file locked: between the open and the lock, the run that held the
// lock may have renamed its result over the name or removed the file, and a lock counts only
// on the file that the name names now. Each try, `try_once(&fd, *held)`, opens and locks the
// file, leaving *held its status. The name is looked at as stat does, or with `no_follow` as
// lstat does. Each new try follows a run that finished with the name; a steady stream of them
// (100 tries) counts as a busy file. Answers -1 when a try fails (*busy as it left it, clear
// unless it set it) or after the last try (*busy set).
template <typename TryOnce>
int OpenLockedAsNamed(const char* path, bool no_follow, int* busy, struct stat* held,
                      TryOnce try_once) {
  *busy = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = -1;
    struct stat named;
    LockTry got = try_once(&fd, *held);
    if (got == LockTry::kFailed) return -1;
    if (got == LockTry::kAgain) continue;
    if ((no_follow ? lstat(path, &named) : stat(path, &named)) == 0 && SameFile(*held, named))
      return fd;
    close(fd);
  }
  *busy = 1;
  return -1;
}

class PosixEnvImpl : public Env {
 public:
  int OpenRead(const char* path) override { return OpenForReading(path, 0); }

  int OpenReadNoLink(const char* path) override { return OpenForReading(path, O_NOFOLLOW); }

  int OpenForReading(const char* path, int extra_flags) {
    // Non-blocking, so that a FIFO without a writer cannot hang the run.
    int fd;
    do {
      fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    } while (fd < 0 && errno == EINTR);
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

  long Read(int handle, void* buf, long n) override {
    ssize_t r;
    do {
      r = read(handle, buf, static_cast<size_t>(n));
    } while (r < 0 && errno == EINTR);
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

  int WriteSpans(int handle, const ByteSpan* spans, int n) override {
    constexpr int kSpansPerCall = 64;  // far below any system's IOV_MAX
    struct iovec iov[kSpansPerCall];
    while (n > 0) {
      const int k = n < kSpansPerCall ? n : kSpansPerCall;
      for (int j = 0; j < k; j++)
        iov[j] = {const_cast<void*>(spans[j].bytes), static_cast<size_t>(spans[j].n)};
      // A short write leaves the rest of a span and the spans after it: they go on in turn.
      for (int i = 0; i < k;) {
        ssize_t w = writev(handle, iov + i, k - i);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return 0;
        size_t left = static_cast<size_t>(w);
        for (; i < k && left >= iov[i].iov_len; i++) left -= iov[i].iov_len;
        if (i < k) {
          if (w == 0) return 0;  // nothing went out of a span that has bytes
          iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + left;
          iov[i].iov_len -= left;
        }
      }
      spans += k;
      n -= k;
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

  int Sync(int handle) override {
    int early = background_.Finish(handle);
    return fsync(handle) == 0 && early;
  }

  void StartWriteback(int handle, int64_t offset, int64_t n) override {
#ifdef __linux__
    sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(n),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)offset, (void)n;
#endif
    background_.Request(handle);
  }

  int SetMode(int handle, uint32_t mode) override {
    return fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0;
  }

  int KeepMetadata(int from, int to) override {
    struct stat src, dst;
    if (fstat(from, &src) != 0 || fstat(to, &dst) != 0) return 0;
    // The owner alone first, whatever the file had: from here on each step only gives what
    // the list gives. The owner and group change while nobody else can reach the file; the
    // access list and the other attributes follow; the permission bits come last, since a
    // change of owner clears the set-user-ID bits (with an access list, the group bits are
    // its mask, equal to the list's).
    if ((dst.st_mode & 07777) != 0600 && fchmod(to, 0600) != 0) return 0;
    if ((src.st_uid != dst.st_uid || src.st_gid != dst.st_gid) &&
        fchown(to, src.st_uid, src.st_gid) != 0)
      return 0;
    if (!CopyAttributes(from, to) || !CopyUserFlags(from, to)) return 0;
    return fchmod(to, src.st_mode & 07777) == 0;
  }

  int Close(int handle) override {
    // No sync may be under way on a descriptor that is closed (its number is used again).
    int early = background_.Finish(handle);
    // Linux releases the descriptor even when close is interrupted; never retry.
    return (close(handle) == 0 || errno == EINTR) && early;
  }

  int CopyRange(int from, int64_t from_offset, int to, int64_t n) override {
    off_t in_off = static_cast<off_t>(from_offset);
    // Chunks well below 2 GiB: some C libraries mis-copy larger ranges.
    const int64_t kChunk = int64_t{1} << 30;
    while (n > 0) {
      size_t want = static_cast<size_t>(n < kChunk ? n : kChunk);
      ssize_t r = copy_file_range(from, &in_off, to, nullptr, want, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF || errno == ETXTBSY))
        return CopyThroughBuffer(from, in_off, to, n);
      if (r <= 0) return 0;  // an error, or the source is shorter than it was
      n -= r;
    }
    return 1;
  }

  int OpenWriteLocked(const char* path, int* busy) override {
    struct stat status;
    return OpenLockedAsNamed(path, true, busy, &status, [&](int* opened, struct stat& held) {
      // Never through a link: a link planted here would have the run write where it points.
      int fd = OpenForWriting(path, O_NOFOLLOW, 0600);
      if (fd < 0) return LockTry::kFailed;
      // Removed since it was opened: the run that held it made a new one in its place.
      if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 0) {
        close(fd);
        return LockTry::kAgain;
      }
      // Another user's file, or one with a second name, would give that user the list.
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
          held.st_uid != geteuid() || IsReadOnly(held)) {
        close(fd);
        errno = EACCES;
        return LockTry::kFailed;
      }
      if (!LockForWriting(fd, busy)) {
        close(fd);
        return LockTry::kFailed;
      }
      *opened = fd;
      return LockTry::kLocked;
    });
  }

  int OpenOutputLocked(const char* path, int* busy) override {
    struct stat status;
    int handle = OpenLockedAsNamed(path, false, busy, &status, [&](int* opened, struct stat& held) {
      struct stat named;
      if (stat(path, &named) == 0 && IsReadOnly(named)) {
        errno = EACCES;
        return LockTry::kFailed;
      }
      int fd = OpenForWriting(path, 0, 0666);
      if (fd < 0) return LockTry::kFailed;
      if (!LockForWriting(fd, busy)) {
        close(fd);
        return LockTry::kFailed;
      }
      if (fstat(fd, &held) != 0) {
        close(fd);
        return LockTry::kAgain;
      }
      *opened = fd;
      return LockTry::kLocked;
    });
    // A list that an in-place run is cleaning is its input: it waits its turn.
    if (handle < 0 || !S_ISREG(status.st_mode) || LockTurnByte(handle, 0)) return handle;
    if (errno == EAGAIN || errno == EACCES) *busy = 1;
    close(handle);
    return -1;
  }

  int LockListTurn(const char* path, int* busy) override {
    bool told = false;
    struct stat status;
    return OpenLockedAsNamed(path, false, busy, &status, [&](int* opened, struct stat& held) {
      // The lock needs a handle open for writing; nothing is ever written through it. A list
      // that may not be written is never replaced, so it needs no turn.
      struct stat named;
      if (stat(path, &named) != 0 || !S_ISREG(named.st_mode) || IsReadOnly(named))
        return LockTry::kFailed;
      int fd;
      do {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return LockTry::kFailed;
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !TakeTurnByte(fd, path, &told)) {
        close(fd);
        return LockTry::kFailed;
      }
      *opened = fd;
      return LockTry::kLocked;
    });
  }

  int Duplicate(int handle) override { return fcntl(handle, F_DUPFD_CLOEXEC, 0); }

  int Truncate(int handle) override {
    int r;
    do {
      r = ftruncate(handle, 0);
    } while (r != 0 && errno == EINTR);
    return r == 0 && lseek(handle, 0, SEEK_SET) == 0;
  }

  int RecreateLocked(const char* path, int handle, int like, int* busy) override {
    *busy = 0;
    struct stat held, named;
    if (fstat(handle, &held) != 0 || lstat(path, &named) != 0 || !SameFile(held, named)) {
      errno = EACCES;
      return -1;
    }
    if (unlink(path) != 0) return -1;
    // O_EXCL never follows a link, and fails when something took the name meanwhile: another
    // run, which then holds the new file.
    int fd = OpenForWriting(path, O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) *busy = 1;
      return -1;
    }
    if (!LockForWriting(fd, busy)) {
      close(fd);
      return -1;
    }
    if (fchmod(fd, 0600) != 0) {
      unlink(path);
      close(fd);
      return -1;
    }
    TakeEmptyFileFlags(like, fd);
    Close(handle);
    return fd;
  }

  int LockExclusive(int handle) override {
    int r;
    do {
      r = flock(handle, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 1;
    if (errno != EWOULDBLOCK) return 0;
    // A reader's shared lock, or a writer's, that may last.
    char name[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    ssize_t n = readlink(link.c_str(), name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    WaitNotice notice("Waiting for %s: another program holds a lock on it...\n",
                      n > 0 ? name : "the list");
    do {
      r = flock(handle, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  void GuardOutput(const char* path) override { SetGuardedOutput(path); }

  void FinishUninterrupted() override { g_finishing = 1; }

  int Interrupted() override { return g_interrupted ? 1 : 0; }

  int OpenDirectory(const char* path, char* bad, size_t size) override {
    if (size > 0) bad[0] = '\0';
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return -1;
    int fd = WalkTrusted(resolved, bad, size);
    // The directory walked is the one that `path` names.
    struct stat held, named;
    if (fd >= 0 && (fstat(fd, &held) != 0 || stat(path, &named) != 0 || !SameFile(held, named))) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int StatAt(int dir, const char* name, FileInfo* info) override {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    Fill(st, info);
    return 1;
  }

  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    return renameat(from_dir, from, to_dir, to) == 0;
  }

  int Stat(const char* path, FileInfo* info) override {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    Fill(st, info);
    return 1;
  }

  int LinkStat(const char* path, FileInfo* info) override {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    Fill(st, info);
    return 1;
  }

  int StatHandle(int handle, FileInfo* info) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return 0;
    Fill(st, info);
    return 1;
  }

  int HolesCopiedFrom(int handle, int source, int64_t head) override {
    struct stat st;
    off_t at = lseek(handle, 0, SEEK_CUR), from = lseek(source, 0, SEEK_CUR);
    if (at < 0 || from < 0 || fstat(handle, &st) != 0) return 1;
    int ok = 1;
    for (off_t pos = 0; ok && pos < st.st_size;) {
      off_t hole = lseek(handle, pos, SEEK_HOLE);
      if (hole < 0 || hole >= st.st_size) break;  // none but the end of the file
      off_t data = lseek(handle, hole, SEEK_DATA);
      if (data < 0 && errno != ENXIO) break;  // the system cannot tell
      off_t end = data < 0 ? st.st_size : data;
      // The source has a hole over the same bytes: from `hole` on, no data before `end`.
      off_t source_hole = lseek(source, hole, SEEK_HOLE);
      off_t source_data = lseek(source, hole, SEEK_DATA);
      ok = end <= head && source_hole == hole &&
           (source_data < 0 ? errno == ENXIO : source_data >= end);
      pos = end;
    }
    if (lseek(handle, at, SEEK_SET) != at || lseek(source, from, SEEK_SET) != from) return 0;
    return ok;
  }

  int Remove(const char* path) override { return unlink(path) == 0; }

  int Rename(const char* from, const char* to) override { return rename(from, to) == 0; }

  int ReplaceContents(const char* path, const void* bytes, long n) override {
    struct stat old;
    int have = lstat(path, &old) == 0;
    if (!have && errno != ENOENT) return 0;
    if (have && S_ISREG(old.st_mode)) {
      // Only what this user could rewrite in place is replaced: opening it for writing,
      // without truncation, changes nothing.
      if (IsReadOnly(old)) return 0;
      int probe = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (probe < 0) return 0;
      close(probe);
    } else if (have && !S_ISLNK(old.st_mode)) {
      return 0;  // a directory, a device, a pipe: never replaced
    }
    // A name of this process's own beside the file; O_EXCL never follows a link.
    std::string fresh;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; i++) {
      fresh = std::string(path) + "." + std::to_string(getpid()) + "-" + std::to_string(i);
      do {
        fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno != EEXIST) return 0;
    }
    if (fd < 0) return 0;
    int ok = 1;
    if (have && S_ISREG(old.st_mode)) {
      // The owner and group where this user may give them; the permission bits in any case.
      if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int kept_group = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)kept_group;
      }
      ok = fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && Write(fd, bytes, n) && fsync(fd) == 0;
    if (close(fd) != 0 && errno != EINTR) ok = 0;
    if (!ok || rename(fresh.c_str(), path) != 0) {
      unlink(fresh.c_str());
      return 0;
    }
    return SyncDirectoryOf(path);
  }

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

  int MayWriteDirectoryOf(const char* path) override {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return 1;
    char* slash = std::strrchr(resolved, '/');
    if (!slash) return 1;
    // The root directory holds a file at its top.
    slash[slash == resolved ? 1 : 0] = '\0';
    // As the rename will be judged: by the effective user and group.
    return faccessat(AT_FDCWD, resolved, W_OK | X_OK, AT_EACCESS) == 0;
  }

  int ResolvePath(const char* path, char* out, size_t size) override {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return 0;
    if (std::strlen(resolved) >= size) return 0;
    std::strcpy(out, resolved);
    return 1;
  }

  int ProgramPath(const char* argv0, char* out, size_t size) override {
    return LocateProgram("/proc/self/exe", argv0, std::getenv("PATH"), out, size);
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

  void ErrorWrite(const char* bytes, size_t n) override {
    while (n > 0) {
      ssize_t w = write(STDERR_FILENO, bytes, n);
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

  ConsoleCharset ConsoleCharacters() override {
    if (charset_ < 0) {
      // The locale of LC_ALL, else LC_CTYPE, else LANG; the C locale when none is set or the
      // one named is not installed.
      setlocale(LC_CTYPE, "");
      charset_ = CharsetOfCodeset(nl_langinfo(CODESET));
    }
    return static_cast<ConsoleCharset>(charset_);
  }

  int ReadKey() override {
    // Redirected input, or a terminal that refuses key mode: one byte per prompt.
    if (!isatty(STDIN_FILENO) || !EnterRawMode()) {
      int c = ReadByte(-1);
      return c < 0 ? '\r' : c;  // at the end of the input the help goes on
    }
    return ReadTerminalKey();
  }

  void EndKeyReads() override {
    RestoreTerminal();
    g_pending_byte = -1;
  }

  int KeysFromTerminal() override { return isatty(STDIN_FILENO); }

  const char* Variable(const char* name) override { return std::getenv(name); }

  // ErrorKeepingEnv, below, keeps it per call.
  int LastError() override { return errno; }

 private:
  int CopyThroughBuffer(int from, off_t offset, int to, int64_t n) {
    static char buf[1 << 17];
    while (n > 0) {
      size_t want = static_cast<size_t>(n < static_cast<int64_t>(sizeof buf) ? n : sizeof buf);
      ssize_t r = pread(from, buf, want, offset);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !Write(to, buf, r)) return 0;
      offset += r;
      n -= r;
    }
    return 1;
  }

  static int ClearNonBlock(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
  }

  int tty_ = -1;
  int charset_ = -1;
  BackgroundSync background_;  // of the temporary file, as it is written
};

}  // namespace

int LocateProgram(const char* self_link, const char* argv0, const char* search_path, char* out,
                  size_t size) {
  if (size == 0) return 0;
  ssize_t n = readlink(self_link, out, size - 1);
  if (n > 0 && static_cast<size_t>(n) < size - 1) {
    out[n] = '\0';
    return 1;
  }
  if (!argv0) return 0;
  if (!std::strchr(argv0, '/') && *argv0 && SearchPath(argv0, search_path, out, size)) return 1;
  if (PosixEnv()->ResolvePath(argv0, out, size)) return 1;
  if (std::strlen(argv0) >= size) return 0;
  std::strcpy(out, argv0);
  return 1;
}

int OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open.
    int null_fd;
    do {
      null_fd = open("/dev/null", O_RDWR | O_NOCTTY);
    } while (null_fd < 0 && errno == EINTR);
    if (null_fd < 0) return 0;
    if (null_fd != fd) {
      int moved = dup2(null_fd, fd);
      close(null_fd);
      if (moved != fd) return 0;
    }
  }
  return 1;
}

void CatchInterrupts() {
  // A parent may start the program with them blocked: they must still end the run cleanly.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : kInterrupts) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    // No SA_RESTART: a wait for a lock must be broken for the handler to run where a
    // sanitizer delivers signals only between calls. Every call is retried on EINTR.
    sigfillset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) == 0) sigaddset(&handled, sig);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

ConsoleCharset CharsetOfCodeset(const char* codeset) {
  if (!codeset) return kCharsetAscii;
  // The name in capitals, without "-" and "_": "UTF-8", "utf8" and "UTF_8" are one name.
  std::string name;
  for (const char* p = codeset; *p; p++) {
    if (*p == '-' || *p == '_') continue;
    name += AsciiUpper(*p);
  }
  if (name == "UTF8") return kCharsetUtf8;
  if (name == "IBM437" || name == "CP437" || name == "437") return kCharsetCp437;
  return kCharsetAscii;
}

namespace {

// The system's reason for a failure, kept per call: errno is cleared before each file call and
// kept when the call failed, so that a failure reports its own cause, never one that an
// earlier call, a failure handled inside a call, or the console (isatty leaves ENOTTY) left.
class ErrorKeepingEnv : public EnvWrapper {
 public:
  explicit ErrorKeepingEnv(Env* target) : EnvWrapper(target) {}

 private:
  int last_ = 0;

  // A call that answers -1 (a handle, a count, a length) or 0 (done or not) on failure: its
  // errno when it failed, else 0.
  template <typename Call>
  auto KeptBelow(Call call) {
    errno = 0;
    auto result = call();
    last_ = result < 0 ? errno : 0;
    return result;
  }
  template <typename Call>
  auto KeptZero(Call call) {
    errno = 0;
    auto result = call();
    last_ = result == 0 ? errno : 0;
    return result;
  }

 public:
  int LastError() override { return last_; }

  int OpenRead(const char* path) override {
    return KeptBelow([&] { return EnvWrapper::OpenRead(path); });
  }
  int OpenReadNoLink(const char* path) override {
    return KeptBelow([&] { return EnvWrapper::OpenReadNoLink(path); });
  }
  long Read(int handle, void* buf, long n) override {
    return KeptBelow([&] { return EnvWrapper::Read(handle, buf, n); });
  }
  int Write(int handle, const void* buf, long n) override {
    return KeptZero([&] { return EnvWrapper::Write(handle, buf, n); });
  }
  int WriteSpans(int handle, const ByteSpan* spans, int n) override {
    return KeptZero([&] { return EnvWrapper::WriteSpans(handle, spans, n); });
  }
  int Seek(int handle, int64_t offset) override {
    return KeptZero([&] { return EnvWrapper::Seek(handle, offset); });
  }
  int64_t Size(int handle) override {
    return KeptBelow([&] { return EnvWrapper::Size(handle); });
  }
  int Sync(int handle) override {
    return KeptZero([&] { return EnvWrapper::Sync(handle); });
  }
  int SetMode(int handle, uint32_t mode) override {
    return KeptZero([&] { return EnvWrapper::SetMode(handle, mode); });
  }
  int KeepMetadata(int from, int to) override {
    return KeptZero([&] { return EnvWrapper::KeepMetadata(from, to); });
  }
  int Close(int handle) override {
    int saved = errno;
    errno = 0;
    int ok = EnvWrapper::Close(handle);
    if (!ok) last_ = errno;
    errno = saved;
    return ok;
  }
  int CopyRange(int from, int64_t from_offset, int to, int64_t n) override {
    return KeptZero([&] { return EnvWrapper::CopyRange(from, from_offset, to, n); });
  }
  int OpenWriteLocked(const char* path, int* busy) override {
    return KeptBelow([&] { return EnvWrapper::OpenWriteLocked(path, busy); });
  }
  int OpenOutputLocked(const char* path, int* busy) override {
    return KeptBelow([&] { return EnvWrapper::OpenOutputLocked(path, busy); });
  }
  int LockListTurn(const char* path, int* busy) override {
    return KeptBelow([&] { return EnvWrapper::LockListTurn(path, busy); });
  }
  int Duplicate(int handle) override {
    return KeptBelow([&] { return EnvWrapper::Duplicate(handle); });
  }
  int Truncate(int handle) override {
    return KeptZero([&] { return EnvWrapper::Truncate(handle); });
  }
  int LockExclusive(int handle) override {
    return KeptZero([&] { return EnvWrapper::LockExclusive(handle); });
  }
  int Stat(const char* path, FileInfo* info) override {
    return KeptZero([&] { return EnvWrapper::Stat(path, info); });
  }
  int LinkStat(const char* path, FileInfo* info) override {
    return KeptZero([&] { return EnvWrapper::LinkStat(path, info); });
  }
  int StatHandle(int handle, FileInfo* info) override {
    return KeptZero([&] { return EnvWrapper::StatHandle(handle, info); });
  }
  int HolesCopiedFrom(int handle, int source, int64_t head) override {
    return KeptZero([&] { return EnvWrapper::HolesCopiedFrom(handle, source, head); });
  }
  int RecreateLocked(const char* path, int handle, int flags, int* busy) override {
    return KeptBelow([&] { return EnvWrapper::RecreateLocked(path, handle, flags, busy); });
  }
  int Remove(const char* path) override {
    return KeptZero([&] { return EnvWrapper::Remove(path); });
  }
  int Rename(const char* from, const char* to) override {
    return KeptZero([&] { return EnvWrapper::Rename(from, to); });
  }
  int ReplaceContents(const char* path, const void* bytes, long n) override {
    return KeptZero([&] { return EnvWrapper::ReplaceContents(path, bytes, n); });
  }
  int SyncDirectoryOf(const char* path) override {
    return KeptZero([&] { return EnvWrapper::SyncDirectoryOf(path); });
  }
  int ResolvePath(const char* path, char* out, size_t size) override {
    return KeptZero([&] { return EnvWrapper::ResolvePath(path, out, size); });
  }
  int MayWriteDirectoryOf(const char* path) override {
    return KeptZero([&] { return EnvWrapper::MayWriteDirectoryOf(path); });
  }
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    return KeptZero([&] { return EnvWrapper::RenameAt(from_dir, from, to_dir, to); });
  }
};

}  // namespace

Env* PosixEnv() {
  static PosixEnvImpl env;
  static ErrorKeepingEnv keeping(&env);
  return &keeping;
}
