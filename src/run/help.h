// The paged help.
#pragma once

// Is the first argument (nullptr when there is none) a help request?
int IsHelpRequest(const char* arg);
// The four pages with a key between them; ESC ends the help at once.
void ShowHelpPages();
