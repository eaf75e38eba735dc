// The turns that runs take: on the temporary file (or the output that the user named), and on
// the list. Each is held by one object from the moment it is taken to the end of the run, and
// given back when that object goes.
#pragma once

#include "common/env.h"

// The lock on the output file: runs that share a temporary file take turns, and the second
// must neither empty it while the first writes it nor judge the memo while the first is about
// to rewrite it. Held until the object goes, which closes it.
class OutputLock {
 public:
  explicit OutputLock(Env* env) : env_(env) {}
  OutputLock(OutputLock&& other) noexcept;
  OutputLock& operator=(OutputLock&&) = delete;
  OutputLock(const OutputLock&) = delete;
  // A temporary file that this run made, into which no output was ever opened (the run found
  // nothing to do, or failed before), is removed when its name still names the file held:
  // it is not left behind, and another run's file by that name stays.
  ~OutputLock();

  enum class Taken {
    kHeld,    // the lock is held
    kBusy,    // another run holds it (nothing is held)
    kFailed,  // the file could not be opened (nothing is held; cause() says why)
  };
  // An in-place run's temporary file, opened or made (OpenWriteLocked) and locked without
  // waiting. One that this run made is removed if a signal comes while the run waits for
  // the list's turn.
  Taken TakeTemporary(const char* path);
  // The output that the user named, as the name says (OpenOutputLocked). Answers 1, or 0 and
  // sets *busy when another run holds it.
  int TakeNamed(const char* path, int* busy);
  // The file held is to be written afresh (Env::RecreateLocked, with the inode flags of the
  // file open as `like`): answers 1 with the new file held, 0 with the old one still held
  // (*busy set when another run made the new one first).
  int Renew(int like, int* busy);
  // An output was opened into the file held: from now on whether it stays is the output's to
  // decide, not this lock's.
  void OutputOpened() { opened_ = true; }

  int held() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  int cause() const { return cause_; }

 private:
  Env* env_;
  const char* path_ = nullptr;
  int handle_ = -1;
  bool made_ = false;    // this run made the temporary file: its name named nothing before
  bool opened_ = false;  // an output was opened into it
  int cause_ = 0;        // why the last take failed
};

// A run's turn on the list (Env::LockListTurn), held until the result is in place and
// recorded: the object goes after the memo is written.
class ListTurn {
 public:
  // No turn yet (a preview takes none, nor a run that has no lock on its output).
  explicit ListTurn(Env* env) : env_(env) {}
  ~ListTurn();
  // Takes the turn on `path`, waiting for it. A list whose name keeps changing is reported
  // (changing() is then set); a system that gives no turn leaves the run without one (held()
  // clear).
  void Take(const char* path);
  ListTurn(const ListTurn&) = delete;
  ListTurn& operator=(const ListTurn&) = delete;

  int held() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  // Each time the run had the turn, something had put another file in the list's place.
  int changing() const { return changing_; }

 private:
  Env* env_;
  int handle_ = -1;
  int changing_ = 0;
};
