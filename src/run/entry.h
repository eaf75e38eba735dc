// The entry: the version and help requests, the start flag, the companion files, the banner,
// then the run mode that the number of arguments names.
#pragma once

#include "run/modes.h"

// The whole run; answers the exit status. argv[0] is the program as started.
int SiftoutMain(int argc, char** argv);
