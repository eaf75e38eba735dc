#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/console.h"
#include "run/help.h"
#include "support/console_text.h"
#include "support/fault_env.h"
#include "support/sandbox.h"

namespace {

// The help as this build writes it, taken in-process, for the keys given (one byte a prompt).
// The exact texts are pinned by the unit tests; here the real program must write the same.
std::string HelpText(const std::string& keys, ConsoleCharset charset = TestConsoleCharset()) {
  FaultEnv env;
  ScopedEnv scope(&env);
  env.keys = keys;
  env.charset = charset;
  ShowHelpPages();
  ConsoleFlush();
  return env.console;
}

std::string AllPages() { return HelpText(""); }

// A terminal turns each newline into CR LF on output.
std::string AsTerminalShowsIt(const std::string& text) { return CrLfNewlines(text); }

class HelpE2e : public Sandbox {};

TEST_F(HelpE2e, SwitchesShowEveryPageWhenInputIsNotATerminal) {
  // At the end of redirected input every prompt goes on, so the help can be piped into a pager.
  const char* const kSwitches[] = {"/h", "/H", "-?", "?", "/help", "--HELP", "--h", "-H"};
  for (const char* sw : kSwitches) {
    RunResult r = Run({sw});
    EXPECT_EQ(r.status, 0) << sw;
    EXPECT_EQ(r.out, AllPages()) << sw;
  }
}

TEST_F(HelpE2e, RedirectedInputGivesOneBytePerPrompt) {
  struct Case {
    std::string input;
    std::string keys_seen;
  };
  const Case kCases[] = {
      {"\x1b", "\x1b"},
      {"ab\x1b", "ab\x1b"},
      {"xyz", "xyz"},  // the fourth prompt meets the end of the input and goes on
      {"abcd\x1b", "abcd"},
      // Not a terminal: the bytes of a cursor key are separate keys, and ESC ends the help.
      {"\x1b[A", "\x1b"},
      {"a\x1b[A", "a\x1b"},
  };
  for (const Case& c : kCases) {
    RunOptions options;
    options.stdin_bytes = c.input;
    RunResult r = Run({"/h"}, options);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.input);
    EXPECT_EQ(r.out, HelpText(c.keys_seen)) << ::testing::PrintToString(c.input);
  }
}

