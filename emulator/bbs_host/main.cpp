// bbs-host: the emulated bulletin-board host. It loads one module, calls its
// _INIT__MON and then runs the host's single flow of control until it is
// told to stop, when it calls every module's shutdown and exits 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "emulator/attach/attach.h"
#include "emulator/banned_addresses.h"
#include "emulator/bbs_host/accounts_command.h"
#include "emulator/bbs_host/directory_lock.h"
#include "emulator/bbs_host/headless.h"
#include "emulator/bbs_host/host_config.h"
#include "emulator/bbs_host/host_terminal.h"
#include "emulator/bbs_host/lines.h"
#include "emulator/bbs_host/logging_settings.h"
#include "emulator/bbs_host/mqtt_options.h"
#include "emulator/bbs_host/web_console.h"
#include "emulator/console_control.h"
#include "emulator/console_socket/console_server.h"
#include "emulator/control.h"
#include "emulator/descriptor_table.h"
#include "emulator/host_loop.h"
#include "emulator/install_layout.h"
#include "emulator/log_on_control.h"
#include "emulator/loop_heap.h"
#include "emulator/mqtt/publisher.h"
#include "emulator/scheduling.h"
#include "emulator/terminal/terminal.h"

namespace {

// The longest the loop sleeps with nothing due: a poller that keeps its
// deadlines to itself still has a turn once a second.
constexpr int64_t longest_sleep_ms = 1000;

bool stop_requested = false;

// True when the host started in a terminal's session: a SIGHUP then is that
// terminal hanging up (the sysop logged out), not a request. Asked at the
// start, since a hang-up takes the terminal from the session before the
// shell passes the signal on.
bool has_controlling_terminal() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// SIGINT and SIGTERM wake the host's loop, however long it sleeps, and end
// it in order. So does SIGHUP when the host's terminal hung up; a host with
// no terminal (a service, one started with setsid) takes SIGHUP as a
// daemon's "read your files again": BANNED.CFG is read anew, its malformed
// lines named, and the host goes on.
void catch_stop_signals() {
  static const bool hang_up_ends = has_controlling_terminal();
  static uv_signal_t watches[3];
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    uv_signal_init(emu::host_loop(), &watches[i]);
    uv_signal_start(
        &watches[i],
        [](uv_signal_t*, int signal) {
          if (signal == SIGHUP && !hang_up_ends) {
            emu::read_banned_addresses_again();
            return;
          }
          stop_requested = true;
        },
        signals[i]);
    uv_unref(reinterpret_cast<uv_handle_t*>(&watches[i]));
  }
}

// "full" and "plain" name the two builds that come with the host; anything
// else is a path.
std::string module_path(const std::string& choice) {
  if (choice == "full" || choice == "plain") return emu::module_build_path(choice);
  return std::filesystem::absolute(choice).string();
}

struct host_options {
  std::string dir = emu::default_working_dir();
  std::string module = "full";  // then the path of the module's file
  int channels = 0;             // 0: BBSHOST.CFG's, or the host's default
  std::string cleanup_at;
  double exit_after = -1;
  double cleanup_every = 0;
  int keep_days = emu::default_kept_log_days;
  bool log_to_disk = false;  // or BBSHOST.CFG's log-to-disk
  bool headless = false;
  std::string console_size;  // COLSxROWS; empty: the terminal's (80x25 headless)
  line_options lines;
  web_options web;
  terminal_options terminal;
  emu::mqtt_settings mqtt;
};

void add_options(CLI::App& app, host_options* o) {
  app.add_option("--dir", o->dir, "Working directory; created and given the default files")
      ->capture_default_str();
  app.add_option("--module", o->module, "Module to load: full, plain or a path to a QD_VN.so")
      ->capture_default_str();
  app.add_option("--channels", o->channels,
                 "Number of channels, 1 to " + std::to_string(emu::max_channels) + " (default " +
                     std::to_string(emu::default_channel_count) + ")")
      ->check(CLI::Range(1, emu::max_channels));
  app.add_option("--cleanup-at", o->cleanup_at,
                 "Local time of the nightly clean-up, HH:MM (default 03:00)");
  app.add_option("--exit-after", o->exit_after, "Shut down after this many seconds")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--cleanup-every", o->cleanup_every,
                 "Also run the nightly clean-up every this many seconds (for soak tests; it "
                 "rotates the activity log each time)")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_option("--keep-days", o->keep_days,
                 "Days of rotated activity logs kept in logs/ (0: none)")
      ->check(CLI::Range(0, 36600))
      ->capture_default_str();
  app.add_flag("--log-to-disk", o->log_to_disk,
               "Start the module with its activity log on when it has no QD_VN.CFG yet");
  app.add_flag("--headless", o->headless,
               "Read console keys and commands from standard input (see README)");
  app.add_option("--console-size", o->console_size,
                 "Size of the console, COLSxROWS from 80x25 to " +
                     std::to_string(emu::max_console_columns) + "x" +
                     std::to_string(emu::max_console_rows) +
                     " (default: the terminal's, or 80x25 without one)")
      ->check(
          [](const std::string& text) {
            emu::console_size size;
            std::string why;
            return emu::parse_console_size(text, &size, &why) ? std::string() : why;
          },
          "COLSxROWS");
  add_line_options(app, &o->lines);
  add_web_options(app, &o->web);
  add_terminal_options(app, &o->terminal);
  add_mqtt_options(app, &o->mqtt);
}

