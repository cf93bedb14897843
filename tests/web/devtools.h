// Debian's chromium, headless, driven over its DevTools protocol on a pipe
// (--remote-debugging-pipe: commands in on its descriptor 3, replies out on
// 4, each a JSON text ended by a NUL): the web console's tests open the page
// in a real browser, read its canvas and type into it.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace test {

class headless_browser {
 public:
  headless_browser() = default;
  ~headless_browser();
  headless_browser(const headless_browser&) = delete;
  headless_browser& operator=(const headless_browser&) = delete;

  // Starts chromium (found on PATH) with a profile of its own in
  // `profile_dir`; false and why when it cannot.
  bool start(const std::string& profile_dir, std::string* error);
  // A new tab on `url`, attached: its session, "" when it fails.
  std::string open_tab(const std::string& url);
  // A command and its result ("error" in it when the browser refused);
  // events on the way are passed over.
  nlohmann::json call(const std::string& method, const nlohmann::json& params,
                      const std::string& session = "");
  // The value of a JavaScript expression in the tab (promises awaited);
  // null when it threw.
  nlohmann::json evaluate(const std::string& session, const std::string& expression);
  // A key pressed and let go in the tab: its DOM key and code, the Windows
  // key code, and modifiers (1 Alt, 2 Ctrl, 8 Shift).
  void press(const std::string& session, const std::string& key, const std::string& code,
             int windows_code, int modifiers = 0);

 private:
  bool read_reply(int id, nlohmann::json* reply);

  pid_t pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 1;
  std::string pending_;  // bytes read past the last reply
};

}  // namespace test
