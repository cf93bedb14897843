// Dates as the host writes them and as a sysop types them, turned into
// moments that compare like calendar time.
#include "tools/log/stamp.h"

#include <array>
#include <charconv>
#include <chrono>

namespace vlog {
namespace {

constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr moment seconds_per_day = 86400;

struct civil_date {
  int year = 0, month = 0, day = 0;
};

// A number of exactly `digits` decimal digits at `text`'s start.
bool read_number(std::string_view text, size_t digits, int* value) {
  if (text.size() < digits) return false;
  int v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// 80 gives 1980 and 99 gives 1999, while 79 gives 2079 and 26 gives 2026.
int full_year(int two_digits) { return two_digits >= 80 ? 1900 + two_digits : 2000 + two_digits; }

// Whether the date exists in the calendar. The month is tested before it indexes days_in, so the 0
// that month_number() gives for an unknown name is refused here without reading outside the table.
bool real_day(const civil_date& d) {
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

// 1 to 12 for "Jan" to "Dec", else 0.
int month_number(std::string_view name) {
  // Reads three characters unchecked, so the name must have at least that many; parse_date()
  // passes exactly three. Case counts: "DEC" is not found.
  for (size_t m = 0; m < month_names.size(); ++m) {
    if (name[0] == month_names[m][0] && name[1] == month_names[m][1] &&
        name[2] == month_names[m][2])
      return static_cast<int>(m) + 1;
  }
  return 0;
}

// The length and the separators choose the form, which also keeps every substr() and index below
// within the text. The digits are checked next and the calendar last, so "31-Feb-26" has a good
// form but is refused by real_day().
std::optional<civil_date> parse_date(std::string_view text) {
  civil_date d;
  if (text.size() == 9 && text[2] == '-' && text[6] == '-') {  // 22-Dec-26
    int yy = 0;
    if (!read_number(text, 2, &d.day) || !read_number(text.substr(7), 2, &yy)) return {};
    d.month = month_number(text.substr(3, 3));
    d.year = full_year(yy);
  } else if (text.size() == 8 && text[2] == '/' && text[5] == '/') {  // 12/22/26
    int yy = 0;
    if (!read_number(text, 2, &d.month) || !read_number(text.substr(3), 2, &d.day) ||
        !read_number(text.substr(6), 2, &yy))
      return {};
    d.year = full_year(yy);
  } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {  // 2026-12-22
    if (!read_number(text, 4, &d.year) || !read_number(text.substr(5), 2, &d.month) ||
        !read_number(text.substr(8), 2, &d.day))
      return {};
  } else {
    return {};
  }
  if (!real_day(d)) return {};
  return d;
}

// "HH:MM" or "HH:MM:SS" as seconds of the day; `with_seconds` tells which.
std::optional<int> parse_time(std::string_view text, bool* with_seconds) {
  int h = 0, m = 0, s = 0;
  // The length test comes first because text[2] and text[5] are read without a further check.
  if (text.size() != 5 && text.size() != 8) return {};
  if (!read_number(text, 2, &h) || text[2] != ':' || !read_number(text.substr(3), 2, &m)) return {};
  *with_seconds = text.size() == 8;
  if (*with_seconds && (text[5] != ':' || !read_number(text.substr(6), 2, &s))) return {};
  if (h > 23 || m > 59 || s > 59) return {};
  // 11:20:18 gives 39600 + 1200 + 18 = 40818.
  return h * 3600 + m * 60 + s;
}

// Midnight of the date as if it were UTC: 2 January 1970 gives 86400. The date must be a real one,
// which parse_date() and localtime_r() see to.
moment day_start(const civil_date& d) {
  using namespace std::chrono;
  const sys_days days = year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)},
                                       day{static_cast<unsigned>(d.day)}};
  return static_cast<moment>(days.time_since_epoch().count()) * seconds_per_day;
}

// The zone is applied once, by localtime_r(); the resulting calendar fields are then counted as if
// they were UTC. That puts `now` on the same scale as entry_moment(), which has only the log's
// texts to go by.
moment local_moment(std::time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  const civil_date d{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  return day_start(d) + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

moment today_start(std::time_t now) {
  const moment m = local_moment(now);
  // The remainder is brought into 0 to 86399 even for moments before 1970, where % gives a
  // negative one: for -1 it becomes 86399, and the day starts at -86400.
  return m - ((m % seconds_per_day) + seconds_per_day) % seconds_per_day;
}

// "10m" and the like: how many seconds ago.
std::optional<moment> parse_age(std::string_view text) {
  if (text.size() < 2) return {};
  long long count = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [stop, failed] = std::from_chars(text.data(), end, count);
  if (failed != std::errc() || stop != end || count < 0 || count > 100LL * 366 * 86400) return {};
  switch (text.back()) {
    case 's':
      return count;
    case 'm':
      return count * 60;
    case 'h':
      return count * 3600;
    case 'd':
      return count * seconds_per_day;
    case 'w':
      return count * 7 * seconds_per_day;
    default:
      return {};
  }
}

}  // namespace

bool valid_date(std::string_view text) { return parse_date(text).has_value(); }

// parse_time() also takes "HH:MM", which a bound may use but a log entry may not; the length test
// shuts it out.
bool valid_time(std::string_view text) {
  bool with_seconds = false;
  return text.size() == 8 && parse_time(text, &with_seconds).has_value();
}

// Texts that do not parse count as 1 January 1970 and as midnight, so no error reaches the caller.
moment entry_moment(std::string_view date, std::string_view time) {
  bool with_seconds = false;
  return day_start(parse_date(date).value_or(civil_date{1970, 1, 1})) +
         parse_time(time, &with_seconds).value_or(0);
}

std::optional<moment> parse_bound(std::string_view text, bool upper, std::time_t now,
                                  std::string* error) {
  if (text == "today" || text == "yesterday") {
    const moment start = today_start(now) - (text == "yesterday" ? seconds_per_day : 0);
    return upper ? start + seconds_per_day : start;
  }
  if (const auto age = parse_age(text)) return local_moment(now) - *age;
  std::string_view date_text = text, time_text;
  if (text.empty()) {
    *error = "an empty moment";
    return {};
  }
  if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
    date_text = text.substr(0, blank);
    const size_t time_start = text.find_first_not_of(' ', blank);
    if (time_start != std::string_view::npos) time_text = text.substr(time_start);
  } else if (text.find(':') != std::string_view::npos) {
    date_text = {};
    time_text = text;
  }
  std::optional<civil_date> date;
  if (!date_text.empty() && !(date = parse_date(date_text))) {
    *error = "\"" + std::string(text) +
             "\" is not a date (22-Dec-26, 12/22/26 or 2026-12-22), a time (11:20 or "
             "11:20:18), today, yesterday or an age (30s, 10m, 2h, 3d, 2w)";
    return {};
  }
  moment start = date ? day_start(*date) : today_start(now);
  if (time_text.empty()) return upper ? start + seconds_per_day : start;
  bool with_seconds = false;
  const auto seconds = parse_time(time_text, &with_seconds);
  if (!seconds) {
    *error = "\"" + std::string(time_text) + "\" is not a time of day (11:20 or 11:20:18)";
    return {};
  }
  start += *seconds;
  if (!upper) return start;
  return start + (with_seconds ? 1 : 60);
}

}  // namespace vlog
