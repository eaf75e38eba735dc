// The last steps of an in-place run: the list rotated, the temporary file reached by another
// user or swapped for a link while the run is held (by strace) at a point of its own, and the
// directory synced once the cleaned file has taken the list's name. Real files, real links, a
// second real user (made as root with setresuid), a real chroot for a list in "/".
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/process_sandbox.h"
#include "support/process_state.h"
#include "support/sandbox.h"

namespace {

const uid_t kOther = 4243;  // a second account, without a name: only its number counts
const std::string kMoved = " moved or cut during the clean-up !\nFile left as it is, run again.\n";

// Download-list lines, about `bytes` long: every 9th is from the sysop. `tag` tells lists apart.
std::string ListOf(size_t bytes, char tag) {
  std::string s;
  for (long i = 0; s.size() < bytes; i++)
    s += std::string(1, tag) + std::to_string(100000 + i) +
         (i % 9 == 0 ? ".txt  from the SysOp\r\n" : ".zip  a program\r\n");
  return s;
}
std::string Cleaned(const std::string& list) { return DropLinesHolding(list, "SYSOP"); }

// Runs `what` in a child process as the second user (its group too, no other group), with the
// signal dispositions a new program gets. Answers what it returned (0-99), or -1 when the child
// could not become that user.
int AsOtherUser(const std::function<int()>& what) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    if (setgroups(0, nullptr) != 0 || setresgid(kOther, kOther, kOther) != 0 ||
        setresuid(kOther, kOther, kOther) != 0)
      _exit(100);
    _exit(what());
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) == 100)
    return -1;
  return WEXITSTATUS(st);
}

// An access list as the kernel stores it in system.posix_acl_access (version 2, then tag,
// permissions and id of each entry, little-endian): the owner, the other user and the mask may
// read and write, the group may read, nobody else anything.
std::string AccessListLettingTheOtherUserWrite() {
  std::string b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; i++) b += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  const uint32_t kNoId = 0xFFFFFFFFu;
  const uint32_t entries[][3] = {{1, 6, kNoId}, {2, 6, kOther}, {4, 4, kNoId}, {0x10, 6, kNoId},
                                 {0x20, 0, kNoId}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return b;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Replacement : public ProcessSandbox {
 protected:
  void SetUp() override {
    ProcessSandbox::SetUp();
    if (IsSkipped()) return;
    if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  }

  // Starts a run under strace, which stops it when the system call that `options` injects
  // returns. Answers the tracer, which Finish waits for; *run is the held program.
  pid_t StartHeldAt(Launch l, const std::vector<std::string>& options, long syscall_nr,
                    pid_t* run) {
    const std::string log = root() + "/held" + std::to_string(++held_) + ".log";
    UnderStrace(&l, options, log);
    pid_t tracer = Start(l);
    pid_t traced = -1;
    EXPECT_TRUE(WaitUntil([&] {
      traced = TracedProgram(tracer);
      return traced > 0 && IsStoppedIn(traced, syscall_nr) &&
             ReadFile(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
    })) << "the run was not held";
    *run = traced;
    return tracer;
  }

  // Lets the other user reach the current directory.
  void OpenDirectoriesToOthers() {
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(cwd().c_str(), 0755), 0);
  }

  int held_ = 0;
};

// ---- The list rotated while the run is held at its final sync -------------------------------

// The list is renamed and made anew, cut and written again, or reached through a link that is
// pointed elsewhere while the run makes its output durable: the file now under the name is
// not the one the run read (or lost the bytes it read), so the run's output must not take its
// place. Whatever the rotation left stays exactly as it is.
TEST_F(Replacement, ListRotatedDuringTheFinalSyncIsLeftAsItIs) {
  const std::string list = ListOf(1 << 20, 'a');
  const std::string fresh = ListOf(20 << 10, 'n');
  const std::string fresh_longer = ListOf((1 << 20) + (64 << 10), 'n');
  const std::string path = Cwd("LIST.TXT");
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  auto write_into = [](const std::string& file, const std::string& bytes) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  const struct {
    const char* what;
    const char* name;  // what the run is given: the list, or a link to it
    std::function<void()> rotate;
    std::vector<std::pair<std::string, std::string>> after;  // every file and what it holds
  } kCases[] = {
      {"renamed, and a new list made under its name",
       "LIST.TXT",
       [&] {
         ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
         WriteFile(path, fresh);
       },
       {{"LIST.TXT", fresh}, {"LIST.TXT.1", list}}},
      {"copied, truncated and written again, shorter",
       "LIST.TXT",
       [&] {
         WriteFile(path + ".1", ReadFile(path));
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
         write_into(path, fresh);
       },
       {{"LIST.TXT", fresh}, {"LIST.TXT.1", list}}},
      {"copied, truncated and written again past what was read",
       "LIST.TXT",
       [&] {
         WriteFile(path + ".1", ReadFile(path));
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
         write_into(path, fresh_longer);
       },
       {{"LIST.TXT", fresh_longer}, {"LIST.TXT.1", list}}},
      {"the link to it pointed at another list",
       "LINK.TXT",
       [&] {
         WriteFile(Cwd("B.TXT"), fresh);
         ASSERT_EQ(symlink("B.TXT", Cwd("NEWLINK").c_str()), 0);
         ASSERT_EQ(rename(Cwd("NEWLINK").c_str(), Cwd("LINK.TXT").c_str()), 0);
       },
       {{"LIST.TXT", list}, {"B.TXT", fresh}}},
  };
  const struct {
    const char* what;
    bool config;
  } kModes[] = {{"flag mode", false}, {"configuration mode", true}};
  for (const auto& mode : kModes) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(mode.what) + ", " + c.what);
      for (const char* name : {"LIST.TXT", "LIST.TXT.1", "LINK.TXT", "B.TXT", kTmp})
        std::remove(Cwd(name).c_str());
      std::remove(Prog("SIFTOUT.IDX").c_str());
      WriteFile(path, list);
      ASSERT_EQ(symlink("LIST.TXT", Cwd("LINK.TXT").c_str()), 0);
      if (mode.config) WriteConfig(std::string(c.name) + "\r\n*SYSOP*\r\n");
      Launch l{mode.config ? std::vector<std::string>{}
                           : std::vector<std::string>{c.name, "*SYSOP*"}};
      pid_t run;
      pid_t tracer = StartHeld(l, &run);
      c.rotate();
      Continue(run);
      RunResult r = Finish(tracer);
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_TRUE(EndsWith(r.out, "File " + std::string(c.name) + kMoved)) << r.out;
      for (const auto& [name, bytes] : c.after)
        EXPECT_TRUE(SameBytes(ReadFile(Cwd(name)), bytes)) << name;
      EXPECT_FALSE(FileExists(Cwd(kTmp))) << "the cleaned copy of the old list is left";
      EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX"))) << "a memo was written";
      if (HasFailure()) return;
    }
  }
}

