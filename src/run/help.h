// The paged help.
#pragma once

// The four pages with a key between them; ESC ends the help at once.
void ShowHelpPages();
