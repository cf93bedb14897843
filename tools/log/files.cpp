#include "tools/log/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/log/stamp.h"

namespace vlog {
namespace {

// The moment of a file's first entry, from its first 64 KiB.
std::optional<moment> first_moment(const std::string& path) {
  const int fd = open_for_reading(path);
  if (fd < 0) return {};
  char head[64 * 1024];
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  std::string_view rest(head, got > 0 ? static_cast<size_t>(got) : 0);
  // Only lines that end within the bytes read are parsed; one cut off at the buffer's end is
  // ignored.
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    log_entry entry;
    const char* why = nullptr;
    if (parse_line(rest.substr(0, end), &entry, &why) == line_type::entry)
      return entry_moment(entry.date, entry.time);
  }
  return {};
}

// Standard input and pipes cannot be looked into before they are read: what
// the look took would be gone.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The kept days in dir/logs that may hold entries from `since` on, oldest
// first. A day's file holds that day from its clean-up on, and the next day
// up to the next clean-up.
std::vector<std::string> kept_days(const std::string& dir, moment since) {
  std::vector<std::string> days;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/" + kept_folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != 20 || name.rfind("QD_VN-", 0) != 0 || name.substr(16) != ".OLD") continue;
    std::string error;
    const auto day = parse_bound(name.substr(6, 10), false, 0, &error);
    if (day && *day + 2 * 86400 > since) days.push_back(e.path().string());
  }
  std::sort(days.begin(), days.end());
  return days;
}

}  // namespace

int open_for_reading(const std::string& path, bool regular_only) {
  // A duplicate, so that the caller can close it like any other descriptor while standard input
  // stays open.
  if (path == "-") return ::dup(STDIN_FILENO);
  if (!regular_only) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Opened without waiting, so that a FIFO under the log's name cannot hold
  // the tool before the type is known.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  // Zeroed, so that the directory test below has a defined mode even when fstat fails.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const bool directory = S_ISDIR(st.st_mode);
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = directory ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

void complain_unreadable(const std::string& path, int error) {
  std::fprintf(stderr, "vantor-log: cannot read %s: %s\n", path.c_str(),
               error == EINVAL ? "not a regular file" : std::strerror(error));
}

bool scan_to_end(line_source& source, const std::string& path, const query& q, bool finished) {
  const scan_target target{path, q.filter, q.damage, q.sink, q.witness};
  scan_complete_lines(source, target);
  if (source.error() != 0) {
    complain_unreadable(path, source.error());
    return false;
  }
  if (finished) {
    scan_unfinished_line(source, target);
    q.damage.file_done(path);
  }
  return true;
}

std::vector<std::string> directory_logs(const std::string& dir, std::optional<moment> since) {
  std::vector<std::string> found = since ? kept_days(dir, *since) : std::vector<std::string>{};
  for (const char* name : {rotated_log, current_log}) {
    const std::string path = dir + "/" + name;
    if (::access(path.c_str(), F_OK) == 0) found.push_back(path);
  }
  return found;
}

std::vector<std::string> oldest_first(std::vector<std::string> files) {
  if (!std::all_of(files.begin(), files.end(), is_regular_file)) return files;
  std::vector<std::pair<moment, std::string>> keyed;
  // A file without an entry gets -2^62 and so sorts to the front. std::move is only a cast: the
  // path leaves `f` inside emplace_back, after first_moment has used it.
  for (std::string& f : files)
    keyed.emplace_back(first_moment(f).value_or(-(1LL << 62)), std::move(f));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  for (auto& k : keyed) sorted.push_back(std::move(k.second));
  return sorted;
}

bool read_files(const std::vector<std::string>& files, const query& q, bool regular_only) {
  bool all_read = true;
  for (const std::string& path : files) {
    const int fd = open_for_reading(path, regular_only);
    if (fd < 0) {
      complain_unreadable(path, errno);
      all_read = false;
      continue;
    }
    line_source source(fd);
    // The scan stands left of &&, so an earlier failure cannot skip it.
    all_read = scan_to_end(source, path, q, true) && all_read;
    ::close(fd);
  }
  return all_read;
}

}  // namespace vlog
