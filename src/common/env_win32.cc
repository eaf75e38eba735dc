// The Windows implementation of Env, for the console build made with MinGW-w64.
//
// Paths are the program's bytes in the ANSI code page, as main() receives its arguments, and
// go to the "A" functions unchanged. Handles are small numbers that index a table of HANDLEs.
// Every file is opened with all three sharing modes, so that the temporary file can be renamed
// and an interrupted run's output deleted while they are still open.
#include <windows.h>
#include <aclapi.h>
#include <conio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/threads.h"

const char kPathSeparators[] = "\\:";

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const int kEscapeKey = 27;

// The runs that share a temporary file take turns through a lock on one byte far behind any
// data: Windows locks are mandatory, so a lock on the data would stop this run's own reads.
const DWORD kLockOffsetHigh = 0x40000000;
// The byte of the writers' lock (LockExclusive, the temporary file), and the one beside it
// that only runs take, to take turns on one list: a run locks both on its list.
const DWORD kWriterByte = 0;
const DWORD kTurnByte = 1;

const int kMaxHandles = 64;
HANDLE g_handles[kMaxHandles];
// A handle that Rename had to close; the caller's Close of it still answers 1.
const HANDLE kReleased = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

int AddHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  for (int i = 0; i < kMaxHandles; i++) {
    if (!g_handles[i]) {
      g_handles[i] = h;
      return i;
    }
  }
  CloseHandle(h);
  return -1;
}

HANDLE Get(int handle) {
  if (handle < 0 || handle >= kMaxHandles || !g_handles[handle] || g_handles[handle] == kReleased)
    return INVALID_HANDLE_VALUE;
  return g_handles[handle];
}

int FileId(HANDLE h, DWORD* volume, ULONGLONG* index) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) return 0;
  *volume = fi.dwVolumeSerialNumber;
  *index = (static_cast<ULONGLONG>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  return 1;
}

// Windows cannot replace a file that is open, whatever its sharing mode. The clean-up keeps
// its input open (and locked) until the replacement: this closes the program's own handles
// on `path` at the last moment instead. Answers 1 when it closed one.
int ReleaseHandlesOn(const char* path) {
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD volume;
  ULONGLONG index;
  int known = FileId(h, &volume, &index);
  CloseHandle(h);
  if (!known) return 0;
  int released = 0;
  for (HANDLE& slot : g_handles) {
    DWORD v;
    ULONGLONG i;
    if (slot && slot != kReleased && FileId(slot, &v, &i) && v == volume && i == index) {
      CloseHandle(slot);
      slot = kReleased;
      released = 1;
    }
  }
  return released;
}

int IsReadOnly(const char* path) {
  DWORD attr = GetFileAttributesA(path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) != 0;
}

int IsDisk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

// Is `sid` the user who runs the program, or the owner that user's new files get (which may be
// a group such as the Administrators group)? Where the system cannot tell, it counts as not.
int IsCallerSid(PSID sid) {
  int caller = 0;
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    union {
      TOKEN_USER user;
      TOKEN_OWNER owner;
      char bytes[512];
    } info;
    DWORD n;
    if (GetTokenInformation(token, TokenUser, &info, sizeof info, &n) &&
        EqualSid(sid, info.user.User.Sid))
      caller = 1;
    if (!caller && GetTokenInformation(token, TokenOwner, &info, sizeof info, &n) &&
        EqualSid(sid, info.owner.Owner))
      caller = 1;
    CloseHandle(token);
  }
  return caller;
}

// Is the file's owner the user who runs the program (or the owner that user's new files get,
// such as the Administrators group)? Where the system cannot tell, it counts as not.
int IsOwnedByCaller(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return 0;
  int owned = IsCallerSid(owner);
  LocalFree(sd);
  return owned;
}

// Is `sid` the user who runs the program, the owner that user's new files get, the
// Administrators group or the system itself?
int IsTrustedSid(PSID sid) {
  if (!sid || !IsValidSid(sid)) return 0;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
    return 1;
  return IsCallerSid(sid);
}

