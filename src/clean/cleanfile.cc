#include "clean/cleanfile.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "clean/output.h"
#include "clean/pass.h"
#include "clean/places.h"
#include "clean/preview.h"
#include "clean/resume.h"
#include "clean/turns.h"
#include "common/console.h"
#include "memo/memo.h"

const char kTemporaryName[] = "SIFT$OUT.TMP";

namespace {

int SameFile(Env* env, const char* a, const char* b) {
  FileInfo x, y;
  return env->Stat(a, &x) && env->Stat(b, &y) && x.device == y.device && x.inode == y.inode;
}

// An in-place list must be a regular file: a device could be read for ever, or fill the disk.
// Answers 1 after saying why a list is refused. A name that names no file is left to the
// opening of the list, which reports it.
int RefusedAsNoRegularFile(Env* env, const char* path) {
  FileInfo info;
  if (!env->Stat(path, &info) || info.is_regular) return 0;
  Print("Unable to open file %s\n", path);
  // What else the name names, after the message.
  if (info.is_directory)
    PrintError("siftout: %s: Is a directory\n", path);
  else
    PrintError("siftout: %s: not a regular file (a device or a pipe)\n", path);
  return 1;
}

// May the run put its result in the list's place? Not when the list is read-only (no write
// permission bit, whoever runs the program) or the directory that holds it may not be written
// by this user: that is told before any work, and before the temporary file is made. A name
// that names no file is left to the opening of the list, which reports it.
enum class Replacing {
  kMay,        // the run may replace the list (as far as can be told before the work)
  kDenied,     // the list is read-only, or the directory that refuses it cannot be named
  kDirectory,  // after saying which directory refuses it, and why
};
Replacing MayReplaceList(Env* env, const char* input) {
  FileInfo info;
  if (!env->Stat(input, &info)) return Replacing::kMay;
  if ((info.mode & 0222) == 0) return Replacing::kDenied;
  if (env->MayWriteDirectoryOf(input)) return Replacing::kMay;
  // The system's reason, named by the directory that refuses it.
  const int cause = env->LastError();
  char dir[kPathSlot];
  if (!env->ResolvePath(input, dir, sizeof dir)) return Replacing::kDenied;
  char* last = dir;
  for (char* c = dir; *c; c++)
    if (std::strchr(kPathSeparators, *c)) last = c;
  last[last == dir ? 1 : 0] = '\0';
  Print("Access Denied !\nFile unchanged.\n");
  PrintCauseOf(dir, cause);
  return Replacing::kDirectory;
}

// A preview: the resume decision as the run would make it, from the memo read and left as it
// is, then the lines that the run would remove. Nothing is locked, written or removed.
CleanResult Preview(Env* env, const CleanupJob* job, const char* input, int replace) {
  if (replace && RefusedAsNoRegularFile(env, input)) return CleanResult::kFailed;
  const ListTurn no_turn(env);
  const ResumePoint point = Decide(env, *job, input, no_turn);
  if (point.resume == Resume::kUnchanged) return CleanResult::kUnchanged;
  try {
    return PreviewPass(env, job, input, point.start) ? CleanResult::kCleaned : CleanResult::kFailed;
  } catch (const std::bad_alloc&) {
    Print("Not enough memory !\n");
    return CleanResult::kFailed;
  }
}

// The pass, which stops with a message when memory runs out (an address-space limit): the
// incomplete output is removed and the list stays as it was.
PassEnd PassWithinMemory(Env* env, const PassSetup& setup, Output* out, PassResult* result) {
  // What the run has said so far reaches a log before the long work, should the run be ended.
  ConsoleFlush();
  try {
    return RunPass(env, setup, out, result);
  } catch (const std::bad_alloc&) {
    Print("Not enough memory !\n");
    out->Abandon();
    return PassEnd::kFailed;
  }
}

}  // namespace

CleanResult CleanFile(Env* env, const CleanupJob* job, const char* input, const char* output,
                      int replace) {
  if (job->dry_run) return Preview(env, job, input, replace);
  // Also an in-place run: a list that is the temporary file itself, or a link to it.
  if (SameFile(env, input, output)) {
    Print("Input and output are the same file !\n");
    return CleanResult::kFailed;
  }
  // Only a regular file can be replaced: a device (/dev/zero, /dev/urandom) would be read for
  // ever into the temporary file. Refused before anything is written.
  if (replace && RefusedAsNoRegularFile(env, input)) return CleanResult::kFailed;
  if (replace) {
    const Replacing may = MayReplaceList(env, input);
    if (may == Replacing::kDenied) Print("Access Denied !\nFile unchanged.\n");
    if (may != Replacing::kMay) return CleanResult::kFailed;
  }
  // Nothing is written in a directory that another user controls, nor through their link.
  // What is taken from here on is held to the end of the run, and given back in the reverse
  // order: the lock on the temporary file, then the list's turn (once the result is in place
  // and recorded), then the directories.
  HeldPlaces places(env);
  if (!places.Open(input, replace)) return CleanResult::kFailed;
  ListTurn turn(env);
  OutputLock lock(env);
  // Two runs in one directory share the temporary file: the second must not empty it while
  // the first writes it, nor judge the memo while the first is about to rewrite it.
  OutputLock::Taken taken = OutputLock::Taken::kHeld;
  if (replace) {
    taken = lock.TakeTemporary(output);
    if (taken == OutputLock::Taken::kBusy) {
      Print("Temporary file %s in use !\n", output);
      return CleanResult::kFailed;
    }
    // The memo is judged in this run's turn too.
    if (taken == OutputLock::Taken::kHeld) turn.Take(input);
    if (turn.changing()) return CleanResult::kFailed;
  }
  const ResumePoint point = Decide(env, *job, input, turn);
  if (point.resume == Resume::kUnchanged) return CleanResult::kUnchanged;
  if (taken == OutputLock::Taken::kFailed) {
    Print(point.start > 0 ? "Unable to create file %s\n" : "Unable to open temporary file %s\n",
          output);
    PrintCauseOf(output, lock.cause());
    return CleanResult::kFailed;
  }
  auto out =
      std::make_unique<Output>(env, output, input, replace, places.places(), std::move(lock));
  PassResult result{};
  if (PassWithinMemory(env, PassSetup{job, input, point.start}, out.get(), &result) ==
      PassEnd::kFailed)
    return CleanResult::kFailed;
  // The memo's record goes from the resume decision to the result, as read: a person's edits
  // of its texts stay.
  if (job->config_mode)
    SaveMemo(env, job->memo_path, point.memo, job->target_name, job->config_stamp,
             VouchFor(env, *job, input, result.length, result.file));
  else
    PrintJobDate(env);
  return CleanResult::kCleaned;
}

int64_t FileLength(Env* env, const char* path) {
  int h = env->OpenRead(path);
  if (h < 0) return -1;
  int64_t size = env->Size(h);
  env->Close(h);
  return size;
}
