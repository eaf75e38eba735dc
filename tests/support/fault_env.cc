/*
 * Forwards file operations to the POSIX environment, but first asks Fails whether this one is due
 * to go wrong. A test arms the double with FailAt, runs the program against it, then reads the
 * operation count and whether a fault fired. An injected failure returns the operation's own
 * failure value, -1 or 0, and sets failed_now_, from which LastError picks its answer. Program
 * path, clock conversion, variables and keys come from the test's fields and are not counted.
 */
#include "support/fault_env.h"

#include <cerrno>
#include <cstring>
#include <ctime>

// The table follows the order of FaultOp, so a new operation needs its name at the same position.
// kOpCount, which last_failed_ holds until a fault fires, gives "none".
const char* FaultOpName(FaultOp op) {
  static const char* const kNames[] = {"open-read", "open-write", "read",     "write",   "seek",
                                       "size",      "sync",       "chmod",    "close",   "stat",
                                       "remove",    "rename",     "syncdir",  "resolve", "copy",
                                       "lock",      "truncate",   "metadata", "replace"};
  return op < kOpCount ? kNames[op] : "none";
}

FaultEnv::FaultEnv() : real_(PosixEnv()) {}

// Counting restarts here, so k is relative to this call. Captured console text, errors and the
// position in keys are kept.
void FaultEnv::FailAt(long k, bool onward, unsigned op_mask) {
  fail_at_ = k;
  onward_ = onward;
  mask_ = op_mask;
  count_ = 0;
  injected_ = false;
  last_failed_ = kOpCount;
}

// Call this exactly once per operation, since each call may advance the count. With fail_at_ 3,
// the third counted call fails alone; with onward_ set, the fourth and later fail too.
bool FaultEnv::Fails(FaultOp op) {
  failed_now_ = false;
  // Kinds outside the mask are not counted either: with only kOpRead in it, k = 2 means the second
  // read, however many writes come between.
  if (!(mask_ & (1u << op))) return false;
  count_++;
  // Tested after counting, so a fault-free run still tells how many operations there are to fail.
  if (fail_at_ <= 0) return false;
  if (count_ == fail_at_ || (onward_ && count_ > fail_at_)) {
    injected_ = true;
    last_failed_ = op;
    failed_now_ = true;
    errno = EIO;
    return true;
  }
  return false;
}

