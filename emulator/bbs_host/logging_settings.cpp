#include "emulator/bbs_host/logging_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {

// The settings file's seven header lines, as the module writes them.
std::string header() {
  return std::string(":\n: File: ") + module_settings_file + "\n: Date: " + date_text(today()) +
         "\n:\n: Comments: This file contains configuration information for the Vantor.\n"
         ":           Please do not delete or modify. Thank you.\n:\n";
}

// The six saved words, little-endian: logging on, two-column view, line
// numbers, both views from the first line, a data pane of five rows.
std::string logging_on_block() {
  const int16_t words[6] = {1, 0, 0, 0, 0, 5};
  std::string block;
  for (const int16_t w : words) {
    block += static_cast<char>(w & 0xFF);
    block += static_cast<char>((w >> 8) & 0xFF);
  }
  return block;
}

}  // namespace

// Written beside the settings file and linked to its name: a link never
// replaces a file that is there, so one the sysop or the module made in
// the meantime wins.
bool give_logging_settings(std::string* error) {
  if (::access(module_settings_file, F_OK) == 0 || errno != ENOENT) return true;
  const std::string fresh = std::string(module_settings_file) + ".LOG-ON";
  const int fd = emu::open_own_file(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  const std::string text = header() + logging_on_block();
  bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && emu::write_all(fd, text.data(), text.size());
  if (fd >= 0 && ::close(fd) != 0) written = false;  // a full disk may only tell at the close
  const bool linked =
      written && (::link(fresh.c_str(), module_settings_file) == 0 || errno == EEXIST);
  const int why = errno;
  ::unlink(fresh.c_str());
  if (!linked)
    *error = std::string("cannot write ") + module_settings_file +
             " (--log-to-disk): " + std::strerror(why);
  return linked;
}
