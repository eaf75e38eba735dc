// The platform seam. Everything the program asks of the operating system goes through one
// Env: file handles, file status, delete and rename, the clock, the console and the key read.
// PosixEnv() is the real one (Win32Env() in the Windows build); tests install a double with
// SetEnv() to observe or fail any call.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes to write that lie in memory: one piece of a gathered write.
struct ByteSpan {
  const void* bytes;
  long n;
};

struct FileInfo {
  int64_t size;
  int32_t mtime;  // seconds since 1970-01-01 00:00:00 UTC
  uint32_t mode;  // permission bits
  uint64_t device;
  uint64_t inode;
  int is_regular;
  int is_directory;
  int is_link;     // only from LinkStat: the name is a symbolic link (or a reparse point)
  uint64_t links;  // names the file has (hard links)
  int owned;       // the user who runs the program owns it
  uint64_t owner;  // the user who owns it (POSIX: its uid; Windows: 0)
  // It belongs to the user who runs the program or to the administrator (root).
  int owner_trusted;
  // A user other than its owner and the administrator may write it; for a directory, may add,
  // rename or remove its names (POSIX: a group or other write bit, unless a directory's sticky
  // bit keeps others from renaming or removing what they do not own).
  int others_write;
};

// How the console shows the frames of the banner and the help: as the code page 437 bytes
// they are written in, as UTF-8, or in plain ASCII (+ - = |) of the same width.
enum ConsoleCharset { kCharsetCp437, kCharsetUtf8, kCharsetAscii };

// Broken-down local time, as much of it as the printed form needs.
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // month 0-11, weekday 0 = Sunday
};

class Env {
 public:
  virtual ~Env() = default;

  // File handles are small non-negative numbers; -1 means the open failed.
  virtual int OpenRead(const char* path) = 0;
  // As OpenRead, but a symbolic link at `path` is refused.
  virtual int OpenReadNoLink(const char* path) = 0;
  virtual long Read(int handle, void* buf, long n) = 0;        // 0 at the end, -1 on error
  virtual int Write(int handle, const void* buf, long n) = 0;  // 1 when every byte went out
  // Writes the n spans one after the other, as one Write of their bytes would (POSIX: writev).
  // 1 when every byte went out.
  virtual int WriteSpans(int handle, const ByteSpan* spans, int n) = 0;
  virtual int Seek(int handle, int64_t offset) = 0;            // from the start of the file
  virtual int64_t Size(int handle) = 0;                        // -1 on error
  virtual int Sync(int handle) = 0;
  // A hint that n bytes written at offset will soon be synced: the disk may start on them
  // while the program goes on. Nothing depends on it; Sync still does the work.
  virtual void StartWriteback(int handle, int64_t offset, int64_t n) = 0;
  virtual int SetMode(int handle, uint32_t mode) = 0;
  // Gives the file open as `to` what the file open as `from` has besides its bytes, so that
  // `to` can take its place. POSIX: owner, group, extended attributes (its access control
  // list among them), the inode flags that a user may set (chattr's s u S d A c t C m) and
  // the permission bits, in an order in which no one can reach `to` at any moment who could
  // not reach `from`; on a failure `to` is readable by its owner alone. Windows: the access
  // control list, the attributes and the creation time, as the system's ReplaceFile keeps
  // them. Answers 0 when any of them cannot be kept (a user who may not give a file away, a
  // file system that refuses an attribute or a flag).
  virtual int KeepMetadata(int from, int to) = 0;
  virtual int Close(int handle) = 0;
  // Appends n bytes of `from`, read at from_offset, to `to`, in the kernel where it can.
  // Answers 1 when all n bytes were copied.
  virtual int CopyRange(int from, int64_t from_offset, int to, int64_t n) = 0;

