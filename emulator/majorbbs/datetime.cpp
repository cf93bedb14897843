// Dates and times packed the DOS way (date: year-1980 << 9 | month << 5 | day;
// time: hour << 11 | minute << 5 | second / 2), from the host's clock.
#include <cstdio>
#include <ctime>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
// The module asks for the date and the time several times for every event
// it shows and logs; the local time is worked out once for each second of
// the host's clock.
struct tm local_now() {
  static time_t converted = -1;
  static struct tm local;
  const time_t seconds = static_cast<time_t>(emu::clock_ms() / 1000);
  if (seconds != converted) {
    localtime_r(&seconds, &local);
    converted = seconds;
  }
  return local;
}
}  // namespace

extern "C" uint16_t today() {
  struct tm t = local_now();
  return static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

extern "C" uint16_t now() {
  struct tm t = local_now();
  return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

extern "C" const char* date_text(uint16_t d) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static char text[16];
  unsigned month = (d >> 5) & 0x0F;
  unsigned day = d & 0x1F;
  unsigned year = (1980 + (d >> 9)) % 100;
  std::snprintf(text, sizeof text, "%02u-%s-%02u", day % 100,
                month >= 1 && month <= 12 ? months[month - 1] : "???", year);
  return text;
}

extern "C" const char* time_text(uint16_t t) {
  static char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", (t >> 11) % 100u, (t >> 5) & 0x3Fu,
                (t & 0x1Fu) * 2);
  return text;
}
