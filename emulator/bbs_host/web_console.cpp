#include "emulator/bbs_host/web_console.h"

#include "emulator/bbs_host/lines.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/link/socket.h"
#include "emulator/web/web_keys.h"
#include "emulator/web/web_server.h"

void add_web_options(CLI::App& app, web_options* options) {
  options->given = app.add_option("--web", options->endpoint,
                                  "Web console ADDR:PORT (port 0: any free port); an address "
                                  "outside 127.0.0.0/8 needs TLS (web-certificate and web-key "
                                  "in BBSHOST.CFG)")
                       ->capture_default_str();
  app.add_flag("--no-web", options->off, "No web console");
  app.add_flag("--web-read-only", options->read_only,
               "The web console shows the console but takes no keys");
}

namespace {

// Outside loopback the page would carry everything callers type, their
// log-on markers among it, over the network: only under TLS.
bool check_exposure(const web_options& o, const std::string& address, std::string* error) {
  if (o.certificate.empty() != o.key.empty()) {
    *error = "BBSHOST.CFG names " + std::string(o.key.empty() ? "web-certificate" : "web-key") +
             " without " + (o.key.empty() ? "web-key" : "web-certificate") +
             ": the web console's TLS needs both";
    return false;
  }
  if (net::is_loopback(address) || !o.certificate.empty()) return true;
  *error = "--web " + o.endpoint +
           " is outside the loopback network, where the web console needs TLS: name its "
           "certificate and key in BBSHOST.CFG (web-certificate = FILE, web-key = FILE), or "
           "listen on 127.0.0.1 and reach it through an SSH tunnel";
  return false;
}

}  // namespace

bool start_web_console(const web_options& o, bool must_start, std::string* error) {
  if (o.off) return true;
  web::web_settings settings;
  if (!net::parse_endpoint(o.endpoint, &settings.address, &settings.port)) {
    *error = "--web must be IPv4-ADDRESS:PORT, not " + emu::quoted(o.endpoint);
    return false;
  }
  if (!check_exposure(o, settings.address, error) ||
      !web::load_or_make_token(web::token_file, &settings.token, error))
    return false;
  settings.read_only = o.read_only;
  settings.certificate = o.certificate;
  settings.key = o.key;
  warn_outside_loopback(settings.address, "open the web console's page (its token keeps them out)");
  if (!web::start_web(settings, error)) {
    if (must_start) {
      *error += " (choose another --web port, or --no-web)";
      return false;
    }
    emu::host_message("warning: " + *error + "; no web console (try --web)");
    error->clear();
    return true;
  }
  const std::string page = std::string(o.certificate.empty() ? "http" : "https") + "://" +
                           settings.address + ":" + std::to_string(web::web_port()) + "/";
  const std::string read_only = o.read_only ? " (read-only)" : "";
  emu::host_message("web console on " + page + "#token=" + settings.token + read_only,
                    "web console on " + page + read_only +
                        " (open it with #token= and the token in " + web::token_file +
                        ", or see the main screen)");
  return true;
}

void stop_web_console() { web::stop_web(); }
