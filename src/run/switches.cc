#include "run/switches.h"

char DashSwitch(const char* arg) {
  if (arg[0] != '-') return 0;
  const char* letter = arg[1] == '-' ? arg + 2 : arg + 1;
  char c = *letter;
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}