  // Runs that share a temporary file take turns. Opens or creates the temporary file for
  // writing, keeping its contents, and takes an exclusive lock on it without waiting; when
  // another process holds the lock, sets *busy and answers -1. The file is never opened
  // through a symbolic link; an existing one is used only when it is a regular file with a
  // single link, owned by the user who runs the program (otherwise -1, *busy clear). A new
  // one is made readable and writable by that user alone.
  virtual int OpenWriteLocked(const char* path, int* busy) = 0;
  // The same turn for a file that the user named as the output: opened as the name says
  // (links followed, not read-only), locked without waiting (*busy when another run holds
  // it), not emptied.
  virtual int OpenOutputLocked(const char* path, int* busy) = 0;
  // Runs on one list take turns, whatever their current directories: opens the list and
  // waits for a lock that only runs take (on a byte far past any data, so writers that lock
  // the whole file, as the README tells them, never wait for it), then checks that the name
  // still names the locked file, and opens it again when it does not. Answers the handle;
  // -1 when the list is no regular file that may be written or cannot be opened (*busy
  // clear: the run goes on without the turn), or when its name kept changing (*busy set).
  virtual int LockListTurn(const char* path, int* busy) = 0;
  // A second handle to the same open file, sharing its lock, which lasts until both close.
  virtual int Duplicate(int handle) = 0;
  virtual int Truncate(int handle) = 0;  // to length 0
  // The file that OpenWriteLocked gave as `handle` is to be written afresh: POSIX removes it,
  // once the name is seen to still name it, and creates a new, empty file there exclusively
  // (never through a link), readable and writable by this user alone and locked as `handle`
  // was, so that nobody who holds the old file open reaches the new one. The new file takes
  // the inode flags of the file open as `like` that only an empty file can take (no
  // copy-on-write), where it can. Answers the new handle, `handle` then closed; -1 (`handle`
  // left as it is) when the name no longer names it or the new file cannot be made (*busy set
  // when another run made it first). Windows empties the file and answers `handle`.
  virtual int RecreateLocked(const char* path, int handle, int like, int* busy) = 0;
  // Waits for an exclusive lock on an open file: writers that lock it are kept out.
  virtual int LockExclusive(int handle) = 0;
  // The file to remove if the run is interrupted (Ctrl-C, a termination signal), before the
  // program ends with status 255; nullptr when there is none any more.
  virtual void GuardOutput(const char* path) = 0;
  // From here on the list is being replaced: a signal that would end the run (CatchInterrupts)
  // no longer does, and the run finishes its last steps and reports what it did. Such a
  // signal is only noted: Interrupted answers 1 from then on, and the run ends with 255.
  virtual void FinishUninterrupted() = 0;
  virtual int Interrupted() = 0;

  // Opens the directory `path` ("." for the current one) for the names that the run then
  // reaches through the handle: the directory that `path` resolves to, each component of it
  // opened in turn from the root without following a link, so that a component swapped
  // meanwhile makes the open fail rather than lead elsewhere. Each component must be one that
  // only the user who runs the program and the administrator control: owned by one of them,
  // and writable by no other user unless it is sticky (see others_write). Answers the handle;
  // -1 when a component is not such a directory (`bad` then holds its path) or the directory
  // cannot be opened (`bad` then empty).
  virtual int OpenDirectory(const char* path, char* bad, size_t size) = 0;
  // The name itself (a link is not followed) in the directory open as `dir`.
  virtual int StatAt(int dir, const char* name, FileInfo* info) = 0;
  // Renames `from` in the directory open as `from_dir` to `to` in the one open as `to_dir`,
  // atomically, replacing `to`.
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to) = 0;

  virtual int Stat(const char* path, FileInfo* info) = 0;      // follows symbolic links
  virtual int LinkStat(const char* path, FileInfo* info) = 0;  // the name itself
  virtual int StatHandle(int handle, FileInfo* info) = 0;
  // 1 unless the file open as `handle` has a hole (a range it never had data written to)
  // that is not a copy of one in the file open as `source`: one that lies before offset
  // `head`, where `source` has a hole too, at the same offsets. 1 where the system cannot
  // tell. The offsets of both handles are as they were.
  virtual int HolesCopiedFrom(int handle, int source, int64_t head) = 0;
  virtual int Remove(const char* path) = 0;
  virtual int Rename(const char* from, const char* to) = 0;  // atomic, replaces `to`
  // Puts n bytes at `path` as a new file: they are written beside it, synced and renamed over
  // it, and the directory is synced, so a reader sees the old version or the new one whole.
  // Nothing is written through a link: a symbolic link at `path` is itself replaced. The new
  // file keeps the permission bits (and the owner and group where this user may set them) of
  // the file it replaces. A file at `path` that this user could not open for writing stays as
  // it is, as does everything at `path` on any failure. Answers 1 when the new file is in place.
  virtual int ReplaceContents(const char* path, const void* bytes, long n) = 0;
  virtual int SyncDirectoryOf(const char* path) = 0;
  // May this user make and remove names in the directory that holds the file `path` names
  // (once every symbolic link is followed), as the replacement of that file does? 1 where the
  // system cannot tell, or the name names no file: the steps that follow find out.
  virtual int MayWriteDirectoryOf(const char* path) = 0;
  // The file that `path` names once every symbolic link is followed; 0 when it has none.
  virtual int ResolvePath(const char* path, char* out, size_t size) = 0;
  // The path of the running program file. Where the system cannot tell (no /proc), a bare
  // argv0 is looked for along PATH as the shell found it; argv0 itself is the last resort.
  virtual int ProgramPath(const char* argv0, char* out, size_t size) = 0;

  virtual int32_t Now() = 0;
  virtual void ToLocalTime(int32_t t, LocalTime* out) = 0;
  virtual int64_t MonotonicMillis() = 0;

  virtual void ConsoleWrite(const char* bytes, size_t n) = 0;
  virtual int ConsoleIsTerminal() = 0;
  virtual ConsoleCharset ConsoleCharacters() = 0;
  // Standard error: the lines that explain a failure (its system cause, the usage), apart from
  // the console's messages.
  virtual void ErrorWrite(const char* bytes, size_t n) = 0;
  // One key without echo: its code 0-255. A key that sends several codes counts as one key
  // other than ESC. At the end of redirected input it answers a code other than ESC.
  virtual int ReadKey() = 0;
  // Gives the terminal back as it was before the first ReadKey.
  virtual void EndKeyReads() = 0;
  // Would ReadKey wait for a person at a terminal (rather than read a file or a pipe)?
  virtual int KeysFromTerminal() = 0;

  // The value of an environment variable, or nullptr when it is not set.
  virtual const char* Variable(const char* name) = 0;

  // The system's error number (errno) that the latest file call left, 0 when it left none:
  // asked right after a call that failed, it tells why. The console's calls leave it alone,
  // and so does a Close that succeeds, so that a failure may be closed and then reported.
  // The Windows build answers 0: it reports no system cause.
  virtual int LastError() = 0;
};

