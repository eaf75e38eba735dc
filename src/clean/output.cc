#include "clean/output.h"

#include <cstring>
#include <memory>

#include "clean/places.h"
#include "common/console.h"
#include "common/env.h"

namespace {

// The list stays as it was; the cleaned text waits in the temporary file.
void SayListUnchanged() { Print("Access Denied !\nFile unchanged, temporary file not removed.\n"); }

int SameOpenFile(int a, int b) {
  FileInfo x, y;
  Env* env = CurrentEnv();
  return env->StatHandle(a, &x) && env->StatHandle(b, &y) && x.device == y.device &&
         x.inode == y.inode;
}

// Is the output a device or a pipe, which has nothing to sync and nothing to remove? A file
// whose status cannot be read counts as a regular one: it is synced, and the sync says more.
int OutputIsDeviceOrPipe(const Pass* p) {
  FileInfo info;
  return CurrentEnv()->StatHandle(p->lock, &info) && !info.is_regular;
}

// Is the output's name the only name of the regular file that this run writes? Only then may
// a failed or interrupted run remove the output by its name: a symbolic link, or a second
// name, would take the user's name away and leave the incomplete text behind it.
int NameIsTheOutput(const Pass* p) {
  Env* env = CurrentEnv();
  FileInfo held, named;
  return p->lock >= 0 && env->StatHandle(p->lock, &held) && held.is_regular && held.links == 1 &&
         env->LinkStat(p->output, &named) && named.is_regular && !named.is_link &&
         named.device == held.device && named.inode == held.inode;
}

// A failed run leaves no incomplete output: the file that it wrote is removed when its name
// is that file's only name, and emptied otherwise (reached through a symbolic link, or with a
// second name), its names left as they are. A device or a pipe is left alone.
void RemoveIncompleteOutput(const Pass* p) {
  if (p->lock < 0 || OutputIsDeviceOrPipe(p)) return;
  if (NameIsTheOutput(p))
    CurrentEnv()->Remove(p->output);
  else
    CurrentEnv()->Truncate(p->lock);
}

// The list is not the file that the pass read any more, or lost bytes that it read: it was
// moved away (a new file in its place), cut (copied and truncated), or the link to it now leads
// elsewhere. Whatever is there now stays as it is, and the output, a cleaned copy of what
// the list was, goes.
void SayListMoved(const char* input) {
  Print("File %s moved or cut during the clean-up !\nFile left as it is, run again.\n", input);
}

// Does the list's name, as it resolves now (through a link), still name the file that the pass
// read, of at least the length read? The name of the file itself goes to target. Answers 1, 0
// when it names another file or a shorter one, -1 when that cannot be told (nothing there).
int ListIsTheFileRead(const Pass* p, char* target, size_t size) {
  Env* env = CurrentEnv();
  FileInfo held, named;
  if (!env->StatHandle(TextHandle(&p->in), &held) || !env->ResolvePath(p->input, target, size) ||
      !env->Stat(target, &named))
    return -1;
  return named.is_regular && named.device == held.device && named.inode == held.inode &&
         named.size >= TextSeen(&p->in);
}

// Puts the finished output in the input's place in one atomic step, once the list's name is
// seen to name the file read, in the last step before the rename. The input stays as it was on
// every failure, and the output stays beside it (unless the list moved: then it goes).
int ReplaceInput(Pass* p) {
  Env* env = CurrentEnv();
  FileInfo info;
  char target[kPathSlot];
  if (!env->Stat(p->input, &info) || !info.is_regular || (info.mode & 0222) == 0) {
    SayListUnchanged();
    PrintCause(p->input);
    return 0;
  }
  int same = ListIsTheFileRead(p, target, sizeof target);
  if (same <= 0) {
    if (same == 0) SayListMoved(p->input);
    if (same < 0) Print("Unable to read file %s\n", p->input);
    RemoveIncompleteOutput(p);
    return 0;
  }
  // The last check, just before the rename and through the directories checked at the start:
  // the temporary file's name there still names the file open as the output, and the list's
  // name the file read. Another user cannot exchange names in those directories, but a check
  // by name alone would rename whatever had taken the temporary file's name.
  FileInfo output_held, output_named, list_held, list_named;
  char dir[kPathSlot];
  const char* base = SplitPath(target, dir, sizeof dir);
  if (!env->StatHandle(p->lock, &output_held) ||
      !env->StatAt(p->work_dir, p->output, &output_named) || !output_named.is_regular ||
      output_named.device != output_held.device || output_named.inode != output_held.inode) {
    // A name that another file took keeps that file: only this run's own file goes.
    Print("Unable to write file %s\n", p->output);
    RemoveIncompleteOutput(p);
    return 0;
  }
  if (!base || !env->StatHandle(TextHandle(&p->in), &list_held) ||
      !env->StatAt(p->list_dir, base, &list_named)) {
    Print("Unable to read file %s\n", p->input);
    RemoveIncompleteOutput(p);
    return 0;
  }
  if (list_named.device != list_held.device || list_named.inode != list_held.inode) {
    SayListMoved(p->input);
    RemoveIncompleteOutput(p);
    return 0;
  }
  // From the rename on, the list is the result: the run finishes and tells what it did,
  // whatever signal comes.
  env->FinishUninterrupted();
  if (!env->RenameAt(p->work_dir, p->output, p->list_dir, base)) {
    SayListUnchanged();
    PrintCause(p->input);
    return 0;
  }
  // The metadata went on after the output's sync: it is synced now, before the directory's
  // sync makes the rename durable.
  if (!env->Sync(p->lock) || !env->SyncDirectoryOf(target)) {
    Print("Unable to write file %s\n", target);
    PrintCause(target);
    return 0;
  }
  return 1;
}

// The output is emptied only once this run holds its lock, and never when it is the input.
// Answers 1 when it is open, 0 when it cannot be opened, -1 after saying why it must not be.
int OpenOutput(Pass* p) {
  Env* env = CurrentEnv();
  if (p->lock < 0) {
    int busy = 0;
    p->lock = env->OpenOutputLocked(p->output, &busy);
    if (p->lock < 0) {
      if (!busy) return 0;
      Print("Temporary file %s in use !\n", p->output);
      return -1;
    }
  }
  if (SameOpenFile(TextHandle(&p->in), p->lock)) {
    Print("Input and output are the same file !\n");
    return -1;
  }
  // Until it takes the list's metadata, the temporary file is its writer's alone: it is to
  // hold the list's lines, which others may not be allowed to read. A new file, so that
  // nobody who kept the old one open (a leftover with a failed run's access list) reaches it.
  if (p->replace) {
    int busy = 0;
    int fresh = env->RecreateLocked(p->output, p->lock, TextHandle(&p->in), &busy);
    if (fresh < 0) {
      if (!busy) return 0;
      Print("Temporary file %s in use !\n", p->output);
      return -1;
    }
    p->lock = fresh;
  }
  int h = env->Duplicate(p->lock);
  if (h < 0) return 0;
  FileInfo info;
  if (!env->StatHandle(h, &info) || (!p->replace && info.is_regular && !env->Truncate(h)) ||
      (p->replace && !env->SetMode(h, 0600))) {
    env->Close(h);
    return 0;
  }
  TextAttach(&p->out, CurrentEnv(), h);
  return 1;
}

// Before the replacement: the list is to become the file that this run wrote, still under
// its name, with one link, the length written and no hole but those of the list's clean head
// that the run copied as the list has them (a foreign truncation followed by this run's later
// writes leaves one). Another run never writes it (it is locked), but a program that ignores
// the lock might. Answers 1 when it is, 0 when it is not, -1 when the status cannot be read.
int OutputIsAsWritten(const Pass* p, int64_t length) {
  Env* env = CurrentEnv();
  FileInfo held, named;
  if (!env->StatHandle(p->lock, &held) || !env->LinkStat(p->output, &named)) return -1;
  return named.is_regular && held.device == named.device && held.inode == named.inode &&
         held.links == 1 && held.size == length &&
         env->HolesCopiedFrom(p->lock, TextHandle(&p->in), p->diverged ? p->verbatim : 0);
}

// The last bytes that the pass read of the list, as they lay in the file that its name named.
const long kTailBytes = 4096;
struct ListTail {
  long n;
  unsigned char bytes[kTailBytes];
};

// Reads them again through the list's name (its file's own handle is the pass's, whose place in
// the file stays). Answers 1, 0 when the name no longer names the file read with at least the
// bytes read (after saying so), -1 when it cannot be read (after saying so).
int TakeListTail(const Pass* p, ListTail* tail) {
  Env* env = CurrentEnv();
  char target[kPathSlot];
  int same = ListIsTheFileRead(p, target, sizeof target);
  int h = same > 0 ? env->OpenRead(target) : -1;
  FileInfo held, opened;
  // Moved between that look and this open: what is open now is another file.
  if (h >= 0 && env->StatHandle(TextHandle(&p->in), &held) && env->StatHandle(h, &opened) &&
      (opened.device != held.device || opened.inode != held.inode))
    same = 0;
  int64_t end = TextSeen(&p->in);
  tail->n = static_cast<long>(end < kTailBytes ? end : kTailBytes);
  long got = 0;
  if (same > 0 && h >= 0 && env->Seek(h, end - tail->n)) {
    for (long r = 1; got < tail->n && r > 0; got += r > 0 ? r : 0)
      r = env->Read(h, tail->bytes + got, tail->n - got);
  }
  if (h >= 0) env->Close(h);
  if (same == 0) {
    SayListMoved(p->input);
    return 0;
  }
  if (got < tail->n || h < 0) {
    Print("Unable to read file %s\n", p->input);
    return -1;
  }
  return 1;
}

// After the final sync: is the list still the file that the pass read, its last bytes read
// unchanged? A list truncated and written again since (copytruncate) shows other bytes there,
// or fewer. Answers 1, 0 after saying why not.
int ListIsAsRead(const Pass* p, const ListTail* before) {
  auto now = std::make_unique<ListTail>();
  int r = TakeListTail(p, now.get());
  if (r <= 0) return 0;
  if (now->n != before->n || std::memcmp(now->bytes, before->bytes, now->n) != 0) {
    SayListMoved(p->input);
    return 0;
  }
  return 1;
}

// The temporary file is not what this run wrote: the list stays, and so does that file,
// which may now be somebody else's.
int OutputChanged(Pass* p) {
  Print("Unable to write file %s\n", p->output);
  TextClose(&p->out);
  TextClose(&p->in);
  CurrentEnv()->GuardOutput(nullptr);
  return 0;
}

// The last look at the list, taken once the output is on the disk, just before the rename:
// a writer that does not lock the list may have appended lines during the final sync. They
// are read and cleaned too. Answers 1 to read on, 0 when the list has not grown, -1 on error.
int GrewSinceLastLook(Pass* p) {
  int64_t size = CurrentEnv()->Size(TextHandle(&p->in));
  if (size < 0) return -1;
  // Measured against every byte read, a final Ctrl-Z that ended the text among them.
  if (size <= TextSeen(&p->in)) return 0;
  return TextReadOn(&p->in) ? 1 : -1;
}

// The replacement is the list in every respect but its bytes: owner, group, access list and
// other extended attributes, inode flags and permission bits go from the list to the temporary
// file just before it takes the list's place, once every check has passed: until then it is
// its writer's alone, and nobody else may write it while it is checked. Answers 0 when they
// cannot all be kept: the list is then left as it is.
int KeepListMetadata(const Pass* p) {
  // A read-only list is refused at the replacement; its temporary file stays its writer's.
  FileInfo info;
  if (CurrentEnv()->Stat(p->input, &info) && (info.mode & 0222) == 0) return 1;
  return CurrentEnv()->KeepMetadata(TextHandle(&p->in), p->lock);
}

}  // namespace

