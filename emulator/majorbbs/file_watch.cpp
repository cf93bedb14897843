// One file's watch: libuv's file watch on the file while it is there, and
// while it is not, a watch of the directory for names made in it.
//
// The directory's watch is inotify's own, asked for IN_CREATE and
// IN_MOVED_TO alone: libuv's file watch on a directory also reports every
// write to every file in it, and the activity log beside the file is
// written for every line a caller types (measured: three more system calls
// and a second wake of the loop for each line).
#include "emulator/majorbbs/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <cstring>

#include "emulator/console_control.h"
#include "emulator/host_loop.h"

namespace emu {

struct file_watch::handles {
  uv_fs_event_t file;   // on the file, while it is a plain file
  uv_poll_t directory;  // on the inotify descriptor, for the file to appear
  int inotify = -1;
  int directory_wd = -1;  // the directory's watch while the file is not there
  int open_handles = 0;
};

file_watch* file_watch::start(const std::string& name, std::function<void()> changed,
                              std::string* warning) {
  auto* w = new file_watch;
  w->name_ = name;
  w->changed_ = std::move(changed);
  w->h_ = new handles;
  handles& h = *w->h_;
  h.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (h.inotify < 0 || uv_poll_init(host_loop(), &h.directory, h.inotify) != 0) {
    *warning = std::string("cannot watch ") + name + ": " + std::strerror(errno);
    if (h.inotify >= 0) ::close(h.inotify);
    delete w->h_;
    delete w;
    return nullptr;
  }
  uv_fs_event_init(host_loop(), &h.file);
  h.open_handles = 2;
  h.file.data = h.directory.data = w;
  uv_unref(reinterpret_cast<uv_handle_t*>(&h.file));
  uv_unref(reinterpret_cast<uv_handle_t*>(&h.directory));
  uv_poll_start(&h.directory, UV_READABLE, [](uv_poll_t* poll, int, int) {
    static_cast<file_watch*>(poll->data)->read_directory_events();
  });
  if (!w->follow(warning)) {
    w->stop();
    return nullptr;
  }
  return w;
}

// Watches the file itself when it is a plain file there, else the
// directory until one appears under its name.
bool file_watch::follow(std::string* warning) {
  handles& h = *h_;
  uv_fs_event_stop(&h.file);
  if (h.directory_wd >= 0) ::inotify_rm_watch(h.inotify, h.directory_wd);
  h.directory_wd = -1;
  struct stat info;
  if (::lstat(name_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    const int failed = uv_fs_event_start(
        &h.file,
        [](uv_fs_event_t* event, const char*, int, int) {
          static_cast<file_watch*>(event->data)->on_change();
        },
        name_.c_str(), 0);
    if (failed == 0) return true;
    *warning = "cannot watch " + name_ + ": " + uv_strerror(failed);
    return false;
  }
  h.directory_wd = ::inotify_add_watch(h.inotify, ".", IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  if (h.directory_wd >= 0) return true;
  *warning = "cannot watch the working directory for " + name_ + ": " + std::strerror(errno);
  return false;
}

// Names made in the directory; only the file's own counts. What is read of
// a watch removed before (IN_IGNORED) is passed over.
void file_watch::read_directory_events() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(h_->inotify, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->wd == h_->directory_wd && e->len > 0 && ::strnlen(e->name, e->len) == name_.size() &&
          name_.compare(e->name) == 0)
        on_change();
    }
  }
}

void file_watch::on_change() {
  std::string warning;
  if (!follow(&warning)) host_message("warning: " + warning);
  changed_();
}

void file_watch::stop() {
  handles& h = *h_;
  if (h.directory_wd >= 0) ::inotify_rm_watch(h.inotify, h.directory_wd);
  const auto closed = [](uv_handle_t* handle) {
    static_cast<file_watch*>(handle->data)->close_one();
  };
  uv_close(reinterpret_cast<uv_handle_t*>(&h.file), closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&h.directory), closed);
}

void file_watch::close_one() {
  if (--h_->open_handles > 0) return;
  ::close(h_->inotify);
  delete h_;
  delete this;
}

}  // namespace emu
