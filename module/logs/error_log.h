// The error log: one time-stamped line per failure, in a file with a header.
//
// The "line N" in an error line (186, 209 and 212 of the settings file,
// 1496-1534 of the delayed start, 1629 and 1641 of the clean-up) is a fixed
// message identifier, not a source line: sysops and their tools match on
// these numbers, so they stay as they are wherever the code moves.
#pragma once

#include <cstdint>

// The first call after load or after XW_log_reset sets the file and contact.
void XW_log_init(const char* file_name, const char* contact);
// Appends one entry; the characters of the message line written, 0 when the
// file could not be opened.
int16_t XW_log_error(const char* product, const char* version, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void XW_log_reset();