// An Env that hands every call to another one: a double derives from it and overrides only
// what it changes. REQUIRES: target outlives the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  int OpenRead(const char* path) override { return target_->OpenRead(path); }
  int OpenReadNoLink(const char* path) override { return target_->OpenReadNoLink(path); }
  long Read(int handle, void* buf, long n) override { return target_->Read(handle, buf, n); }
  int Write(int handle, const void* buf, long n) override { return target_->Write(handle, buf, n); }
  int WriteSpans(int handle, const ByteSpan* spans, int n) override {
    return target_->WriteSpans(handle, spans, n);
  }
  int Seek(int handle, int64_t offset) override { return target_->Seek(handle, offset); }
  int64_t Size(int handle) override { return target_->Size(handle); }
  int Sync(int handle) override { return target_->Sync(handle); }
  void StartWriteback(int handle, int64_t offset, int64_t n) override {
    target_->StartWriteback(handle, offset, n);
  }
  int SetMode(int handle, uint32_t mode) override { return target_->SetMode(handle, mode); }
  int KeepMetadata(int from, int to) override { return target_->KeepMetadata(from, to); }
  int Close(int handle) override { return target_->Close(handle); }
  int CopyRange(int from, int64_t from_offset, int to, int64_t n) override {
    return target_->CopyRange(from, from_offset, to, n);
  }
  int OpenWriteLocked(const char* path, int* busy) override {
    return target_->OpenWriteLocked(path, busy);
  }
  int OpenOutputLocked(const char* path, int* busy) override {
    return target_->OpenOutputLocked(path, busy);
  }
  int LockListTurn(const char* path, int* busy) override {
    return target_->LockListTurn(path, busy);
  }
  int Duplicate(int handle) override { return target_->Duplicate(handle); }
  int Truncate(int handle) override { return target_->Truncate(handle); }
  int RecreateLocked(const char* path, int handle, int like, int* busy) override {
    return target_->RecreateLocked(path, handle, like, busy);
  }
  int LockExclusive(int handle) override { return target_->LockExclusive(handle); }
  void GuardOutput(const char* path) override { target_->GuardOutput(path); }
  void FinishUninterrupted() override { target_->FinishUninterrupted(); }
  int Interrupted() override { return target_->Interrupted(); }
  int OpenDirectory(const char* path, char* bad, size_t size) override {
    return target_->OpenDirectory(path, bad, size);
  }
  int StatAt(int dir, const char* name, FileInfo* info) override {
    return target_->StatAt(dir, name, info);
  }
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    return target_->RenameAt(from_dir, from, to_dir, to);
  }
  int Stat(const char* path, FileInfo* info) override { return target_->Stat(path, info); }
  int LinkStat(const char* path, FileInfo* info) override { return target_->LinkStat(path, info); }
  int StatHandle(int handle, FileInfo* info) override { return target_->StatHandle(handle, info); }
  int HolesCopiedFrom(int handle, int source, int64_t head) override {
    return target_->HolesCopiedFrom(handle, source, head);
  }
  int Remove(const char* path) override { return target_->Remove(path); }
  int Rename(const char* from, const char* to) override { return target_->Rename(from, to); }
  int ReplaceContents(const char* path, const void* bytes, long n) override {
    return target_->ReplaceContents(path, bytes, n);
  }
  int SyncDirectoryOf(const char* path) override { return target_->SyncDirectoryOf(path); }
  int MayWriteDirectoryOf(const char* path) override {
    return target_->MayWriteDirectoryOf(path);
  }
  int ResolvePath(const char* path, char* out, size_t size) override {
    return target_->ResolvePath(path, out, size);
  }
  int ProgramPath(const char* argv0, char* out, size_t size) override {
    return target_->ProgramPath(argv0, out, size);
  }
  int32_t Now() override { return target_->Now(); }
  void ToLocalTime(int32_t t, LocalTime* out) override { target_->ToLocalTime(t, out); }
  int64_t MonotonicMillis() override { return target_->MonotonicMillis(); }
  void ConsoleWrite(const char* bytes, size_t n) override { target_->ConsoleWrite(bytes, n); }
  int ConsoleIsTerminal() override { return target_->ConsoleIsTerminal(); }
  ConsoleCharset ConsoleCharacters() override { return target_->ConsoleCharacters(); }
  void ErrorWrite(const char* bytes, size_t n) override { target_->ErrorWrite(bytes, n); }
  int ReadKey() override { return target_->ReadKey(); }
  void EndKeyReads() override { target_->EndKeyReads(); }
  int KeysFromTerminal() override { return target_->KeysFromTerminal(); }
  const char* Variable(const char* name) override { return target_->Variable(name); }
  int LastError() override { return target_->LastError(); }

 private:
  Env* target_;
};

