// Files as the tests make and inspect them, through the system's own calls rather than the
// program's platform layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

// Writes the file anew with these bytes; fails the test when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; "" when it cannot be read (or is not there).
std::string ReadFile(const std::string& path);
// Is there anything at the path (a dangling link too)?
bool FileExists(const std::string& path);
void RemoveTree(const std::string& path);
// Gives the owner every permission on everything under the path (so that it can be removed).
void MakeTreeWritable(const std::string& path);
// The size of the file; -1 when it is not there.
int64_t SizeOf(const std::string& path);
// A new empty directory under $TMPDIR (or /tmp) whose name begins with prefix; "" on failure.
std::string MakeTempDir(const std::string& prefix);
// The permission bits of what the path names; a value no mode has when it cannot be read.
mode_t ModeOf(const std::string& path);
// The path with every link and dot resolved; the path itself when it cannot be resolved.
std::string RealPath(const std::string& path);

// The time stamp a configuration file is given, which the memo records.
inline constexpr time_t kConfigStamp = 1500000000;
// Writes a configuration file and dates it kConfigStamp; fails the test when it cannot.
void WriteConfigFile(const std::string& path, const std::string& bytes);
