// Runs that nobody watches: a log holds one progress count, a list's line ends stay as they
// were, and a dry run shows what a run would remove while it changes nothing at all.
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/memo_fields.h"
#include "support/process_sandbox.h"

namespace {

std::string Count(long long lines) { return "\r\tLigne : " + std::to_string(lines) + "\r"; }

// What the Windows build makes of a list's kept bytes: every bare LF written as CR LF.
std::string AsTargetWrites(const std::string& kept) {
  if (!TargetIsWindows()) return kept;
  std::string out;
  for (size_t i = 0; i < kept.size(); i++) {
    if (kept[i] == '\n' && (i == 0 || kept[i - 1] != '\r')) out += '\r';
    out += kept[i];
  }
  return out;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Everything about a tree that a run could change: each entry's name, kind, mode, inode,
// size, times (to the nanosecond) and contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  DIR* d = opendir(dir.c_str());
  if (!d) return entries;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                        "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." +
                        std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) facts += "\n" + ReadFile(path);
    entries[path] = facts;
    if (S_ISDIR(st.st_mode))
      for (const auto& [p, f] : Snapshot(path)) entries[p] = f;
  }
  closedir(d);
  return entries;
}

// 2500 lines, every fifth one the sysop's, with LF and CR LF line ends.
std::string LongList() {
  std::string s;
  for (int i = 0; i < 2500; i++)
    s += "file" + std::to_string(i) + (i % 5 == 0 ? " from the sysop" : ".zip") +
         (i % 3 ? "\r\n" : "\n");
  return s;
}

// The lines a dry run shows, given as the list holds them: on Windows each ends with the
// console's newline.
std::string ShownOnTarget(const std::string& lines) {
  if (!TargetIsWindows()) return lines;
  std::string out;
  for (size_t i = 0; i < lines.size(); i++)
    if (!(lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n')) out += lines[i];
  return out;
}

class Unattended : public Sandbox {};
// Runs whose standard output is a file: not under a launcher.
class UnattendedLog : public ProcessSandbox {};

// A log (standard output a file or a pipe) holds the banner, one count, the statistics and
// the messages: not a count for every tenth line.
TEST_F(UnattendedLog, LogHoldsOneProgressCount) {
  const std::string expect = Count(2500) + Stats(2500, 500);
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool to_file;
  } kCases[] = {
      {"flag mode to a pipe", {"LIST.TXT", "*SYSOP*"}, false},
      {"flag mode to a file", {"LIST.TXT", "*SYSOP*"}, true},
      {"two files to a file", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, true},
      {"configuration mode to a pipe", {}, false},
      {"configuration mode to a file", {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(Cwd("LIST.TXT"), LongList());
    std::remove(Prog("SIFTOUT.IDX").c_str());
    RunResult r = c.to_file ? Finish(Start(Launch{c.args})) : Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Occurrences(r.out, "Ligne"), 1u) << r.out;
    EXPECT_NE(r.out.find(expect), std::string::npos) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kDoneText));
  }
}

struct LineEndCase {
  const char* what;
  std::string list;
  std::string cleaned;  // the list without the lines that hold "sysop", as POSIX writes it
};

// On POSIX every kept line is written as it was read: LF, CR LF and a lone CR stay. A run that
// removes nothing leaves the list byte for byte as it was, and does not even rewrite it.
TEST_F(Unattended, LineEndsStayAsTheyWere) {
  const LineEndCase kCases[] = {
      {"LF", "one\nby the sysop\ntwo\nlast", "one\ntwo\nlast"},
      {"CR LF", "one\r\nby the sysop\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"mixed", "one\nSYSOP\r\ntwo\r\nthree\nsysop\n\n\r\n", "one\ntwo\r\nthree\n\n\r\n"},
      {"lone CR", "one\rstill one\nsysop\r\n\rtwo\r", "one\rstill one\n\rtwo\r"},
      {"lone CR before a removed line's LF", "a\r\rsysop\nb\r\r\n", "b\r\r\n"},
  };
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  for (const LineEndCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Removing lines, in flag mode, into a second file and in configuration mode.
    for (int mode = 0; mode < 3; mode++) {
      WriteFile(Cwd("LIST.TXT"), c.list);
      std::remove(Prog("SIFTOUT.IDX").c_str());
      std::vector<std::string> args;
      if (mode == 0) args = {"LIST.TXT", "*SYSOP*"};
      if (mode == 1) args = {"LIST.TXT", "OUT.TXT", "*SYSOP*"};
      RunResult r = Run(args);
      EXPECT_EQ(r.status, 0) << mode << "\n" << r.out;
      EXPECT_EQ(ReadFile(Cwd(mode == 1 ? "OUT.TXT" : "LIST.TXT")), AsTargetWrites(c.cleaned))
          << mode;
      // The memo counts the bytes as stored.
      if (mode == 2) {
        EXPECT_EQ(RecordedLength(Memo()), SizeOf(Cwd("LIST.TXT")));
      }
    }
    // Removing nothing: the list stays the very file it was, its bytes and its times.
    WriteFile(Cwd("LIST.TXT"), c.cleaned);
    struct stat before, after;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &before), 0);
    RunResult r = Run({"LIST.TXT", "*SYSOP*"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(stat(Cwd("LIST.TXT").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), AsTargetWrites(c.cleaned));
    if (!TargetIsWindows() || AsTargetWrites(c.cleaned) == c.cleaned) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "the list was rewritten";
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the list was rewritten";
    }
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
}

// A resumed run copies an LF head as it is and keeps the appended LF lines as they are.
TEST_F(Unattended, ResumedRunKeepsLfLines) {
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  WriteFile(Cwd("LIST.TXT"), "one\nsysop\ntwo\n");
  ASSERT_EQ(Run({}).status, 0);
  const std::string head = AsTargetWrites("one\ntwo\n");
  ASSERT_EQ(ReadFile(Cwd("LIST.TXT")), head);
  WriteFile(Cwd("LIST.TXT"), head + "three\nby the SYSOP\nfour");
  RunResult r = Run({});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(FastCopy(static_cast<long long>(head.size()))), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), head + AsTargetWrites("three\nfour"));
  EXPECT_EQ(RecordedLength(Memo()), SizeOf(Cwd("LIST.TXT")));
}

