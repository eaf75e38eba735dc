// The temporary file SIFT$OUT.TMP lies in the current directory, which may be shared: an in-place
// run must never write through what it finds under that name unless it is this user's own
// plain file, and must never take the list itself for it. A refused run changes no file.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

const std::string kSameFile = "Input and output are the same file !\n";
const std::string kUnsafe = "Unable to open temporary file SIFT$OUT.TMP\n";
const std::string kList = "one.zip\r\nfrom the sysop\r\ntwo.zip\r\n";
const std::string kCleaned = "one.zip\r\ntwo.zip\r\n";
const std::string kVictim = "a file of somebody else\r\n";

// Every name under a directory, with what it is: a link and its target, or a file with its
// inode, owner and bytes. Two equal states mean that no file was written, made or removed.
std::map<std::string, std::string>* g_tree;
int Note(const char* path, const struct stat* st, int type, struct FTW*) {
  std::string what = std::to_string(st->st_ino) + " " + std::to_string(st->st_uid) + " ";
  if (type == FTW_SL) {
    char buf[4096];
    ssize_t n = readlink(path, buf, sizeof buf);
    what += "link " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st->st_mode)) {
    what += "file " + ReadFile(path);
  } else {
    what += "other";
  }
  (*g_tree)[path] = what;
  return 0;
}
std::map<std::string, std::string> TreeState(const std::string& dir) {
  std::map<std::string, std::string> tree;
  g_tree = &tree;
  nftw(dir.c_str(), Note, 16, FTW_PHYS);
  return tree;
}

class TemporaryFile : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    data_ = root() + "/data";
    ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
  }
  void NameTarget(const std::string& target) { WriteConfig(target + "\r\n*SYSOP*\r\n"); }
  // Runs and expects a refusal with this message that leaves every file as it was.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& console) {
    const auto before = TreeState(root());
    RunOptions options;
    options.timeout_seconds = 20;  // the faults hung the run: a hang fails here
    RunResult r = Run(args, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kBannerText + console);
    EXPECT_TRUE(TreeState(root()) == before) << "a file was changed, made or removed";
  }
  std::string data_;  // a directory beside the current one
};

struct NameCase {
  const char* what;
  bool posix_only;  // Wine shows a symbolic link as the file it names
  std::function<void()> make;
  std::vector<std::string> args;  // empty: configuration mode
  std::string target = {};        // the configuration's target
};

// The list is the temporary file: emptying the one would empty the other.
TEST_F(TemporaryFile, ListThatIsTheTemporaryFileIsRefusedBeforeAnythingIsWritten) {
  const std::string tmp = Cwd(kTmp);
  const std::string list = data_ + "/LIST.TXT";
  auto list_named_tmp = [&] { WriteFile(tmp, kList); };
  const NameCase kCases[] = {
      {"the list is named so", false, list_named_tmp, {kTmp, "*SYSOP*"}},
      {"the list is named so, absolute path", false, list_named_tmp, {TargetPath(tmp), "*SYSOP*"}},
      {"a link to it names the list",
       true,
       [&] {
         list_named_tmp();
         ASSERT_EQ(symlink(kTmp, Cwd("LINK.TXT").c_str()), 0);
       },
       {"LINK.TXT", "*SYSOP*"}},
      {"it is a symbolic link to the list",
       true,
       [&] {
         WriteFile(list, kList);
         ASSERT_EQ(symlink("../data/LIST.TXT", tmp.c_str()), 0);
       },
       {"../data/LIST.TXT", "*SYSOP*"}},
      {"it is a hard link to the list",
       false,
       [&] {
         WriteFile(list, kList);
         ASSERT_EQ(link(list.c_str(), tmp.c_str()), 0);
       },
       {TargetPath(list), "*SYSOP*"}},
      {"configuration target", false, list_named_tmp, {}, kTmp},
      {"configuration target, absolute path", false, list_named_tmp, {}, TargetPath(tmp)},
      {"configuration target, a hard link to it",
       false,
       [&] {
         WriteFile(list, kList);
         ASSERT_EQ(link(list.c_str(), tmp.c_str()), 0);
       },
       {},
       TargetPath(list)},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if ((c.posix_only && TargetIsWindows()) || (!c.args.empty() && AsksForHelp(c.args[0])))
      continue;
    for (const std::string& name : {tmp, list, Cwd("LINK.TXT"), Prog("SIFTOUT.CFG")})
      std::remove(name.c_str());
    c.make();
    if (c.args.empty()) NameTarget(c.target);
    ExpectRefused(c.args, (c.args.empty() ? kReading : "") + kSameFile);
  }
}

