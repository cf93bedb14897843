// The module logs a status with its bracketed text, an input line with the
// host's status word (status_input_ready) and the whole line, and a log-on's
// password check as status_input_ready with the marker.
#include "tools/log/kind.h"

#include <array>

#include "host/galgsbl.h"

namespace vlog {
namespace {

// An entry gets one of these kinds only when both its number and its text agree with a row. A
// known number with other text falls through to the tests after the table.
struct named_status {
  int status;
  std::string_view text;
  entry_kind kind;
};

constexpr std::array<named_status, 8> named_statuses = {{
    {status_output_aborted, "<User aborted output>", entry_kind::abort},
    {status_lost_carrier, "<Lost Carrier>", entry_kind::carrier},
    {status_invalid_command, "<Invalid Command>", entry_kind::command},
    {status_input_overflow, "<Data Input Buffer Overflow>", entry_kind::overflow},
    {status_echo_overflow, "<Echo Output Buffer Overflow>", entry_kind::overflow},
    {status_output_overflow, "<Data Output Buffer Overflow>", entry_kind::overflow},
    {status_status_overflow, "<Status Input Buffer Overflow>", entry_kind::overflow},
    {status_command_overflow, "<Command Output Buffer Overflow>", entry_kind::overflow},
}};

// The order must match entry_kind: kind_name indexes this array with the enum's value, and
// kind_named casts a found index back, so "carrier" at index 2 is entry_kind::carrier.
constexpr std::array<std::string_view, 8> names = {"input",    "password", "carrier", "abort",
                                                   "overflow", "command",  "status",  "start"};

}  // namespace

entry_kind kind_of(const log_entry& entry) {
  if (entry.status == status_input_ready) {
    if ((entry.data == "<password>" || entry.data == "<invalid password>") && !entry.forged_marker)
      return entry_kind::password;
    return entry_kind::input;
  }
  for (const named_status& named : named_statuses) {
    if (entry.status == named.status && entry.data == named.text) return named.kind;
  }
  if (entry.status == 0 && entry.channel == 0 && entry.data == "Starting Monitor" &&
      !entry.user.empty() && entry.user.find_first_not_of('-') == std::string_view::npos)
    return entry_kind::start;
  return entry.data.empty() ? entry_kind::status : entry_kind::input;
}

std::string_view kind_name(entry_kind kind) { return names[static_cast<size_t>(kind)]; }

std::optional<entry_kind> kind_named(std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<entry_kind>(i);
  }
  return {};
}

std::string_view kind_names() {
  return "input, password, carrier, abort, overflow, command, status, start";
}

}  // namespace vlog