// ---- The temporary file stays its writer's until the last check ---------------------------

// The list may be written by another user (its mode, or its access list, says so). That user
// must not be able to write the temporary file while the run syncs and checks it: a write that
// keeps its length would pass the checks and go into the list. The list's metadata goes on
// only after them.
TEST_F(Replacement, TemporaryFileIsItsWritersAloneUntilTheLastCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made";
  ASSERT_NO_FATAL_FAILURE(OpenDirectoriesToOthers());
  const std::string list = ListOf(1 << 20, 'a');
  const std::string path = Cwd("LIST.TXT");
  const struct {
    const char* what;
    mode_t mode;
    bool acl;  // the list has an access list that names the other user
  } kCases[] = {
      {"a list that everyone may write", 0666, false},
      {"a list whose access list lets the other user write", 0640, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(Cwd(kTmp).c_str());
    WriteFile(path, list);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string acl;
    mode_t mode = c.mode;
    if (c.acl) {
      acl = AccessListLettingTheOtherUserWrite();
      if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system has no access lists: " << std::strerror(errno);
      mode = ModeOf(path);  // its group bits are the access list's mask now
    }
    pid_t run;
    pid_t tracer = StartHeld({{"LIST.TXT", "*SYSOP*"}}, &run);
    struct stat st;
    ASSERT_EQ(stat(Cwd(kTmp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the temporary file is open to others at the sync";
    EXPECT_EQ(st.st_uid, 0u);
    const std::string tmp = Cwd(kTmp);
    int wrote = AsOtherUser([&] {
      int fd = open(tmp.c_str(), O_WRONLY);
      if (fd < 0) return errno == EACCES ? 0 : 2;
      const char planted[] = "PLANTED";
      int ok = pwrite(fd, planted, sizeof planted - 1, 0) == sizeof planted - 1;
      close(fd);
      return ok ? 1 : 3;
    });
    ASSERT_GE(wrote, 0) << "the child could not become the other user";
    EXPECT_EQ(wrote, 0) << "the other user wrote the temporary file during the sync";
    Continue(run);
    RunResult r = Finish(tracer);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(SameBytes(ReadFile(path), Cleaned(list)));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << "the list's mode was not kept";
    if (c.acl) {
      char buf[1024];
      ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), acl)
          << "the list's access list was not kept";
    }
    if (HasFailure()) return;
  }
}

// A leftover SIFT$OUT.TMP of this user (a failed replacement leaves it with the list's mode or
// access list) that another user keeps open: the next run makes a new file, readable and
// writable by its writer alone, so that the open descriptor shows nothing of the next list and
// what is written through it never reaches that list.
TEST_F(Replacement, LeftoverTemporaryFileIsRemovedNotReused) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made";
  ASSERT_NO_FATAL_FAILURE(OpenDirectoriesToOthers());
  const std::string secret = "secret1.zip  private\r\nsecret2.txt  from the sysop\r\n";
  const std::string list = secret + ListOf(1 << 20, 's');
  const std::string leftover = "an older run's output\r\n";
  const std::string planted = "PLANTED";
  const struct {
    const char* what;
    mode_t mode;
    int flags;  // how the other user keeps it open
  } kCases[] = {
      {"left readable and writable by everyone", 0666, O_RDWR},
      {"left readable by everyone", 0644, O_RDONLY},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = Cwd(kTmp);
    WriteFile(Cwd("LIST.TXT"), list);
    ASSERT_EQ(chmod(Cwd("LIST.TXT").c_str(), 0600), 0);
    std::remove(tmp.c_str());
    WriteFile(tmp, leftover);
    ASSERT_EQ(chmod(tmp.c_str(), c.mode), 0);
    const ino_t old_inode = InodeOf(tmp);
    // The other user opens it and keeps it open for the whole run: it writes through it when
    // told ('w'), then reads what it shows ('r') and sends that back.
    int cmd[2], back[2];
    ASSERT_EQ(pipe(cmd), 0);
    ASSERT_EQ(pipe(back), 0);
    pid_t keeper = fork();
    if (keeper == 0) {
      close(cmd[1]);
      close(back[0]);
      for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
      if (setgroups(0, nullptr) != 0 || setresgid(kOther, kOther, kOther) != 0 ||
          setresuid(kOther, kOther, kOther) != 0)
        _exit(2);
      int fd = open(tmp.c_str(), c.flags);
      char ack = fd >= 0 ? 'o' : 'x';
      if (write(back[1], &ack, 1) != 1 || fd < 0) _exit(3);
      for (char what; read(cmd[0], &what, 1) == 1;) {
        if (what == 'w') {
          ack = pwrite(fd, planted.data(), planted.size(), 0) ==
                        static_cast<ssize_t>(planted.size())
                    ? 'w'
                    : 'n';
          if (write(back[1], &ack, 1) != 1) _exit(4);
        } else {
          char buf[1 << 16];
          ssize_t n = pread(fd, buf, sizeof buf, 0);
          if (n < 0 || write(back[1], buf, static_cast<size_t>(n)) != n) _exit(5);
          _exit(0);
        }
      }
      _exit(6);
    }
    ASSERT_GT(keeper, 0);
    close(cmd[0]);
    close(back[1]);
    char ack = 0;
    ASSERT_EQ(read(back[0], &ack, 1), 1);
    ASSERT_EQ(ack, 'o') << "the other user could not open the leftover";

    pid_t run;
    pid_t tracer = StartHeld({{"LIST.TXT", "*SYSOP*"}}, &run);
    struct stat st;
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the temporary file keeps the leftover's mode";
    EXPECT_NE(st.st_ino, old_inode) << "the leftover is written again";
    if (c.flags == O_RDWR) {
      ASSERT_EQ(write(cmd[1], "w", 1), 1);
      ASSERT_EQ(read(back[0], &ack, 1), 1);
    }
    Continue(run);
    RunResult r = Finish(tracer);
    ASSERT_EQ(write(cmd[1], "r", 1), 1);
    close(cmd[1]);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(back[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(back[0]);
    int kst = 0;
    waitpid(keeper, &kst, 0);
    EXPECT_TRUE(WIFEXITED(kst) && WEXITSTATUS(kst) == 0) << kst;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), Cleaned(list)))
        << "what the other user wrote reached the list";
    EXPECT_EQ(seen.find("secret2"), std::string::npos)
        << "the other user's descriptor shows the list";
    EXPECT_EQ(ModeOf(Cwd("LIST.TXT")), 0600u);
    if (HasFailure()) return;
  }
}

