/*
 * Builds the exact text the tests expect in the module's files, taking date and time from the
 * host's clock at the moment of the call. Compare it with files written at the same clock setting.
 */
#include "tests/support/module_state.h"

#include "host/majorbbs.h"

namespace test {

std::string settings_file_for(const std::vector<int16_t>& words) {
  std::string text = ":\n: File: QD_VN.CFG\n: Date: " + std::string(date_text(today())) +
                     "\n:\n: Comments: This file contains configuration information for the "
                     "Vantor.\n:           Please do not delete or modify. Thank you.\n:\n";
  for (int16_t w : words) {
    // Low byte first, whatever the machine's own order: -2 is 0xFFFE and becomes FE FF.
    text += static_cast<char>(w & 0xFF);
    text += static_cast<char>((w >> 8) & 0xFF);
  }
  return text;
}

std::string error_log_header(const std::string& file_name, const std::string& contact) {
  // Eight lines, which is why error_messages starts at index 8.
  return ":\n: File: " + file_name + "\n: Date: " + date_text(today()) +
         "\n:\n: Comments: This file contains a log of information that may be useful\n"
         ":           when phoning " +
         contact +
         " for technical support.  Please do\n:           not edit or erase this file.\n:\n";
}

std::string error_log_entry(const std::string& message) {
  return std::string(date_text(today())) + " " + time_text(now()) + ": Vantor 1.0: " + message +
         "\n";
}

}  // namespace test
