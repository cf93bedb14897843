#include "tests/web/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace test {
namespace {

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = dirs.find(':', start);
    const std::string candidate =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

}  // namespace

headless_browser::~headless_browser() {
  if (pid_ > 0) {
    call("Browser.close", nlohmann::json::object());
    ::close(to_browser_);
    ::close(from_browser_);
    int status = 0;
    if (!wait_until(deadline_in(), [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

bool headless_browser::start(const std::string& profile_dir, std::string* error) {
  const std::string program = on_path("chromium");
  if (program.empty()) {
    *error = "chromium is not on PATH (Debian's chromium package)";
    return false;
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {program,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_dir,
                                   "about:blank"};
  // Chromium will not start as root inside its sandbox.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in[0], 3);
  posix_spawn_file_actions_adddup2(&files, out[1], 4);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (profile_dir + ".out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  const int spawned = posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(in[0]);
  ::close(out[1]);
  to_browser_ = in[1];
  from_browser_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + program;
    return false;
  }
  const nlohmann::json version = call("Browser.getVersion", nlohmann::json::object());
  if (!version.contains("product")) {
    *error = "chromium does not answer on its DevTools pipe (see " + profile_dir + ".out)";
    return false;
  }
  return true;
}

bool headless_browser::read_reply(int id, nlohmann::json* reply) {
  const auto deadline = deadline_in();
  for (;;) {
    for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
      nlohmann::json message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (message.is_object() && message.value("id", -1) == id) {
        *reply = std::move(message);
        return true;
      }
    }
    pollfd watch{from_browser_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wait_clock::now());
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::read(from_browser_, chunk, sizeof chunk);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

nlohmann::json headless_browser::call(const std::string& method, const nlohmann::json& params,
                                      const std::string& session) {
  const int id = next_id_++;
  nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) command["sessionId"] = session;
  const std::string text = command.dump() + std::string(1, '\0');
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n <= 0) return {{"error", "the pipe to chromium failed"}};
    sent += static_cast<size_t>(n);
  }
  nlohmann::json reply;
  if (!read_reply(id, &reply)) return {{"error", "no reply from chromium to " + method}};
  if (reply.contains("error")) return {{"error", reply["error"]}};
  return reply.value("result", nlohmann::json::object());
}

std::string headless_browser::open_tab(const std::string& url) {
  const nlohmann::json target = call("Target.createTarget", {{"url", url}});
  if (!target.contains("targetId")) return "";
  const nlohmann::json attached =
      call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  return attached.value("sessionId", "");
}

nlohmann::json headless_browser::evaluate(const std::string& session,
                                          const std::string& expression) {
  const nlohmann::json result =
      call("Runtime.evaluate",
           {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
  if (result.contains("exceptionDetails") || !result.contains("result")) return nullptr;
  return result["result"].value("value", nlohmann::json());
}

void headless_browser::press(const std::string& session, const std::string& key,
                             const std::string& code, int windows_code, int modifiers) {
  nlohmann::json event = {{"type", "keyDown"},
                          {"key", key},
                          {"code", code},
                          {"windowsVirtualKeyCode", windows_code},
                          {"modifiers", modifiers}};
  if (key.size() == 1 && (modifiers & 3) == 0) event["text"] = key;
  call("Input.dispatchKeyEvent", event, session);
  event["type"] = "keyUp";
  event.erase("text");
  call("Input.dispatchKeyEvent", event, session);
}

}  // namespace test
