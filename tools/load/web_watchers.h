// Browsers' web sessions for the load benchmark: WebSockets on the host's web
// console, past its token's session and their hellos, read on a thread of
// their own as a page reads them, every frame taken and its arrival stamped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace load {

class web_watchers {
 public:
  using clock_type = std::chrono::steady_clock;
  web_watchers() = default;
  ~web_watchers() { close(); }
  web_watchers(const web_watchers&) = delete;
  web_watchers& operator=(const web_watchers&) = delete;

  // `count` sessions on the web console at `port`, with the token in
  // `token_file`; false and why when one cannot be opened.
  bool open(int port, const std::string& token_file, int count, std::string* error);
  // A key code pressed through the first session.
  void press(uint16_t key);
  // Ends the sessions and their thread.
  void close();
  // When frames reached the first session, oldest first, and how many
  // reached all of them.
  std::vector<clock_type::time_point> frame_arrivals();
  uint64_t frames();

 private:
  void read_all();

  std::vector<int> sockets_;
  std::vector<std::string> pending_;  // each socket's bytes past its last whole message
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<clock_type::time_point> arrivals_;
  uint64_t frames_ = 0;
};

}  // namespace load
