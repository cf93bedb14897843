#include "emulator/bbs_host/lines.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "emulator/banned_addresses.h"
#include "emulator/callers/simulated_callers.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/link/caller_link.h"
#include "emulator/link/socket.h"
#include "emulator/log_on_control.h"
#include "emulator/ssh/ssh_server.h"
#include "emulator/tele_control.h"
#include "emulator/telnet/telnet_server.h"

namespace {

// The ways callers reach the host, started in this order and stopped in it:
// a transport is added by a row here.
struct transport_row {
  const char* kind;  // as the main screen names it, and its --no-KIND flag
  const char* option;
  const char* default_endpoint;
  const char* option_help;
  const char* off_help;
  const char* exposure;  // what listening outside loopback opens
  bool (*start)(const std::string& address, uint16_t port, std::string* error);
  uint16_t (*port)();
  void (*announce)(const std::string& where);  // the host's message once it listens
  void (*stop)(const std::string& notice);
};

void announce_telnet(const std::string& where) { emu::host_message("listening on " + where); }

void announce_ssh(const std::string& where) {
  emu::host_message("SSH on " + where + ", host key " + emu::ssh_fingerprint() + " " +
                    emu::ssh_host_key_file);
  if (!emu::ssh_host_key_warning().empty())
    emu::host_message("warning: " + emu::ssh_host_key_warning());
  emu::set_ssh_fingerprint(emu::ssh_fingerprint());
}

const transport_row transports[] = {
    {"telnet", "--listen", "127.0.0.1:2323",
     "Telnet listener ADDR:PORT (port 0: any free port); an address outside 127.0.0.0/8 opens "
     "the host to the network",
     "Take no telnet callers", " over plain, unencrypted telnet", emu::start_telnet,
     emu::telnet_port, announce_telnet, emu::stop_telnet},
    {"ssh", "--ssh", "127.0.0.1:2222",
     "SSH listener ADDR:PORT (port 0: any free port); the host key is SSHHOST.KEY in the "
     "working directory, made on first start",
     "Take no SSH callers", " over SSH, with any user name", emu::start_ssh, emu::ssh_port,
     announce_ssh, emu::stop_ssh},
};

}  // namespace

void add_line_options(CLI::App& app, line_options* options) {
  options->listeners.resize(std::size(transports));
  for (size_t i = 0; i < std::size(transports); ++i) {
    const transport_row& t = transports[i];
    listener_option& listener = options->listeners[i];
    listener.endpoint = t.default_endpoint;
    listener.given =
        app.add_option(t.option, listener.endpoint, t.option_help)->capture_default_str();
    app.add_flag(std::string("--no-") + t.kind, listener.off, t.off_help);
  }
  app.add_option("--callers", options->callers, "Number of simulated callers (default 0)")
      ->check(CLI::Range(0, 256));
  app.add_option("--seed", options->seed, "Seed of the simulated callers' choices")
      ->check(CLI::Range(int64_t{0}, int64_t{4294967295}));
  app.add_option("--logon-limit", options->log_on_seconds,
                 "Seconds a caller has to log on or sign up before the host hangs up (0: no "
                 "limit)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  app.add_option(
         "--logons-per-address", options->log_ons_per_address,
         "Telnet and SSH callers from one address that may be logging on at once; one more is "
         "refused (0: no limit; callers from 127.0.0.1 are not counted)")
      ->check(CLI::Range(0, emu::max_channels))
      ->capture_default_str();
}

namespace {

// How callers reach the host, and the reasons a listener is not there.
struct call_in_notes {
  std::vector<std::string> ways, problems;
  // For the main screen: the ways in, then the reasons for what is missing.
  std::string text() const {
    std::string joined;
    for (const std::string& way : ways) joined += (joined.empty() ? "" : ", ") + way;
    for (const std::string& problem : problems)
      joined += (joined.empty() ? "" : ways.empty() ? ", " : "; ") + problem;
    return joined;
  }
};

// One listener of the host's: its ADDR:PORT checked, a warning for an address
// outside loopback, then `start`, which returns where callers reach it. A
// listener that must start (one named on the command line, or any without a
// console) fails the host; the default one may fail with a warning. False and
// a message.
template <typename Start>
bool start_listener(const char* option, const std::string& endpoint, bool required,
                    const char* kind, const char* exposure, Start start, call_in_notes* call_in,
                    std::string* error) {
  std::string address;
  uint16_t port = 0;
  if (!net::parse_endpoint(endpoint, &address, &port)) {
    *error = std::string(option) + " must be IPv4-ADDRESS:PORT, not " + emu::quoted(endpoint);
    return false;
  }
  warn_outside_loopback(address, std::string("call this host") + exposure);
  std::string where;
  if (start(address, port, &where, error)) {
    call_in->ways.push_back(std::string(kind) + " " + where);
    return true;
  }
  if (required) {
    *error += std::string(" (choose another ") + option + " port, or --no-" + kind + ")";
    return false;
  }
  emu::host_message("warning: " + *error + "; no " + kind + " callers (try " + option + ")");
  call_in->problems.push_back(*error + " (try " + option + ")");
  error->clear();
  return true;
}

// A port the sysop asked for is a port the sysop expects callers on.
bool must_start(const line_options& options, const CLI::Option* given) {
  return options.every_listener_must_start || (given != nullptr && given->count() > 0);
}

bool start_transport(const transport_row& t, const listener_option& listener,
                     const line_options& options, call_in_notes* call_in, std::string* error) {
  return start_listener(
      t.option, listener.endpoint, must_start(options, listener.given), t.kind, t.exposure,
      [&t](const std::string& address, uint16_t port, std::string* where, std::string* e) {
        if (!t.start(address, port, e)) return false;
        *where = address + ":" + std::to_string(t.port());
        t.announce(*where);
        return true;
      },
      call_in, error);
}

}  // namespace

void warn_outside_loopback(const std::string& address, const std::string& exposure) {
  if (!net::is_loopback(address))
    emu::host_message("warning: listening on " + address +
                      ", outside the loopback network: anyone who can reach it can " + exposure);
}

bool start_lines(const line_options& options, std::string* error) {
  std::string warning;
  if (!emu::use_account_file(emu::account_file_name, &warning)) {
    std::istringstream lines(warning);
    for (std::string line; std::getline(lines, line);) emu::host_message(line);
  }
  emu::start_teleconference();
  emu::start_forums();
  emu::set_log_on_limit(options.log_on_seconds);
  emu::set_log_ons_per_address(options.log_ons_per_address);
  emu::watch_banned_addresses();
  call_in_notes call_in;
  const size_t count = std::min(options.listeners.size(), std::size(transports));
  for (size_t i = 0; i < count; ++i)
    if (options.listeners[i].off)
      call_in.problems.push_back(std::string(transports[i].kind) + " is off (--no-" +
                                 transports[i].kind + ")");
  for (size_t i = 0; i < count; ++i)
    if (!options.listeners[i].off &&
        !start_transport(transports[i], options.listeners[i], options, &call_in, error))
      return false;
  emu::set_call_in(call_in.text(), !call_in.ways.empty());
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
  for (const transport_row& t : transports) t.stop(emu::shutdown_notice);
  emu::stop_watching_banned_addresses();
}
