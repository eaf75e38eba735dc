// A resumed run on a file system that can share blocks between files (XFS made with reflink,
// btrfs): there the clean head of the list is cloned into the temporary file, not copied. What
// the run leaves must be the bytes a plain copy gives, and a fault after the clone, before the
// rename, must leave the list and the memo as they were.
//
// Each test makes its file system in a sparse image, mounts it on the runs' current directory
// through a loop device, and is skipped, with the reason, where that cannot be done (not root,
// no mkfs for it, no loop device).
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

const char kTmp[] = "SIFT$OUT.TMP";

// Runs a tool of this machine with its output into `log`; its exit status, 127 when it could
// not be started.
int RunTool(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || null_fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    std::vector<char*> av;
    for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return 127;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The file-system tools live in the system directories, which a test's PATH may lack.
std::string FindTool(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Bytes of the file that share their blocks with another file, as the file system reports them.
int64_t SharedBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const unsigned kExtents = 512;
  std::vector<char> buf(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  int64_t shared = 0;
  for (uint64_t start = 0;;) {
    auto* map = reinterpret_cast<fiemap*>(buf.data());
    std::memset(buf.data(), 0, buf.size());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      shared = -1;
      break;
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; i++) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += static_cast<int64_t>(e.fe_length);
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
      start = e.fe_logical + e.fe_length;
    }
    if (last) break;
  }
  close(fd);
  return shared;
}

// Download-list lines, CR LF, `bytes` long in all: a line holds SYSOP every `sysop_every` lines
// (never when 0). The last line is padded to end the list at exactly that length.
std::string ListOf(size_t bytes, int sysop_every, char tag) {
  std::string list;
  for (long i = 0; list.size() + 150 < bytes; i++) {
    std::string line = std::string(1, tag) + "FILE" + std::to_string(i) + ".ZIP  " +
                       std::to_string(1000 + i * 37 % 90000) + "  02-01-93  ";
    line += (sysop_every > 0 && i % sysop_every == 0) ? "Uploaded by the Sysop"
                                                      : std::string(1 + i % 61, 'd');
    list += line + "\r\n";
  }
  list += std::string(bytes - list.size() - 2, 'p') + "\r\n";
  return list;
}

// The run goes through strace, which does what `inject` says at the first fsync: the temporary
// file is then written in full and the list is still in place.
class UnderStrace {
 public:
  explicit UnderStrace(const std::string& inject) {
    const std::string launcher =
        "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:" + inject + ":when=1";
    setenv("SIFTOUT_LAUNCHER", launcher.c_str(), 1);
  }
  ~UnderStrace() { unsetenv("SIFTOUT_LAUNCHER"); }
};

bool CanTrace() { return system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0; }

struct FileSystem {
  const char* type;
  const char* package;
  std::vector<std::string> mkfs_options;
};

void PrintTo(const FileSystem& fs, std::ostream* os) { *os << fs.type; }

const FileSystem kFileSystems[] = {
    {"xfs", "xfsprogs", {"-q", "-f", "-m", "reflink=1"}},
    {"btrfs", "btrfs-progs", {"-q", "-f"}},
};

