// The printed form of a time value: "Tue Jan 01 00:00:00 1970" and a newline, in local time.
#pragma once

#include <cstdint>

enum { kTimeTextSize = 26 };  // 24 characters, the newline, the terminating zero

void FormatTime(int32_t t, char out[kTimeTextSize]);
