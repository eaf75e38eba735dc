/*
 * Creates, reads, dates and removes files for the tests with plain streams and POSIX calls. The
 * writers fail the test through fatal gtest assertions, while the readers answer with a value that
 * stands for failure. Work on whole trees is handed to rm and chmod as child processes, whose
 * outcome is not passed back.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/args.h"

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// lstat looks at the link itself, where SizeOf and ModeOf follow it through stat.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Runs a system tool to its end.
void RunTool(std::vector<std::string> words) {
  Args args(std::move(words));
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args.argv()[0], args.argv());
    // _exit ends the child without running the parent's exit handlers or flushing its copied
    // stream buffers.
    _exit(127);
  }
  int st;
  if (pid > 0) waitpid(pid, &st, 0);
}

}  // namespace

void RemoveTree(const std::string& path) {
  if (!path.empty()) RunTool({"rm", "-rf", "--", path});
}

void MakeTreeWritable(const std::string& path) {
  if (!path.empty()) RunTool({"chmod", "-R", "u+rwx", path});
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type but keeps setuid, setgid and sticky, so no masked mode equals the
  // all-ones failure value.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : static_cast<mode_t>(-1);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : path;
}

void WriteConfigFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  // Dated after the write, which would otherwise set the modification time to now.
  utimbuf times = {kConfigStamp, kConfigStamp};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}
