#include "support/sandbox.h"

#include "support/args.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool HoldsWord(const char* p, size_t n, const std::string& word) {
  for (size_t i = 0; i + word.size() <= n; i++) {
    size_t k = 0;
    while (k < word.size() && std::toupper(static_cast<unsigned char>(p[i + k])) ==
                                  std::toupper(static_cast<unsigned char>(word[k])))
      k++;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

std::string DropLinesHolding(const std::string& list, const std::string& word) {
  std::string out;
  out.reserve(list.size());
  size_t pos = 0;
  while (pos < list.size()) {
    size_t nl = list.find('\n', pos);
    size_t end = nl == std::string::npos ? list.size() : nl + 1;
    size_t content = end - pos;
    bool crlf = nl != std::string::npos && nl > pos && list[nl - 1] == '\r';
    if (nl != std::string::npos) content -= crlf ? 2 : 1;
    if (!HoldsWord(list.data() + pos, content, word)) {
      out.append(list, pos, content);
      // Windows writes a bare LF as CR LF; POSIX keeps every line end as it was.
      if (nl != std::string::npos) out += TargetIsWindows() || crlf ? "\r\n" : "\n";
    }
    pos = end;
  }
  return out;
}

bool AsksForHelp(const std::string& first_argument) {
  std::string upper = first_argument;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("-H") != std::string::npos || upper.find("-?") != std::string::npos;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, different from byte " << at;
}

std::string ProgramUnderTest() {
  const char* p = std::getenv("SIFTOUT_PROGRAM");
  return p && *p ? p : SIFTOUT_BINARY;
}

bool TargetIsWindows() {
  const char* t = std::getenv("SIFTOUT_TARGET");
  return t && std::strcmp(t, "windows") == 0;
}

std::string ConsoleText(const std::string& text) {
  return TargetIsWindows() ? CrLfNewlines(text) : text;
}

std::string CrLfNewlines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string TargetPath(const std::string& path) {
  if (!TargetIsWindows()) return path;
  std::string out = path[0] == '/' ? "Z:" + path : path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

namespace {

// The inverse of ConsoleText: exact, since every LF of Windows output must follow a CR.
std::string PosixNewlines(const std::string& raw) {
  if (!TargetIsWindows()) return raw;
  std::string out;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      out += '\n';
      i++;
    } else {
      if (raw[i] == '\n') ADD_FAILURE() << "a lone LF on the Windows console at byte " << i;
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

namespace {

void CopyExecutable(const std::string& from, const std::string& to) {
  std::string bytes = ReadFile(from);
  ASSERT_FALSE(bytes.empty()) << "program not found: " << from;
  WriteFile(to, bytes);
  ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

}  // namespace

void Sandbox::SetUp() {
  root_ = MakeTempDir("siftout-test");
  ASSERT_FALSE(root_.empty());
  prog_dir_ = root_ + "/prog";
  cwd_ = root_ + "/work";
  ASSERT_EQ(mkdir(prog_dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(cwd_.c_str(), 0755), 0);
  std::string source = ProgramUnderTest();
  std::string base = source.substr(source.find_last_of('/') + 1);
  program_ = prog_dir_ + "/" + base;
  CopyExecutable(source, program_);
}

void Sandbox::TearDown() {
  // Tests may leave read-only files and directories behind.
  MakeTreeWritable(root_);
  if (!std::getenv("SIFTOUT_KEEP_SANDBOX")) RemoveTree(root_);
}

namespace {

RunResult RunOnce(const std::string& program, const std::string& dir,
                  const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  std::vector<std::string> argv_s;
  if (const char* launcher = std::getenv("SIFTOUT_LAUNCHER")) {
    std::istringstream words(launcher);
    for (std::string w; words >> w;) argv_s.push_back(w);
  }
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());

  std::map<std::string, std::string> env = {{"LC_ALL", "C"}, {"TZ", "UTC0"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
  // The launcher's own settings (WINEPREFIX, WINEDEBUG, ...).
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, "WINE", 4) == 0 && std::strchr(*e, '='))
      env[std::string(*e, std::strchr(*e, '='))] = std::strchr(*e, '=') + 1;
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);

  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return result;
  // Standard error goes to a file of its own, read once the program has ended.
  char err_name[] = "/tmp/siftout-stderr-XXXXXX";
  int err_fd = mkstemp(err_name);
  if (err_fd < 0) return result;
  unlink(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(err_fd);
    if (options.stdin_bytes.empty()) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    } else {
      dup2(in_pipe[0], STDIN_FILENO);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(in_pipe[0]);
    close(in_pipe[1]);
    // As a shell starts it: a harness may have started this process with these ignored,
    // which would hide what the program does about them itself. Windows has no SIGXFSZ: under
    // Wine it would end Wine's own process, which the Windows program cannot ignore, so there
    // a file-size limit shows only how the program meets a failed write.
    signal(SIGXFSZ, TargetIsWindows() ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit >= 0) {
      struct rlimit rl = {static_cast<rlim_t>(options.file_size_limit),
                          static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (options.gid >= 0) {
      gid_t g = static_cast<gid_t>(options.gid);
      if (setgroups(1, &g) != 0 || setgid(g) != 0) _exit(125);
    }
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(125);
    alarm(static_cast<unsigned>(options.timeout_seconds));
    Args av(argv_s), ev(env_s);
    execvpe(av.argv()[0], av.argv(), ev.argv());
    _exit(127);
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (!options.stdin_bytes.empty()) {
    signal(SIGPIPE, SIG_IGN);
    const char* p = options.stdin_bytes.data();
    size_t left = options.stdin_bytes.size();
    while (left > 0) {
      ssize_t w = write(in_pipe[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  close(in_pipe[1]);
  // The output ends when the program has ended and what it wrote is read: a launcher may
  // leave helper processes behind (Wine's services) that hold the pipe open.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  int st = 0;
  bool ended = false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n > 0) {
      result.raw.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN || ended) break;
    pid_t w;
    while ((w = waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (w == pid) {
      ended = true;  // one more read takes the rest
      continue;
    }
    struct pollfd p = {out_pipe[0], POLLIN, 0};
    poll(&p, 1, 10);
  }
  close(out_pipe[0]);
  result.out = PosixNewlines(result.raw);
  for (off_t at = 0;;) {
    ssize_t n = pread(err_fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.err.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(err_fd);
  // A sanitizer's report goes there too, and must not pass unseen.
  if (result.err.find("Sanitizer") != std::string::npos ||
      result.err.find("runtime error:") != std::string::npos)
    ADD_FAILURE() << "the run reported on standard error:\n" << result.err;
  while (!ended && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st))
    result.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    result.status = 128 + WTERMSIG(st);
  return result;
}

}  // namespace

RunResult Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result = RunOnce(program_, cwd_, args, options);
  // Now and then Wine fails to start a program: status 1 and no output at all, which the
  // program itself never gives (its statuses are 0 and 255, after the banner or the help).
  for (int retry = 0; retry < 2 && TargetIsWindows() && result.status == 1 && result.raw.empty();
       retry++) {
    std::fprintf(stderr, "sandbox: the launcher did not start the program; running it again\n");
    result = RunOnce(program_, cwd_, args, options);
  }
  return result;
}