// The characters after which a program path names its directory ("/" here, "\\:" on DOS).
extern const char kPathSeparators[];
// Room for a path that the program builds or resolves, its terminating zero included.
constexpr int kPathSlot = 4096 + 16;

#ifndef _WIN32
// How PosixEnv finds the program, with the system's answer and PATH passed in: the target of
// the link self_link (/proc/self/exe); else, for an argv0 without "/", the first executable
// regular file named argv0 in a directory of search_path (an empty entry is the current
// directory; nullptr searches nothing); else argv0 resolved, or as it is. Answers 0 when
// nothing fits in size bytes.
int LocateProgram(const char* self_link, const char* argv0, const char* search_path, char* out,
                  size_t size);
// The frames for a locale's character set, as nl_langinfo(CODESET) names it (case, "-" and
// "_" aside): UTF-8 for "UTF-8"; code page 437 for "IBM437", "CP437" or "437"; ASCII for
// any other (the C and POSIX locales' "ANSI_X3.4-1968", "ISO-8859-1", ...) and for nullptr.
ConsoleCharset CharsetOfCodeset(const char* codeset);
#endif

// At the program's start, before any file is opened: each of the standard descriptors (input,
// output, error) that is closed is opened on the null device ("NUL" on Windows), so that no
// file that the run opens takes its place and receives the console's texts. Answers 0 when the
// null device cannot be opened.
int OpenClosedStandardStreams();
// Has the signals that end a run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1,
// SIGUSR2; on Windows Ctrl-C, Ctrl-Break and the console's close) remove the incomplete output
// that GuardOutput names and end the program with status 255, until FinishUninterrupted. A
// signal that the program was started ignoring stays ignored.
void CatchInterrupts();

Env* PosixEnv();  // env_posix.cc
Env* Win32Env();  // env_win32.cc, in the Windows build instead
Env* CurrentEnv();
void SetEnv(Env* env);  // nullptr restores the real one
