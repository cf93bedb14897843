#include "emulator/mqtt/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace emu {
namespace {

void drop_line_end(std::string* text) {
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
}

}  // namespace

bool read_mqtt_credentials(const std::string& file, std::string* user, std::string* password,
                           std::string* error) {
  const std::string named = "the MQTT credentials file \"" + file + "\"";
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    *error = named + " cannot be read as a regular file";
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    *error = named + " may be read by others than its owner; make it mode 0600 (chmod 600)";
    return false;
  }
  char bytes[1024];
  const ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  const std::string text = n > 0 ? std::string(bytes, static_cast<size_t>(n)) : "";
  std::fill(bytes, bytes + sizeof bytes, '\0');
  const size_t line_end = text.find('\n');
  *user = text.substr(0, line_end);
  *password = line_end == std::string::npos ? "" : text.substr(line_end + 1);
  drop_line_end(user);
  drop_line_end(password);
  if (user->empty()) {
    *error = named + " holds no user name (the user name, then the password, one a line)";
    return false;
  }
  return true;
}

}  // namespace emu
