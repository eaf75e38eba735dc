// The directories that a run works in by fixed or configured names, and the link that may
// stand in the list's place: checked before anything is written, and held for the run.
#pragma once

#include <cstddef>

#include "common/env.h"

// The directories of an in-place run, open for its whole run (-1 when not open).
struct Places {
  int work_dir;  // the current directory, which holds the temporary file
  int list_dir;  // the directory of the file that the list's name reaches
};

// The name after the directory part of `path` (the path itself when it has none); the
// directory part goes to `dir` ("." when there is none). Answers 0 when it does not fit.
const char* SplitPath(const char* path, char* dir, size_t size);

// Opens `dir` as a directory that only this user and the administrator control. Answers its
// handle; -1 after saying which directory another user may change, and what to do; -2, saying
// nothing, when it cannot be opened at all.
int OpenOwnDirectory(Env* env, const char* dir, const char* what);

// The places of a run on `input`: a symbolic link in the list's place is followed only when
// it belongs to this user or the administrator, or to the owner of the file it leads to.
// With `replace` the current directory and the list's directories must be this user's or the
// administrator's alone (see Env::OpenDirectory), and stay open in *places. Answers 1, or 0
// after saying why the run must not go on.
int OpenPlaces(Env* env, const char* input, int replace, Places* places);
void ClosePlaces(Env* env, Places* places);

// The places of a run, held from OpenPlaces to the end of the run, when this goes.
class HeldPlaces {
 public:
  explicit HeldPlaces(Env* env) : env_(env) {}
  ~HeldPlaces() { ClosePlaces(env_, &places_); }
  HeldPlaces(const HeldPlaces&) = delete;
  HeldPlaces& operator=(const HeldPlaces&) = delete;

  int Open(const char* input, int replace) { return OpenPlaces(env_, input, replace, &places_); }
  const Places& places() const { return places_; }

 private:
  Env* env_;
  Places places_ = {-1, -1};
};
