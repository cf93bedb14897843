#include "tests/support/ssh_client.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

namespace {

void close_fd(int* fd) {
  // The -1 makes a second close harmless, as when close() is followed by the destructor.
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

bool write_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (fd >= 0 && sent < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  // False on a closed descriptor even when there was nothing to write.
  return fd >= 0;
}

}  // namespace

SshClient::SshClient(uint16_t port, const std::string& pinned_key_file,
                     const std::vector<std::string>& options, const std::string& log_file) {
  ::signal(SIGPIPE, SIG_IGN);  // a bridge that ended must not end the test
  int in[2], out[2], control[2];
  // Close-on-exec keeps the parent's ends out of the child; had it inherited the write end of its
  // own input, it would never see end of file there. The dup2 actions below make copies that stay
  // open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, control[0], 3);
  posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  std::vector<std::string> words = {
      "/usr/bin/python3", std::string(VANTOR_SOURCE_DIR) + "/tests/support/ssh_bridge.py",
      "--port",           std::to_string(port),
      "--pinned",         pinned_key_file};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(control[0]);
  to_child_ = in[1];
  from_child_ = out[0];
  control_ = control[1];
  // Only the reading end is non-blocking; send can still wait when the bridge is slow to read.
  fcntl(from_child_, F_SETFL, O_NONBLOCK);
}

SshClient::~SshClient() {
  close_fd(&to_child_);
  close_fd(&control_);
  close_fd(&from_child_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool SshClient::send(const std::string& bytes) { return write_all(to_child_, bytes); }

bool SshClient::read_available() {
  if (from_child_ < 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    if (n > 0) {
      text_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      eof_ = true;
      return false;
    }
    // Nothing more for now, so the caller counts as still connected.
    return true;
  }
}

void SshClient::close() { close_fd(&to_child_); }

void SshClient::reset() { write_all(control_, "reset\n"); }

void SshClient::junk(int count) { write_all(control_, "junk " + std::to_string(count) + "\n"); }

void SshClient::stop_reading() { write_all(control_, "deaf\n"); }

void SshClient::read_again() { write_all(control_, "hear\n"); }

void SshClient::pause() { ::kill(pid_, SIGSTOP); }

void SshClient::resume() { ::kill(pid_, SIGCONT); }

void SshClient::resize(int columns, int rows) {
  write_all(control_, "resize " + std::to_string(columns) + " " + std::to_string(rows) + "\n");
}

void SshClient::flood(int count) { write_all(control_, "flood " + std::to_string(count) + "\n"); }

void SshClient::shell() { write_all(control_, "shell\n"); }

int SshClient::wait_exit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  // Once reaped, the process number may be reused, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
