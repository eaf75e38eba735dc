#include "clean/output.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "common/console.h"

namespace {

// Kept runs of this many bytes or more in all go out in one gathered write from where they lie;
// fewer are copied into the output's buffer, which is written when full. A run is written from
// the input buffer however long it is, never copied from the list in the kernel: with a
// buffer's bytes a call at most, that copy (a splice through a pipe on ext4 and tmpfs) costs
// more system time than a write from bytes that the pass has just read, still in the
// processor's cache, and the pass must read them to judge them anyway.
constexpr long kGatheredWrite = 32 << 10;

// The list stays as it was; the cleaned text waits in the temporary file.
void SayListUnchanged() { Print("Access Denied !\nFile unchanged, temporary file not removed.\n"); }

int SameOpenFile(Env* env, int a, int b) {
  FileInfo x, y;
  return env->StatHandle(a, &x) && env->StatHandle(b, &y) && x.device == y.device &&
         x.inode == y.inode;
}

// The list is not the file that the pass read any more, or lost bytes that it read: it was
// moved away (a new file in its place), cut (copied and truncated), or the link to it now leads
// elsewhere. Whatever is there now stays as it is, and the output, a cleaned copy of what
// the list was, goes.
void SayListMoved(const char* list) {
  Print("File %s moved or cut during the clean-up !\nFile left as it is, run again.\n", list);
}

}  // namespace

// The last bytes that the pass read of the list, as they lay in the file that its name named.
struct Output::ListTail {
  static constexpr long kBytes = 4096;
  long n;
  unsigned char bytes[kBytes];
};

Output::Output(Env* env, const char* path, const char* list, int in_place, const Places& places,
               OutputLock lock)
    : env_(env),
      path_(path),
      list_(list),
      in_place_(in_place),
      places_(places),
      lock_(std::move(lock)),
      out_(std::make_unique<TextStream>()) {}

Output::~Output() {
  if (state_ == State::kOpen) Abandon();
}

// Is the output a device or a pipe, which has nothing to sync and nothing to remove? A file
// whose status cannot be read counts as a regular one: it is synced, and the sync says more.
int Output::IsDeviceOrPipe() {
  FileInfo info;
  return env_->StatHandle(lock_.handle(), &info) && !info.is_regular;
}

// Is the output's name the only name of the regular file that this run writes? Only then may
// a failed or interrupted run remove the output by its name: a symbolic link, or a second
// name, would take the user's name away and leave the incomplete text behind it.
int Output::NameIsTheOutput() {
  FileInfo held, named;
  return lock_.held() && env_->StatHandle(lock_.handle(), &held) && held.is_regular &&
         held.links == 1 && env_->LinkStat(path_, &named) && named.is_regular && !named.is_link &&
         named.device == held.device && named.inode == held.inode;
}

// A failed run leaves no incomplete output: the file that it wrote is removed when its name
// is that file's only name, and emptied otherwise (reached through a symbolic link, or with a
// second name), its names left as they are. A device or a pipe is left alone.
void Output::RemoveIncomplete() {
  if (!lock_.held() || IsDeviceOrPipe()) return;
  if (NameIsTheOutput())
    env_->Remove(path_);
  else
    env_->Truncate(lock_.handle());
}

// The output is emptied only once this run holds its lock, and never when it is the list.
// Answers kRefused after saying why it must not be.
Output::Opening Output::OpenStream() {
  if (!lock_.held()) {
    int busy = 0;
    if (!lock_.TakeNamed(path_, &busy)) {
      if (!busy) return Opening::kFailed;
      Print("Temporary file %s in use !\n", path_);
      return Opening::kRefused;
    }
  }
  if (SameOpenFile(env_, list_handle_, lock_.handle())) {
    Print("Input and output are the same file !\n");
    return Opening::kRefused;
  }
  // Until it takes the list's metadata, the temporary file is its writer's alone: it is to
  // hold the list's lines, which others may not be allowed to read. A new file, so that
  // nobody who kept the old one open (a leftover with a failed run's access list) reaches it.
  if (in_place_) {
    int busy = 0;
    if (!lock_.Renew(list_handle_, &busy)) {
      if (!busy) return Opening::kFailed;
      Print("Temporary file %s in use !\n", path_);
      return Opening::kRefused;
    }
  }
  int h = env_->Duplicate(lock_.handle());
  if (h < 0) return Opening::kFailed;
  FileInfo info;
  if (!env_->StatHandle(h, &info) || (!in_place_ && info.is_regular && !env_->Truncate(h)) ||
      (in_place_ && !env_->SetMode(h, 0600))) {
    env_->Close(h);
    return Opening::kFailed;
  }
  TextAttach(out_.get(), env_, h);
  return Opening::kOpened;
}

