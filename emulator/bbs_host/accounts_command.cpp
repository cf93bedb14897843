// `bbs-host accounts`. A change is made by whoever holds the working
// directory's lock, so that the tool's writes of the account file and the
// host's never cross: with no host running the tool takes the lock itself
// (a host started meanwhile is refused, as a second host is) and changes
// the file; otherwise it asks the running host over the console socket,
// which makes the change on its loop, at once. A new password is hashed
// here, so no password ever crosses the socket.
#include "emulator/bbs_host/accounts_command.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emulator/account_control.h"
#include "emulator/bbs_host/directory_lock.h"
#include "emulator/bbs_host/password_prompt.h"
#include "emulator/console_control.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "emulator/log_on_control.h"

namespace {

using emu::account_file_name;
constexpr int answer_wait_ms = 10 * 1000;

int fail(const std::string& message) {
  std::fprintf(stderr, "bbs-host accounts: %s\n", message.c_str());
  return 1;
}

// Reads the account file afresh, saying once a run what of it was left
// out. A change reads it again once it holds the lock: the file may have
// changed while the sysop typed a new password.
void load_accounts() {
  static bool warned = false;
  emu::forget_accounts();
  std::string warnings;
  if (emu::use_account_file(account_file_name, &warnings) || warnings.empty() || warned) return;
  warned = true;
  std::fprintf(stderr, "bbs-host accounts: warning: %s\n", warnings.c_str());
}

int list_accounts() {
  load_accounts();
  std::printf("%-*s  %s\n", static_cast<int>(accounts::user_id_limit), "user-ID", "state");
  for (const emu::listed_account& a : emu::listed_accounts())
    std::printf("%-*s  %s\n", static_cast<int>(accounts::user_id_limit), a.user_id.c_str(),
                a.locked ? "locked" : "not locked");
  return 0;
}

struct wanted_change {
  emu::account_change change;
  const CLI::App* command;
};

emu::account_change change_of(const accounts_options& o) {
  const wanted_change changes[] = {{emu::account_change::lock, o.lock},
                                   {emu::account_change::unlock, o.unlock},
                                   {emu::account_change::remove, o.remove},
                                   {emu::account_change::reset, o.reset}};
  for (const wanted_change& c : changes)
    if (c.command->parsed()) return c.change;
  return emu::account_change::reset;
}

// The host's answer to the request, read from the connected socket `fd`.
int read_answer(int fd, const std::string& dir) {
  console_link::reader in(console_link::sender::host);
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, answer_wait_ms) <= 0)
      return fail("the host in " + dir + " did not answer within " +
                  std::to_string(answer_wait_ms / 1000) + " seconds");
    char chunk[1024];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return fail("the host in " + dir + " closed the connection without an answer");
    in.push(chunk, static_cast<size_t>(got));
    console_link::message m;
    while (in.next(&m)) {
      if (m.type == console_link::kind::bye) return fail("the host refused: " + m.reason);
      if (m.type != console_link::kind::answer) continue;
      if (!m.done) return fail(m.reason);
      std::printf("%s\n", m.reason.c_str());
      return 0;
    }
    if (in.failed()) return fail("the host in " + dir + " sent " + in.error());
  }
}

// Asks the host that holds the directory to make the change.
int ask_running_host(const console_link::account_request& request, const std::string& dir,
                     const std::string& lock_error) {
  std::string message;
  if (!console_link::encode_account(request, &message))
    return fail("user-ID " + emu::quoted(request.user_id) + " is longer than " +
                std::to_string(console_link::max_user_id) + " characters");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, console_link::socket_name, sizeof console_link::socket_name);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int why = errno;
    if (fd >= 0) ::close(fd);
    return fail(lock_error + ", and its " + console_link::socket_name + " does not answer (" +
                std::strerror(why) + "); try again once it has started");
  }
  message = console_link::encode_hello(console_link::role::accounts) + message;
  const bool sent = emu::write_all(fd, message.data(), message.size());
  const int result = sent ? read_answer(fd, dir) : fail("the host in " + dir + " went away");
  ::close(fd);
  return result;
}

// The change made here, on the account file, while this holds the lock.
int change_here(const console_link::account_request& request) {
  load_accounts();
  std::string answer;
  if (!emu::change_account(static_cast<emu::account_change>(request.change), request.user_id,
                           request.hash, &answer))
    return fail(answer);
  std::printf("%s\n", answer.c_str());
  return 0;
}

// A reset's new password, asked for only once the account is known to be
// in the file: the sysop types nothing for a mistyped user-ID.
bool hash_new_password(const std::string& user_id, std::string* hash) {
  load_accounts();
  if (!emu::account_exists(user_id)) {
    fail(std::string(account_file_name) + " has no account " + emu::quoted(user_id));
    return false;
  }
  new_password password;
  if (!read_new_password(&password)) return false;
  if (emu::hash_kept_password(password.text, hash)) return true;
  fail("the new password could not be hashed");
  return false;
}

}  // namespace

CLI::App* add_accounts_command(CLI::App& app, accounts_options* options) {
  CLI::App* accounts = app.add_subcommand(
      "accounts",
      "List the callers' accounts of DIR, or lock, unlock, delete one or give it a "
      "new password (a running host takes the change at once)");
  accounts->add_option("--dir", options->dir, "Working directory of the host")
      ->capture_default_str();
  accounts->require_subcommand(1);
  options->list =
      accounts->add_subcommand("list", "Each account's user-ID and whether it is locked");
  const auto with_user_id = [&](const char* name, const char* what) {
    CLI::App* command = accounts->add_subcommand(name, what);
    command->add_option("ID", options->user_id, "The account's user-ID (any case)")->required();
    return command;
  };
  options->lock = with_user_id("lock", "Lock the account: its password no longer logs on");
  options->unlock = with_user_id("unlock", "Unlock the account");
  options->remove = with_user_id(
      "delete", "Delete the account (refused while its caller is on line: hang them up first)");
  options->reset =
      with_user_id("reset",
                   "Give the account a new password, typed twice without echo, or one line of "
                   "standard input when that is not a terminal");
  return accounts;
}

int run_accounts(const accounts_options& options) {
  if (::chdir(options.dir.c_str()) != 0)
    return fail("cannot enter " + options.dir + ": " + std::strerror(errno));
  emu::set_clock_ms(emu::real_time_ms());  // for the audit entry of a change made here
  if (options.list->parsed()) return list_accounts();
  console_link::account_request request;
  request.change = static_cast<uint8_t>(change_of(options));
  request.user_id = options.user_id;
  if (options.reset->parsed() && !hash_new_password(options.user_id, &request.hash)) return 1;
  std::string lock_error;
  if (lock_working_directory(options.dir, &lock_error)) return change_here(request);
  return ask_running_host(request, options.dir, lock_error);
}