// The owner of the file open as `h`, as a number that tells owners apart (a hash of the SID),
// and whether it is a trusted one. Where the system cannot tell, nothing is changed.
void OwnerOf(HANDLE h, FileInfo* info) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return;
  if (owner && IsValidSid(owner)) {
    uint64_t hash = 14695981039346656037ULL;
    const unsigned char* b = static_cast<const unsigned char*>(owner);
    for (DWORD i = 0; i < GetLengthSid(owner); i++) hash = (hash ^ b[i]) * 1099511628211ULL;
    info->owner = hash;
    info->owner_trusted = IsTrustedSid(owner);
  }
  LocalFree(sd);
}

// The same for a name, opened again with the right to read its owner (`flags` as the status
// was read: FILE_FLAG_OPEN_REPARSE_POINT for the name itself).
void OwnerOfName(const char* path, DWORD flags, FileInfo* info) {
  HANDLE h = CreateFileA(path, READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OwnerOf(h, info);
  CloseHandle(h);
}

// Does the directory open as `h` belong to a trusted owner (IsTrustedSid), with an access list
// that lets no one else add, rename or remove its names, nor change the list or the owner?
// Windows has no sticky bit: a right to add names counts, since whoever adds a name there
// can delete it again and put another in its place.
int DirectoryTrusted(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return 0;
  // No access list at all lets everyone do everything.
  int trusted = IsTrustedSid(owner) && dacl != nullptr;
  const ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                               WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; trusted && i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      trusted = 0;
      break;
    }
    const ACE_HEADER* head = static_cast<const ACE_HEADER*>(ace);
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE || (head->AceFlags & INHERIT_ONLY_ACE)) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChanges) != 0 && !IsTrustedSid(who) &&
        !IsWellKnownSid(who, WinCreatorOwnerSid) && !EqualSid(who, owner))
      trusted = 0;
  }
  LocalFree(sd);
  return trusted;
}

// The paths of the directories that OpenDirectory opened, by handle: names in them are
// reached through these.
std::string g_directory_paths[kMaxHandles];

