#include "support/process_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/args.h"
#include "support/process_state.h"

bool WaitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Pause(std::mt19937& rng, unsigned max_us) {
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % (max_us + 1)));
}

Gate::Gate() {
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

Gate::~Gate() {
  Open();
  if (fds_[0] >= 0) close(fds_[0]);
}

void Gate::Open() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

void Gate::Pass() const {
  if (fds_[1] >= 0) close(fds_[1]);
  char c;
  while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
  }
}

bool CanTrace() { return system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0; }

const char kNoStrace[] =
    "strace is not installed or cannot trace here: the run cannot be held at its final sync";

void UnderStrace(Launch* l, const std::vector<std::string>& options, const std::string& log) {
  l->under = {"strace", "-f", "-qq", "-o", log};
  l->under.insert(l->under.end(), options.begin(), options.end());
  l->env.push_back("ASAN_OPTIONS=detect_leaks=0");
}

void HoldAtFirstSync(Launch* l, const std::string& log) {
  UnderStrace(l, {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGSTOP:when=1"}, log);
}

void ProcessSandbox::SetUp() {
  if (std::getenv("SIFTOUT_LAUNCHER"))
    GTEST_SKIP() << "these tests signal the program's own process; a launcher stands between";
  Sandbox::SetUp();
}

void ProcessSandbox::TearDown() {
  for (pid_t pid : live_) {
    kill(-pid, SIGKILL);  // the run and whatever it started
    waitpid(pid, nullptr, 0);
  }
  live_.clear();
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  if (!root().empty()) Sandbox::TearDown();
}

pid_t ProcessSandbox::Start(const Launch& l) {
  std::vector<std::string> argv_s = l.under;
  argv_s.push_back(l.program.empty() ? program() : l.program);
  argv_s.insert(argv_s.end(), l.args.begin(), l.args.end());
  std::vector<std::string> env_s = {"LC_ALL=C", "TZ=UTC0"};
  if (const char* path = std::getenv("PATH")) env_s.push_back(std::string("PATH=") + path);
  env_s.insert(env_s.end(), l.env.begin(), l.env.end());
  Args av(argv_s), ev(env_s);
  const std::string out = root() + "/run" + std::to_string(++started_) + ".out";
  const std::string dir = l.dir.empty() ? cwd() : l.dir;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);             // a group of its own, which a hang guard can end as a whole
    // As a shell starts it, whatever this harness was given: every signal that the program
    // handles or lets end it at its default, none blocked.
    for (int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1,
                    SIGUSR2})
      signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.gate) l.gate->Pass();
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (l.remove_dir && rmdir(dir.c_str()) != 0) _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || null_fd < 0) _exit(126);
    dup2(l.stdout_fd >= 0 ? l.stdout_fd : fd, STDOUT_FILENO);
    int err_fd = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0) _exit(126);
    dup2(err_fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    if (l.in_child) l.in_child();
    execvpe(av.argv()[0], av.argv(), ev.argv());
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // whichever runs first
    live_.insert(pid);
    out_path_[pid] = out;
  }
  return pid;
}

RunResult ProcessSandbox::Finish(pid_t pid) {
  RunResult r;
  int st = 0;
  auto ended = ended_.find(pid);
  if (ended != ended_.end()) {
    st = ended->second;
  } else {
    // A hang ends at the deadline, the program's group with it (a tracer, a traced run).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end";
        kill(-pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  live_.erase(pid);
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    r.status = 128 + WTERMSIG(st);
  r.out = ReadFile(out_path_[pid]);
  r.err = ReadFile(out_path_[pid] + ".err");
  return r;
}

pid_t ProcessSandbox::StartHeld(Launch l, pid_t* run) {
  return StartHeldAt(l, "fsync", SYS_fsync, 1, run);
}

pid_t ProcessSandbox::StartHeldAt(Launch l, const std::string& call, long number, int when,
                                  pid_t* run, std::string* log_path) {
  // The run shows as stopped in the call already when strace stops it at the call's entry and
  // exit, before the SIGSTOP is delivered: a test that went on then would send its SIGCONT
  // before the stop, and the run would stay stopped. The stop holds once strace says so.
  const std::string log = root() + "/strace" + std::to_string(++held_) + ".log";
  if (log_path) *log_path = log;
  UnderStrace(&l,
              {"-e", "trace=" + call, "-e",
               "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when)},
              log);
  pid_t tracer = Start(l);
  pid_t traced = -1;
  EXPECT_TRUE(WaitUntil([&] {
    traced = TracedProgram(tracer);
    return traced > 0 && IsStoppedIn(traced, number) &&
           ReadFile(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
  })) << "the run was not held at its " << call;
  *run = traced;
  return tracer;
}

bool ProcessSandbox::Stop(pid_t pid) {
  if (ended_.count(pid)) return false;
  kill(pid, SIGSTOP);
  int st = 0;
  while (waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(st)) return true;
  ended_[pid] = st;
  return false;
}

// A run that its tracer holds shows as stopped already while the tracer is still about to
// deliver the stop signal: a SIGCONT sent in between is spent before the stop takes effect, so
// it is sent again until the run is seen going on.
void ProcessSandbox::Continue(pid_t pid) {
  for (int i = 0; i < 10000; i++) {
    kill(pid, SIGCONT);
    if (!IsStopped(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ProcessSandbox::CatchInPass(pid_t pid, const std::string& output, std::mt19937& rng,
                                 const std::function<void()>& meanwhile) {
  while (Stop(pid)) {
    if (SizeOf(output) > 0) {
      meanwhile();
      Continue(pid);
      return true;
    }
    Continue(pid);
    Pause(rng, 300);
  }
  return false;
}

bool ProcessSandbox::MountTmpfs(const std::string& path, const std::string& options,
                                unsigned long flags, std::string* why) {
  if (geteuid() != 0) {
    *why = "mounting a small tmpfs needs root";
    return false;
  }
  if (mount("tmpfs", path.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    *why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return false;
  }
  mounts_.push_back(path);
  return true;
}
