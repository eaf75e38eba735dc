// The paged help.
#pragma once

// The four pages with a key between them; ESC ends the help at once.
void ShowHelpPages();
// The short usage of the POSIX --help: the forms of the command line and what a newcomer
// needs to know, on the console.
void ShowUsage();
// The forms of the command line in one line, as standard error shows it after a syntax error.
extern const char kUsageLine[];
