// Dates and times packed the DOS way (date: year-1980 << 9 | month << 5 | day;
// time: hour << 11 | minute << 5 | second / 2), from the host's clock.
#include "emulator/majorbbs/datetime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

// `value` (below 100) as two digits, as "%02u" would.
void put_two_digits(char* into, unsigned value) {
  into[0] = static_cast<char>('0' + value / 10);
  into[1] = static_cast<char>('0' + value % 10);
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
  static char text[16];
  const unsigned month = (d >> 5) & 0x0F;
  const char* name = month >= 1 && month <= 12 ? months[month - 1] : "???";
  // "DD-Mon-YY", written out: the module asks for it with every event.
  put_two_digits(text, d & 0x1F);
  text[2] = '-';
  std::memcpy(text + 3, name, 3);
  text[6] = '-';
  put_two_digits(text + 7, (1980 + (d >> 9)) % 100);
  text[9] = '\0';
  return text;
}

extern "C" const char* time_text(uint16_t t) {
  static char text[16];
  // "HH:MM:SS"; the fields of a packed time have two digits at most.
  put_two_digits(text, (t >> 11) % 100u);
  text[2] = ':';
  put_two_digits(text + 3, (t >> 5) & 0x3Fu);
  text[5] = ':';
  put_two_digits(text + 6, (t & 0x1Fu) * 2);
  text[8] = '\0';
  return text;
}

uint16_t datetime::date_of_text(const char* text) {
  char month[4] = {};
  int day = 0, yy = 0;
  if (std::sscanf(text, "%2d-%3c-%2d", &day, month, &yy) != 3 || day < 1 || day > 31) return 0;
  for (unsigned m = 1; m <= 12; ++m) {
    if (std::strcmp(months[m - 1], month) != 0) continue;
    const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
    return static_cast<uint16_t>(((year - 1980) << 9) | (m << 5) | static_cast<unsigned>(day));
  }
  return 0;
}
