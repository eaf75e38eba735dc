#include "clean/places.h"

#include <cstring>

#include "clean/cleanfile.h"
#include "common/console.h"
#include "common/env.h"

namespace {

int IsSeparator(char c) { return c == '/' || std::strchr(kPathSeparators, c) != nullptr; }

// The rule that protects links in sticky directories, applied in every directory: a link is
// followed when it is this user's or the administrator's, or when it belongs to the owner of
// what it leads to (who could have written there anyway). Answers 1 when `input` is no link
// or one to follow, 0 after saying why not.
int LinkMayBeFollowed(Env* env, const char* input) {
  FileInfo link, target;
  if (!env->LinkStat(input, &link) || !link.is_link) return 1;
  // A link that leads nowhere reads nothing and replaces nothing: the run reports it.
  if (!env->Stat(input, &target)) return 1;
  if (link.owner_trusted || link.owner == target.owner) return 1;
  Print("Unable to open file %s\n", input);
  PrintError(
      "siftout: %s is a symbolic link that another user owns, to a file that is not theirs: "
      "not followed\n",
      input);
  return 0;
}

}  // namespace

const char* SplitPath(const char* path, char* dir, size_t size) {
  size_t n = std::strlen(path), cut = n;
  while (cut > 0 && !IsSeparator(path[cut - 1])) cut--;
  // "." for a bare name; the root or a drive itself keeps its separator.
  size_t keep = cut;
  if (keep > 1 && path[keep - 1] != ':' && !(keep == 3 && path[1] == ':')) keep--;
  const char* d = keep == 0 ? "." : path;
  size_t len = keep == 0 ? 1 : keep;
  if (len >= size) return nullptr;
  std::memcpy(dir, d, len);
  dir[len] = '\0';
  return path + cut;
}

int OpenOwnDirectory(Env* env, const char* dir, const char* what) {
  char bad[kPathSlot];
  int h = env->OpenDirectory(dir, bad, sizeof bad);
  if (h >= 0) return h;
  if (bad[0] != '\0') {
    Print(
        "Directory %s may be changed by another user !\nNothing done: run as the user who owns "
        "it, or let no one else write to it.\n",
        bad);
    PrintError("siftout: %s lies in %s, which another user may write to\n", what, bad);
    return -1;
  }
  return -2;
}

int OpenPlaces(Env* env, const char* input, int replace, Places* places) {
  places->work_dir = places->list_dir = -1;
  if (!replace) return LinkMayBeFollowed(env, input);
  char dir[kPathSlot], target[kPathSlot];
  // The temporary file's directory first: it is the run's own place of work.
  places->work_dir = OpenOwnDirectory(env, ".", "the temporary file");
  if (places->work_dir < 0) {
    if (places->work_dir == -2) Print("Unable to open temporary file %s\n", kTemporaryName);
    places->work_dir = -1;
    return 0;
  }
  const char* base = SplitPath(input, dir, sizeof dir);
  int name_dir = base ? OpenOwnDirectory(env, dir, input) : -2;
  if (name_dir == -2) Print("Unable to open file %s\n", input);
  if (name_dir < 0 || !LinkMayBeFollowed(env, input)) {
    if (name_dir >= 0) env->Close(name_dir);
    ClosePlaces(env, places);
    return 0;
  }
  FileInfo named;
  // The list is replaced where its name leads: that directory must be as safe.
  if (env->StatAt(name_dir, base, &named) && named.is_link &&
      env->ResolvePath(input, target, sizeof target)) {
    env->Close(name_dir);
    base = SplitPath(target, dir, sizeof dir);
    places->list_dir = base ? OpenOwnDirectory(env, dir, target) : -2;
    if (places->list_dir == -2) Print("Unable to open file %s\n", input);
  } else {
    places->list_dir = name_dir;
  }
  if (places->list_dir < 0) {
    places->list_dir = -1;
    ClosePlaces(env, places);
    return 0;
  }
  return 1;
}

void ClosePlaces(Env* env, Places* places) {
  for (int* h : {&places->work_dir, &places->list_dir}) {
    if (*h >= 0) env->Close(*h);
    *h = -1;
  }
}
