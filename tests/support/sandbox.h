// A fresh directory tree per test: the program copied into a program directory (so that its
// configuration and memo files lie beside it) and a separate current directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/files.h"

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;  // every byte written to standard output, with POSIX newlines
  std::string raw;  // the same bytes as the program wrote them (CR LF on Windows)
  std::string err;  // every byte written to standard error (on POSIX its explanations)
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to LC_ALL=C, TZ=UTC0
  std::string stdin_bytes;                 // standard input; /dev/null when empty
  long long file_size_limit = -1;          // RLIMIT_FSIZE in bytes (SIGXFSZ at its default
                                           // but under Wine)
  int timeout_seconds = 60;                // killed after this long
  long long uid = -1;                      // the user the run starts as (root only; -1: ours)
  long long gid = -1;                      // its group and only supplementary group (-1: ours)
};

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the copied program with these arguments, in the current directory.
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});

  std::string Cwd(const std::string& name) const { return cwd_ + "/" + name; }
  std::string Prog(const std::string& name) const { return prog_dir_ + "/" + name; }
  // SIFTOUT.CFG beside the program, dated kConfigStamp.
  void WriteConfig(const std::string& bytes) { WriteConfigFile(Prog("SIFTOUT.CFG"), bytes); }
  // The memo beside the program; "" when there is none.
  std::string Memo() const { return ReadFile(Prog("SIFTOUT.IDX")); }
  const std::string& root() const { return root_; }
  const std::string& cwd() const { return cwd_; }
  const std::string& prog_dir() const { return prog_dir_; }
  const std::string& program() const { return program_; }

 private:
  std::string root_, prog_dir_, cwd_, program_;
};

// What a clean-up with the pattern *WORD* makes of a list without long lines, Ctrl-Z or lone
// CR: the lines that hold the word (in any case) dropped, the others kept with their line ends
// (on Windows ended in CR LF), a last line without a line end left without one.
std::string DropLinesHolding(const std::string& list, const std::string& word);
bool EndsWith(const std::string& s, const std::string& tail);
// ASCII letters made capitals, as the program compares names and patterns.
std::string Upper(std::string s);
// Compares file contents without printing them: the lists may be large.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);
// The program under test: $SIFTOUT_PROGRAM, else the one this build made.
std::string ProgramUnderTest();

// The program under test is the Windows build ($SIFTOUT_TARGET=windows), run through
// $SIFTOUT_LAUNCHER (wine). What differs there is stated with these:
bool TargetIsWindows();
// Console text as the target writes it: on Windows every "\n" goes out as CR LF. Run() takes
// the newlines back in `out` (and fails the test on a lone LF), so that expectations of console
// text are shared; `raw` keeps what the program wrote.
std::string ConsoleText(const std::string& text);
// Every "\n" made CR LF, as a terminal or the Windows console writes it.
std::string CrLfNewlines(const std::string& text);
// A path of this machine as the target program takes it as an argument: on Windows with the
// drive letter that maps the root (Z:) and backslashes.
std::string TargetPath(const std::string& path);

// Does this first argument ask for the help ("-h" or "-?" anywhere in it)? An absolute path
// into the sandbox may, by the chance of its random name.
bool AsksForHelp(const std::string& first_argument);