int Output::Open(int list_handle, int64_t start) {
  assert(state_ == State::kClosed && list_handle >= 0 && start >= 0);
  list_handle_ = list_handle;
  verbatim_ = start;
  const Opening opened = OpenStream();
  if (opened != Opening::kOpened) {
    // A resumed run opens both files first for its fast copy, and reports them in its words.
    if (opened == Opening::kFailed) {
      Print(start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n", path_);
      PrintCause(path_);
    }
    return 0;
  }
  state_ = State::kOpen;
  lock_.OutputOpened();
  // The output is synced at its end: the disk starts on it while the pass goes on.
  if (!IsDeviceOrPipe()) TextWriteBackEarly(out_.get());
  // An interrupted run leaves no incomplete output; never remove a name that is not the file.
  if (NameIsTheOutput()) env_->GuardOutput(path_);
  return 1;
}

int Output::Diverge() {
  diverged_ = 1;
  // The clean head of a list is copied in the kernel where it can, never read as lines.
  return TextCopyFrom(out_.get(), list_handle_, 0, verbatim_);
}

int Output::WriteKept() {
  long bytes = 0;
  for (int i = 0; i < spans_; i++) bytes += span_[i].n;
  const int n = spans_;
  spans_ = 0;
  if (bytes < kGatheredWrite) {
    for (int i = 0; i < n; i++)
      if (!TextWriteRaw(out_.get(), span_[i].at, span_[i].n)) return 0;
    return 1;
  }
  ByteSpan pieces[1 + kKeptSpans];  // the first for what the output's buffer holds
  for (int i = 0; i < n; i++) pieces[1 + i] = {span_[i].at, span_[i].n};
  return TextWriteSpans(out_.get(), pieces, n);
}

int Output::KeepWithCrLf(const char* bytes, long n) {
  if (!diverged_ && !Diverge()) return 0;
  return FlushKept() && TextWriteRaw(out_.get(), bytes, n) && TextWriteRaw(out_.get(), "\r\n", 2);
}

int Output::KeepFromList(int64_t from, int64_t raw, int crlf_end) {
  if (!crlf_end && !diverged_) {
    verbatim_ += raw;
    return 1;
  }
  if (!diverged_ && !Diverge()) return 0;
  const int64_t copied = crlf_end ? raw - 1 : raw;
  return FlushKept() && TextCopyFrom(out_.get(), list_handle_, from, copied) &&
         (!crlf_end || TextWriteRaw(out_.get(), "\r\n", 2));
}

int Output::ListIsTheResult() {
  if (!in_place_ || diverged_) return 0;
  FileInfo in, here;
  return env_->Stat(list_, &in) && in.is_regular && (in.mode & 0222) != 0 && in.size == verbatim_ &&
         env_->Stat(".", &here) && here.device == in.device;
}

int Output::LeaveList() {
  assert(state_ == State::kOpen);
  if (!TextClose(out_.get())) {
    Print("Unable to write file %s\n", path_);
    PrintCause(path_);
    Abandon();
    return 0;
  }
  // An empty temporary file left behind would be emptied again by the next run; no harm.
  env_->Remove(path_);
  env_->GuardOutput(nullptr);
  state_ = State::kDone;
  length_ = verbatim_;
  return 1;
}

// Does the list's name, as it resolves now (through a link), still name the file that the pass
// read, of at least the length read? The name of the file itself goes to target. kOther when
// it names another file or a shorter one, kUnknown when that cannot be told (nothing there).
Output::Look Output::ListIsTheFileRead(char* target, size_t size) {
  FileInfo held, named;
  if (!env_->StatHandle(list_handle_, &held) || !env_->ResolvePath(list_, target, size) ||
      !env_->Stat(target, &named))
    return Look::kUnknown;
  return named.is_regular && named.device == held.device && named.inode == held.inode &&
                 named.size >= list_read_
             ? Look::kSame
             : Look::kOther;
}

// Reads the list's last bytes again through its name (its file's own handle is the pass's,
// whose place in the file stays). Answers 0 after saying why not: the name no longer names the
// file read with at least the bytes read, or they cannot be read.
int Output::TakeListTail(ListTail* tail) {
  char target[kPathSlot];
  Look same = ListIsTheFileRead(target, sizeof target);
  int h = same == Look::kSame ? env_->OpenRead(target) : -1;
  FileInfo held, opened;
  // Moved between that look and this open: what is open now is another file.
  if (h >= 0 && env_->StatHandle(list_handle_, &held) && env_->StatHandle(h, &opened) &&
      (opened.device != held.device || opened.inode != held.inode))
    same = Look::kOther;
  const int64_t end = list_read_;
  tail->n = static_cast<long>(end < ListTail::kBytes ? end : ListTail::kBytes);
  long got = 0;
  if (same == Look::kSame && h >= 0 && env_->Seek(h, end - tail->n)) {
    for (long r = 1; got < tail->n && r > 0; got += r > 0 ? r : 0)
      r = env_->Read(h, tail->bytes + got, tail->n - got);
  }
  if (h >= 0) env_->Close(h);
  if (same == Look::kOther) {
    SayListMoved(list_);
    return 0;
  }
  if (got < tail->n || h < 0) {
    Print("Unable to read file %s\n", list_);
    return 0;
  }
  return 1;
}

// After the final sync: is the list still the file that the pass read, its last bytes read
// unchanged? A list truncated and written again since (copytruncate) shows other bytes there,
// or fewer. Answers 1, 0 after saying why not.
int Output::ListIsAsRead(const ListTail& before) {
  auto now = std::make_unique<ListTail>();
  if (!TakeListTail(now.get())) return 0;
  if (now->n != before.n || std::memcmp(now->bytes, before.bytes, now->n) != 0) {
    SayListMoved(list_);
    return 0;
  }
  return 1;
}

// Before the replacement: the list is to become the file that this run wrote, still under
// its name, with one link, the length written and no hole but those of the list's clean head
// that the run copied as the list has them (a foreign truncation followed by this run's later
// writes leaves one). Another run never writes it (it is locked), but a program that ignores
// the lock might. kUnknown when the status cannot be read.
Output::Look Output::IsAsWritten(int64_t length) {
  FileInfo held, named;
  if (!env_->StatHandle(lock_.handle(), &held) || !env_->LinkStat(path_, &named))
    return Look::kUnknown;
  return named.is_regular && held.device == named.device && held.inode == named.inode &&
                 held.links == 1 && held.size == length &&
                 env_->HolesCopiedFrom(lock_.handle(), list_handle_, diverged_ ? verbatim_ : 0)
             ? Look::kSame
             : Look::kOther;
}

// The temporary file is not what this run wrote: the list stays, and so does that file,
// which may now be somebody else's.
void Output::Leave() {
  TextClose(out_.get());
  env_->GuardOutput(nullptr);
  state_ = State::kDone;
}

int Output::Seal(int64_t list_read) {
  assert(state_ == State::kOpen);
  list_read_ = list_read;
  // An output that never differed from the list is written whole now.
  if ((!diverged_ && !Diverge()) || !FlushKept() || !TextFlush(out_.get())) {
    WriteFailed();
    return 0;
  }
  length_ = TextPosition(out_.get());
  if (!in_place_) {
    // A second file counts as written once it is on the disk: a write-back error shows here,
    // before success is reported.
    if (!IsDeviceOrPipe() && !TextSync(out_.get())) {
      WriteFailed();
      return 0;
    }
    return 1;
  }
  // What the list ends in now, to be found unchanged after the sync.
  auto tail = std::make_unique<ListTail>();
  if (!TakeListTail(tail.get())) {
    Abandon();
    return 0;
  }
  // Only a file that is on the disk may take the list's place.
  if (!TextSync(out_.get())) {
    WriteFailed();
    return 0;
  }
  const Look written = IsAsWritten(length_);
  if (written == Look::kUnknown) {
    WriteFailed();
    return 0;
  }
  if (written == Look::kOther) {
    Print("Unable to write file %s\n", path_);
    Leave();
    return 0;
  }
  if (!ListIsAsRead(*tail)) {
    Abandon();
    return 0;
  }
  return 1;
}

// The replacement is the list in every respect but its bytes: owner, group, access list and
// other extended attributes, inode flags and permission bits go from the list to the temporary
// file just before it takes the list's place, once every check has passed: until then it is
// its writer's alone, and nobody else may write it while it is checked. Answers 0 when they
// cannot all be kept: the list is then left as it is.
int Output::KeepListMetadata() {
  // A read-only list is refused at the replacement; its temporary file stays its writer's.
  FileInfo info;
  if (env_->Stat(list_, &info) && (info.mode & 0222) == 0) return 1;
  return env_->KeepMetadata(list_handle_, lock_.handle());
}

// Puts the closed output in the list's place in one atomic step, once the list's name is seen
// to name the file read, in the last step before the rename. The list stays as it was on every
// failure before the rename, and the output stays beside it (unless the list moved: then it
// goes); once renamed, the output is the list, synced with its directory.
CommitEnd Output::ReplaceList() {
  FileInfo info;
  char target[kPathSlot];
  if (!env_->Stat(list_, &info) || !info.is_regular || (info.mode & 0222) == 0) {
    SayListUnchanged();
    PrintCause(list_);
    return CommitEnd::kNotCommitted;
  }
  const Look same = ListIsTheFileRead(target, sizeof target);
  if (same != Look::kSame) {
    if (same == Look::kOther) SayListMoved(list_);
    if (same == Look::kUnknown) Print("Unable to read file %s\n", list_);
    RemoveIncomplete();
    return CommitEnd::kNotCommitted;
  }
  // The last check, just before the rename and through the directories checked at the start:
  // the temporary file's name there still names the file open as the output, and the list's
  // name the file read. Another user cannot exchange names in those directories, but a check
  // by name alone would rename whatever had taken the temporary file's name.
  FileInfo output_held, output_named, list_held, list_named;
  char dir[kPathSlot];
  const char* base = SplitPath(target, dir, sizeof dir);
  if (!env_->StatHandle(lock_.handle(), &output_held) ||
      !env_->StatAt(places_.work_dir, path_, &output_named) || !output_named.is_regular ||
      output_named.device != output_held.device || output_named.inode != output_held.inode) {
    // A name that another file took keeps that file: only this run's own file goes.
    Print("Unable to write file %s\n", path_);
    RemoveIncomplete();
    return CommitEnd::kNotCommitted;
  }
  if (!base || !env_->StatHandle(list_handle_, &list_held) ||
      !env_->StatAt(places_.list_dir, base, &list_named)) {
    Print("Unable to read file %s\n", list_);
    RemoveIncomplete();
    return CommitEnd::kNotCommitted;
  }
  if (list_named.device != list_held.device || list_named.inode != list_held.inode) {
    SayListMoved(list_);
    RemoveIncomplete();
    return CommitEnd::kNotCommitted;
  }
  // From the rename on, the list is the result: the run finishes and tells what it did,
  // whatever signal comes.
  env_->FinishUninterrupted();
  if (!env_->RenameAt(places_.work_dir, path_, places_.list_dir, base)) {
    SayListUnchanged();
    PrintCause(list_);
    return CommitEnd::kNotCommitted;
  }
  // The metadata went on after the output's sync: it is synced now, before the directory's
  // sync makes the rename durable.
  if (!env_->Sync(lock_.handle()) || !env_->SyncDirectoryOf(target)) {
    Print("Unable to write file %s\n", target);
    PrintCause(target);
    return CommitEnd::kNotDurable;
  }
  return CommitEnd::kCommitted;
}

CommitEnd Output::Commit(FileInfo* result_file) {
  assert(state_ == State::kOpen);
  *result_file = FileInfo{};
  if (!TextClose(out_.get())) {
    Print("Unable to write file %s\n", path_);
    PrintCause(path_);
    Abandon();
    return CommitEnd::kNotCommitted;
  }
  state_ = State::kDone;
  // After the last write (a write may clear set-user-ID bits and file capabilities) and the
  // last check of the output; the replacement syncs them before it syncs the rename.
  const int kept = !in_place_ || KeepListMetadata();
  const int kept_cause = kept ? 0 : env_->LastError();
  // The second file is the result now: the run finishes and tells what it did, whatever
  // signal comes.
  if (!in_place_) env_->FinishUninterrupted();
  if (!kept) {
    SayListUnchanged();
    PrintCauseOf(path_, kept_cause);
  }
  // The file the run wrote becomes the list: the memo vouches for it.
  if (in_place_ && !env_->StatHandle(lock_.handle(), result_file)) *result_file = FileInfo{};
  CommitEnd end = CommitEnd::kCommitted;
  if (in_place_) end = kept ? ReplaceList() : CommitEnd::kNotCommitted;
  env_->GuardOutput(nullptr);
  return end;
}

void Output::Abandon() {
  if (state_ != State::kOpen) return;
  state_ = State::kDone;
  TextClose(out_.get());
  RemoveIncomplete();
  env_->GuardOutput(nullptr);
}

void Output::WriteFailed() {
  Print("Unable to write file %s\n", path_);
  PrintCause(path_);
  Abandon();
}