int OpenStreams(Pass* p) {
  // A resumed run opens both files first for its fast copy, and reports them in its words.
  if (!TextOpen(&p->in, CurrentEnv(), p->input)) {
    Print(p->start > 0 ? "Unable to read file %s\n" : "Unable to open file %s\n", p->input);
    PrintCause(p->input);
    return 0;
  }
  // An in-place list is a regular file (checked at the start): one that became something
  // else since is refused as well.
  FileInfo list;
  if (p->replace && (!CurrentEnv()->StatHandle(TextHandle(&p->in), &list) || !list.is_regular)) {
    Print("Unable to open file %s\n", p->input);
    TextClose(&p->in);
    return 0;
  }
  if (!TextSeek(&p->in, p->start)) {
    Print("Unable to seek %lld bytes\n", static_cast<long long>(p->start));
    PrintCause(p->input);
    TextClose(&p->in);
    return 0;
  }
  int opened = OpenOutput(p);
  if (opened <= 0) {
    if (opened == 0) {
      Print(p->start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n",
            p->output);
      PrintCause(p->output);
    }
    TextClose(&p->in);
    return 0;
  }
  // The next block is read while the buffer's lines are handled (and matched ahead).
  TextReadAhead(&p->in);
  p->output_opened = 1;
  // The output is synced at its end: the disk starts on it while the pass goes on.
  if (!OutputIsDeviceOrPipe(p)) TextWriteBackEarly(&p->out);
  // An interrupted run leaves no incomplete output; never remove a name that is not the file.
  if (NameIsTheOutput(p)) CurrentEnv()->GuardOutput(p->output);
  return 1;
}

