#include "clean/output.h"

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

// Removes a failed run's output, when it is a regular file (never a device or a pipe).
void RemoveIncompleteOutput(const char* path) {
  FileInfo info;
  if (CurrentEnv()->Stat(path, &info) && info.is_regular) CurrentEnv()->Remove(path);
}

// Puts the finished output in the input's place in one atomic step. The input stays as it
// was on every failure, and the output stays beside it.
int ReplaceInput(const char* input, const char* output) {
  Env* env = CurrentEnv();
  FileInfo info;
  char target[kPathSlot];
  if (!env->Stat(input, &info) || !info.is_regular || (info.mode & 0222) == 0 ||
      !env->ResolvePath(input, target, sizeof target) || !env->Rename(output, target)) {
    SayListUnchanged();
    PrintCause(input);
    return 0;
  }
  if (!env->SyncDirectoryOf(target)) {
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
  int h = env->Duplicate(p->lock);
  if (h < 0) return 0;
  // Until it takes the list's metadata, the temporary file is its writer's alone: it is to
  // hold the list's lines, which others may not be allowed to read.
  FileInfo info;
  if (!env->StatHandle(h, &info) || (info.is_regular && !env->Truncate(h)) ||
      (p->replace && !env->SetMode(h, 0600))) {
    env->Close(h);
    return 0;
  }
  TextAttach(&p->out, h);
  return 1;
}

// Before the replacement: the list is to become the file that this run wrote, still under
// its name, with one link, the length written and no hole (a foreign truncation followed by
// this run's later writes leaves one). Another run never writes it (it is locked), but a
// program that ignores the lock might. Answers 1 when it is, 0 when it is not, -1 when the
// status cannot be read.
int OutputIsAsWritten(const Pass* p, int64_t length) {
  Env* env = CurrentEnv();
  FileInfo held, named;
  if (!env->StatHandle(p->lock, &held) || !env->LinkStat(p->output, &named)) return -1;
  return named.is_regular && held.device == named.device && held.inode == named.inode &&
         held.links == 1 && held.size == length && env->IsDense(p->lock);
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

// The replacement is the list in every respect but its bytes: owner, group, permission bits,
// access list and other extended attributes go from the list to the temporary file before it
// takes the list's place. Answers 0 when they cannot all be kept: the list is then left as it
// is.
int KeepListMetadata(const Pass* p) {
  // A read-only list is refused at the replacement; its temporary file stays its writer's.
  FileInfo info;
  if (CurrentEnv()->Stat(p->input, &info) && (info.mode & 0222) == 0) return 1;
  return CurrentEnv()->KeepMetadata(TextHandle(&p->in), TextHandle(&p->out));
}

}  // namespace

int OpenStreams(Pass* p) {
  // A resumed run opens both files first for its fast copy, and reports them in its words.
  if (!TextOpen(&p->in, p->input, kTextRead)) {
    Print(p->start > 0 ? "Unable to read file %s\n" : "Unable to open file %s\n", p->input);
    PrintCause(p->input);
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
  if (p->replace) TextWriteBackEarly(&p->out);
  // An interrupted run leaves no incomplete output; never remove what is not a plain file.
  FileInfo info;
  if (CurrentEnv()->Stat(p->output, &info) && info.is_regular) CurrentEnv()->GuardOutput(p->output);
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
  // After the last write (a write may clear set-user-ID bits and file capabilities); the
  // sync then makes the metadata durable with the bytes.
  int kept = !p->replace || KeepListMetadata(p);
  const int kept_cause = kept ? 0 : env->LastError();
  // Only a file that is on the disk may take the input's place.
  if (p->replace && !TextSync(&p->out)) return WriteFailed(p);
  if (p->replace && kept) {
    int same = OutputIsAsWritten(p, length);
    if (same < 0) return WriteFailed(p);
    if (same == 0) return OutputChanged(p);
    int grew = GrewSinceLastLook(p);
    if (grew < 0) return ReadFailed(p);
    if (grew) return kReadOn;
  }
  if (!TextClose(&p->out)) {
    Print("Unable to write file %s\n", p->output);
    PrintCause(p->output);
    return AbandonPass(p);
  }
  if (!kept) {
    SayListUnchanged();
    PrintCauseOf(p->output, kept_cause);
  }
  // The file the run wrote becomes the list: the memo vouches for it.
  if (p->replace && !env->StatHandle(p->lock, &p->result_file)) p->result_file = FileInfo{};
  // The input stays open, and locked in place, until its replacement is in place.
  if (p->replace && (!kept || !ReplaceInput(p->input, p->output))) {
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
  RemoveIncompleteOutput(p->output);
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