int FaultEnv::OpenRead(const char* path) { return Fails(kOpOpenRead) ? -1 : real_->OpenRead(path); }
int FaultEnv::OpenReadNoLink(const char* path) {
  return Fails(kOpOpenRead) ? -1 : real_->OpenReadNoLink(path);
}
long FaultEnv::Read(int handle, void* buf, long n) {
  return Fails(kOpRead) ? -1 : real_->Read(handle, buf, n);
}
// Half is rounded down: of 9 bytes 4 are written, of 1 none. That real write may alter errno, but
// failed_now_ keeps LastError at EIO.
int FaultEnv::Write(int handle, const void* buf, long n) {
  if (!Fails(kOpWrite)) return real_->Write(handle, buf, n);
  // A failing write may still have put part of the data on disk, as a full disk does.
  if (n > 1) real_->Write(handle, buf, n / 2);
  return 0;
}
// Halves the number of spans, not of bytes: of 5 spans the first 2 are written. The whole call
// counts as one operation.
int FaultEnv::WriteSpans(int handle, const ByteSpan* spans, int n) {
  if (!Fails(kOpWrite)) return real_->WriteSpans(handle, spans, n);
  // Part of the spans may be on the disk, as with a full disk.
  if (n > 1) real_->WriteSpans(handle, spans, n / 2);
  return 0;
}
int FaultEnv::Seek(int handle, int64_t offset) {
  return Fails(kOpSeek) ? 0 : real_->Seek(handle, offset);
}
int64_t FaultEnv::Size(int handle) { return Fails(kOpSize) ? -1 : real_->Size(handle); }
int FaultEnv::Sync(int handle) { return Fails(kOpSync) ? 0 : real_->Sync(handle); }
int FaultEnv::SetMode(int handle, uint32_t mode) {
  return Fails(kOpSetMode) ? 0 : real_->SetMode(handle, mode);
}
int FaultEnv::KeepMetadata(int from, int to) {
  return Fails(kOpMetadata) ? 0 : real_->KeepMetadata(from, to);
}
int FaultEnv::Close(int handle) {
  // The descriptor is released either way, as close(2) does.
  int ok = real_->Close(handle);
  // A close that succeeds leaves the latest cause as it was, as the real one does.
  bool before = failed_now_;
  // Fails clears failed_now_ even when it lets the close pass, hence the copy taken before it.
  if (Fails(kOpClose)) return 0;
  // After an injected read failure, a clean-up close that succeeds still leaves LastError at EIO.
  // If the real close fails, the flag drops and the system's own error shows.
  failed_now_ = before && ok;
  return ok;
}
int FaultEnv::CopyRange(int from, int64_t from_offset, int to, int64_t n) {
  if (!Fails(kOpCopy)) return real_->CopyRange(from, from_offset, to, n);
  if (n > 1) real_->CopyRange(from, from_offset, to, n / 2);
  return 0;
}
// busy is cleared before the fault is decided, so an injected failure never leaves the caller's
// old value there.
int FaultEnv::OpenWriteLocked(const char* path, int* busy) {
  *busy = 0;
  return Fails(kOpOpenWrite) ? -1 : real_->OpenWriteLocked(path, busy);
}
int FaultEnv::OpenOutputLocked(const char* path, int* busy) {
  *busy = 0;
  return Fails(kOpOpenWrite) ? -1 : real_->OpenOutputLocked(path, busy);
}
int FaultEnv::LockListTurn(const char* path, int* busy) {
  *busy = 0;
  return Fails(kOpLock) ? -1 : real_->LockListTurn(path, busy);
}
int FaultEnv::Truncate(int handle) { return Fails(kOpTruncate) ? 0 : real_->Truncate(handle); }
// Counted as a truncate although it returns a handle, so its failure value is -1 and not 0.
int FaultEnv::RecreateLocked(const char* path, int handle, int like, int* busy) {
  *busy = 0;
  return Fails(kOpTruncate) ? -1 : real_->RecreateLocked(path, handle, like, busy);
}
int FaultEnv::LockExclusive(int handle) {
  return Fails(kOpLock) ? 0 : real_->LockExclusive(handle);
}
// An injected failure empties bad, so the caller can print it without reading stale bytes; with
// size 0 nothing is written.
int FaultEnv::OpenDirectory(const char* path, char* bad, size_t size) {
  if (Fails(kOpOpenRead)) {
    if (size > 0) bad[0] = '\0';
    return -1;
  }
  return real_->OpenDirectory(path, bad, size);
}
int FaultEnv::StatAt(int dir, const char* name, FileInfo* info) {
  return Fails(kOpStat) ? 0 : real_->StatAt(dir, name, info);
}
int FaultEnv::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return Fails(kOpRename) ? 0 : real_->RenameAt(from_dir, from, to_dir, to);
}
int FaultEnv::Stat(const char* path, FileInfo* info) {
  return Fails(kOpStat) ? 0 : real_->Stat(path, info);
}
int FaultEnv::LinkStat(const char* path, FileInfo* info) {
  return Fails(kOpStat) ? 0 : real_->LinkStat(path, info);
}
int FaultEnv::StatHandle(int handle, FileInfo* info) {
  return Fails(kOpStat) ? 0 : real_->StatHandle(handle, info);
}
int FaultEnv::Remove(const char* path) { return Fails(kOpRemove) ? 0 : real_->Remove(path); }
int FaultEnv::Rename(const char* from, const char* to) {
  return Fails(kOpRename) ? 0 : real_->Rename(from, to);
}
// Unlike Write, an injected failure here leaves the file untouched.
int FaultEnv::ReplaceContents(const char* path, const void* bytes, long n) {
  return Fails(kOpReplace) ? 0 : real_->ReplaceContents(path, bytes, n);
}
int FaultEnv::SyncDirectoryOf(const char* path) {
  return Fails(kOpSyncDir) ? 0 : real_->SyncDirectoryOf(path);
}
int FaultEnv::ResolvePath(const char* path, char* out, size_t size) {
  return Fails(kOpResolve) ? 0 : real_->ResolvePath(path, out, size);
}

int FaultEnv::ProgramPath(const char* argv0, char* out, size_t size) {
  // The conditional yields a temporary string, which the const reference keeps alive to the end of
  // the function. A null argv0 counts as empty.
  const std::string& p = program_path.empty() ? std::string(argv0 ? argv0 : "") : program_path;
  // The terminating null needs room too: a path of 10 characters takes a size of at least 11.
  // Otherwise out stays as it was.
  if (p.size() >= size) return 0;
  std::memcpy(out, p.c_str(), p.size() + 1);
  return 1;
}

// UTC keeps results independent of the machine's time zone. The year is made a full one but the
// month stays zero-based: 1700000000 gives year 2023, month 10 for November.
void FaultEnv::ToLocalTime(int32_t t, LocalTime* out) {
  time_t tt = t;
  struct tm tm;
  if (!gmtime_r(&tt, &tm)) std::memset(&tm, 0, sizeof tm);
  *out = {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

// An absent name gives null, one set to nothing gives an empty string. The pointer is into the
// map, so it lasts only until that entry is changed or erased.
const char* FaultEnv::Variable(const char* name) {
  auto it = variables.find(name);
  return it == variables.end() ? nullptr : it->second.c_str();
}

int FaultEnv::ReadKey() {
  // The cast keeps bytes above 127 positive: 0xE9 comes back as 233.
  if (key_pos_ < keys.size()) return static_cast<unsigned char>(keys[key_pos_++]);
  return '\r';
}
