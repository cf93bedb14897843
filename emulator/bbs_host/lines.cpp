#include "emulator/bbs_host/lines.h"

#include <cstdio>
#include <random>
#include <thread>

#include "emulator/callers/simulated_callers.h"
#include "emulator/console_control.h"
#include "emulator/log_on_control.h"
#include "emulator/ssh/ssh_server.h"
#include "emulator/tele_control.h"
#include "emulator/telnet/socket.h"
#include "emulator/telnet/telnet_server.h"

void add_line_options(CLI::App& app, line_options* options) {
  options->listen_option =
      app.add_option("--listen", options->listen,
                     "Telnet listener ADDR:PORT (port 0: any free port); an address outside "
                     "127.0.0.0/8 opens the host to the network")
          ->capture_default_str();
  app.add_flag("--no-telnet", options->no_telnet, "Take no telnet callers");
  options->ssh_option =
      app.add_option("--ssh", options->ssh,
                     "SSH listener ADDR:PORT (port 0: any free port); the host key is "
                     "SSHHOST.KEY in the working directory, made on first start")
          ->capture_default_str();
  app.add_flag("--no-ssh", options->no_ssh, "Take no SSH callers");
  app.add_option("--callers", options->callers, "Number of simulated callers (default 0)")
      ->check(CLI::Range(0, 256));
  app.add_option("--seed", options->seed, "Seed of the simulated callers' choices")
      ->check(CLI::Range(int64_t{0}, int64_t{4294967295}));
  app.add_option("--logon-limit", options->log_on_seconds,
                 "Seconds a caller has to log on or sign up before the host hangs up (0: no "
                 "limit)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
}

namespace {

// One listener of the host's: its ADDR:PORT checked, a warning for an address
// outside loopback, then `start`. Only a listener named on the command line
// must start; the default one may fail with a warning. False and a message.
template <typename Start>
bool start_listener(const char* option, const std::string& endpoint, const CLI::Option* given,
                    const char* exposure, Start start, std::string* error) {
  std::string address;
  uint16_t port = 0;
  if (!net::parse_endpoint(endpoint, &address, &port)) {
    *error = std::string(option) + " must be IPv4-ADDRESS:PORT, not \"" + endpoint + "\"";
    return false;
  }
  if (!net::is_loopback(address))
    std::fprintf(stderr,
                 "bbs-host: warning: listening on %s, outside the loopback network: anyone "
                 "who can reach it can call this host%s\n",
                 address.c_str(), exposure);
  if (start(address, port, error)) return true;
  if (given != nullptr && given->count() > 0) return false;
  std::fprintf(stderr, "bbs-host: warning: %s; no %s callers (try %s)\n", error->c_str(),
               option + 2, option);
  error->clear();
  return true;
}

bool start_telnet_listener(const line_options& options, std::string* error) {
  return start_listener(
      "--listen", options.listen, options.listen_option, " over plain, unencrypted telnet",
      [](const std::string& address, uint16_t port, std::string* e) {
        if (!emu::start_telnet(address, port, e)) return false;
        std::fprintf(stderr, "bbs-host: listening on %s:%u\n", address.c_str(),
                     static_cast<unsigned>(emu::telnet_port()));
        return true;
      },
      error);
}

bool start_ssh_listener(const line_options& options, std::string* error) {
  return start_listener(
      "--ssh", options.ssh, options.ssh_option, " over SSH, with any user name",
      [](const std::string& address, uint16_t port, std::string* e) {
        if (!emu::start_ssh(address, port, e)) return false;
        std::fprintf(stderr, "bbs-host: SSH on %s:%u, host key %s %s\n", address.c_str(),
                     static_cast<unsigned>(emu::ssh_port()), emu::ssh_fingerprint().c_str(),
                     emu::ssh_host_key_file);
        emu::set_main_screen_notice("SSH host key " + emu::ssh_fingerprint());
        return true;
      },
      error);
}

}  // namespace

bool start_lines(const line_options& options, std::string* error) {
  std::string warning;
  if (!emu::use_account_file("ACCOUNTS.DAT", &warning))
    std::fprintf(stderr, "bbs-host: %s\n", warning.c_str());
  emu::start_teleconference();
  emu::start_forums();
  emu::set_log_on_limit(options.log_on_seconds);
  if (!options.no_telnet && !start_telnet_listener(options, error)) return false;
  if (!options.no_ssh && !start_ssh_listener(options, error)) return false;
  if (options.callers > 0) {
    uint32_t seed = static_cast<uint32_t>(options.seed);
    if (options.seed < 0) seed = std::random_device{}();
    if (!emu::start_simulated_callers(options.callers, seed, error)) return false;
    std::fprintf(stderr, "bbs-host: %d simulated callers, --seed %u\n", options.callers,
                 static_cast<unsigned>(seed));
  }
  return true;
}

void wait_for_callers(int ms) {
  net::poll_set set;
  emu::add_telnet_waits(&set, &ms);
  emu::add_ssh_waits(&set, &ms);
  if (set.count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  net::poll_sockets(&set, ms);
}

void stop_lines() {
  const emu::simulated_tally t = emu::simulated_callers_tally();
  if (t.calls > 0)
    std::fprintf(stderr,
                 "bbs-host: simulated callers: %d calls (%d busy), %d log-ons, %d sign-ups, "
                 "%d wrong passwords, %d lines, %d aborts, %d carrier drops, %d goodbyes\n",
                 t.calls, t.busy, t.log_ons, t.sign_ups, t.wrong_passwords, t.lines, t.aborts,
                 t.carrier_drops, t.goodbyes);
  emu::stop_simulated_callers();
  emu::stop_telnet();
  emu::stop_ssh();
}
