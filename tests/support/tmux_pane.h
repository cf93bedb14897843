// A pane of a private tmux server running a plain shell, for tests of the
// host's console on a real terminal: keys in, the screen's text out.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace test {

// `text` quoted for the shell.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmux server of the test's own with one pane running a plain shell.
class tmux_pane {
 public:
  // `name` tells apart the servers of one test process.
  tmux_pane(int columns, int rows, const std::string& name = "terminal")
      : server_("vantor-" + name + "-" + std::to_string(::getpid())) {
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " -s main " + quoted("env PS1='shell$ ' sh"));
    // tmux itself would hold a lone Esc back for half a second.
    tmux("set -s escape-time 0");
    socket_ = format("#{socket_path}");
  }
  ~tmux_pane() {
    tmux("kill-server");
    if (!socket_.empty()) ::unlink(socket_.c_str());  // tmux leaves it behind
  }

  test::run_result tmux(const std::string& arguments) {
    return test::run("tmux -L " + server_ + " -f /dev/null " + arguments);
  }
  void keys(const std::string& names) { tmux("send-keys -t main " + names); }
  void type_line(const std::string& text) {
    tmux("send-keys -t main -l " + quoted(text));
    keys("Enter");
  }
  std::string screen() { return tmux("capture-pane -p -t main").output; }
  std::string screen_with_colours() { return tmux("capture-pane -p -e -t main").output; }
  std::string row(int r) {
    const std::string all = screen();
    size_t start = 0;
    for (int i = 0; i < r && start != std::string::npos; ++i) {
      start = all.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return all.substr(start, all.find('\n', start) - start);
  }
  std::string format(const std::string& f) {
    std::string out = tmux("display -p -t main " + quoted(f)).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Waits (wait_until) until the pane shows what `shows` looks for.
  bool wait_for(const std::function<bool(const std::string&)>& shows) {
    return wait_until(deadline_in(), [&] { return shows(screen()); });
  }
  bool wait_for_text(const std::string& text) {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // The shell is usable again: it echoes what is typed and runs it. Typed
  // once its prompt is back, since keys typed before it would be echoed by
  // the terminal ahead of the prompt, by no fault of the program before.
  void expect_shell_back() {
    EXPECT_TRUE(wait_for([](const std::string& s) {
      const size_t last = s.find_last_not_of(" \n");
      return last != std::string::npos && last >= 5 && s.compare(last - 5, 6, "shell$") == 0;
    })) << "the shell's prompt did not come back:\n"
        << screen();
    EXPECT_EQ(format("#{alternate_on}"), "0") << "still on the alternate screen";
    EXPECT_EQ(format("#{cursor_flag}"), "1") << "the cursor stays hidden";
    type_line("echo back-$((40+2))");
    EXPECT_TRUE(wait_for_text("back-42")) << screen();
    EXPECT_NE(screen().find("shell$ echo back-$((40+2))"), std::string::npos)
        << "typed keys are not echoed:\n"
        << screen();
  }

 private:
  std::string server_;
  std::string socket_;
};

}  // namespace test
