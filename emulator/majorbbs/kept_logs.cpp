// The host's archive of the module's rotated activity logs: one file a day
// under logs/, kept for a number of days. The module's own rotation (slot 7)
// is left exactly as it is; the host only moves the previous day's file
// aside first.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/majorbbs/datetime.h"
#include "host/majorbbs.h"

namespace {

constexpr const char* rotated_log = "QD_VN.OLD";
int kept_days = emu::default_kept_log_days;

struct day {
  int year, month, day;
};

// A local day as a count of days, for comparing and subtracting.
long long day_number(const day& d) {
  struct tm t = {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = 12;
  return static_cast<long long>(timegm(&t)) / 86400;
}

day unpacked(uint16_t d) { return {1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F}; }

// Today on the host's clock, as the host's own packed date gives it.
day today_on_clock() { return unpacked(today()); }

// The day in a header's ": Date: DD-Mon-YY" line.
std::optional<day> header_day(const char* line) {
  int date_at = -1;
  std::sscanf(line, ": Date:%n", &date_at);
  if (date_at < 0) return {};
  const uint16_t d = datetime::date_of_text(line + date_at);
  if (d == 0) return {};
  return unpacked(d);
}

// The day the rotated log holds: its header's date, or the day it was last
// written when the header cannot be read.
day day_held(FILE* log) {
  char line[256];
  for (int n = 0; n < 8 && std::fgets(line, sizeof line, log) != nullptr; ++n) {
    if (const auto d = header_day(line)) return *d;
  }
  struct stat st;
  struct tm t;
  const time_t written = ::fstat(fileno(log), &st) == 0 ? st.st_mtime : std::time(nullptr);
  localtime_r(&written, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::string kept_name(const day& d) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/QD_VN-%04d-%02d-%02d.OLD", emu::kept_log_folder, d.year,
                d.month, d.day);
  return name;
}

// "logs/QD_VN-YYYY-MM-DD.OLD" to its day.
std::optional<day> kept_day(const char* file_name) {
  day d{};
  char tail[8] = {};
  if (std::sscanf(file_name, "QD_VN-%4d-%2d-%2d%7s", &d.year, &d.month, &d.day, tail) != 4 ||
      std::strcmp(tail, ".OLD") != 0)
    return {};
  return d;
}

// Removes the kept days older than `kept_days` before today.
void remove_old_days() {
  DIR* folder = ::opendir(emu::kept_log_folder);
  if (folder == nullptr) return;
  const long long oldest_kept = day_number(today_on_clock()) - kept_days;
  while (const dirent* e = ::readdir(folder)) {
    const auto d = kept_day(e->d_name);
    if (d && day_number(*d) < oldest_kept) ::unlinkat(::dirfd(folder), e->d_name, 0);
  }
  ::closedir(folder);
}

// Adds the entries of `log` (read from its start; its header's lines begin
// with ':', and its last with '+') to the day's file kept already.
bool append_entries(FILE* log, const std::string& kept) {
  const int fd = emu::open_own_file(kept.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  std::rewind(log);
  char line[4096];
  bool ok = true, line_start = true;
  while (ok && std::fgets(line, sizeof line, log) != nullptr) {
    const size_t n = std::strlen(line);
    const bool header = line_start && (line[0] == ':' || line[0] == '+');
    line_start = n > 0 && line[n - 1] == '\n';
    if (!header) ok = ::write(fd, line, n) == static_cast<ssize_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

void keep(FILE* log) {
  const std::string kept = kept_name(day_held(log));
  if (::mkdir(emu::kept_log_folder, 0700) != 0 && errno != EEXIST) {
    emu::host_message(std::string("warning: cannot keep ") + rotated_log + ": cannot create " +
                      emu::kept_log_folder + ": " + std::strerror(errno));
    return;
  }
  struct stat st;
  const bool ok = ::lstat(kept.c_str(), &st) == 0 ? append_entries(log, kept)
                                                  : ::rename(rotated_log, kept.c_str()) == 0;
  if (!ok)
    emu::host_message(std::string("warning: cannot keep ") + rotated_log + " as " + kept + ": " +
                      std::strerror(errno));
}

}  // namespace

namespace emu {

void set_kept_log_days(int days) { kept_days = days; }

void keep_rotated_log() {
  if (kept_days > 0) {
    const int fd = emu::open_own_file(rotated_log, O_RDONLY);
    FILE* log = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (log != nullptr) {
      keep(log);
      std::fclose(log);
    }
  }
  remove_old_days();
}

}  // namespace emu
