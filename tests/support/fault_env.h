// A test double of the platform: the real file system underneath, the console captured, the
// program path and the clock fixed, and any chosen file operation made to fail.
#pragma once

#include <cerrno>
#include <map>
#include <string>

#include "common/env.h"

enum FaultOp {
  kOpOpenRead,
  kOpOpenWrite,
  kOpRead,
  kOpWrite,
  kOpSeek,
  kOpSize,
  kOpSync,
  kOpSetMode,
  kOpClose,
  kOpStat,
  kOpRemove,
  kOpRename,
  kOpSyncDir,
  kOpResolve,
  kOpCopy,
  kOpLock,
  kOpTruncate,
  kOpMetadata,
  kOpReplace,
  kOpCount
};

const char* FaultOpName(FaultOp op);

class FaultEnv : public Env {
 public:
  FaultEnv();

  // The k-th file operation (counted from 1, of the kinds in op_mask) fails; with `onward`
  // every later one fails too. fail_at 0 fails nothing.
  void FailAt(long k, bool onward = false, unsigned op_mask = ~0u);
  long operations() const { return count_; }   // file operations seen so far
  bool injected() const { return injected_; }  // did a fault fire?
  FaultOp last_failed() const { return last_failed_; }

  std::string console;       // everything the program printed
  std::string program_path;  // what ProgramPath answers
  int32_t now = 1700000000;  // the clock, a Tuesday the 14th; its local time is UTC
  std::string keys;          // what ReadKey answers, one byte a call; then '\r'
  // The tests' own children run in the C locale, where POSIX frames are ASCII.
  ConsoleCharset charset = kCharsetAscii;
  std::string errors;  // everything written to standard error
  bool terminal = false;
  bool keys_terminal = false;                    // what KeysFromTerminal answers
  std::map<std::string, std::string> variables;  // the environment Variable sees

  int OpenRead(const char* path) override;
  int OpenReadNoLink(const char* path) override;
  long Read(int handle, void* buf, long n) override;
  int Write(int handle, const void* buf, long n) override;
  int WriteSpans(int handle, const ByteSpan* spans, int n) override;
  int Seek(int handle, int64_t offset) override;
  int64_t Size(int handle) override;
  int Sync(int handle) override;
  int SetMode(int handle, uint32_t mode) override;
  int KeepMetadata(int from, int to) override;
  int Close(int handle) override;
  int CopyRange(int from, int64_t from_offset, int to, int64_t n) override;
  void StartWriteback(int, int64_t, int64_t) override {}
  int OpenWriteLocked(const char* path, int* busy) override;
  int OpenOutputLocked(const char* path, int* busy) override;
  int LockListTurn(const char* path, int* busy) override;
  int Duplicate(int handle) override {
    failed_now_ = false;
    return real_->Duplicate(handle);
  }
  int Truncate(int handle) override;
  int RecreateLocked(const char* path, int handle, int like, int* busy) override;
  int LockExclusive(int handle) override;
  void GuardOutput(const char* path) override { guarded = path ? path : ""; }
  std::string guarded;  // what an interrupt would remove now
  void FinishUninterrupted() override { finishing = true; }
  int Interrupted() override { return 0; }
  bool finishing = false;  // an interrupt would no longer end the run

  int OpenDirectory(const char* path, char* bad, size_t size) override;
  int StatAt(int dir, const char* name, FileInfo* info) override;
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int Stat(const char* path, FileInfo* info) override;
  int LinkStat(const char* path, FileInfo* info) override;
  int StatHandle(int handle, FileInfo* info) override;
  int HolesCopiedFrom(int handle, int source, int64_t head) override {
    failed_now_ = false;
    return real_->HolesCopiedFrom(handle, source, head);
  }
  int Remove(const char* path) override;
  int Rename(const char* from, const char* to) override;
  int ReplaceContents(const char* path, const void* bytes, long n) override;
  int SyncDirectoryOf(const char* path) override;
  int MayWriteDirectoryOf(const char* path) override { return real_->MayWriteDirectoryOf(path); }
  int ResolvePath(const char* path, char* out, size_t size) override;
  int ProgramPath(const char* argv0, char* out, size_t size) override;
  int32_t Now() override { return now; }
  void ToLocalTime(int32_t t, LocalTime* out) override;
  int64_t MonotonicMillis() override { return 0; }
  void ConsoleWrite(const char* bytes, size_t n) override { console.append(bytes, n); }
  void ErrorWrite(const char* bytes, size_t n) override { errors.append(bytes, n); }
  int ConsoleIsTerminal() override { return terminal; }
  ConsoleCharset ConsoleCharacters() override { return charset; }
  int ReadKey() override;
  void EndKeyReads() override {}
  int KeysFromTerminal() override { return keys_terminal; }
  const char* Variable(const char* name) override;
  // EIO after a failure the double made; the real system's error after a call it passed on.
  int LastError() override { return failed_now_ ? EIO : real_->LastError(); }

 private:
  bool Fails(FaultOp op);

  Env* real_;
  long count_ = 0;
  long fail_at_ = 0;
  bool onward_ = false;
  unsigned mask_ = ~0u;
  bool injected_ = false;
  bool failed_now_ = false;  // did the latest call counted fail here?
  FaultOp last_failed_ = kOpCount;
  size_t key_pos_ = 0;
};

// Installs the double for the life of a scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) { SetEnv(env); }
  ~ScopedEnv() { SetEnv(nullptr); }
};
