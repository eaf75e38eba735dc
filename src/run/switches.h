// The switches of the command line: the help request and the start flag, tested by one rule.
// On POSIX, where "/" begins every absolute path and "-" is an ordinary character of names and
// patterns, a "/" switch counts only as the whole argument, a "-" switch only where it begins
// the argument; the argument is read in any case and left as typed. The Windows build keeps
// the DOS rule: names ignore case, so the argument is upper-cased in place (a flag-mode input
// name goes on upper-cased, as on DOS), and both switches count anywhere in it.
#pragma once

// Is the first argument (nullptr when there is none) a help request: the switch H (long form
// HELP) or ?, or an argument that begins with "?"?
int IsHelpRequest(const char* arg);
// Is the last argument the start flag: the switch S (long form START)?
int IsStartFlag(int argc, char** argv);

// Does the argument carry the switch `letter` (A-Z or "?"), or, as a "/" switch, its long form
// `word` (upper case; nullptr when it has none)? The case of the argument does not matter.
int HasSwitch(const char* arg, char letter, const char* word);
// The letter of a "-" switch: the character after one or two leading "-", upper-cased (a-z
// only). Answers 0 when the argument does not begin with "-" or ends there. So "-h", "--help"
// and "-H" answer 'H', "-?" answers '?', "-start" and "--start" answer 'S', and "./-h" and
// "*-sysop*" answer 0.
char DashSwitch(const char* arg);
