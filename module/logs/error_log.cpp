// The error log: opened, appended to and closed for every entry, so the
// sysop may read, move or delete it at any time between entries.
#include "logs/error_log.h"

#include <cstdarg>

#include "host/majorbbs.h"
#include "logs/log_file.h"

namespace {
char log_file_name[80] = "XW_LOG.LOG";
char support_contact[80] = "Quillon BBS";
int16_t log_initialised = 0;
char message_buffer[512];

void write_header(host_stream* file, const char* file_name) {
  stream_printf(file, ":\n");
  stream_printf(file, ": File: %s\n", file_name);
  stream_printf(file, ": Date: %s\n", date_text(today()));
  stream_printf(file, ":\n");
  stream_printf(file, ": Comments: This file contains a log of information that may be useful\n");
  stream_printf(file, ":           when phoning %s for technical support.  Please do\n",
                support_contact);
  stream_printf(file, ":           not edit or erase this file.\n");
  stream_printf(file, ":\n");
}
}  // namespace

void XW_log_init(const char* file_name, const char* contact) {
  if (log_initialised) return;
  copy_text(log_file_name, file_name, sizeof log_file_name);
  copy_text(support_contact, contact, sizeof support_contact);
  log_initialised = 1;
}

int16_t XW_log_error(const char* product, const char* version, const char* format, ...) {
  host_stream* file = open_log(log_file_name, write_header);
  if (file == nullptr) return 0;
  stream_printf(file, "%s %s: %s %s: ", date_text(today()), time_text(now()), product, version);
  va_list arguments;
  va_start(arguments, format);
  format_args(message_buffer, sizeof message_buffer, format, arguments);
  va_end(arguments);
  const int written = stream_printf(file, "%s\n", message_buffer);
  close_stream(file);
  return static_cast<int16_t>(written);
}

void XW_log_reset() { log_initialised = 0; }
