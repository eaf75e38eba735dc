// The program's fixed console texts and file names, as the tests expect them byte for byte
// (POSIX newlines, see ConsoleText).
#pragma once

#include <string>

#include "common/env.h"

// The banner in each of its forms: code page 437 bytes as the program holds them, and the
// plain ASCII frames of a console in a locale of another character set.
extern const char kBannerCp437[];
extern const char kBannerAscii[];
// What the tests' console is: their children run in the C locale, where the POSIX build writes
// ASCII frames; the Windows build writes code page 437 bytes when redirected. FaultEnv starts
// with the POSIX answer.
ConsoleCharset TestConsoleCharset();
// The banner as the tests' console shows it.
extern const std::string kBannerText;
extern const char kDoneText[];

// The temporary file of an in-place run, in the current directory.
inline constexpr char kTmp[] = "SIFT$OUT.TMP";
// A finished output that could not be put in the list's place.
inline constexpr char kAccessDenied[] =
    "Access Denied !\nFile unchanged, temporary file not removed.\n";
// A list that the run may not replace (read-only, or in a directory this user may not write),
// refused before any work.
inline constexpr char kAccessDeniedAtStart[] = "Access Denied !\nFile unchanged.\n";
// The label of the job date after the statistics; the date follows, then two newlines.
inline constexpr char kDateLabel[] = "\t         Job Date : ";
// The first thing a configuration run prints, written over by what follows.
inline const std::string kReading = "Reading Config...\r";

// The statistics of a pass: lines read, lines dropped, lines now; "more lines" after a resumed
// run, whose counts are those of the appended part.
std::string Stats(long long read, long long deleted, const char* word = "lines");
// What a resumed run prints before it cleans the appended lines.
std::string FastCopy(long long offset);
// A configuration run that finds nothing appended since the memo was written.
std::string Unchanged(const std::string& target);
