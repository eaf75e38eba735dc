// The switches of the command line on POSIX, where "/" begins every absolute path and "-" is
// an ordinary character of names and patterns: a "/" switch counts only as the whole argument,
// a "-" switch only where it begins the argument. (The Windows build keeps the DOS rule: both
// count anywhere in their argument.)
#pragma once

// The letter of a "-" switch: the character after one or two leading "-", upper-cased (a-z
// only). Answers 0 when the argument does not begin with "-" or ends there. So "-h", "--help"
// and "-H" answer 'H', "-?" answers '?', "-start" and "--start" answer 'S', and "./-h" and
// "*-sysop*" answer 0.
char DashSwitch(const char* arg);
