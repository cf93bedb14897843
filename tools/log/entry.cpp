// The entry line is " %s | %s | %-30.30s | %02x | %3d | %s": the date and
// time are the host's texts, the user-ID is cut or padded to 30 characters,
// the channel is lower-case hexadecimal of at least two digits and the status
// a signed number right-aligned in at least three.
#include "tools/log/entry.h"

#include "tools/log/stamp.h"

namespace vlog {
namespace {

constexpr std::string_view separator = " | ";
constexpr size_t user_width = 30;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Takes the text up to the next separator off the front of `rest`. The
// fields before the data are a few characters wide: a plain loop finds
// their end sooner than a library search would start.
bool take_field(std::string_view* rest, std::string_view* field) {
  const std::string_view r = *rest;
  for (size_t i = 0; i + separator.size() <= r.size(); ++i) {
    if (r[i] == ' ' && r[i + 1] == '|' && r[i + 2] == ' ') {
      *field = r.substr(0, i);
      rest->remove_prefix(i + separator.size());
      return true;
    }
  }
  return false;
}

bool parse_channel(std::string_view text, uint16_t* channel) {
  if (text.size() < 2 || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
    value = value * 16 + static_cast<unsigned>(hex_value(c));
  }
  *channel = static_cast<uint16_t>(value);
  return true;
}

// "%3d" of a 16-bit value: blanks, then an optional minus, then digits.
bool parse_status(std::string_view text, int16_t* status) {
  if (text.size() < 3 || text.size() > 6) return false;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  if (i == text.size()) return false;
  // Padding only fills the field up to three characters.
  if (text.size() > 3 && text[0] == ' ') return false;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < INT16_MIN || value > INT16_MAX) return false;
  *status = static_cast<int16_t>(value);
  return true;
}

std::string_view without_padding(std::string_view user) {
  const size_t end = user.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : user.substr(0, end + 1);
}

// A header line starts with ":" (the file's comments) or is the ruler under
// the column titles.
bool is_header(std::string_view line) {
  if (line.front() == ':') return true;
  return line.front() == '+' && line.find_first_not_of("+-") == std::string_view::npos;
}

// The date and time as this host writes them, " DD-Mon-YY | HH:MM:SS | ",
// checked at their fixed places; false for any other form.
bool take_usual_date_and_time(std::string_view* rest, log_entry* entry) {
  constexpr size_t date_width = 9, time_width = 8;
  constexpr size_t both = date_width + separator.size() + time_width + separator.size();
  const std::string_view r = *rest;
  if (r.size() < both || r.substr(date_width, 3) != separator ||
      r.substr(date_width + 3 + time_width, 3) != separator)
    return false;
  entry->date = r.substr(0, date_width);
  entry->time = r.substr(date_width + 3, time_width);
  rest->remove_prefix(both);
  return true;
}

}  // namespace

line_type parse_line(std::string_view line, log_entry* entry, const char** why) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    *why = "empty line";
    return line_type::damaged;
  }
  if (is_header(line)) return line_type::header;
  if (line.front() != ' ') {
    *why = "neither a header nor an entry line";
    return line_type::damaged;
  }
  std::string_view rest = line.substr(1);
  std::string_view channel, status;
  const bool usual = take_usual_date_and_time(&rest, entry);
  if (!usual && !take_field(&rest, &entry->date)) {
    *why = "no date";
    return line_type::damaged;
  }
  if (!valid_date(entry->date)) {
    *why = "no date";
    return line_type::damaged;
  }
  if ((!usual && !take_field(&rest, &entry->time)) || !valid_time(entry->time)) {
    *why = "no time";
    return line_type::damaged;
  }
  if (rest.size() < user_width + separator.size() ||
      rest.substr(user_width, separator.size()) != separator) {
    *why = "no 30-character user-ID";
    return line_type::damaged;
  }
  entry->user = without_padding(rest.substr(0, user_width));
  rest.remove_prefix(user_width + separator.size());
  if (!take_field(&rest, &channel) || !parse_channel(channel, &entry->channel)) {
    *why = "no hexadecimal channel";
    return line_type::damaged;
  }
  if (!take_field(&rest, &status)) {
    // An empty data text leaves " | " at the line's end; an editor may have
    // taken its last blank.
    if (rest.size() < 2 || rest.substr(rest.size() - 2) != " |") {
      *why = "no status";
      return line_type::damaged;
    }
    status = rest.substr(0, rest.size() - 2);
    rest = std::string_view();
  }
  if (!parse_status(status, &entry->status)) {
    *why = "no status";
    return line_type::damaged;
  }
  entry->data = rest;
  return line_type::entry;
}

}  // namespace vlog
