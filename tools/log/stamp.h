// The log's dates and times, and the moments --since and --until name.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vlog {

// Local calendar time as seconds since 1 January 1970, ignoring time zones:
// it orders entries the way their date and time texts read.
using moment = long long;

// The host's date texts: "22-Dec-26" (day, month, year) or "12/22/26"
// (month, day, year). Two-digit years from 80 are 19xx, the rest 20xx.
bool valid_date(std::string_view text);
// "HH:MM:SS".
bool valid_time(std::string_view text);
// The moment of an entry whose date and time passed the checks above.
moment entry_moment(std::string_view date, std::string_view time);

// A bound as a sysop writes it: a date ("22-Dec-26", "12/22/26",
// "2026-12-22"), a time of today ("11:20" or "11:20:18"), both, "today",
// "yesterday", or an age ("30s", "10m", "2h", "3d", "2w"). Resolved against the
// local time `now`. A lower bound is the first moment it names; an upper
// bound the moment just after the last one ("--until 22-Dec-26" keeps the
// whole day). Empty with `error` set when the text is none of these.
std::optional<moment> parse_bound(std::string_view text, bool upper, std::time_t now,
                                  std::string* error);

}  // namespace vlog
