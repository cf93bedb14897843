#include "emulator/bbs_host/lines.h"

#include <cstdio>
#include <random>

#include "emulator/callers/simulated_callers.h"
#include "emulator/console_control.h"
#include "emulator/log_on_control.h"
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

bool start_lines(const line_options& options, std::string* error) {
  std::string warning;
  if (!emu::use_account_file("ACCOUNTS.DAT", &warning)) emu::host_message(warning);
  emu::start_teleconference();
  emu::start_forums();
  emu::set_log_on_limit(options.log_on_seconds);
  emu::set_call_in("telnet is off (--no-telnet)", false);
  if (!options.no_telnet) {
    std::string address;
    uint16_t port = 0;
    if (!net::parse_endpoint(options.listen, &address, &port)) {
      *error = "--listen must be IPv4-ADDRESS:PORT, not \"" + options.listen + "\"";
      return false;
    }
    if (!net::is_loopback(address))
      emu::host_message("warning: listening on " + address +
                        ", outside the loopback network: anyone who can reach it can call "
                        "this host over plain, unencrypted telnet");
    if (!emu::start_telnet(address, port, error)) {
      // A port the sysop asked for is a port the sysop expects callers on.
      if (options.listen_option != nullptr && options.listen_option->count() > 0) {
        *error += " (choose another --listen port, or --no-telnet)";
        return false;
      }
      emu::host_message("warning: " + *error + "; no telnet callers (try --listen)");
      emu::set_call_in(*error + " (try --listen)", false);
      error->clear();
    } else {
      const std::string where = address + ":" + std::to_string(emu::telnet_port());
      emu::host_message("listening on " + where);
      emu::set_call_in("telnet " + where, true);
    }
  }
  if (options.callers > 0) {
    uint32_t seed = static_cast<uint32_t>(options.seed);
    if (options.seed < 0) seed = std::random_device{}();
    if (!emu::start_simulated_callers(options.callers, seed, error)) return false;
    emu::host_message(std::to_string(options.callers) + " simulated callers, --seed " +
                      std::to_string(seed));
  }
  return true;
}

void stop_lines(const line_options& options) {
  const emu::simulated_tally t = emu::simulated_callers_tally();
  if (options.callers > 0) {
    char tally[256];
    std::snprintf(tally, sizeof tally,
                  "simulated callers: %d calls (%d busy), %d log-ons, %d sign-ups, %d wrong "
                  "passwords, %d lines, %d aborts, %d carrier drops, %d goodbyes",
                  t.calls, t.busy, t.log_ons, t.sign_ups, t.wrong_passwords, t.lines, t.aborts,
                  t.carrier_drops, t.goodbyes);
    emu::host_message(tally);
  }
  emu::stop_simulated_callers();
  emu::stop_telnet();
}