int Diverge(Pass* p) {
  p->diverged = 1;
  // The clean head of a list is copied in the kernel where it can, never read as lines.
  return TextCopyFrom(&p->out, TextHandle(&p->in), 0, p->verbatim);
}

int InputWouldBeReplaced(const char* input, int64_t verbatim) {
  Env* env = CurrentEnv();
  FileInfo in, here;
  return env->Stat(input, &in) && in.is_regular && (in.mode & 0222) != 0 && in.size == verbatim &&
         env->Stat(".", &here) && here.device == in.device;
}

int KeepInput(Pass* p) {
  // The list stays the result: the memo vouches for it.
  if (!CurrentEnv()->StatHandle(TextHandle(&p->in), &p->result_file)) p->result_file = FileInfo{};
  TextClose(&p->in);
  if (!TextClose(&p->out)) {
    Print("Unable to write file %s\n", p->output);
    PrintCause(p->output);
    return AbandonPass(p);
  }
  // An empty temporary file left behind would be emptied again by the next run; no harm.
  CurrentEnv()->Remove(p->output);
  CurrentEnv()->GuardOutput(nullptr);
  p->result_length = p->verbatim;
  return 1;
}

int FinishOutput(Pass* p) {
  Env* env = CurrentEnv();
  if (!TextFlush(&p->out)) return WriteFailed(p);
  int64_t length = TextPosition(&p->out);
  if (p->replace) {
    // What the list ends in now, to be found unchanged after the sync.
    auto tail = std::make_unique<ListTail>();
    int r = TakeListTail(p, tail.get());
    if (r <= 0) return AbandonPass(p);
    // Only a file that is on the disk may take the input's place.
    if (!TextSync(&p->out)) return WriteFailed(p);
    int same = OutputIsAsWritten(p, length);
    if (same < 0) return WriteFailed(p);
    if (same == 0) return OutputChanged(p);
    if (!ListIsAsRead(p, tail.get())) return AbandonPass(p);
    int grew = GrewSinceLastLook(p);
    if (grew < 0) return ReadFailed(p);
    if (grew) return kReadOn;
  } else if (!OutputIsDeviceOrPipe(p) && !TextSync(&p->out)) {
    // A second file counts as written once it is on the disk: a write-back error shows here,
    // before success is reported.
    return WriteFailed(p);
  }
  if (!TextClose(&p->out)) {
    Print("Unable to write file %s\n", p->output);
    PrintCause(p->output);
    return AbandonPass(p);
  }
  // After the last write (a write may clear set-user-ID bits and file capabilities) and the
  // last check of the output; the replacement syncs them before it syncs the rename.
  int kept = !p->replace || KeepListMetadata(p);
  const int kept_cause = kept ? 0 : env->LastError();
  // The second file is the result now: the run finishes and tells what it did, whatever
  // signal comes.
  if (!p->replace) env->FinishUninterrupted();
  if (!kept) {
    SayListUnchanged();
    PrintCauseOf(p->output, kept_cause);
  }
  // The file the run wrote becomes the list: the memo vouches for it.
  if (p->replace && !env->StatHandle(p->lock, &p->result_file)) p->result_file = FileInfo{};
  // The input stays open, and locked in place, until its replacement is in place.
  if (p->replace && (!kept || !ReplaceInput(p))) {
    TextClose(&p->in);
    env->GuardOutput(nullptr);
    return 0;
  }
  env->GuardOutput(nullptr);
  // Nothing is left to read: a failed close of the input changes no result.
  TextClose(&p->in);
  p->result_length = length;
  return 1;
}

int AbandonPass(Pass* p) {
  TextClose(&p->in);
  TextClose(&p->out);
  RemoveIncompleteOutput(p);
  CurrentEnv()->GuardOutput(nullptr);
  return 0;
}

int ReadFailed(Pass* p) {
  Print("Unable to read file %s\n", p->input);
  PrintCause(p->input);
  return AbandonPass(p);
}

int WriteFailed(Pass* p) {
  Print("Unable to write file %s\n", p->output);
  PrintCause(p->output);
  return AbandonPass(p);
}
