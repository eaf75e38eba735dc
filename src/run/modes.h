// The two run modes: the configuration-mode run and the flag-mode run. Each answers the
// program's exit status.
#pragma once

enum { kExitSuccess = 0, kExitFailure = 255 };

// Cleans the list that the configuration file at `config_path` names, with its patterns, in
// place; resumes where the memo at `memo_path` says the list is clean, unless `start_flag`.
// With `dry_run` it only shows the lines that the run would remove (see CleanFile).
int RunConfigMode(const char* config_path, const char* memo_path, int start_flag, int dry_run);
// Cleans `input` with one pattern from the command line: in place when `replace` is set (the
// output is then the temporary file), else into `output`. The memo at `memo_path` records it.
int RunFlagMode(const char* memo_path, const char* input, const char* output, const char* keyword,
                int replace, int dry_run);
