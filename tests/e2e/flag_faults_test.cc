// The flag modes against real faults: read-only files, links, other file systems, a full
// device, a file-size limit, inputs that are no regular files, and an output that names the
// input. A failed run must leave the input as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/sandbox.h"

namespace {

const std::string kList = "one.zip\r\nfrom the sysop\r\ntwo.zip\nSYSOP again\r\nthree.zip";
const std::string kCleaned = DropLinesHolding(kList, "sysop");
const std::string kStats = Stats(5, 2);

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

class FlagFaults : public Sandbox {};

TEST_F(FlagFaults, ReplacementKeepsThePermissionBits) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows files have no POSIX permission bits";
  for (mode_t mode : {0600, 0640, 0604, 0755, 0666}) {
    WriteFile(Cwd("LIST.TXT"), kList);
    ASSERT_EQ(chmod(Cwd("LIST.TXT").c_str(), mode), 0);
    RunResult r = Run({"LIST.TXT", "*SYSOP*"});
    EXPECT_EQ(r.status, 0) << std::oct << mode << "\n" << r.out;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kCleaned);
    EXPECT_EQ(ModeOf(Cwd("LIST.TXT")), mode) << std::oct << mode;
  }
}

TEST_F(FlagFaults, SymbolicLinkInputReplacesItsTargetAndStays) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine shows a symbolic link as the file it names";
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  // A relative link to a file in another directory, and a link to a link.
  WriteFile(data + "/DOWNLOAD.TXT", kList);
  ASSERT_EQ(chmod((data + "/DOWNLOAD.TXT").c_str(), 0640), 0);
  ASSERT_EQ(symlink("../data/DOWNLOAD.TXT", Cwd("LIST.TXT").c_str()), 0);
  ASSERT_EQ(symlink("LIST.TXT", Cwd("LINK2.TXT").c_str()), 0);
  for (const char* name : {"LIST.TXT", "LINK2.TXT"}) {
    WriteFile(data + "/DOWNLOAD.TXT", kList);
    RunResult r = Run({name, "*SYSOP*"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(ReadFile(data + "/DOWNLOAD.TXT"), kCleaned) << name;
    EXPECT_TRUE(IsSymlink(Cwd("LIST.TXT"))) << name;
    EXPECT_TRUE(IsSymlink(Cwd("LINK2.TXT"))) << name;
    EXPECT_EQ(LinkTarget(Cwd("LIST.TXT")), "../data/DOWNLOAD.TXT");
    EXPECT_EQ(ModeOf(data + "/DOWNLOAD.TXT"), 0640u);
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << name;
    EXPECT_FALSE(FileExists(data + "/" + kTmp)) << name;
  }
}

// A list that the run may not replace is refused before the run reads it or makes its
// temporary file: a read-only list (no write bit at all is the read-only mark, whoever runs the
// program, root too), or one in a directory that the user may not write. Nothing is written.
TEST_F(FlagFaults, ListThatMayNotBeReplacedIsRefusedBeforeAnyWork) {
  const std::string data = root() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  // The other user reaches the program, its configuration and the lists.
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  const struct {
    const char* what;
    std::string list;  // where the list lies
    mode_t list_mode, dir_mode;
    bool as_other_user;  // a user who may not write the directory (root may)
  } kCases[] = {
      {"read-only 0444", Cwd("LIST.TXT"), 0444, 0755, false},
      {"read-only 0400", Cwd("LIST.TXT"), 0400, 0755, false},
      {"read-only 0555", Cwd("LIST.TXT"), 0555, 0755, false},
      {"read-only, in another directory", data + "/LIST.TXT", 0444, 0755, false},
      {"in a directory the user may not write", data + "/LIST.TXT", 0666, 0555, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.as_other_user && (TargetIsWindows() || geteuid() != 0)) continue;
    for (const bool config_mode : {false, true}) {
      ASSERT_EQ(chmod(data.c_str(), 0777), 0);
      ASSERT_EQ(chmod(cwd().c_str(), 0777), 0);
      WriteFile(c.list, kList);
      ASSERT_EQ(chmod(c.list.c_str(), c.list_mode), 0);
      ASSERT_EQ(chmod(data.c_str(), c.dir_mode), 0);
      WriteConfig(TargetPath(c.list) + "\r\n*SYSOP*\r\n");
      const struct stat before = StatOf(c.list);
      RunOptions options;
      if (c.as_other_user) options.uid = options.gid = 65534;
      RunResult r = config_mode ? Run({}, options) : Run({TargetPath(c.list), "*SYSOP*"}, options);
      EXPECT_EQ(r.status, 255) << config_mode;
      EXPECT_EQ(r.out, std::string(kBannerText) + (config_mode ? kReading : "") +
                           kAccessDeniedAtStart)
          << config_mode;
      EXPECT_EQ(ReadFile(c.list), kList);
      const struct stat after = StatOf(c.list);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(FileExists(Cwd(kTmp))) << "a temporary file was made";
      EXPECT_FALSE(FileExists(data + "/" + kTmp));
      // A failed run records nothing.
      EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
    }
    ASSERT_EQ(chmod(c.list.c_str(), 0644), 0);
  }
  ASSERT_EQ(chmod(data.c_str(), 0755), 0);
}

TEST_F(FlagFaults, InputOnAnotherFileSystemIsLeftAsItWas) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(cwd().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system than " << cwd();
  // No "-" in the name: "-H" anywhere in the first argument asks for the help.
  char templ[] = "/dev/shm/siftout_test_XXXXXX";
  if (!mkdtemp(templ)) GTEST_SKIP() << "cannot make a directory in /dev/shm";
  const std::string dir = templ;
  const std::string input = dir + "/LIST.TXT";
  WriteFile(input, kList);
  RunResult r = Run({input, "*SYSOP*"});
  std::string after = ReadFile(input);
  RemoveTree(dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBannerText) + kStats + kAccessDenied);
  // Standard error tells why the rename failed.
  if (!TargetIsWindows()) {
    EXPECT_EQ(r.err, "siftout: " + input + ": Invalid cross-device link\n");
  }
  EXPECT_EQ(after, kList);
  EXPECT_EQ(ReadFile(Cwd(kTmp)), kCleaned);
}