// Warns when others than the owner may write the working directory (just
// entered): they could put files, or links the host refuses to follow, in
// place of the host's and the module's files.
void warn_if_others_may_write(const std::string& dir) {
  struct stat info;
  if (::stat(".", &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  std::fprintf(stderr,
               "bbs-host: warning: %s is writable by others (mode %04o): they could put files "
               "in place of the host's; make it the owner's only (chmod 700)\n",
               dir.c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

// Enters the working directory and settles the channels and the clean-up
// time from the options and BBSHOST.CFG. The exit code on failure, else 0.
int prepare(host_options* o, int* cleanup_minutes) {
  std::string error;
  host_config config;
  if (!emu::open_directory(o->dir, &error) || !lock_working_directory(o->dir, &error) ||
      !read_host_config("BBSHOST.CFG", &config, &error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    return 1;
  }
  warn_if_others_may_write(o->dir);
  if (o->channels == 0) o->channels = config.channels.value_or(emu::default_channel_count);
  *cleanup_minutes = config.cleanup_minutes.value_or(emu::default_cleanup_minutes);
  o->log_to_disk = o->log_to_disk || config.log_to_disk.value_or(false);
  o->web.certificate = config.web_certificate;
  o->web.key = config.web_key;
  take_mqtt_config(config, &o->mqtt);
  if (o->cleanup_at.empty()) return 0;
  const auto minutes = parse_time_of_day(o->cleanup_at);
  if (!minutes) {
    std::fprintf(stderr, "bbs-host: --cleanup-at must be HH:MM, not %s\n",
                 emu::quoted(o->cleanup_at).c_str());
    return 2;
  }
  *cleanup_minutes = *minutes;
  return 0;
}

// Loads the module (its _INIT__MON runs) and starts the consoles and the
// callers. False after a message; the module is shut down again if it ran.
// A host started in the background of a terminal (`bbs-host --dir DIR &`)
// leaves the terminal to the shell and to `bbs-host attach`: it takes no
// console of its own there and writes nothing on it.
bool in_background_of_terminal() {
  return ::isatty(STDOUT_FILENO) && ::tcgetpgrp(STDOUT_FILENO) != ::getpgrp();
}

// Says once where the messages go, then sends them to BBSHOST.ERR.
void leave_terminal(const std::string& dir) {
  if (!::isatty(STDERR_FILENO)) return;
  std::fprintf(stderr,
               "bbs-host: in the background; messages go to %s/BBSHOST.ERR; attach with: "
               "bbs-host attach --dir %s\n",
               dir.c_str(), dir.c_str());
  const int fd = emu::open_own_file("BBSHOST.ERR", O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

bool start_host(host_options& o, int cleanup_minutes, bool on_terminal, bool audit_echo) {
  std::string error;
  // On the terminal the messages wait for BBSHOST.ERR and the main screen;
  // a host that cannot start shows them where it was started.
  if (on_terminal) emu::hold_host_messages();
  emu::set_audit_echo(audit_echo);
  emu::set_channels(o.channels);
  emu::console_size size;
  std::string why;
  const bool fixed_size = emu::parse_console_size(o.console_size, &size, &why);
  if (fixed_size) emu::set_console_size(size.columns, size.rows);
  emu::set_clock_ms(emu::real_time_ms());
  emu::set_cleanup_time(cleanup_minutes);
  // Before the first caller can come: a log-on then waits for no start.
  emu::start_password_worker();
  emu::set_kept_log_days(o.keep_days);
  // Before the module: the publisher sees its first entries.
  if (!o.mqtt.broker.empty() && !emu::start_mqtt_publisher(o.mqtt, &error)) {
    emu::host_message(error);
    emu::release_host_messages();
    return false;
  }
  if ((o.log_to_disk && !give_logging_settings(&error)) || !emu::load_module(o.module, &error)) {
    emu::host_message(error);
    emu::release_host_messages();
    return false;
  }
  // The web console is no way in for callers: on its default port, taken,
  // it is only a warning, console or none.
  const bool web_must_start = o.web.given != nullptr && o.web.given->count() > 0;
  const bool started = (!o.headless || headless_start(&error)) && start_lines(o.lines, &error) &&
                       start_web_console(o.web, web_must_start, &error) &&
                       (!on_terminal || start_host_terminal(o.terminal, !fixed_size, &error));
  if (!started) {
    emu::host_message(error);
    emu::shut_down_modules();
    emu::release_host_messages();
    return false;
  }
  if (!emu::start_console_socket(&error))
    emu::host_message("warning: " + error + "; no consoles can attach");
  emu::release_host_messages();
  return true;
}

// The host's one flow of control, on real time, until something asks it to
// stop.
void run_host(const host_options& o, bool on_terminal) {
  // The loop's turns are short and it sleeps between them; with a short
  // slice it takes the processor at once, on waking, from a password worker
  // that shares its core (their share of the processor stays what their
  // weights give). Where the kernel keeps no such slice the loop waits, as
  // before, for the worker's slice to end.
  emu::ask_for_slice(emu::loop_slice_us);
  const int64_t started = emu::clock_ms();
  const int64_t cleanup_every_ms = static_cast<int64_t>(o.cleanup_every * 1000);
  int64_t next_forced_cleanup = started + cleanup_every_ms;
  const int64_t exit_at =
      o.exit_after >= 0 ? started + static_cast<int64_t>(o.exit_after * 1000) : INT64_MAX;
  while (!stop_requested && !(o.headless && headless_quit_requested()) &&
         !(on_terminal && terminal_quit_requested()) && !emu::host_exit_requested()) {
    emu::advance_ms(emu::real_time_ms() - emu::clock_ms());
    emu::serve_turn();
    if (cleanup_every_ms > 0 && emu::clock_ms() >= next_forced_cleanup) {
      next_forced_cleanup = emu::clock_ms() + cleanup_every_ms;
      emu::run_nightly_cleanup();
    }
    if (emu::clock_ms() >= exit_at) break;
    // Asleep until the next thing due on the host's clock, or an event.
    int64_t due = std::min(emu::next_due_ms(), exit_at);
    if (cleanup_every_ms > 0) due = std::min(due, next_forced_cleanup);
    const int64_t sleep_ms = std::clamp<int64_t>(due - emu::real_time_ms(), 0, longest_sleep_ms);
    emu::wait_for_events(static_cast<int>(sleep_ms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bbs-host: an emulated multi-line bulletin-board host that runs the Vantor module"};
  host_options options;
  add_options(app, &options);
  attach_options attaching;
  attaching.dir = options.dir;
  CLI::App* attach = add_attach_command(app, &attaching);
  accounts_options keeping;
  keeping.dir = options.dir;
  CLI::App* accounts = add_accounts_command(app, &keeping);
  CLI11_PARSE(app, argc, argv);
  // `bbs-host --dir DIR attach` means the same as `bbs-host attach --dir DIR`,
  // and so for accounts.
  const bool dir_before = app.count("--dir") > 0;
  if (attach->parsed()) {
    if (dir_before && attach->count("--dir") == 0) attaching.dir = options.dir;
    return run_attach(attaching);
  }
  if (accounts->parsed()) {
    if (dir_before && accounts->count("--dir") == 0) keeping.dir = options.dir;
    return run_accounts(keeping);
  }
  // The host's own process set-up, which an attached console does without.
  emu::hold_loop_heap();
  emu::reserve_descriptor_table();
  // Before the host enters its working directory: a relative path is the
  // sysop's, from where the program was started.
  options.module = module_path(options.module);

  int cleanup_minutes = 0;
  if (const int failed = prepare(&options, &cleanup_minutes)) return failed;
  // The terminal console is the default whenever it can run; the audit trail
  // is then on its main screen instead of on standard output.
  // In the background of a terminal it runs as with none, but quietly.
  const bool background = in_background_of_terminal();
  const bool on_terminal =
      !options.headless && !background && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (background) leave_terminal(options.dir);
  options.lines.every_listener_must_start = !on_terminal;
  catch_stop_signals();
  if (!start_host(options, cleanup_minutes, on_terminal, !on_terminal && !background)) return 1;

  run_host(options, on_terminal);
  stop_lines(options.lines);
  emu::poll();  // the dropped carriers reach the host and its modules
  // A check given up as its caller dropped may still be hashing: its job,
  // which holds the password, is wiped once the worker is done, not left
  // behind in the memory of a process that ends.
  emu::finish_password_work();
  emu::shut_down_modules();
  stop_web_console();
  emu::stop_mqtt_publisher();
  emu::stop_console_socket("it shut down in order");
  if (on_terminal) terminal_console_stop();
  return 0;
}
