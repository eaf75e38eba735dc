// The platform for the fuzz targets: the real file system, a console that keeps nothing, a
// fixed clock, and reads that may bring fewer bytes than asked (as a device or a network file
// may), so that the readers' refill logic is exercised at every split.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/env.h"

class FuzzEnv : public Env {
 public:
  long read_chunk = 0;  // the most bytes one read brings; 0: as many as asked
  int32_t now = 1700000000;

  int OpenRead(const char* path) override { return real_->OpenRead(path); }
  int OpenReadNoLink(const char* path) override { return real_->OpenReadNoLink(path); }
  int OpenWrite(const char* path, int append) override { return real_->OpenWrite(path, append); }
  long Read(int handle, void* buf, long n) override {
    return real_->Read(handle, buf, read_chunk > 0 && n > read_chunk ? read_chunk : n);
  }
  int Write(int handle, const void* buf, long n) override { return real_->Write(handle, buf, n); }
  int Seek(int handle, int64_t offset) override { return real_->Seek(handle, offset); }
  int64_t Size(int handle) override { return real_->Size(handle); }
  int Sync(int) override { return 1; }  // nothing here needs to survive a crash
  void StartWriteback(int, int64_t, int64_t) override {}
  int SetMode(int handle, uint32_t mode) override { return real_->SetMode(handle, mode); }
  int KeepMetadata(int from, int to) override { return real_->KeepMetadata(from, to); }
  int Close(int handle) override { return real_->Close(handle); }
  int CopyRange(int from, int64_t at, int to, int64_t n) override {
    return real_->CopyRange(from, at, to, n);
  }
  int OpenWriteLocked(const char* path, int* busy) override {
    return real_->OpenWriteLocked(path, busy);
  }
  int Duplicate(int handle) override { return real_->Duplicate(handle); }
  int Truncate(int handle) override { return real_->Truncate(handle); }
  int LockExclusive(int handle) override { return real_->LockExclusive(handle); }
  void GuardOutput(const char*) override {}
  int Stat(const char* path, FileInfo* info) override { return real_->Stat(path, info); }
  int Remove(const char* path) override { return real_->Remove(path); }
  int Rename(const char* from, const char* to) override { return real_->Rename(from, to); }
  int ReplaceContents(const char* path, const void* bytes, long n) override {
    return real_->ReplaceContents(path, bytes, n);
  }
  int SyncDirectoryOf(const char*) override { return 1; }
  int ResolvePath(const char* path, char* out, size_t size) override {
    return real_->ResolvePath(path, out, size);
  }
  int ProgramPath(const char* argv0, char* out, size_t size) override {
    return real_->ProgramPath(argv0, out, size);
  }
  int32_t Now() override { return now; }
  void ToLocalTime(int32_t t, LocalTime* out) override { real_->ToLocalTime(t, out); }
  int64_t MonotonicMillis() override { return 0; }
  void ConsoleWrite(const char*, size_t) override {}
  int ConsoleIsTerminal() override { return 0; }
  int ConsoleIsUtf8() override { return 0; }
  int ReadKey() override { return '\r'; }
  void EndKeyReads() override {}
  int KeysFromTerminal() override { return 0; }
  const char* Variable(const char*) override { return nullptr; }

 private:
  Env* real_ = PosixEnv();
};

// A file in a scratch directory of the process (in memory where the system has one), removed
// with the directory when the process ends.
inline std::string ScratchFile(const char* name) {
  static std::string dir;
  static std::vector<std::string> files;
  if (dir.empty()) {
    std::string templ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    templ += "/siftout-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    dir = templ;
    std::atexit([] {
      for (const std::string& f : files) unlink(f.c_str());
      rmdir(dir.c_str());
    });
  }
  std::string path = dir + "/" + name;
  files.push_back(path);
  return path;
}

inline void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) abort();
}