TEST_F(FlagFaults, FullDeviceAsOutputFailsAndIsNotRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string full = Cwd("FULL");
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  // Small and large: the failure comes at the final flush or in the middle of the pass.
  std::string big = "from the sysop\r\n";
  for (int i = 0; i < 40000; i++) big += "line " + std::to_string(i) + "\r\n";
  for (const std::string& input : {kList, big}) {
    WriteFile(Cwd("LIST.TXT"), input);
    RunResult r = Run({"LIST.TXT", "FULL", "*SYSOP*"});
    EXPECT_EQ(r.status, 255) << input.size();
    const std::string tail = "Unable to write file FULL\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << input.size() << r.out;
    if (!TargetIsWindows()) {
      EXPECT_EQ(r.err, "siftout: FULL: No space left on device\n") << input.size();
    }
    EXPECT_EQ(r.out.find(kDoneText), std::string::npos);
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), input);
    struct stat st;
    ASSERT_EQ(lstat(full.c_str(), &st), 0) << "the device node was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
}

TEST_F(FlagFaults, FileSizeLimitFailsTheRunWhichSaysSoAndRemovesItsOutput) {
  // The first line goes, so nearly all of the input must be written anew, past the limit.
  std::string input = "from the sysop\r\n";
  for (int i = 0; i < 100000; i++) input += "download " + std::to_string(i) + ".zip\r\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* output;
    bool through_link;  // the output is a symbolic link to OUT.DAT
  } kCases[] = {
      {"in place", {"LIST.TXT", "*SYSOP*"}, kTmp, false},
      {"two files", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, "OUT.TXT", false},
      {"two files, the output a symbolic link",
       {"LIST.TXT", "OUT.TXT", "*SYSOP*"},
       "OUT.TXT",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.through_link && TargetIsWindows()) continue;  // Wine shows a link as its file
    WriteFile(Cwd("LIST.TXT"), input);
    if (c.through_link) {
      WriteFile(Cwd("OUT.DAT"), "what the file held before\r\n");
      ASSERT_EQ(symlink("OUT.DAT", Cwd("OUT.TXT").c_str()), 0);
    }
    RunOptions limited;
    limited.file_size_limit = 64 * 1024;  // with SIGXFSZ at its default, as a shell leaves it
    RunResult r = Run(c.args, limited);
    EXPECT_EQ(r.status, 255) << "a status of 153 is death by SIGXFSZ";
    EXPECT_TRUE(EndsWith(r.out, std::string("Unable to write file ") + c.output + "\n"))
        << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    EXPECT_EQ(r.out.find(kDoneText), std::string::npos);
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), input);
    if (c.through_link) {
      // The user's link stays; the incomplete text behind it goes.
      EXPECT_TRUE(IsSymlink(Cwd(c.output))) << "the user's link was removed";
      EXPECT_EQ(LinkTarget(Cwd(c.output)), "OUT.DAT");
      EXPECT_EQ(SizeOf(Cwd("OUT.DAT")), 0) << "the incomplete output is left behind the link";
      std::remove(Cwd(c.output).c_str());
    } else {
      EXPECT_FALSE(FileExists(Cwd(c.output))) << "the incomplete output is left";
    }
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
}