// A run removes the temporary file it opened to make it anew; another run in the same directory
// takes the free name first, and waits for its turn on the list. The first run, which lost the
// name (and made the file it removed), must leave the other run's file alone: that run cleans
// the list once it has its turn.
TEST_F(Replacement, RunThatLosesTheNameToAnotherRunLeavesThatRunsFileAlone) {
  const std::string list = ListOf(64 << 10, 'a');
  WriteFile(Cwd("LIST.TXT"), list);
  // Held once it has removed the file, before it makes the new one.
  pid_t first;
  pid_t tracer = StartHeldAt({{"LIST.TXT", "*SYSOP*"}},
                             {"-P", kTmp, "-e", "trace=unlink,unlinkat", "-e",
                              "inject=unlink,unlinkat:signal=SIGSTOP:when=1"},
#ifdef SYS_unlink
                             SYS_unlink,
#else
                             SYS_unlinkat,
#endif
                             &first);
  ASSERT_FALSE(FileExists(Cwd(kTmp)));
  pid_t second = Start({{"LIST.TXT", "*SYSOP*"}});
  ASSERT_TRUE(WaitUntil([&] { return WaitsForTurn(second); }))
      << "the second run did not wait for its turn on the list";
  Continue(first);
  RunResult r1 = Finish(tracer);
  RunResult r2 = Finish(second);
  EXPECT_EQ(r1.status, 255) << r1.out;
  EXPECT_TRUE(EndsWith(r1.out, "Temporary file SIFT$OUT.TMP in use !\n")) << r1.out;
  EXPECT_EQ(r2.status, 0) << r2.out;
  EXPECT_TRUE(EndsWith(r2.out, kDoneText)) << r2.out;
  EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), Cleaned(list)));
  EXPECT_FALSE(FileExists(Cwd(kTmp)));
}

