// Runs as root against the directories, links and files of a real second user: what the
// program refuses to touch (every file in the sandbox stays as it was, byte for byte), and
// the layouts it still cleans.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/process_sandbox.h"
#include "support/sandbox.h"

namespace {

const uid_t kBoard = 4242;  // the board's account, without a name: only its number counts
const std::string kList = "one.zip\r\nfrom the sysop\r\ntwo.zip\r\n";
const std::string kCleaned = "one.zip\r\ntwo.zip\r\n";
// A root-only file, with LF line ends that a rewrite would turn into CR LF.
const std::string kShadow = "root:x:0:0:root:/root:/bin/sh\nsysop:x:0:0::/:/bin/sh\n";
const std::string kDirectoryRefused = " may be changed by another user !\n";
const std::string kLinkRefused = "Unable to open file ";

// Everything under a directory as it lies: each name's type, owner, group, mode, and its bytes
// (a link's target); but for `skip` (the program), the runs' outputs and the tracers' logs,
// which are the test's own.
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& skip) {
  std::map<std::string, std::string> all;
  std::function<void(const std::string&)> walk = [&](const std::string& d) {
    DIR* h = opendir(d.c_str());
    if (!h) return;
    for (dirent* e; (e = readdir(h)) != nullptr;) {
      std::string name = e->d_name;
      std::string path = d + "/" + name;
      if (name == "." || name == ".." || name.rfind("run", 0) == 0 ||
          name.rfind("strace", 0) == 0 || path == skip)
        continue;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                      std::to_string(st.st_gid) + " ";
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        v += std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
      } else if (S_ISREG(st.st_mode)) {
        v += ReadFile(path);
      }
      all[path] = v;
      if (S_ISDIR(st.st_mode)) walk(path);
    }
    closedir(h);
  };
  walk(dir);
  return all;
}

// Runs `what` as the board's account, its group its own, with the signal dispositions a new program
// gets; answers its status.
int AsBoard(const std::function<int()>& what) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    if (setgroups(0, nullptr) != 0 || setresgid(kBoard, kBoard, kBoard) != 0 ||
        setresuid(kBoard, kBoard, kBoard) != 0)
      _exit(100);
    umask(022);
    _exit(what());
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

class Trust : public ProcessSandbox {
 protected:
  void SetUp() override {
    if (TargetIsWindows()) GTEST_SKIP() << "owners and modes here are POSIX accounts";
    if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made (setuid)";
    ProcessSandbox::SetUp();
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  }