// Creates the file or opens it as it is, never resetting its attributes as CREATE_ALWAYS
// would; a read-only file is refused as DOS refuses it, whoever runs the program.
HANDLE OpenForWriting(const char* path, DWORD access) {
  if (IsReadOnly(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h =
      CreateFileA(path, access, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A pipe would take the text only while a reader drains it: refused, as for reading.
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE) {
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

int TruncateHandle(HANDLE h) {
  if (!IsDisk(h)) return 1;  // NUL, CON: nothing to empty
  LARGE_INTEGER zero = {};
  return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

int LockByte(HANDLE h, DWORD flags, DWORD byte = kWriterByte) {
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  at.Offset = byte;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

// Waits for the lock on one byte; when it is not free at once, says so after a second.
int WaitForByte(HANDLE h, DWORD byte, const char* format, const char* name, bool* told) {
  if (LockByte(h, LOCKFILE_FAIL_IMMEDIATELY, byte)) return 1;
  if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return 0;
  WaitNotice notice(format, name, told);
  return LockByte(h, 0, byte);
}

int32_t UnixSeconds(const FILETIME& ft) {
  // FILETIME counts 100 ns steps since 1601-01-01 UTC.
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  const uint64_t kEpochDifference = 116444736000000000ULL;
  if (t.QuadPart < kEpochDifference) return 0;
  return static_cast<int32_t>((t.QuadPart - kEpochDifference) / 10000000ULL);
}

void FillInfo(const BY_HANDLE_FILE_INFORMATION& fi, FileInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->size = (static_cast<int64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info->mtime = UnixSeconds(fi.ftLastWriteTime);
  info->is_directory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->is_regular = !info->is_directory;
  info->is_link = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : 0;
  info->mode = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  info->device = fi.dwVolumeSerialNumber;
  info->inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  info->links = fi.nNumberOfLinks;
  info->owned = 1;  // asked for only where it matters (IsOwnedByCaller)
  // Asked for only by name (OwnerOf); a handle's status counts as this user's own.
  info->owner_trusted = 1;
}

// What an interrupted run deletes: its incomplete output, set only while it is written.
char g_guarded[MAX_PATH + 1];
volatile LONG g_guard_set = 0;

void WriteAll(HANDLE h, const char* bytes, DWORD n) {
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(h, bytes, n, &done, nullptr) || done == 0) return;
    bytes += done;
    n -= done;
  }
}

// From the replacement of the list on, an interrupt no longer ends the run: it is noted.
volatile LONG g_finishing = 0;
volatile LONG g_interrupted = 0;

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is pressed or the console closes.
BOOL WINAPI OnInterrupt(DWORD) {
  if (g_finishing) {
    g_interrupted = 1;
    return TRUE;
  }
  if (g_guard_set) DeleteFileA(g_guarded);
  static const char kMessage[] = "\r\nInterrupted !\r\n";
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), kMessage, sizeof kMessage - 1);
  ExitProcess(255);
  return TRUE;
}

// One character from bytes that are UTF-8 where they are valid: the fixed texts, which the
// console layer hands over as UTF-8. A byte that starts no valid sequence came from a file
// or an argument and is a character of the ANSI code page. Answers the bytes taken.
size_t DecodeOne(const unsigned char* p, size_t n, wchar_t* out, int* out_n) {
  unsigned c = p[0];
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (c < 0x80) {
    out[0] = static_cast<wchar_t>(c);
    *out_n = 1;
    return 1;
  }
  if (len > 0 && len <= n) {
    unsigned cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    size_t i = 1;
    for (; i < len && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
    const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (i == len && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      if (cp < 0x10000) {
        out[0] = static_cast<wchar_t>(cp);
        *out_n = 1;
      } else {
        cp -= 0x10000;
        out[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
        out[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        *out_n = 2;
      }
      return len;
    }
  }
  if (MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(p), 1, out, 1) != 1)
    out[0] = L'?';
  *out_n = 1;
  return 1;
}

class Win32EnvImpl : public Env {
 public:
  int OpenRead(const char* path) override {
    HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // A pipe without a writer would hang the run; directories do not open at all here.
    if (GetFileType(h) == FILE_TYPE_PIPE) {
      CloseHandle(h);
      return -1;
    }
    return AddHandle(h);
  }

  int OpenReadNoLink(const char* path) override {
    // A symbolic link or junction is a reparse point: refused rather than followed.
    DWORD attr = GetFileAttributesA(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return -1;
    return OpenRead(path);
  }

  long Read(int handle, void* buf, long n) override {
    DWORD got = 0;
    if (!ReadFile(Get(handle), buf, static_cast<DWORD>(n), &got, nullptr)) {
      // A console or a pipe that the other side closed: the end of the input.
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long>(got);
  }

  int Write(int handle, const void* buf, long n) override {
    HANDLE h = Get(handle);
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      DWORD done = 0;
      if (!WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) return 0;
      p += done;
      n -= static_cast<long>(done);
    }
    return 1;
  }

  int WriteSpans(int handle, const ByteSpan* spans, int n) override {
    for (int i = 0; i < n; i++)
      if (spans[i].n > 0 && !Write(handle, spans[i].bytes, spans[i].n)) return 0;
    return 1;
  }

  int Seek(int handle, int64_t offset) override {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(Get(handle), at, nullptr, FILE_BEGIN) != 0;
  }

  int64_t Size(int handle) override {
    HANDLE h = Get(handle);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (!IsDisk(h)) return 0;  // a device holds nothing, as its POSIX status says
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
  }

  int Sync(int handle) override { return FlushFileBuffers(Get(handle)) != 0; }

  // Windows has no call to start the write-back of a range early; Sync does it all.
  void StartWriteback(int, int64_t, int64_t) override {}

  // Only the read-only attribute stands for permission bits here.
  int SetMode(int handle, uint32_t mode) override {
    HANDLE h = Get(handle);
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return 0;
    DWORD attr = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((mode & 0222) == 0) attr |= FILE_ATTRIBUTE_READONLY;
    if (attr == basic.FileAttributes) return 1;
    basic.FileAttributes = attr ? attr : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
  }

  // What ReplaceFile would keep of the replaced file, given to the replacement before the
  // rename: ReplaceFile itself cannot replace a file while this run holds the replacement open
  // (its lock). The access control list is copied as it is, inherited entries included, and
  // the attributes and creation time follow; the owner stays, as with ReplaceFile.
  int KeepMetadata(int from, int to) override {
    HANDLE src = Get(from), dst = Get(to);
    DWORD need = 0;
    GetKernelObjectSecurity(src, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    if (need == 0 || need > (1u << 20)) return 0;
    std::vector<char> sd(need);
    if (!GetKernelObjectSecurity(src, DACL_SECURITY_INFORMATION, sd.data(), need, &need)) return 0;
    HANDLE dac = ReOpenFile(dst, WRITE_DAC, kShareAll, 0);
    if (dac == INVALID_HANDLE_VALUE) return 0;
    int ok = SetKernelObjectSecurity(dac, DACL_SECURITY_INFORMATION, sd.data()) != 0;
    if (!CloseHandle(dac)) ok = 0;
    FILE_BASIC_INFO have, want;
    if (!ok || !GetFileInformationByHandleEx(src, FileBasicInfo, &have, sizeof have) ||
        !GetFileInformationByHandleEx(dst, FileBasicInfo, &want, sizeof want))
      return 0;
    const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attr = (want.FileAttributes & ~kKept) | (have.FileAttributes & kKept);
    want.FileAttributes = attr ? attr : FILE_ATTRIBUTE_NORMAL;
    want.CreationTime = have.CreationTime;
    // Zero leaves a time as it is.
    want.LastAccessTime.QuadPart = want.LastWriteTime.QuadPart = want.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(dst, FileBasicInfo, &want, sizeof want) != 0;
  }

  int Close(int handle) override {
    if (handle < 0 || handle >= kMaxHandles || !g_handles[handle]) return 0;
    HANDLE h = g_handles[handle];
    g_handles[handle] = nullptr;
    g_directory_paths[handle].clear();
    return h == kReleased || CloseHandle(h) != 0;
  }

  int CopyRange(int from, int64_t from_offset, int to, int64_t n) override {
    // The source is also read as a stream: its file pointer must be where it was.
    HANDLE src = Get(from);
    LARGE_INTEGER zero = {}, kept, at;
    if (!SetFilePointerEx(src, zero, &kept, FILE_CURRENT)) return 0;
    at.QuadPart = from_offset;
    int ok = SetFilePointerEx(src, at, nullptr, FILE_BEGIN) != 0;
    static char buf[1 << 17];
    while (ok && n > 0) {
      long want = static_cast<long>(n < static_cast<int64_t>(sizeof buf) ? n : sizeof buf);
      long r = Read(from, buf, want);
      if (r <= 0 || !Write(to, buf, r)) ok = 0;  // an error, or the source is shorter now
      n -= r;
    }
    if (!SetFilePointerEx(src, kept, nullptr, FILE_BEGIN)) ok = 0;
    return ok;
  }

  int OpenWriteLocked(const char* path, int* busy) override {
    // The run that held the lock may have renamed the file over its list (the handles share
    // deletion).
    return OpenLockedAsNamed(path, true, busy, [&](HANDLE* opened, auto& held) {
      if (IsReadOnly(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return LockTry::kFailed;
      }
      // The link itself, never where it leads: a link planted here would have the run write
      // there.
      HANDLE h =
          CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) return LockTry::kFailed;
      // Another user's file, or one with a second name, would give that user the list.
      if (!IsDisk(h) || !GetFileInformationByHandle(h, &held) ||
          (held.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
          held.nNumberOfLinks != 1 || !IsOwnedByCaller(h)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return LockTry::kFailed;
      }
      int locked = LockByte(h, LOCKFILE_FAIL_IMMEDIATELY);
      if (!locked) {
        if (GetLastError() == ERROR_LOCK_VIOLATION) *busy = 1;
        CloseHandle(h);
        return LockTry::kFailed;
      }
      *opened = h;
      return LockTry::kLocked;
    });
  }

  int OpenOutputLocked(const char* path, int* busy) override {
    return OpenLockedAsNamed(path, false, busy, [&](HANDLE* opened, auto& held) {
      HANDLE h = OpenForWriting(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES);
      if (h == INVALID_HANDLE_VALUE) return LockTry::kFailed;
      *opened = h;
      // A device (NUL) takes no lock and is nobody's list.
      if (!IsDisk(h)) return LockTry::kDevice;
      if (!LockByte(h, LOCKFILE_FAIL_IMMEDIATELY) ||
          !LockByte(h, LOCKFILE_FAIL_IMMEDIATELY, kTurnByte)) {
        // Another run writes it, or cleans it in place.
        if (GetLastError() == ERROR_LOCK_VIOLATION) *busy = 1;
        CloseHandle(h);
        return LockTry::kFailed;
      }
      if (!GetFileInformationByHandle(h, &held)) {
        CloseHandle(h);
        return LockTry::kAgain;
      }
      return LockTry::kLocked;
    });
  }

  int LockListTurn(const char* path, int* busy) override {
    bool told = false;
    return OpenLockedAsNamed(path, false, busy, [&](HANDLE* opened, auto& held) {
      // A list that may not be written is never replaced, so it needs no turn.
      if (IsReadOnly(path)) return LockTry::kFailed;
      HANDLE h = CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return LockTry::kFailed;
      if (!IsDisk(h) || !GetFileInformationByHandle(h, &held) ||
          !WaitForByte(h, kTurnByte,
                       "Waiting for %s: another run cleans it, or a program holds a lock on all "
                       "of it...\n",
                       path, &told)) {
        CloseHandle(h);
        return LockTry::kFailed;
      }
      *opened = h;
      return LockTry::kLocked;
    });
  }

  int Duplicate(int handle) override {
    // The copy refers to the same open file, so it shares the lock.
    HANDLE copy;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, Get(handle), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return -1;
    return AddHandle(copy);
  }

  int Truncate(int handle) override { return TruncateHandle(Get(handle)); }

  // Windows keeps its temporary file and empties it: the lock on that file is what other
  // runs meet.
  int RecreateLocked(const char*, int handle, int, int* busy) override {
    *busy = 0;
    return TruncateHandle(Get(handle)) ? handle : -1;
  }

  int LockExclusive(int handle) override {
    return WaitForByte(Get(handle), kWriterByte,
                       "Waiting for %s: another program holds a lock on it...\n", "the list",
                       nullptr);
  }

  void GuardOutput(const char* path) override {
    g_guard_set = 0;
    if (path && std::strlen(path) < sizeof g_guarded) {
      std::strcpy(g_guarded, path);
      g_guard_set = 1;
    }
  }

  void FinishUninterrupted() override { InterlockedExchange(&g_finishing, 1); }

  int Interrupted() override { return g_interrupted ? 1 : 0; }

  int OpenDirectory(const char* path, char* bad, size_t size) override {
    if (size > 0) bad[0] = '\0';
    // The directory itself, not what a junction or a link in its place leads to.
    HANDLE h =
        CreateFileA(path, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi) || !(fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(h);
      return -1;
    }
    if ((fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !DirectoryTrusted(h)) {
      CloseHandle(h);
      char full[MAX_PATH];
      DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
      const char* shown = n > 0 && n < sizeof full ? full : path;
      if (std::strlen(shown) < size) std::strcpy(bad, shown);
      return -1;
    }
    int handle = AddHandle(h);
    if (handle >= 0) g_directory_paths[handle] = path;
    return handle;
  }

  int StatAt(int dir, const char* name, FileInfo* info) override {
    std::string path;
    return InDirectory(dir, name, &path) && LinkStat(path.c_str(), info);
  }

  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    std::string a, b;
    return InDirectory(from_dir, from, &a) && InDirectory(to_dir, to, &b) &&
           Rename(a.c_str(), b.c_str());
  }

  // The path of `name` in the directory that OpenDirectory opened as `dir`.
  static int InDirectory(int dir, const char* name, std::string* path) {
    if (Get(dir) == INVALID_HANDLE_VALUE || g_directory_paths[dir].empty()) return 0;
    *path = g_directory_paths[dir];
    char last = path->back();
    if (last != '\\' && last != '/' && last != ':') path->push_back('\\');
    path->append(name);
    return 1;
  }

  int Stat(const char* path, FileInfo* info) override {
    // No access right is needed to read a file's status; directories open with this flag.
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::memset(info, 0, sizeof *info);
    BY_HANDLE_FILE_INFORMATION fi;
    if (IsDisk(h) && GetFileInformationByHandle(h, &fi)) {
      FillInfo(fi, info);
      OwnerOfName(path, 0, info);
    } else {
      // A device such as NUL or CON: neither regular nor read-only.
      info->mode = 0666;
      info->inode = reinterpret_cast<uintptr_t>(h);
    }
    CloseHandle(h);
    return 1;
  }

  int LinkStat(const char* path, FileInfo* info) override {
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = StatHandleOf(h, info);
    if (ok) OwnerOfName(path, FILE_FLAG_OPEN_REPARSE_POINT, info);
    CloseHandle(h);
    return ok;
  }

  int StatHandle(int handle, FileInfo* info) override { return StatHandleOf(Get(handle), info); }

  // A file written from its start has every byte it holds: a hole is not something the
  // program's own writes can leave here.
  int HolesCopiedFrom(int, int, int64_t) override { return 1; }

  int Remove(const char* path) override { return DeleteFileA(path) != 0; }

  int Rename(const char* from, const char* to) override {
    const DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExA(from, to, kFlags)) return 1;
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return 0;
    return ReleaseHandlesOn(to) && MoveFileExA(from, to, kFlags);
  }

  int ReplaceContents(const char* path, const void* bytes, long n) override {
    // What DOS could not rewrite in place stays: a read-only file, or one this user may not
    // open for writing (opening it without truncation changes nothing).
    if (IsReadOnly(path)) return 0;
    DWORD attr = GetFileAttributesA(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      HANDLE probe = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return 0;
      int disk = IsDisk(probe);
      CloseHandle(probe);
      if (!disk) return 0;
    }
    char fresh[MAX_PATH + 32];
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 100 && h == INVALID_HANDLE_VALUE; i++) {
      if (std::strlen(path) + 24 >= sizeof fresh) return 0;
      std::snprintf(fresh, sizeof fresh, "%s.%lu-%d", path,
                    static_cast<unsigned long>(GetCurrentProcessId()), i);
      h = CreateFileA(fresh, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    if (h == INVALID_HANDLE_VALUE) return 0;
    const char* p = static_cast<const char*>(bytes);
    int ok = 1;
    while (ok && n > 0) {
      DWORD done = 0;
      ok = WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) && done > 0;
      p += done;
      n -= static_cast<long>(done);
    }
    if (!FlushFileBuffers(h)) ok = 0;
    if (!CloseHandle(h)) ok = 0;
    if (!ok || !Rename(fresh, path)) {
      DeleteFileA(fresh);
      return 0;
    }
    return 1;
  }

  // The rename is written through to the disk already.
  int SyncDirectoryOf(const char*) override { return 1; }
  // A directory's read-only attribute does not keep files from being made in it; its access
  // list is judged by the replacement itself.
  int MayWriteDirectoryOf(const char*) override { return 1; }

  int ResolvePath(const char* path, char* out, size_t size) override {
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(size), out, nullptr);
    return n > 0 && n < size && GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES;
  }

  int ProgramPath(const char* argv0, char* out, size_t size) override {
    DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
    if (n > 0 && n < size) return 1;
    if (!argv0 || std::strlen(argv0) >= size) return 0;
    std::strcpy(out, argv0);
    return 1;
  }

  int32_t Now() override { return static_cast<int32_t>(time(nullptr)); }

  void ToLocalTime(int32_t t, LocalTime* out) override {
    // The C runtime's conversion: TZ when it is set, the system's time zone otherwise.
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    const struct tm* local = localtime(&tt);
    if (local) {
      tm = *local;
    } else {
      std::memset(&tm, 0, sizeof tm);
    }
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->weekday = tm.tm_wday;
  }

  int64_t MonotonicMillis() override { return static_cast<int64_t>(GetTickCount64()); }

  // A console shows every "\n" as CR LF only when it is sent as CR LF; so does a file that
  // the output is redirected to, as a DOS program writes it.
  void ConsoleWrite(const char* bytes, size_t n) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (ConsoleIsTerminal()) {
      WriteToConsole(out, reinterpret_cast<const unsigned char*>(bytes), n);
      return;
    }
    char buf[4096];
    size_t fill = 0;
    for (size_t i = 0; i < n; i++) {
      if (fill + 2 > sizeof buf) {
        WriteAll(out, buf, static_cast<DWORD>(fill));
        fill = 0;
      }
      if (bytes[i] == '\n') buf[fill++] = '\r';
      buf[fill++] = bytes[i];
    }
    WriteAll(out, buf, static_cast<DWORD>(fill));
  }

  void ErrorWrite(const char* bytes, size_t n) override {
    // CR LF line ends, as on the console.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    std::string text;
    for (size_t i = 0; i < n; i++) {
      if (bytes[i] == '\n') text.push_back('\r');
      text.push_back(bytes[i]);
    }
    WriteAll(err, text.data(), static_cast<DWORD>(text.size()));
  }

  int ConsoleIsTerminal() override {
    if (console_ < 0) {
      DWORD mode;
      console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
    }
    return console_;
  }

  // A console takes the fixed code-page-437 texts as UTF-8 and shows them through the
  // wide-character API, whatever its code page; redirected, they stay code-page-437 bytes.
  // A console shows the frames through its own Unicode writes; redirected, they stay code page
  // 437 bytes, as on DOS.
  ConsoleCharset ConsoleCharacters() override {
    return ConsoleIsTerminal() ? kCharsetUtf8 : kCharsetCp437;
  }

  int ReadKey() override {
    DWORD mode;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(in, &mode)) {
      // Redirected input: one byte per prompt; at its end the help goes on.
      unsigned char c;
      DWORD got = 0;
      if (!ReadFile(in, &c, 1, &got, nullptr) || got != 1) return '\r';
      return c;
    }
    // The console's own read: unbuffered and without echo. A cursor or function key sends
    // 0 or 0xE0 and then its code; it counts as one key that is not ESC.
    int c = _getch();
    if (c == 0 || c == 0xE0) {
      _getch();
      return 0;
    }
    return c == kEscapeKey ? kEscapeKey : (c & 0xFF);
  }

  // _getch leaves the console's modes as they were.
  void EndKeyReads() override {}

  int KeysFromTerminal() override {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ? 1 : 0;
  }

  const char* Variable(const char* name) override { return std::getenv(name); }

  // The Windows build reports no system cause, as DOS did not.
  int LastError() override { return 0; }

 private:
  // What one try of OpenLockedAsNamed came to.
  enum class LockTry {
    kLocked,  // the file is open and locked: whether the name still names it is looked at next
    kDevice,  // a device is open (NUL): it takes no lock and is nobody's list, so it is taken
    kAgain,   // nothing is left open; the next try opens the file now in the name's place
    kFailed,  // nothing is left open; the open fails, LastError and *busy as the try left them
  };

  // Opens and locks the file that `path` names, and answers its handle once the name is seen
  // to still name the file locked: between the open and the lock, the run that held the lock
  // may have put its result in the name's place, and a lock counts only on the file that the
  // name names now. Each try, `try_once(&h, held)`, opens and locks the file, leaving `held`
  // (a BY_HANDLE_FILE_INFORMATION) its information. The name is looked at as Stat does, or
  // with `no_follow` as LinkStat does. Each new try follows a run that finished with the name;
  // a steady stream of them (100 tries) counts as a busy file. Answers -1 when a try fails
  // (*busy as it left it, clear unless it set it) or after the last try (*busy set).
  template <typename TryOnce>
  int OpenLockedAsNamed(const char* path, bool no_follow, int* busy, TryOnce try_once) {
    *busy = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
      HANDLE h = INVALID_HANDLE_VALUE;
      BY_HANDLE_FILE_INFORMATION held;
      LockTry got = try_once(&h, held);
      if (got == LockTry::kFailed) return -1;
      if (got == LockTry::kAgain) continue;
      if (got == LockTry::kDevice) return AddHandle(h);
      FileInfo named;
      if ((no_follow ? LinkStat(path, &named) : Stat(path, &named)) && SameFile(held, named))
        return AddHandle(h);
      CloseHandle(h);
    }
    *busy = 1;
    return -1;
  }

  static int StatHandleOf(HANDLE h, FileInfo* info) {
    if (h == INVALID_HANDLE_VALUE) return 0;
    if (!IsDisk(h)) {
      // A device such as NUL or CON: neither regular nor read-only, and no other file.
      std::memset(info, 0, sizeof *info);
      info->mode = 0666;
      info->inode = reinterpret_cast<uintptr_t>(h);
      return 1;
    }
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi)) return 0;
    FillInfo(fi, info);
    return 1;
  }

  static int SameFile(const BY_HANDLE_FILE_INFORMATION& held, const FileInfo& named) {
    return named.device == held.dwVolumeSerialNumber &&
           named.inode == ((static_cast<uint64_t>(held.nFileIndexHigh) << 32) | held.nFileIndexLow);
  }

  void WriteToConsole(HANDLE out, const unsigned char* p, size_t n) {
    wchar_t buf[2048];
    DWORD fill = 0;
    while (n > 0) {
      if (fill + 3 > sizeof buf / sizeof buf[0]) {
        WriteWide(out, buf, fill);
        fill = 0;
      }
      if (*p == '\n') {
        buf[fill++] = L'\r';
        buf[fill++] = L'\n';
        p++;
        n--;
        continue;
      }
      int got = 0;
      size_t used = DecodeOne(p, n, buf + fill, &got);
      fill += static_cast<DWORD>(got);
      p += used;
      n -= used;
    }
    WriteWide(out, buf, fill);
  }

  static void WriteWide(HANDLE out, const wchar_t* w, DWORD n) {
    while (n > 0) {
      DWORD done = 0;
      if (!WriteConsoleW(out, w, n, &done, nullptr) || done == 0) return;
      w += done;
      n -= done;
    }
  }

  int console_ = -1;
};

}  // namespace

int OpenClosedStandardStreams() {
  const DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : kStreams) {
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) continue;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE null_device =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, &sa, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE || !SetStdHandle(which, null_device)) return 0;
  }
  return 1;
}

void CatchInterrupts() { SetConsoleCtrlHandler(OnInterrupt, TRUE); }

Env* Win32Env() {
  static Win32EnvImpl env;
  return &env;
}