struct DryRunCase {
  const char* what;
  std::vector<std::string> args;  // after --dry-run
  std::string shown;              // the lines shown, then the figures
  int status;
};

// A dry run, in every mode, shows the lines that the run would remove as they are, then the
// figures, and changes nothing in the sandbox: no file made, written, renamed or removed, no
// time changed, the memo read and left as it is.
TEST_F(Unattended, DryRunShowsTheLinesToRemoveAndChangesNothing) {
  const std::string list = "one\r\nby the sysop\r\ntwo\nSYSOP\nthree\rstill three\r\nsysop last";
  const std::string removed = "by the sysop\r\nSYSOP\n";
  // As they are on POSIX; on Windows, with the console's newline.
  const std::string shown = ShownOnTarget(removed) + "sysop last\n";
  WriteConfig("LIST.TXT\r\n*SYSOP*\r\n");
  // A memo from a run over the first five lines, once they were clean: a scheduled run now
  // resumes behind them.
  const std::string clean_head = "one\r\ntwo\nthree\rstill three\r\n";
  WriteFile(Cwd("LIST.TXT"), clean_head);
  ASSERT_EQ(Run({}).status, 0);
  const std::string head = ReadFile(Cwd("LIST.TXT"));
  const std::string memo = Memo();
  ASSERT_FALSE(memo.empty());
  const std::string tail = "four\nby the sysop\r\nfive\r\n";

  const DryRunCase kCases[] = {
      {"in place", {"LIST.TXT", "*SYSOP*"}, shown + Stats(6, 3), 0},
      {"two files", {"LIST.TXT", "OUT.TXT", "*SYSOP*"}, shown + Stats(6, 3), 0},
      {"an output that exists", {"LIST.TXT", "HEAD.TXT", "*SYSOP*"}, shown + Stats(6, 3), 0},
      {"a missing list", {"MISSING.TXT", "*SYSOP*"}, "Unable to open file MISSING.TXT\n", 255},
  };
  WriteFile(Cwd("HEAD.TXT"), "an existing output\r\n");
  for (const DryRunCase& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(Cwd("LIST.TXT"), list);
    const auto before = Snapshot(root());
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.shown);
    EXPECT_TRUE(Snapshot(root()) == before) << "the dry run changed the sandbox";
  }

  // Configuration mode: the memo says where the next scheduled run resumes, and so does the
  // dry run; with the start flag it shows what a run from the beginning would remove.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string list;
    std::string shown;
  } kConfigCases[] = {
      {"resumed", {}, head + tail, ShownOnTarget("by the sysop\r\n") + Stats(3, 1, "more lines")},
      {"from the start", {"/S"}, head + tail, ShownOnTarget("by the sysop\r\n") + Stats(6, 1)},
      {"nothing appended", {}, head, Unchanged("LIST.TXT")},
  };
  for (const auto& c : kConfigCases) {
    SCOPED_TRACE(c.what);
    WriteFile(Cwd("LIST.TXT"), c.list);
    WriteFile(Prog("SIFTOUT.IDX"), memo);
    const auto before = Snapshot(root());
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.shown);
    EXPECT_TRUE(Snapshot(root()) == before) << "the dry run changed the sandbox";
  }
  // No memo at all: the whole list, and still no memo afterwards.
  std::remove(Prog("SIFTOUT.IDX").c_str());
  WriteFile(Cwd("LIST.TXT"), list);
  const auto before = Snapshot(root());
  RunResult r = Run({"--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shown + Stats(6, 3));
  EXPECT_TRUE(Snapshot(root()) == before) << "the dry run changed the sandbox";
}

}  // namespace
