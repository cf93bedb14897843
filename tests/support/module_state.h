// Helpers for tests that link the module's routines in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// The six saved words, in file order.
std::vector<int16_t> saved_words();
// The settings file "QD_VN.CFG" as the module writes it for these words.
std::string settings_file_for(const std::vector<int16_t>& words);
// The error log's header for a file name and contact, dated on the test day.
std::string error_log_header(const std::string& file_name, const std::string& contact);
// One error-log entry at the test clock's time.
std::string error_log_entry(const std::string& message);

}  // namespace test
