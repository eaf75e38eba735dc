/*
 * Formats a time value as fixed-width English text, taking the local fields from the current Env
 * and forcing each into a printable range first.
 */
#include "common/timefmt.h"

#include <cstdio>
#include <cstring>

#include "common/env.h"

static int Clamp(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

void FormatTime(int32_t t, char out[kTimeTextSize]) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  LocalTime lt;
  CurrentEnv()->ToLocalTime(t, &lt);
  // Weekday and month index the packed name tables, three letters an entry, so a value out of
  // range falls back to entry 0; month 2 gives offset 6, "Mar".
  int wd = lt.weekday >= 0 && lt.weekday < 7 ? lt.weekday : 0;
  int mo = lt.month >= 0 && lt.month < 12 ? lt.month : 0;
  int year = lt.year >= 0 && lt.year <= 9999 ? lt.year : 0;
  // Every number is clamped to its width, so the text is always 24 characters and a newline.
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s %02d %02d:%02d:%02d %04d\n", kDays + 3 * wd,
                kMonths + 3 * mo, Clamp(lt.day, 99), Clamp(lt.hour, 99), Clamp(lt.minute, 99),
                Clamp(lt.second, 99), year);
  std::memcpy(out, text, kTimeTextSize);
  out[kTimeTextSize - 1] = '\0';
}
