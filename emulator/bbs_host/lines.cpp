#include "emulator/bbs_host/lines.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "emulator/callers/simulated_callers.h"
#include "emulator/control.h"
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
  if (!emu::use_account_file("ACCOUNTS.DAT", &warning)) {
    std::istringstream lines(warning);
    for (std::string line; std::getline(lines, line);)
      std::fprintf(stderr, "bbs-host: %s\n", line.c_str());
  }
  emu::start_teleconference();
  emu::start_forums();
  emu::set_log_on_limit(options.log_on_seconds);
  if (!options.no_telnet) {
    std::string address;
    uint16_t port = 0;
    if (!net::parse_endpoint(options.listen, &address, &port)) {
      *error = "--listen must be IPv4-ADDRESS:PORT, not " + emu::quoted(options.listen);
      return false;
    }
    if (!net::is_loopback(address))
      std::fprintf(stderr,
                   "bbs-host: warning: listening on %s, outside the loopback network: anyone "
                   "who can reach it can call this host over plain, unencrypted telnet\n",
                   address.c_str());
    if (!emu::start_telnet(address, port, error)) {
      if (options.listen_option != nullptr && options.listen_option->count() > 0) return false;
      std::fprintf(stderr, "bbs-host: warning: %s; no telnet callers (try --listen)\n",
                   error->c_str());
      error->clear();
    } else {
      std::fprintf(stderr, "bbs-host: listening on %s:%u\n", address.c_str(),
                   static_cast<unsigned>(emu::telnet_port()));
    }
  }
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
  if (emu::telnet_port() != 0) {
    emu::wait_for_telnet(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
}