// ---- The output's name swapped for a link to the list --------------------------------------

// Once the run has checked its names and opened the list, something puts a link to the list
// under the output's name, before the run opens its output. The run must not empty the list
// through that name, nor write into it.
TEST_F(Replacement, OutputNameSwappedForALinkToTheListAfterTheStartChecks) {
  const std::string list = ListOf(64 << 10, 'a');
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* output;
    bool symbolic;
    std::string message;
  } kCases[] = {
      {"two files, a symbolic link", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT", true,
       "Input and output are the same file !\n"},
      {"two files, a hard link", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT", false,
       "Input and output are the same file !\n"},
      {"in place, a symbolic link", {"LIST.TXT", "*SYSOP*"}, kTmp, true,
       "Unable to open temporary file SIFT$OUT.TMP\n"},
      {"in place, a hard link", {"LIST.TXT", "*SYSOP*"}, kTmp, false,
       "Unable to open temporary file SIFT$OUT.TMP\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"LIST.TXT", "OUT.TXT", kTmp, "SWAP"}) std::remove(Cwd(name).c_str());
    WriteFile(Cwd("LIST.TXT"), list);
    WriteFile(Cwd(c.output), "an older output\r\n");
    // Held when its open of the list returns: the names were checked, the output is not open.
    pid_t run;
    pid_t tracer = StartHeldAt(
        {c.args},
        {"-P", "LIST.TXT", "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1"},
        SYS_openat, &run);
    if (c.symbolic)
      ASSERT_EQ(symlink("LIST.TXT", Cwd("SWAP").c_str()), 0);
    else
      ASSERT_EQ(link(Cwd("LIST.TXT").c_str(), Cwd("SWAP").c_str()), 0);
    ASSERT_EQ(rename(Cwd("SWAP").c_str(), Cwd(c.output).c_str()), 0);
    Continue(run);
    RunResult r = Finish(tracer);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(EndsWith(r.out, c.message)) << r.out;
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), list)) << "the list was written";
    if (HasFailure()) return;
  }
}

// ---- The directory synced after the rename ------------------------------------------------