struct OddFileCase {
  const char* what;
  std::vector<std::string> args;
  std::string message;
};

TEST_F(FlagFaults, InputsAndOutputsThatAreNoRegularFilesFailAtOnce) {
  ASSERT_EQ(mkdir(Cwd("ADIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Cwd("PIPE").c_str(), 0644), 0);  // nobody ever writes or reads it
  WriteFile(Cwd("LIST.TXT"), kList);
  const OddFileCase kCases[] = {
      {"missing input", {"NOPE.TXT", "*SYSOP*"}, "Unable to open file NOPE.TXT\n"},
      {"directory input", {"ADIR", "*SYSOP*"}, "Unable to open file ADIR\n"},
      {"FIFO input", {"PIPE", "*SYSOP*"}, "Unable to open file PIPE\n"},
      {"directory input, two files", {"ADIR", "OUT.TXT", "*"}, "Unable to open file ADIR\n"},
      {"FIFO input, two files", {"PIPE", "OUT.TXT", "*"}, "Unable to open file PIPE\n"},
      {"directory output", {"LIST.TXT", "ADIR", "*"}, "Unable to open temporary file ADIR\n"},
      {"FIFO output", {"LIST.TXT", "PIPE", "*"}, "Unable to open temporary file PIPE\n"},
      {"output in a missing directory",
       {"LIST.TXT", "NODIR/OUT.TXT", "*"},
       "Unable to open temporary file NODIR/OUT.TXT\n"},
  };
  for (const OddFileCase& c : kCases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, std::string(kBannerText) + c.message) << c.what;
    EXPECT_FALSE(FileExists(Cwd(kTmp))) << c.what;
    EXPECT_FALSE(FileExists(Cwd("OUT.TXT"))) << c.what;
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kList) << c.what;
  }
  struct stat st;
  EXPECT_EQ(lstat(Cwd("PIPE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FlagFaults, OutputThatIsTheInputIsRefused) {
  const std::string other = root() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  WriteFile(Cwd("LIST.TXT"), kList);
  ASSERT_EQ(link(Cwd("LIST.TXT").c_str(), (other + "/HARD.TXT").c_str()), 0);
  ASSERT_EQ(symlink("LIST.TXT", Cwd("SOFT.TXT").c_str()), 0);
  const std::vector<std::vector<std::string>> kRuns = {
      {"LIST.TXT", "LIST.TXT", "*SYSOP*"},       {"LIST.TXT", "./LIST.TXT", "*SYSOP*"},
      {"LIST.TXT", Cwd("LIST.TXT"), "*SYSOP*"},  {"LIST.TXT", "../other/HARD.TXT", "*SYSOP*"},
      {"LIST.TXT", "SOFT.TXT", "*SYSOP*"},       {"SOFT.TXT", "LIST.TXT", "*SYSOP*"},
      {"LIST.TXT", "LIST.TXT", "*SYSOP*", "/S"},
  };
  for (const auto& args : kRuns) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 255) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, std::string(kBannerText) + "Input and output are the same file !\n")
        << args[0] << " " << args[1];
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kList) << args[0] << " " << args[1];
    EXPECT_TRUE(IsSymlink(Cwd("SOFT.TXT")));
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
    EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
  }
}

TEST_F(FlagFaults, ReadOnlyOutputIsNotOpened) {
  WriteFile(Cwd("LIST.TXT"), kList);
  for (mode_t mode : {0444, 0400}) {
    WriteFile(Cwd("OUT.TXT"), "older result\r\n");
    ASSERT_EQ(chmod(Cwd("OUT.TXT").c_str(), mode), 0);
    RunResult r = Run({"LIST.TXT", "OUT.TXT", "*SYSOP*"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string(kBannerText) + "Unable to open temporary file OUT.TXT\n");
    EXPECT_EQ(ReadFile(Cwd("OUT.TXT")), "older result\r\n");
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), kList);
    ASSERT_EQ(chmod(Cwd("OUT.TXT").c_str(), 0644), 0);
  }
}

}  // namespace