class ClonedHead : public Sandbox, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    if (std::getenv("SIFTOUT_LAUNCHER"))
      GTEST_SKIP() << "the head is cloned by the POSIX program; a launcher stands between";
    Sandbox::SetUp();
    std::string why;
    if (!MountFileSystem(&why)) GTEST_SKIP() << why;
    WriteFile(Prog("SIFTOUT.CFG"), "LIST.TXT\r\n*SYSOP*\r\n");
    utimbuf times = {1500000000, 1500000000};
    ASSERT_EQ(utime(Prog("SIFTOUT.CFG").c_str(), &times), 0);
  }

  void TearDown() override {
    // The loop device goes with the mount (mount -o loop sets it to clear itself).
    if (mounted_ && umount2(cwd().c_str(), 0) != 0) umount2(cwd().c_str(), MNT_DETACH);
    if (!root().empty()) Sandbox::TearDown();
  }

  // A new file system of the parameter's type mounted on the current directory; false, with
  // the reason, where this cannot be done here.
  bool MountFileSystem(std::string* why) {
    const FileSystem& fs = GetParam();
    if (geteuid() != 0) {
      *why = "a loop mount needs root";
      return false;
    }
    const std::string mkfs = FindTool(std::string("mkfs.") + fs.type);
    const std::string mount_tool = FindTool("mount");
    if (mkfs.empty() || mount_tool.empty()) {
      *why = std::string("mkfs.") + fs.type + " or mount is not installed (Debian: " + fs.package +
             ", mount)";
      return false;
    }
    const std::string image = root() + "/fs.img", log = root() + "/fs.log";
    // 320 MiB, sparse: the least that mkfs.xfs takes.
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, int64_t{320} << 20) != 0) {
      *why = std::string("cannot make the image: ") + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    close(fd);
    std::vector<std::string> args = {mkfs};
    args.insert(args.end(), fs.mkfs_options.begin(), fs.mkfs_options.end());
    args.push_back(image);
    if (RunTool(args, log) != 0) {
      *why = std::string("mkfs.") + fs.type + " failed: " + ReadFile(log);
      return false;
    }
    if (RunTool({mount_tool, "-o", "loop", image, cwd()}, log) != 0) {
      *why = "cannot loop-mount the image here: " + ReadFile(log);
      return false;
    }
    mounted_ = true;
    return true;
  }

  // The list after a first run over `head`, which leaves the memo of it, with `appended` added.
  void ResumableList(const std::string& head, const std::string& appended) {
    std::remove(Prog("SIFTOUT.IDX").c_str());
    WriteFile(Cwd("LIST.TXT"), head);
    RunResult first = Run({});
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), head)) << "the head is not clean";
    WriteFile(Cwd("LIST.TXT"), head + appended);
  }

  static std::string FastCopyText(size_t bytes) {
    return "Fast copy of " + std::to_string(bytes) + " bytes already processed...\n";
  }

  bool mounted_ = false;
};

TEST_P(ClonedHead, ResumedRunSharesTheHeadAndGivesThePlainCopy) {
  const std::string appended = ListOf(600 << 10, 7, 't');
  const struct {
    const char* what;
    size_t head;
  } kCases[] = {
      {"a head of whole blocks", size_t{8} << 20},
      // The rest of its last block is copied, not cloned.
      {"a head that ends inside a block", (size_t{8} << 20) + 1001},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string head = ListOf(c.head, 0, 'h');
    ASSERT_NO_FATAL_FAILURE(ResumableList(head, appended));
    // The old list stays open, so that what the new one shares with it shows.
    int old_list = open(Cwd("LIST.TXT").c_str(), O_RDONLY);
    ASSERT_GE(old_list, 0);
    RunResult r = Run({});
    struct stat st;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &st), 0);
    const int64_t shared = SharedBytes(Cwd("LIST.TXT"));
    close(old_list);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(FastCopyText(head.size())), std::string::npos) << r.out;
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), head + DropLinesHolding(appended, "SYSOP")));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    const int64_t whole_blocks = static_cast<int64_t>(head.size()) / st.st_blksize * st.st_blksize;
    EXPECT_GE(shared, whole_blocks) << "the head was copied, not cloned";
    EXPECT_LE(shared, static_cast<int64_t>(head.size())) << "more than the head is shared";
  }
}

TEST_P(ClonedHead, FaultBetweenTheCloneAndTheRenameLeavesTheListAsItWas) {
  const std::string head = ListOf(size_t{4} << 20, 0, 'h');
  const std::string appended = ListOf(1 << 20, 5, 't');
  const struct {
    const char* what;
    const char* inject;    // what strace does at the first fsync ("": no strace)
    long long size_limit;  // RLIMIT_FSIZE of the run (-1: none)
    int status;
    bool removes_output;  // a run that ends by itself removes its temporary file
  } kCases[] = {
      // The head fits under the limit, the appended lines do not.
      {"a write after the clone fails", "", static_cast<long long>(head.size()) + 4096, 255, true},
      {"the sync of the temporary file fails", "error=EIO", -1, 255, true},
      {"the run is killed at that sync", "signal=SIGKILL", -1, 128 + SIGKILL, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (*c.inject && !CanTrace())
      GTEST_SKIP() << "strace is not installed or cannot trace here: the run cannot be "
                      "stopped at its sync";
    std::remove(Cwd(kTmp).c_str());
    ASSERT_NO_FATAL_FAILURE(ResumableList(head, appended));
    struct stat before;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &before), 0);
    const std::string memo = ReadFile(Prog("SIFTOUT.IDX"));
    RunResult r;
    {
      RunOptions options;
      options.file_size_limit = c.size_limit;
      options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under a tracer
      if (*c.inject) {
        UnderStrace strace(c.inject);
        r = Run({}, options);
      } else {
        r = Run({}, options);
      }
    }
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(FastCopyText(head.size())), std::string::npos) << r.out;
    if (c.status == 255) {
      EXPECT_TRUE(EndsWith(r.out, "Unable to write file SIFT$OUT.TMP\n")) << r.out;
    }
    struct stat after;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the list was replaced";
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), head + appended));
    EXPECT_EQ(ReadFile(Prog("SIFTOUT.IDX")), memo);
    if (c.removes_output) {
      EXPECT_FALSE(FileExists(Cwd(kTmp))) << "the incomplete output is left";
    }
    // The next run resumes from the same memo and finishes the work.
    RunResult again = Run({});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), head + DropLinesHolding(appended, "SYSOP")));
  }
}

