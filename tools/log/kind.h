// What an entry records, told from its status and data as the module's
// writers leave them.
#pragma once

#include <optional>
#include <string_view>

#include "tools/log/entry.h"

namespace vlog {

enum class entry_kind {
  input,     // a line a caller typed
  password,  // "<password>" or "<invalid password>" at log-on
  carrier,   // status_lost_carrier, "<Lost Carrier>"
  abort,     // status_output_aborted, "<User aborted output>"
  overflow,  // status_input_overflow to status_command_overflow
  command,   // status_invalid_command, "<Invalid Command>"
  status,    // any other status, logged without a text
  start,     // the monitor's "Starting Monitor" marker
};

entry_kind kind_of(const log_entry& entry);
std::string_view kind_name(entry_kind kind);
std::optional<entry_kind> kind_named(std::string_view name);
// The names, for --help and messages: "input, password, ...".
std::string_view kind_names();

}  // namespace vlog