// The lines of strace's log (-y shows the path behind each descriptor).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Did the run sync `dir` after it renamed its output over the list?
::testing::AssertionResult SyncedAfterTheRename(const std::string& log, const std::string& dir) {
  const std::vector<std::string> lines = LinesOf(log);
  size_t at = 0;
  while (at < lines.size() && (lines[at].find("rename") == std::string::npos ||
                               lines[at].find(kTmp) == std::string::npos))
    at++;
  if (at == lines.size()) return ::testing::AssertionFailure() << "no rename in:\n" << log;
  for (size_t i = at + 1; i < lines.size(); i++)
    if (lines[i].find("fsync(") != std::string::npos &&
        lines[i].find("<" + dir + ">)") != std::string::npos && EndsWith(lines[i], "= 0"))
      return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no sync of " << dir << " after the rename in:\n" << log;
}

TEST_F(Replacement, DirectoryOfTheListIsSyncedAfterTheRename) {
  const std::string list = ListOf(16 << 10, 'a');
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  const struct {
    const char* what;
    std::string name;  // given to the run
    std::string file;  // the list itself
    std::string dir;   // its directory
  } kCases[] = {
      {"in the current directory", "LIST.TXT", Cwd("LIST.TXT"), cwd()},
      {"in another directory, through a symbolic link", "LINK.TXT", data + "/LIST.TXT", data},
  };
  ASSERT_EQ(symlink("../data/LIST.TXT", Cwd("LINK.TXT").c_str()), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(c.file, list);
    const std::string log = root() + "/sync.log";
    Launch l{{c.name, "*SYSOP*"}};
    UnderStrace(&l, {"-y", "-e", "trace=rename,renameat,renameat2,fsync"}, log);
    RunResult r = Finish(Start(l));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(SameBytes(ReadFile(c.file), Cleaned(list)));
    EXPECT_TRUE(SyncedAfterTheRename(ReadFile(log), c.dir));
  }
}

// A list in the root directory: its directory is "/", not the empty name before the slash. The
// run is made in a chroot of its own (a private mount namespace with the system's /usr bound
// into it), in whose "/" the list lies.
TEST_F(Replacement, ListInTheRootDirectoryIsReplacedAndItsDirectorySynced) {
  if (geteuid() != 0) GTEST_SKIP() << "a chroot needs root";
  const std::string jail = root() + "/jail";
  const std::string program_dir = program().substr(0, program().rfind('/'));
  const std::string program_name = program().substr(program().rfind('/') + 1);
  ASSERT_EQ(mkdir(jail.c_str(), 0755), 0);
  for (const char* d : {"/usr", "/proc", "/prog"})
    ASSERT_EQ(mkdir((jail + d).c_str(), 0755), 0);
  // The top directories that are links here (/lib to usr/lib) are the same links there.
  for (const char* top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
    char target[4096];
    ssize_t n = readlink((std::string("/") + top).c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      ASSERT_EQ(symlink(target, (jail + "/" + top).c_str()), 0);
    } else if (access((std::string("/") + top).c_str(), F_OK) == 0) {
      GTEST_SKIP() << "/" << top << " is no link to /usr here";
    }
  }
  const std::string list = ListOf(16 << 10, 'a');
  WriteFile(jail + "/LIST.TXT", list);
  const std::string out = root() + "/jail.out";
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || null_fd < 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/usr", (jail + "/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount(program_dir.c_str(), (jail + "/prog").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount("proc", (jail + "/proc").c_str(), "proc", 0, nullptr) != 0 ||
        chroot(jail.c_str()) != 0 || chdir("/") != 0)
      _exit(120);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    const std::string program_path = "/prog/" + program_name;
    const char* argv[] = {"strace", "-f", "-qq", "-y", "-o", "/strace.log", "-e",
                          "trace=rename,renameat,renameat2,fsync", program_path.c_str(),
                          "/LIST.TXT", "*SYSOP*", nullptr};
    const char* envp[] = {"LC_ALL=C", "TZ=UTC0", "ASAN_OPTIONS=detect_leaks=0", nullptr};
    execve("/usr/bin/strace", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  Track(pid);
  int st = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }))
      << "the run in the chroot did not end";
  Untrack(pid);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 120) GTEST_SKIP() << "a chroot cannot be made here";
  const std::string console = ReadFile(out);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << console;
  EXPECT_TRUE(EndsWith(console, ConsoleText(kDoneText))) << console;
  EXPECT_TRUE(SameBytes(ReadFile(jail + "/LIST.TXT"), Cleaned(list)));
  EXPECT_FALSE(FileExists(jail + "/" + kTmp));
  EXPECT_TRUE(SyncedAfterTheRename(ReadFile(jail + "/strace.log"), "/"));
}

}  // namespace