TEST_F(HelpE2e, HelpInTheFirstArgumentTouchesNoFile) {
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nREMOVE");
  RunResult r = Run({"/H", "LIST.TXT", "REMOVE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, AllPages());
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\nREMOVE");
  EXPECT_FALSE(FileExists(Cwd("SIFT$OUT.TMP")));
  EXPECT_FALSE(FileExists(Prog("SIFTOUT.IDX")));
}

TEST_F(HelpE2e, SwitchAfterTheFileIsAKeyword) {
  // Only the first argument is tested; the file name also reaches the clean-up as typed.
  WriteFile(Cwd("list.txt"), "keep\r\n/h");
  RunResult r = Run({"list.txt", "/H"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(Cwd("list.txt")), "keep\r\n");
}

// "--help", exactly, is the short usage: what it says of the forms, the pattern, the start flag
// and the files holds for this program, it comes without the banner, and it touches no file.
TEST_F(HelpE2e, DoubleDashHelpIsTheShortUsage) {
  if (TargetIsWindows()) GTEST_SKIP() << "on Windows --help is one of the help switches";
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nREMOVE\r\n");
  const std::vector<std::string> kRequests[] = {
      {"--help"}, {"--help", "LIST.TXT", "*REMOVE*"},  // the first argument wins, as with the pages
  };
  for (const auto& args : kRequests) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: siftout [/S]  ", 0), 0u) << r.out;
    for (const char* fact :
         {"siftout LIST PATTERN [/S]", "siftout IN OUT PATTERN [/S]", "siftout /h",
          "siftout --version", "its line end included", "'*.ZIP?'", "/S (also /START, -s, --start)",
          "$SIFTOUT_HOME", "SIFT$OUT.TMP", "(\"Nothing to do !\")"})
      EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
    for (char ch : r.out) ASSERT_TRUE(ch == '\n' || (ch >= ' ' && ch < 0x7F)) << "not plain text";
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
    EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\nREMOVE\r\n");
    EXPECT_FALSE(FileExists(Cwd(kTmp)));
  }
  // What it says about a pattern is what a run does: a pattern must take the line end.
  WriteFile(Cwd("LIST.TXT"), "A.ZIP\nB.TXT\n");
  EXPECT_EQ(Run({"LIST.TXT", "*.ZIP"}).status, 0);
  EXPECT_NE(ReadFile(Cwd("LIST.TXT")).find("A.ZIP"), std::string::npos);
  EXPECT_EQ(Run({"LIST.TXT", "*.ZIP?"}).status, 0);
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")).find("A.ZIP"), std::string::npos);
  EXPECT_NE(ReadFile(Cwd("LIST.TXT")).find("B.TXT"), std::string::npos);
}

TEST_F(HelpE2e, FileNameWithDirectoriesIsNoHelpRequest) {
  if (TargetIsWindows())
    GTEST_SKIP() << "on Windows \"/H\" anywhere asks for the help (WindowsRules)";
  // An absolute name whose directories start with "/h" (here the program's own current
  // directory, with no hyphen in its name) is a file to clean.
  WriteFile(Cwd("help.txt"), "keep\r\ndrop");
  RunResult r = Run({"/proc/self/cwd/help.txt", "DROP"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(Cwd("help.txt")), "keep\r\n");
}

// The program on a pseudo-terminal of its own, as a user's shell would start it.
class PtyRun {
 public:
  PtyRun(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
         const std::string& locale) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    // Taken before the program can touch the terminal.
    tcgetattr(slave, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0 || chdir(dir.c_str()) != 0) _exit(126);
      alarm(60);  // a program that hangs ends, and so does the test
      std::vector<std::string> words = {program};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      std::string lc = "LC_ALL=" + locale;
      std::vector<char*> envp = {lc.data(), const_cast<char*>("TZ=UTC0"), nullptr};
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // Only the program holds the terminal side now, so its end reads as the end of output.
    close(slave);
  }

  ~PtyRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return master_ >= 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const struct termios& before() const { return before_; }

  // Reads what the program writes until `text` has appeared; false when the output ended first.
  bool WaitFor(const std::string& text) {
    while (out_.find(text) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }

  // Keys typed before the program has changed the terminal would be echoed by the terminal
  // itself. Either change will do: keeping the other is a fault that the output shows.
  bool WaitForKeyMode() {
    for (;;) {
      struct termios now;
      if (tcgetattr(master_, &now) != 0) return false;
      if ((now.c_lflag & (ECHO | ICANON)) != (ECHO | ICANON)) return true;
      int st;
      if (waitpid(pid_, &st, WNOHANG) != 0) return false;
      usleep(1000);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the rest of the output and waits for the program; answers its status as Run does.
  int Finish() {
    while (ReadSome()) {
    }
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  }

  // The terminal settings now, for comparison with those before the program started.
  bool SettingsAsBefore(std::string* diff) const {
    struct termios now;
    if (tcgetattr(master_, &now) != 0) {
      *diff = "cannot read the terminal settings";
      return false;
    }
    diff->clear();
    if (now.c_iflag != before_.c_iflag) *diff += " c_iflag";
    if (now.c_oflag != before_.c_oflag) *diff += " c_oflag";
    if (now.c_cflag != before_.c_cflag) *diff += " c_cflag";
    if (now.c_lflag != before_.c_lflag) *diff += " c_lflag";
    if (std::memcmp(now.c_cc, before_.c_cc, sizeof now.c_cc) != 0) *diff += " c_cc";
    if (cfgetispeed(&now) != cfgetispeed(&before_) || cfgetospeed(&now) != cfgetospeed(&before_))
      *diff += " speed";
    return diff->empty();
  }

 private:
  bool ReadSome() {
    char buf[4096];
    ssize_t n;
    do {
      n = read(master_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;  // EIO: the program has closed the terminal
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  struct termios before_ {};
  std::string out_;
};

const char kPrompt1[] = "\xFE--- Hit a key to read the next page  --- ESC to cancel ---\xFE\r";
const char kPrompt2[] = "\xFE--- Hit a key to read the next page --- ESC to cancel ---\xFE\r";
const char kPrompt3[] = "\xFE--- Hit akey to read the next page --- ESC to cancel ---\xFE\r";

std::string OnUtf8Terminal(std::string cp437) {
  for (size_t at; (at = cp437.find('\xFE')) != std::string::npos;)
    cp437.replace(at, 1, "\xE2\x96\xA0");
  return AsTerminalShowsIt(cp437);
}

// The C locale's character set is ASCII: the square is a "-" there.
std::string InTheCLocale(std::string cp437) {
  for (size_t at; (at = cp437.find('\xFE')) != std::string::npos;) cp437[at] = '-';
  return cp437;
}

TEST_F(HelpE2e, OnATerminalKeysDoNotEchoACursorKeyIsOneKeyAndEscEnds) {
  if (TargetIsWindows()) GTEST_SKIP() << "a Windows console is no pseudo-terminal";
  PtyRun pty(program(), cwd(), {"/h"}, "C.UTF-8");
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.WaitFor(OnUtf8Terminal(kPrompt1))) << pty.out();
  ASSERT_TRUE(pty.WaitForKeyMode());
  pty.Type("\xC3\xA9");  // é: one key of two bytes
  ASSERT_TRUE(pty.WaitFor(OnUtf8Terminal(kPrompt2))) << pty.out();
  // Up arrow: its three bytes are one key. Read apart, ESC would end the help here, or "A"
  // would answer the third prompt.
  pty.Type("\x1b[A");
  ASSERT_TRUE(pty.WaitFor(OnUtf8Terminal(kPrompt3))) << pty.out();
  pty.Type("\x1b");
  EXPECT_EQ(pty.Finish(), 0);
  // Nothing echoed, nothing after the third prompt, and the square as UTF-8.
  EXPECT_EQ(pty.out(), AsTerminalShowsIt(HelpText("xa\x1b", kCharsetUtf8)));
  std::string diff;
  EXPECT_TRUE(pty.SettingsAsBefore(&diff)) << "changed:" << diff;
}

TEST_F(HelpE2e, OnATerminalTheSettingsComeBackOnEveryWayOut) {
  if (TargetIsWindows()) GTEST_SKIP() << "a Windows console is no pseudo-terminal";
  struct Case {
    const char* name;
    std::string keys;  // typed at the first prompt; empty: SIGTERM is sent instead
    int status;
  };
  const Case kCases[] = {
      {"after the last page", "abcd", 0},
      {"after ESC", "\x1b", 0},
      {"on Ctrl-C", "\x03", 128 + SIGINT},
      {"on SIGTERM", "", 128 + SIGTERM},
  };
  for (const Case& c : kCases) {
    PtyRun pty(program(), cwd(), {"-?"}, "C");
    ASSERT_TRUE(pty.started()) << c.name;
    ASSERT_TRUE(pty.WaitFor(InTheCLocale(kPrompt1))) << c.name << ": " << pty.out();
    ASSERT_TRUE(pty.WaitForKeyMode()) << c.name;
    if (c.keys.empty())
      kill(pty.pid(), SIGTERM);
    else
      pty.Type(c.keys);
    EXPECT_EQ(pty.Finish(), c.status) << c.name;
    std::string diff;
    EXPECT_TRUE(pty.SettingsAsBefore(&diff)) << c.name << ", changed:" << diff;
  }
}

// `siftout -h > help.txt` typed at a terminal: the keys would come from the terminal, but
// nobody sees the prompts. The pages must go out at once, the same bytes as with a key at
// every prompt, and the terminal must be left alone.
TEST_F(HelpE2e, RedirectedOutputWithKeysFromATerminalDoesNotWait) {
  if (TargetIsWindows()) GTEST_SKIP() << "a Windows console is no pseudo-terminal";
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  const std::string out_path = Cwd("help.txt");
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    signal(SIGPIPE, SIG_DFL);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || login_tty(slave) != 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    // A help that waits for keys nobody types is killed here, and the status tells.
    alarm(20);
    std::string prog = program();
    char* argv[] = {prog.data(), const_cast<char*>("-h"), nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("TZ=UTC0"), nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(slave);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  struct termios after;
  bool settings_read = tcgetattr(master, &after) == 0;
  close(master);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ReadFile(out_path), AllPages());
  ASSERT_TRUE(settings_read);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal was put into key mode";
}

}  // namespace
