// bbs-host: the emulated bulletin-board host. It loads one module, calls its
// _INIT__MON and then runs the host's single flow of control until it is
// told to stop, when it calls every module's shutdown and exits 0.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "emulator/bbs_host/headless.h"
#include "emulator/bbs_host/host_config.h"
#include "emulator/bbs_host/lines.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/terminal/terminal.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

std::filesystem::path program_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// "full" and "plain" name the two builds beside the program; anything else
// is a path.
std::string module_path(const std::string& choice) {
  if (choice == "full" || choice == "plain") {
    return (program_directory() / ".." / "modules" / choice / "QD_VN.so").lexically_normal();
  }
  return std::filesystem::absolute(choice).string();
}

int64_t real_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bbs-host: an emulated multi-line bulletin-board host that runs the Vantor module"};
  std::string dir = (program_directory() / ".." / "run").lexically_normal();
  std::string module = "full";
  int channels = 0;
  std::string cleanup_at;
  double exit_after = -1;
  bool headless = false;
  double cleanup_every = 0;
  terminal_options terminal;
  app.add_option("--dir", dir, "Working directory; created and given the default files")
      ->capture_default_str();
  app.add_option("--module", module, "Module to load: full, plain or a path to a QD_VN.so")
      ->capture_default_str();
  app.add_option("--channels", channels, "Number of channels, 1 to 256 (default 16)")
      ->check(CLI::Range(1, 256));
  app.add_option("--cleanup-at", cleanup_at,
                 "Local time of the nightly clean-up, HH:MM (default 03:00)");
  app.add_option("--exit-after", exit_after, "Shut down after this many seconds")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--cleanup-every", cleanup_every,
                 "Also run the nightly clean-up every this many seconds (for soak tests; it "
                 "rotates the activity log each time)")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_flag("--headless", headless,
               "Read console keys and commands from standard input (see README)");
  line_options lines;
  add_line_options(app, &lines);
  app.add_flag("--bright-background", terminal.bright_background,
               "Show attribute bit 7 as a bright background instead of blinking");
  app.add_option("--esc-delay", terminal.esc_delay_ms,
                 "Milliseconds a lone Esc waits for the rest of a key sequence")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const std::string module_file = module_path(module);
  std::string error;
  if (!emu::open_directory(dir, &error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    return 1;
  }
  host_config config;
  if (!read_host_config("BBSHOST.CFG", &config, &error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    return 1;
  }
  if (channels == 0) channels = config.channels.value_or(16);
  int cleanup_minutes = config.cleanup_minutes.value_or(3 * 60);
  if (!cleanup_at.empty()) {
    auto minutes = parse_time_of_day(cleanup_at);
    if (!minutes) {
      std::fprintf(stderr, "bbs-host: --cleanup-at must be HH:MM, not \"%s\"\n",
                   cleanup_at.c_str());
      return 2;
    }
    cleanup_minutes = *minutes;
  }

  // The terminal console is the default whenever it can run; the audit trail
  // is then on its main screen instead of on standard output.
  const bool on_terminal = !headless && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  emu::set_audit_echo(!on_terminal);
  emu::set_channels(channels);
  emu::set_clock_ms(real_time_ms());
  emu::set_cleanup_time(cleanup_minutes);
  if (!emu::load_module(module_file, &error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    return 1;
  }

  if (headless && !headless_start(&error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    emu::shut_down_modules();
    return 1;
  }
  if (!start_lines(lines, &error)) {
    std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
    emu::shut_down_modules();
    return 1;
  }

  if (on_terminal) {
    terminal.stderr_file = "BBSHOST.ERR";
    if (!terminal_console_start(terminal, &error)) {
      std::fprintf(stderr, "bbs-host: %s\n", error.c_str());
      emu::shut_down_modules();
      return 1;
    }
  }

  const int64_t started = emu::clock_ms();
  const int64_t cleanup_every_ms = static_cast<int64_t>(cleanup_every * 1000);
  int64_t next_forced_cleanup = started + cleanup_every_ms;
  while (!stop_requested && !(headless && headless_quit_requested()) &&
         !(on_terminal && terminal_quit_requested()) && !emu::host_exit_requested()) {
    emu::advance_ms(real_time_ms() - emu::clock_ms());
    emu::poll();
    if (cleanup_every_ms > 0 && emu::clock_ms() >= next_forced_cleanup) {
      next_forced_cleanup = emu::clock_ms() + cleanup_every_ms;
      emu::run_nightly_cleanup();
    }
    if (exit_after >= 0 && emu::clock_ms() - started >= static_cast<int64_t>(exit_after * 1000))
      break;
    wait_for_callers(10);
  }
  stop_lines();
  emu::poll();  // the dropped carriers reach the host and its modules
  emu::shut_down_modules();
  if (on_terminal) terminal_console_stop();
  return 0;
}
