#include "run/companions.h"

#include <cstring>

#include "common/ascii.h"

namespace {

// The two paths: n bytes of dir, the separator unless it is 0, and the fixed name.
void SetCompanionPaths(Companions* paths, const char* dir, size_t n, char separator) {
  static const char kConfigName[] = "SIFTOUT.CFG";
  static const char kMemoName[] = "SIFTOUT.IDX";
  std::memcpy(paths->config_path, dir, n);
  if (separator) paths->config_path[n++] = separator;
  std::memcpy(paths->memo_path, paths->config_path, n);
  std::memcpy(paths->config_path + n, kConfigName, sizeof kConfigName);
  std::memcpy(paths->memo_path + n, kMemoName, sizeof kMemoName);
}

}  // namespace

void BuildCompanionPaths(Companions* paths, const char* program_path) {
  size_t keep = 0;
  for (size_t i = 0; program_path[i]; i++)
    if (std::strchr(kPathSeparators, program_path[i])) keep = i + 1;
  SetCompanionPaths(paths, program_path, keep, 0);
}

int BuildCompanionPathsIn(Companions* paths, const char* directory) {
  size_t n = std::strlen(directory);
  if (n > static_cast<size_t>(kMaxHomeLength)) return 0;
  // A name that already ends in a separator gets no second one ("/" serves on Windows too).
  char last = n > 0 ? directory[n - 1] : kPathSeparators[0];
  int ends_in_separator = std::strchr(kPathSeparators, last) || last == '/';
  SetCompanionPaths(paths, directory, n, ends_in_separator ? 0 : kPathSeparators[0]);
  return 1;
}

int FindCompanions(Companions* paths, const char* argv0) {
  const char* home = CurrentEnv()->Variable("SIFTOUT_HOME");
  if (home && *home) return BuildCompanionPathsIn(paths, home);
  // With the fixed names it fits a path field.
  char program[4096];
  if (!CurrentEnv()->ProgramPath(argv0, program, sizeof program))
    CopyBounded(program, argv0 ? argv0 : "", sizeof program);
  BuildCompanionPaths(paths, program);
  return 1;
}
