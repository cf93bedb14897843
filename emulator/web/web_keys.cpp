#include "emulator/web/web_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/control.h"

namespace web {
namespace {

bool is_secret(std::string_view text) {
  if (text.size() != secret_length) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A new token in a file that did not exist (O_EXCL: a token another start
// made meanwhile is never replaced).
bool make_token(const std::string& file, std::string* token, std::string* error) {
  *token = new_secret();
  const std::string line = *token + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && emu::write_all(fd, line.data(), line.size()) && ::fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (written) return true;
  *error = file + ": " + std::strerror(saved);
  if (fd >= 0) ::unlink(file.c_str());  // a part-written token would stop every later start
  return false;
}

bool read_token(const std::string& file, const struct stat& st, std::string* token,
                std::string* error) {
  if (!S_ISREG(st.st_mode)) {
    *error = file + ": not a regular file";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = file + ": the web console's token is readable by others (mode " + mode +
             "); make it the owner's only (chmod 600)";
    return false;
  }
  std::string text, why;
  if (emu::read_regular_file(file, &text, &why) != emu::read_result::read) {
    *error = file + ": " + why;
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!is_secret(text)) {
    *error = file + ": holds no token of " + std::to_string(secret_length) +
             " hex digits (move it away to make a new one)";
    return false;
  }
  *token = text;
  return true;
}

}  // namespace

bool load_or_make_token(const std::string& file, std::string* token, std::string* error) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return read_token(file, st, token, error);
  if (errno != ENOENT) {
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  return make_token(file, token, error);
}

std::string new_secret() {
  unsigned char bytes[secret_length / 2];
  randombytes_buf(bytes, sizeof bytes);
  char hex[secret_length + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string session_secrets::issue() {
  if (secrets_.size() >= kept) secrets_.erase(secrets_.begin());
  secrets_.push_back(new_secret());
  return secrets_.back();
}

bool session_secrets::valid(std::string_view secret) const {
  bool found = false;
  for (const std::string& s : secrets_) found = same_secret(s, secret) || found;
  return found;
}

}  // namespace web
