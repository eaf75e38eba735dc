// The configuration file beside the program: the file to clean, then up to 49 patterns.
#pragma once

#include <cstdint>

#include "common/job.h"

// Fills the target name, the keyword slots and the configuration time stamp of the job.
// Answers the number of valid lines minus one: the pattern count when a target is named;
// 0 when the file cannot be opened or is refused; -1 when it holds no valid line.
int16_t ReadConfig(CleanupJob* job);
// Removes the newline at the end of a line, when there is one.
void StripLineEnd(char* line);
// The file's time of last modification, or 0 when its status cannot be read.
int32_t FileTimeStamp(const char* path);
// The configuration-mode run: answers the exit status.
int RunConfigMode(CleanupJob* job);
