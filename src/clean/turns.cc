/*
 * Takes and gives back the run's two locks, each kept as an open handle with -1 for none. Takers
 * assert that nothing is held yet, and destructors close what is.
 */
#include "clean/turns.h"

#include <cassert>

#include "common/console.h"

OutputLock::OutputLock(OutputLock&& other) noexcept
    : env_(other.env_),
      path_(other.path_),
      handle_(other.handle_),
      made_(other.made_),
      opened_(other.opened_),
      cause_(other.cause_) {
  // The moved-from object's destructor then returns at once, so the file is closed, and perhaps
  // removed, only once.
  other.handle_ = -1;
}

OutputLock::~OutputLock() {
  if (handle_ < 0) return;
  FileInfo held, named;
  if (made_ && !opened_ && env_->StatHandle(handle_, &held) && env_->LinkStat(path_, &named) &&
      held.device == named.device && held.inode == named.inode) {
    // The guard goes before the file: a signal after the removal could otherwise remove another
    // run's new file by that name.
    env_->GuardOutput(nullptr);
    env_->Remove(path_);
  }
  env_->Close(handle_);
}

OutputLock::Taken OutputLock::TakeTemporary(const char* path) {
  assert(handle_ < 0);
  path_ = path;
  FileInfo before;
  // Asked before the open, which may itself make the file.
  made_ = !env_->LinkStat(path, &before);
  int busy = 0;
  handle_ = env_->OpenWriteLocked(path, &busy);
  if (handle_ < 0) {
    cause_ = busy ? 0 : env_->LastError();
    return busy ? Taken::kBusy : Taken::kFailed;
  }
  if (made_) env_->GuardOutput(path);
  return Taken::kHeld;
}

int OutputLock::TakeNamed(const char* path, int* busy) {
  assert(handle_ < 0);
  path_ = path;
  // Keeps the destructor from removing a file that the user named.
  made_ = false;
  handle_ = env_->OpenOutputLocked(path, busy);
  return handle_ >= 0;
}

int OutputLock::Renew(int like, int* busy) {
  assert(handle_ >= 0);
  int fresh = env_->RecreateLocked(path_, handle_, like, busy);
  if (fresh < 0) return 0;
  handle_ = fresh;
  return 1;
}

void ListTurn::Take(const char* path) {
  assert(handle_ < 0);
  int busy = 0;
  handle_ = env_->LockListTurn(path, &busy);
  // A failure that is not busy prints nothing.
  changing_ = handle_ < 0 && busy;
  if (changing_) Print("File %s keeps being replaced !\n", path);
}

ListTurn::~ListTurn() {
  if (handle_ >= 0) env_->Close(handle_);
}
