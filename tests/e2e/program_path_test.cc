// A system without /proc (a chroot, a minimal container): the program, started through PATH,
// still finds its configuration and memo beside itself, not in the current directory.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/sandbox.h"

namespace {

class NoProc : public Sandbox {
 protected:
  void SetUp() override {
    if (std::getenv("SIFTOUT_LAUNCHER")) GTEST_SKIP() << "the launcher needs /proc itself";
    if (geteuid() != 0) GTEST_SKIP() << "hiding /proc in a mount namespace needs root";
    Sandbox::SetUp();
  }

  // Runs the program by its bare name along PATH, in a mount namespace whose /proc is an
  // empty file system, as a shell would start it there. Answers the exit status, or -1 when
  // /proc cannot be hidden here.
  int RunWithoutProc(std::string* out) {
    const std::string log = root() + "/run.out";
    const std::string name = program().substr(program().rfind('/') + 1);
    pid_t pid = fork();
    if (pid == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
        _exit(120);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(cwd().c_str()) != 0) _exit(121);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      setenv("PATH", ("/nonexistent:" + prog_dir()).c_str(), 1);
      setenv("LC_ALL", "C", 1);
      setenv("TZ", "UTC0", 1);
      alarm(60);
      execlp(name.c_str(), name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    *out = ReadFile(log);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 120) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

TEST_F(NoProc, ProgramFoundAlongPathKeepsItsCompanionsBesideItself) {
  WriteFile(Prog("SIFTOUT.CFG"), "LIST.TXT\r\n*SYSOP*\r\n");
  WriteFile(Cwd("LIST.TXT"), "one\r\nfrom the sysop\r\ntwo\r\n");
  std::string out;
  int status = RunWithoutProc(&out);
  if (status == -1) GTEST_SKIP() << "/proc cannot be hidden in a mount namespace here";
#if defined(__SANITIZE_ADDRESS__)
  if (status != 0 && out.find("Sanitizer") != std::string::npos)
    GTEST_SKIP() << "the sanitizer's runtime cannot start without /proc";
#endif
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "one\r\ntwo\r\n");
  EXPECT_TRUE(FileExists(Prog("SIFTOUT.IDX"))) << "the memo is not beside the program";
  EXPECT_FALSE(FileExists(Cwd("SIFTOUT.IDX"))) << "the memo is in the current directory";
}

}  // namespace
