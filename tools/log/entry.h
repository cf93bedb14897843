// One line of the activity log, read the way the module writes it: a header
// line, or an entry " DATE | TIME | USER(30) | CH | STS | DATA".
#pragma once

#include <cstdint>
#include <string_view>

namespace vlog {

// Views into the line it was parsed from; valid while that line is.
struct log_entry {
  std::string_view date;
  std::string_view time;
  std::string_view user;  // the 30-character field without its padding blanks
  uint16_t channel = 0;
  int16_t status = 0;
  std::string_view data;  // to the end of the line, whatever it holds
  // Reads like a password marker but no log-on wrote it (marker_witness): a
  // line a caller typed.
  bool forged_marker = false;
};

enum class line_type { entry, header, damaged };

// Parses one line given without its line end (a trailing carriage return is
// taken as part of a DOS line end). For a damaged line `why` says what is
// wrong, as a fixed text.
line_type parse_line(std::string_view line, log_entry* entry, const char** why);

}  // namespace vlog
