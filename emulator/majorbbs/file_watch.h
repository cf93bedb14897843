// A watch on one file of the working directory, on the host's loop, that
// follows the file through whatever a sysop's editor does to it: written in
// place, replaced by a new file renamed over it, removed, made again.
// Internal to MAJORBBS.
#pragma once

#include <functional>
#include <string>

namespace emu {

class file_watch {
 public:
  // Starts watching `name` (relative, in the working directory); `changed`
  // runs on the host's loop after each change, the watch already following
  // what is there now, so a change while it reads raises another call.
  // Null, and `warning` saying why, when the system has no watch to give.
  static file_watch* start(const std::string& name, std::function<void()> changed,
                           std::string* warning);
  // Stops the watch; the object goes once libuv has closed its handles.
  void stop();

 private:
  file_watch() = default;
  ~file_watch() = default;
  bool follow(std::string* warning);
  void on_change();
  void read_directory_events();
  void close_one();

  std::string name_;
  std::function<void()> changed_;
  struct handles;
  handles* h_ = nullptr;
};

}  // namespace emu