// Writes `before`, then a hole of `hole` bytes (a range never written, read as NUL bytes),
// then `after`.
void WriteSparse(const std::string& path, const std::string& before, size_t hole,
                 const std::string& after) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
  ASSERT_EQ(pwrite(fd, after.data(), after.size(), static_cast<off_t>(before.size() + hole)),
            static_cast<ssize_t>(after.size()));
  close(fd);
}

bool HasAHole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  off_t hole = fstat(fd, &st) == 0 ? lseek(fd, 0, SEEK_HOLE) : -1;
  close(fd);
  return hole >= 0 && hole < st.st_size;
}

// A list with a hole in its clean head: the head is cloned with the hole, which is then the
// list's own, not a change that something else made to the temporary file.
TEST_P(ClonedHead, ListWithAHoleInItsCleanHeadIsCleaned) {
  const std::string before = ListOf(1 << 20, 0, 'h');
  const size_t hole = 1 << 20;
  // A plain line first: with the hole's NUL bytes it makes one long line, which stays.
  const std::string after = "after the hole.zip\r\n" + ListOf(256 << 10, 7, 't');
  const std::string list = before + std::string(hole, '\0') + after;
  const std::string appended = ListOf(64 << 10, 5, 'a');
  const struct {
    const char* what;
    bool resumed;  // a memo records the clean head, and lines were appended since
  } kCases[] = {{"a full scan", false}, {"a resumed run", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(Prog("SIFTOUT.IDX").c_str());
    ASSERT_NO_FATAL_FAILURE(WriteSparse(Cwd("LIST.TXT"), before, hole, after));
    ASSERT_TRUE(HasAHole(Cwd("LIST.TXT"))) << "the file system filled the hole";
    std::string expected = DropLinesHolding(list, "SYSOP");
    if (c.resumed) {
      RunResult first = Run({});
      ASSERT_EQ(first.status, 0) << first.out;
      ASSERT_TRUE(HasAHole(Cwd("LIST.TXT")));
      int fd = open(Cwd("LIST.TXT").c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
      close(fd);
      expected += DropLinesHolding(appended, "SYSOP");
    }
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
    if (c.resumed) {
      EXPECT_NE(r.out.find(FastCopyText(DropLinesHolding(list, "SYSOP").size())),
                std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), expected));
    EXPECT_TRUE(HasAHole(Cwd("LIST.TXT"))) << "the hole was not cloned: this is no test of it";
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
}

// No copy-on-write (chattr +C, btrfs) is a flag that only an empty file takes: the new
// temporary file gets it at once, and the list keeps it.
TEST_P(ClonedHead, ListWithoutCopyOnWriteKeepsTheFlag) {
  if (std::string(GetParam().type) != "btrfs") GTEST_SKIP() << "the flag is btrfs's";
  const std::string list = ListOf(256 << 10, 7, 'n');
  int fd = open(Cwd("LIST.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  int flags = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  flags |= FS_NOCOW_FL;
  ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  ASSERT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
  close(fd);
  RunResult r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(SameBytes(ReadFile(Cwd("LIST.TXT")), DropLinesHolding(list, "SYSOP")));
  fd = open(Cwd("LIST.TXT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  flags = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  close(fd);
  EXPECT_NE(flags & FS_NOCOW_FL, 0) << "the list lost its flag";
}

std::string TypeOf(const ::testing::TestParamInfo<FileSystem>& fs) { return fs.param.type; }

INSTANTIATE_TEST_SUITE_P(FileSystems, ClonedHead, ::testing::ValuesIn(kFileSystems), TypeOf);

}  // namespace
