// The platform for the fuzz targets: the real file system, a console that keeps nothing, a
// fixed clock, and reads that may bring fewer bytes than asked (as a device or a network file
// may), so that the readers' refill logic is exercised at every split.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/env.h"

class FuzzEnv : public EnvWrapper {
 public:
  FuzzEnv() : EnvWrapper(PosixEnv()) {}

  long read_chunk = 0;  // the most bytes one read brings; 0: as many as asked
  int32_t now = 1700000000;

  long Read(int handle, void* buf, long n) override {
    return EnvWrapper::Read(handle, buf, read_chunk > 0 && n > read_chunk ? read_chunk : n);
  }
  int Sync(int) override { return 1; }  // nothing here needs to survive a crash
  void StartWriteback(int, int64_t, int64_t) override {}
  void GuardOutput(const char*) override {}
  int SyncDirectoryOf(const char*) override { return 1; }
  int32_t Now() override { return now; }
  int64_t MonotonicMillis() override { return 0; }
  void ConsoleWrite(const char*, size_t) override {}
  void ErrorWrite(const char*, size_t) override {}
  int ConsoleIsTerminal() override { return 0; }
  ConsoleCharset ConsoleCharacters() override { return kCharsetCp437; }
  int ReadKey() override { return '\r'; }
  void EndKeyReads() override {}
  int KeysFromTerminal() override { return 0; }
  const char* Variable(const char*) override { return nullptr; }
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

// Written as this user's own, writable by no one else (whatever the umask): a configuration
// that others may write would be refused.
inline void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0 ||
      chmod(path.c_str(), 0644) != 0)
    abort();
}