// What lies under the temporary file's name belongs to somebody else, or leads elsewhere.
TEST_F(TemporaryFile, NameThatLeadsElsewhereIsNeverWrittenThrough) {
  const std::string tmp = Cwd(kTmp);
  const std::string victim = data_ + "/VICTIM.TXT";
  auto link_to_victim = [&] { ASSERT_EQ(symlink("../data/VICTIM.TXT", tmp.c_str()), 0); };
  auto hard_link_to_victim = [&] { ASSERT_EQ(link(victim.c_str(), tmp.c_str()), 0); };
  const NameCase kCases[] = {
      {"a symbolic link", true, link_to_victim, {"LIST.TXT", "*SYSOP*"}},
      // Such a run changes nothing, and used to empty the victim all the same.
      {"a symbolic link, nothing to remove", true, link_to_victim, {"LIST.TXT", "*NONE*"}},
      {"a symbolic link, configuration mode", true, link_to_victim, {}, "LIST.TXT"},
      {"a dangling symbolic link",
       true,
       [&] { ASSERT_EQ(symlink("../data/PLANTED.TXT", tmp.c_str()), 0); },
       {"LIST.TXT", "*SYSOP*"}},
      {"a hard link", false, hard_link_to_victim, {"LIST.TXT", "*SYSOP*"}},
      {"a hard link, absolute path of the list",
       false,
       hard_link_to_victim,
       {TargetPath(Cwd("LIST.TXT")), "*SYSOP*"}},
      {"a hard link, configuration mode",
       false,
       hard_link_to_victim,
       {},
       TargetPath(Cwd("LIST.TXT"))},
      {"a directory",
       false,
       [&] { ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0); },
       {"LIST.TXT", "*SYSOP*"}},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if ((c.posix_only && TargetIsWindows()) || (!c.args.empty() && AsksForHelp(c.args[0])))
      continue;
    RemoveTree(tmp);
    std::remove(Prog("SIFTOUT.CFG").c_str());
    WriteFile(Cwd("LIST.TXT"), kList);
    WriteFile(victim, kVictim);
    c.make();
    if (c.args.empty()) NameTarget(c.target);
    ExpectRefused(c.args, (c.args.empty() ? kReading : "") + kUnsafe);
  }
  // This user's own leftover of an interrupted run is taken over, as before.
  RemoveTree(tmp);
  WriteFile(tmp, "an interrupted run's output\r\n");
  RunResult r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kCleaned);
  EXPECT_FALSE(FileExists(tmp));
}

// In a sticky directory that everyone shares (one that a group shares without the sticky bit is
// refused as a whole), another user makes the temporary file first and keeps it open, to read
// the list through it and to append to it afterwards.
TEST_F(TemporaryFile, AnotherUsersTemporaryFileIsNotUsed) {
  if (TargetIsWindows()) GTEST_SKIP() << "the second user is a POSIX account";
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made (setuid)";
  const uid_t other = 4242;  // an account without a name: only its number counts
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(cwd().c_str(), 01777), 0);
  const std::string planted = "planted by the other user\r\n";
  int ready[2], go[2], seen[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(seen), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    close(seen[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 ||
        setresuid(other, other, other) != 0)
      _exit(2);
    umask(0);
    int fd = open(Cwd(kTmp).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, planted.data(), planted.size()) != static_cast<ssize_t>(planted.size()))
      _exit(3);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
    // What the descriptor opened before the runs shows now.
    char buf[4096];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    if (n < 0 || write(seen[1], buf, static_cast<size_t>(n)) != n) _exit(5);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  close(go[0]);
  close(seen[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user could not make the file";
  NameTarget("LIST.TXT");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"LIST.TXT", "*SYSOP*"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "configuration mode" : "flag mode");
    WriteFile(Cwd("LIST.TXT"), kList);
    ExpectRefused(args, (args.empty() ? kReading : "") + kUnsafe);
    struct stat st;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the list changed hands";
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::string through_fd;
  char buf[4096];
  for (ssize_t n; (n = read(seen[0], buf, sizeof buf)) > 0;)
    through_fd.append(buf, static_cast<size_t>(n));
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(through_fd, planted) << "the other user's descriptor shows the list";
  for (int fd : {ready[0], go[1], seen[0]}) close(fd);
}

}  // namespace