 public:
  // The layouts of the table make their files through these.
  using Sandbox::Cwd;
  using Sandbox::cwd;
  using Sandbox::root;
  // A directory under the sandbox with this owner and mode.
  std::string Dir(const std::string& name, uid_t owner, mode_t mode) {
    std::string d = root() + "/" + name;
    EXPECT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    EXPECT_EQ(chown(d.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(d.c_str(), mode), 0);
    return d;
  }
  // A file with these bytes, owner and mode.
  void File(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
    WriteFile(path, bytes);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // A symbolic link that the board's account makes.
  void BoardLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(AsBoard([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
  }
  // The configuration directory `home` names the list and the pattern *SYSOP*.
  void Config(const std::string& home, const std::string& list, uid_t owner, mode_t mode) {
    File(home + "/SIFTOUT.CFG", list + "\r\n*SYSOP*\r\n", owner, mode);
  }
};

struct Layout {
  const char* what;
  // Makes the sandbox's files; answers the list (in flag mode) and sets the configuration
  // directory (in configuration mode).
  std::function<std::string(Trust*, std::string* home)> make;
  bool flag_mode;            // else configuration mode
  std::string refusal;       // what the run prints when it must refuse; "" when allowed
  std::string why = "";      // and says on standard error
  uid_t user = 0;            // who runs it
  std::string cleaned = "";  // allowed: the file that then holds the cleaned list, under
                             // the sandbox
  bool two_files = false;    // flag mode with a second file, OUT.TXT, as the output
};

class TrustTable : public Trust {
 public:
  // Runs the layout as root (or as its user) and checks the outcome.
  void Check(const Layout& c) {
    SCOPED_TRACE(c.what);
    std::string home;
    const std::string list = c.make(this, &home);
    RunOptions o;
    if (!home.empty()) o.env["SIFTOUT_HOME"] = home;
    if (c.user != 0) {
      o.uid = c.user;
      o.gid = c.user;
    }
    std::vector<std::string> args;
    if (c.flag_mode) args = {list, "*SYSOP*"};
    if (c.two_files) args = {list, "OUT.TXT", "*SYSOP*"};
    const auto before = Snapshot(root(), program());
    RunResult r = Run(args, o);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
      // The reason goes to standard error.
      EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
      EXPECT_EQ(Snapshot(root(), program()), before) << "a file in the sandbox changed";
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(root() + "/" + c.cleaned), kCleaned) << r.out;
    }
  }
};

TEST_F(TrustTable, WhatAnotherUserControlsIsRefusedAndSafeLayoutsRun) {
  // A root-only file that the attacks aim at.
  auto secret = [](Trust* t) {
    std::string d = t->Dir("secret", 0, 0700);
    t->File(d + "/shadow", kShadow, 0, 0600);
    return d + "/shadow";
  };
  std::vector<Layout> cases;
  for (bool flag : {true, false}) {
    auto named = [flag](Trust* t, const std::string& list, std::string* home) {
      if (!flag) {
        *home = t->Dir("home", 0, 0755);
        t->Config(*home, list, 0, 0644);
      }
      return list;
    };
    // 1. A link that the board's account planted in the list's place, to a root-only file.
    cases.push_back({"a link of another user in a sticky shared directory",
                     [=](Trust* t, std::string* h) {
                       std::string target = secret(t);
                       std::string shared = t->Dir("shared", 0, 01777);
                       t->BoardLink(target, shared + "/DOWNLOAD.TXT");
                       return named(t, shared + "/DOWNLOAD.TXT", h);
                     },
                     flag, kLinkRefused, "symbolic link that another user owns"});
    cases.push_back({"a link of another user in that user's directory",
                     [=](Trust* t, std::string* h) {
                       std::string target = secret(t);
                       std::string board = t->Dir("board", kBoard, 0755);
                       t->BoardLink(target, board + "/DOWNLOAD.TXT");
                       return named(t, board + "/DOWNLOAD.TXT", h);
                     },
                     flag, kDirectoryRefused, "which another user may write to"});
    // 3. Root in the board's own directory, where the board could exchange the names.
    cases.push_back({"the current directory is another user's",
                     [=](Trust* t, std::string* h) {
                       secret(t);
                       EXPECT_EQ(chown(t->cwd().c_str(), kBoard, kBoard), 0);
                       t->File(t->Cwd("DOWNLOAD.TXT"), kList, kBoard, 0644);
                       return named(t, "DOWNLOAD.TXT", h);
                     },
                     flag, kDirectoryRefused, "the temporary file lies in"});
    cases.push_back({"a group may write the current directory, without the sticky bit",
                     [=](Trust* t, std::string* h) {
                       EXPECT_EQ(chown(t->cwd().c_str(), 0, kBoard), 0);
                       EXPECT_EQ(chmod(t->cwd().c_str(), 0775), 0);
                       t->File(t->Cwd("DOWNLOAD.TXT"), kList, 0, 0644);
                       return named(t, "DOWNLOAD.TXT", h);
                     },
                     flag, kDirectoryRefused, "the temporary file lies in"});
    cases.push_back({"a directory above the list's is another user's",
                     [=](Trust* t, std::string* h) {
                       std::string board = t->Dir("board", kBoard, 0755);
                       EXPECT_EQ(mkdir((board + "/lists").c_str(), 0755), 0);
                       t->File(board + "/lists/DOWNLOAD.TXT", kList, 0, 0644);
                       return named(t, board + "/lists/DOWNLOAD.TXT", h);
                     },
                     flag, kDirectoryRefused, "/lists/DOWNLOAD.TXT lies in"});
    // Allowed: a sticky shared directory, where no one else may rename the run's files.
    cases.push_back({"a sticky world-writable current directory",
                     [=](Trust* t, std::string* h) {
                       EXPECT_EQ(chmod(t->cwd().c_str(), 01777), 0);
                       t->File(t->Cwd("DOWNLOAD.TXT"), kList, kBoard, 0644);
                       return named(t, "DOWNLOAD.TXT", h);
                     },
                     flag, "", "", 0, "work/DOWNLOAD.TXT"});
    // Allowed: a link that belongs to the owner of the file it leads to.
    cases.push_back({"a link of another user to that user's own file",
                     [=](Trust* t, std::string* h) {
                       std::string shared = t->Dir("shared", 0, 01777);
                       t->File(shared + "/board.txt", kList, kBoard, 0644);
                       t->BoardLink(shared + "/board.txt", shared + "/DOWNLOAD.TXT");
                       return named(t, shared + "/DOWNLOAD.TXT", h);
                     },
                     flag, "", "", 0, "shared/board.txt"});
  }
  auto made_as = [&cases](const std::string& what) {
    for (const Layout& c : cases)
      if (what == c.what) return c.make;
    ADD_FAILURE() << "no layout " << what;
    return cases[0].make;
  };
  // The link is not followed when the list is only read either: the root-only file's lines
  // would go to the second file. The allowed link is followed there too.
  cases.push_back({"a link of another user, the list only read",
                   made_as("a link of another user in a sticky shared directory"), true,
                   kLinkRefused, "symbolic link that another user owns"});
  cases.back().two_files = true;
  cases.push_back({"a link of another user to that user's own file, the list only read",
                   made_as("a link of another user to that user's own file"), true, "", "", 0,
                   "work/OUT.TXT"});
  cases.back().two_files = true;
  // 2. A configuration that another user wrote, or may write.
  auto home_case = [&](const char* what, uid_t home_owner, mode_t home_mode, uid_t cfg_owner,
                       mode_t cfg_mode, const std::string& refusal, const std::string& why) {
    cases.push_back({what,
                     [=](Trust* t, std::string* h) {
                       std::string target = secret(t);
                       *h = t->Dir("home", home_owner, home_mode);
                       t->Config(*h, target, cfg_owner, cfg_mode);
                       return std::string();
                     },
                     false, refusal, why});
  };
  home_case("SIFTOUT_HOME writable by everyone", 0, 0777, kBoard, 0644, kDirectoryRefused,
            "SIFTOUT.CFG lies in");
  home_case("SIFTOUT_HOME of another user", kBoard, 0755, kBoard, 0644, kDirectoryRefused,
            "SIFTOUT.CFG lies in");
  // Root's own configuration there is refused too: the other user could replace it, and the
  // memo beside it.
  home_case("root's configuration in another user's SIFTOUT_HOME", kBoard, 0755, 0, 0644,
            kDirectoryRefused, "SIFTOUT.CFG lies in");
  home_case("another user's configuration in a sticky SIFTOUT_HOME", 0, 01777, kBoard, 0644,
            "Unable to open file : ", "another user owns it");
  home_case("root's configuration that another user may write", 0, 0755, 0, 0666,
            "Unable to open file : ", "another user may write to it");
  home_case("root's configuration that a group may write", 0, 0755, 0, 0664,
            "Unable to open file : ", "another user may write to it");
  // Allowed: the service user's state directory, its configuration a link to root's file in a
  // directory of root's; the run is the service user's, in the list's directory it owns.
  cases.push_back({"root's configuration through a link from the service user's directory",
                   [](Trust* t, std::string* h) {
                     std::string etc = t->Dir("etc", 0, 0755);
                     EXPECT_EQ(chown(t->cwd().c_str(), kBoard, kBoard), 0);
                     t->File(t->Cwd("DOWNLOAD.TXT"), kList, kBoard, 0644);
                     t->Config(etc, t->Cwd("DOWNLOAD.TXT"), 0, 0644);
                     *h = t->Dir("state", kBoard, 0755);
                     t->BoardLink(etc + "/SIFTOUT.CFG", *h + "/SIFTOUT.CFG");
                     return std::string();
                   },
                   false, "", "", kBoard, "work/DOWNLOAD.TXT"});

  for (const Layout& c : cases) {
    Check(c);
    // A fresh sandbox for the next layout.
    RemoveTree(root() + "/secret");
    RemoveTree(root() + "/shared");
    RemoveTree(root() + "/board");
    RemoveTree(root() + "/home");
    RemoveTree(root() + "/etc");
    RemoveTree(root() + "/state");
    RemoveTree(Cwd("DOWNLOAD.TXT"));
    RemoveTree(Cwd("SIFT$OUT.TMP"));
    RemoveTree(Cwd("OUT.TXT"));
    ASSERT_EQ(chown(cwd().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(cwd().c_str(), 0755), 0);
  }
}

}  // namespace

namespace {

// Exchanges two names in one step, as the board's loop of the attack did: 0, or the error.
int Exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// The run is held at its last check, just before the rename: its temporary file has taken the
// list's metadata (the last of the three fchmod calls of a fresh run: the new file's 0600
// twice, then the list's mode). Then the names are exchanged, and the run goes on.
TEST_F(Trust, NamesExchangedAtTheLastCheckAreNeverRenamedOverTheList) {
  if (!CanTrace()) GTEST_SKIP() << kNoStrace;
  struct {
    const char* what;
    bool by_board;  // the board's account tries it (else root, who owns the directory)
    bool exchanged;
  } kCases[] = {
      {"the board's account, in a sticky shared directory: refused by the system", true, false},
      {"the directory's owner: the run sees it and refuses", false, true},
  };
  ASSERT_EQ(chmod(cwd().c_str(), 01777), 0);
  const std::string list = Cwd("DOWNLOAD.TXT"), tmp = Cwd("SIFT$OUT.TMP"), own = Cwd("OWN.TXT");
  const std::string planted = "root::0:0::/:/bin/sh\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    File(list, kList, 0, 0640);
    File(own, planted, kBoard, 0644);
    pid_t run = -1;
    std::string log;
    pid_t tracer =
        StartHeldAt(Launch{{"DOWNLOAD.TXT", "*SYSOP*"}}, "fchmod", SYS_fchmod, 3, &run, &log);
    ASSERT_GT(run, 0);
    ASSERT_NE(ReadFile(log).find(", 0640)"), std::string::npos)
        << "not held after the list's mode was given:\n"
        << ReadFile(log);
    int error = c.by_board ? AsBoard([&] { return Exchange(own, tmp); }) : Exchange(own, tmp);
    ASSERT_EQ(error, c.exchanged ? 0 : EPERM) << strerror(error);
    // The run's own file is now under the other name; everything else must stay as it is.
    auto others = [&] {
      auto all = Snapshot(root(), program());
      all.erase(c.exchanged ? own : tmp);
      return all;
    };
    const auto before = others();
    Continue(run);
    RunResult r = Finish(tracer);
    if (c.exchanged) {
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_TRUE(EndsWith(r.out, "Unable to write file SIFT$OUT.TMP\n")) << r.out;
      EXPECT_EQ(others(), before) << "a file in the sandbox changed";
      EXPECT_EQ(ReadFile(tmp), planted);
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFile(list), kCleaned);
      EXPECT_EQ(ReadFile(own), planted);
      EXPECT_FALSE(FileExists(tmp));
    }
    RemoveTree(tmp);
    RemoveTree(own);
  }
}

}  // namespace

namespace {

// On either system: a current directory that everyone may write to (and that is not sticky,
// where the system knows the bit) is refused before anything is written; Wine shows the
// POSIX mode as an access list that lets everyone add names.
class SharedDirectory : public Sandbox {};

TEST_F(SharedDirectory, CurrentDirectoryThatEveryoneMayWriteIsRefused) {
  WriteFile(Cwd("LIST.TXT"), kList);
  ASSERT_EQ(chmod(cwd().c_str(), 0777), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"LIST.TXT", "*SYSOP*"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "configuration mode" : "flag mode");
    WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find(kDirectoryRefused), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kList);
    EXPECT_FALSE(FileExists(Cwd("SIFT$OUT.TMP")));
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
  ASSERT_EQ(chmod(cwd().c_str(), 0755), 0);
}

}  // namespace
