// Following QD_VN.LOG across the nightly clean-up, which deletes QD_VN.OLD,
// renames QD_VN.LOG to QD_VN.OLD and leaves the next entry to create a new
// QD_VN.LOG. The file being read stays open, so its last entries are read
// after the rename too; a new file under the name is then read from its
// first line. The module opens, appends and closes for every entry, so a
// renamed file never grows again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "tools/log/files.h"

namespace vlog {
namespace {

struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return file_identity{st.st_dev, st.st_ino};
}

// The log being read: its descriptor, which file it is, and the reader.
struct open_log {
  int fd = -1;
  file_identity identity;
  std::unique_ptr<line_source> source;

  // False with errno set when the file cannot be opened.
  bool open(const std::string& path) {
    close();
    fd = open_for_reading(path, true);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      const int error = errno;
      close();
      errno = error;
      return false;
    }
    identity = {st.st_dev, st.st_ino};
    source = std::make_unique<line_source>(fd);
    return true;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    source.reset();
  }
  bool is_open() const { return fd >= 0; }
  // Whether the file was cut shorter than what was read of it.
  bool cut_short() const {
    struct stat st;
    return ::fstat(fd, &st) == 0 && ::lseek(fd, 0, SEEK_CUR) > st.st_size;
  }
};

class follower {
 public:
  follower(const std::string& dir, const query& q)
      : log_path_(dir + "/" + current_log), old_path_(dir + "/" + rotated_log), q_(q) {}
  ~follower() { log_.close(); }

  // Yesterday's log, read whole; it is the QD_VN.OLD accounted for from then
  // on. False when it is there but cannot be read.
  bool read_yesterday() {
    open_log old;
    if (!old.open(old_path_)) {
      if (errno == ENOENT) return true;
      complain_unreadable(old_path_, errno);
      return false;
    }
    old_seen_ = old.identity;
    return scan_to_end(*old.source, old_path_, q_, true);
  }

  // Reads what is new; false after a read error.
  bool round() {
    if (!log_.is_open()) {
      // With no log open, a whole day can come and go unseen between two
      // looks (or between yesterday's log and today's at the start): it is
      // QD_VN.OLD now, and read before the next day.
      read_unseen_old();
      if (!log_.open(log_path_)) {
        // No log yet (logging is off, or the clean-up just ran) is waited
        // out; one that is there but cannot be read is an error.
        if (errno == ENOENT) return true;
        complain_unreadable(log_path_, errno);
        return false;
      }
    }
    if (!scan_to_end(*log_.source, log_path_, q_, false)) return false;
    const std::optional<file_identity> now_named = identity_of(log_path_);
    if (now_named && *now_named == log_.identity) {
      if (log_.cut_short()) {
        std::fprintf(stderr, "vantor-log: %s was cut short; reading it again from its start\n",
                     log_path_.c_str());
        log_.open(log_path_);
      }
      return true;
    }
    return rotated();
  }

 private:
  // The file read so far is no longer QD_VN.LOG: read it to its end, and
  // catch a whole day that came and went between two looks.
  bool rotated() {
    const bool read = scan_to_end(*log_.source, log_path_, q_, true);
    const file_identity finished = log_.identity;
    log_.close();
    read_unseen_old(finished);
    return read;
  }

  // QD_VN.OLD when it is neither the file accounted for nor `finished`, the
  // log just read to its end: a day whose log was never open here, read whole.
  void read_unseen_old(std::optional<file_identity> finished = {}) {
    const std::optional<file_identity> old_now = identity_of(old_path_);
    if (old_now && old_now != old_seen_ && old_now != finished) {
      std::fprintf(stderr,
                   "vantor-log: the log was rotated more than once between two looks; "
                   "reading %s whole\n",
                   old_path_.c_str());
      read_files({old_path_}, q_, true);
    }
    old_seen_ = old_now;
  }

  std::string log_path_, old_path_;
  const query& q_;
  open_log log_;
  std::optional<file_identity> old_seen_;
};

}  // namespace

int follow_directory(const std::string& dir, const query& q, const follow_options& options) {
  follower f(dir, q);
  const bool yesterday_read = f.read_yesterday();
  if (!f.round()) return 1;
  if (options.caught_up) options.caught_up();
  while (options.stop == nullptr || *options.stop == 0) {
    if (options.flush) options.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
    if (!f.round()) return 1;
  }
  if (options.flush) options.flush();
  return yesterday_read ? 0 : 1;
}

}  // namespace vlog
