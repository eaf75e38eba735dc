// A sandbox whose tests start, hold, stop and kill runs of the program themselves: runs in
// the background, each in a process group of its own that the end of the test ends as a
// whole, runs held at their final sync by a tracer, and small file systems of their own.
// Nothing is judged by the clock: waits are for states of the files or processes, and every
// wait has a deadline that only a hang reaches.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.h"

// Waits until the condition holds; false when the deadline, which only a hang reaches, passed.
bool WaitUntil(const std::function<bool()>& condition);
// A random pause of up to max_us, to vary the moment at which a run is caught.
void Pause(std::mt19937& rng, unsigned max_us);

// Holds runs back until it is opened, so that they start together.
class Gate {
 public:
  Gate();
  ~Gate();
  void Open();
  // In a child: waits for the gate to open.
  void Pass() const;

 private:
  int fds_[2];
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> under = {};  // a program that runs the run (strace)
  const Gate* gate = nullptr;
  std::string dir = {};               // the current directory; the sandbox's when empty
  std::vector<std::string> env = {};  // added to LC_ALL=C TZ=UTC0
  bool remove_dir = false;            // that directory is removed once the run is in it
  int stdout_fd = -1;                 // standard output; the run's output file when -1
  std::string program = {};           // another copy of the program; the sandbox's when empty
  // Runs in the child just before the program starts, after its descriptors are set: limits,
  // another user, closed descriptors. It ends the child with _exit(125) when it cannot.
  std::function<void()> in_child = {};
};

// Can strace trace a program here?
bool CanTrace();
extern const char kNoStrace[];  // why a test that holds a run at its sync is skipped
// The run goes under strace with these options (the leak check cannot run under a tracer);
// what strace reports goes to `log`.
void UnderStrace(Launch* l, const std::vector<std::string>& options,
                 const std::string& log = "/dev/null");
// strace stops the run (SIGSTOP) when its first fsync returns: its output is then all written,
// synced, and the list read to its end; the last look at the list and the replacement are
// still to come. strace writes "--- stopped by SIGSTOP ---" to `log` once the stop holds.
void HoldAtFirstSync(Launch* l, const std::string& log);

class ProcessSandbox : public Sandbox {
 protected:
  // Skipped under a launcher: these tests signal the program's own process.
  void SetUp() override;
  // Ends every run still going, and whatever it started, and unmounts what was mounted.
  void TearDown() override;

  // Starts the program in the background; its output goes to a file of its own.
  pid_t Start(const Launch& l);
  // The file that a run's standard output and error go to, as it writes them.
  std::string OutputOf(pid_t pid) { return out_path_[pid]; }
  // Waits for the run to end (a hang ends at a deadline, and fails the test): its status and
  // output.
  RunResult Finish(pid_t pid);
  // Starts a run and holds it at its first sync (HoldAtFirstSync). Answers the tracer, which
  // Finish waits for, and sets *run to the held program, which Continue lets go on.
  pid_t StartHeld(Launch l, pid_t* run);
  // The same hold at the return of the when-th call (from 1) of the system call `call`, whose
  // number is `number`; the tracer's log goes to *log_path when it is given.
  pid_t StartHeldAt(Launch l, const std::string& call, long number, int when, pid_t* run,
                    std::string* log_path = nullptr);
  // Stops a run where it is. False when it has ended already.
  bool Stop(pid_t pid);
  // Lets a stopped run go on.
  void Continue(pid_t pid);
  // Stops the run in small steps until its output file holds data: it is then in its pass,
  // and stays there while it is stopped. Calls `meanwhile` there and lets the run go on.
  // False when the run ended before it was caught.
  bool CatchInPass(pid_t pid, const std::string& output, std::mt19937& rng,
                   const std::function<void()>& meanwhile);
  // A process of the test's own (a writer) that the end of the test ends, or that is no more
  // to be ended: its group is its pid.
  void Track(pid_t pid) { live_.insert(pid); }
  void Untrack(pid_t pid) { live_.erase(pid); }

  // A small tmpfs of its own at `path`; false (with the reason) where this cannot be done.
  bool MountTmpfs(const std::string& path, const std::string& options, unsigned long flags,
                  std::string* why);

 private:
  std::set<pid_t> live_;
  std::map<pid_t, std::string> out_path_;
  std::map<pid_t, int> ended_;
  std::vector<std::string> mounts_;
  int started_ = 0;
  int held_ = 0;  // runs held at their sync, for the names of strace's logs
};
