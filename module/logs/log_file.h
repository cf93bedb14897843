// How both logs open their file for one entry.
#pragma once

#include "common/files.h"
#include "host/majorbbs.h"

// Opens the log to append an entry; a log that does not exist yet is created
// and gets its header first. Null when the file could not be opened.
inline host_stream* open_log(const char* file_name,
                             void (*write_header)(host_stream* file, const char* file_name)) {
  if (file_exists(file_name)) return open_stream(file_name, "at");
  host_stream* file = open_stream(file_name, "wt");
  if (file != nullptr) write_header(file, file_name);
  return file;
}
