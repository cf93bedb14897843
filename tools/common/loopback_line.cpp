/*
 * Carries one caller's bytes over either a plain telnet socket or a libssh session, behind the
 * same calls. Opening a line hangs up the previous one first, so a line holds at most one of the
 * two, and whether ssh_ is set decides which path later calls take. The SSH path also tracks
 * whether libssh may hold work that polling the socket would not show.
 */
#include "tools/common/loopback_line.h"

#include <unistd.h>

#include <sstream>

namespace loopback {

namespace {

// The key the host presents, as the "TYPE BASE64" of an OpenSSH line.
std::string presented_key(ssh_session session) {
  // A failure gives "", which never equals a result of first_two_words, since that holds at least
  // the space between the words.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return "";
  char* base64 = nullptr;
  std::string line;
  if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
    line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
  }
  ssh_key_free(key);
  return line;
}

// Drops whatever follows the key, so "TYPE BASE64 comment" compares as "TYPE BASE64".
std::string first_two_words(const std::string& line) {
  std::istringstream in(line);
  std::string type, base64;
  in >> type >> base64;
  return type + " " + base64;
}

}  // namespace

ssh_caller::~ssh_caller() { close(); }

bool ssh_caller::open(int port, const std::string& pinned_key, std::string* error) {
  session_ = ssh_new();
  if (session_ == nullptr) {
    *error = "ssh_new failed";
    return false;
  }
  const unsigned int port_number = static_cast<unsigned int>(port);
  // Keeps libssh from applying the SSH configuration files of whoever runs the tool.
  const bool no_config = false;
  ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session_, SSH_OPTIONS_PORT, &port_number);
  ssh_options_set(session_, SSH_OPTIONS_USER, "load");
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
  if (ssh_connect(session_) != SSH_OK) {
    *error = std::string("connect: ") + ssh_get_error(session_);
    return false;
  }
  // Compared before authentication, so a host with another key gets no further.
  if (presented_key(session_) != first_two_words(pinned_key)) {
    *error = "the host key is not the pinned one";
    return false;
  }
  if (ssh_userauth_none(session_, nullptr) != SSH_AUTH_SUCCESS) {
    *error = std::string("authentication: ") + ssh_get_error(session_);
    return false;
  }
  channel_ = ssh_channel_new(session_);
  if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK ||
      ssh_channel_request_pty_size(channel_, "ansi", 80, 25) != SSH_OK ||
      ssh_channel_request_shell(channel_) != SSH_OK) {
    *error = std::string("shell: ") + ssh_get_error(session_);
    return false;
  }
  return true;
}

bool ssh_caller::sending() const {
  return session_ != nullptr && (ssh_get_status(session_) & SSH_WRITE_PENDING) != 0;
}

int ssh_caller::fd() const { return session_ == nullptr ? -1 : ssh_get_fd(session_); }

bool ssh_caller::send(const std::string& bytes) {
  if (channel_ == nullptr) return false;
  return ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

bool ssh_caller::receive(std::string* text) {
  if (channel_ == nullptr) return false;
  char buffer[16384];
  for (;;) {
    // Loops until a read gives nothing more; bytes appended before an end or an error stay in
    // `text` even when the result is false.
    const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
    if (n > 0) {
      text->append(buffer, static_cast<size_t>(n));
      continue;
    }
    return n == 0 && !ssh_channel_is_eof(channel_);
  }
}

// The channel goes before the session that owns it, and both pointers are cleared so that the
// destructor can call this again.
void ssh_caller::close() {
  if (channel_ != nullptr) ssh_channel_free(channel_);
  channel_ = nullptr;
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  session_ = nullptr;
}

bool caller_line::open_telnet(int port) {
  close();
  fd_ = connect_to(port);
  return fd_ >= 0;
}

bool caller_line::open_ssh(int port, const std::string& pinned_key, std::string* error) {
  close();
  ssh_ = std::make_unique<ssh_caller>();
  if (!ssh_->open(port, pinned_key, error)) {
    ssh_.reset();
    return false;
  }
  // Setting up may already have read the host's first output off the socket, which would then not
  // poll readable for it.
  may_hold_arrivals_ = true;
  return true;
}

int caller_line::fd() const { return ssh_ ? ssh_->fd() : fd_; }

bool caller_line::send(const std::string& bytes) {
  if (!ssh_) return send_all(fd_, bytes);
  may_hold_arrivals_ = true;
  return ssh_->send(bytes);
}

bool caller_line::receive(telnet_text& into, bool readable) {
  if (!ssh_) return !readable || loopback::receive(fd_, into);
  if (!readable && !may_hold_arrivals_) return true;
  const bool open = ssh_->receive(&into.text);
  // While an answer is still unsent, the next call enters libssh even if the socket is quiet.
  may_hold_arrivals_ = ssh_->sending();
  return open;
}

void caller_line::close() {
  ssh_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace loopback
