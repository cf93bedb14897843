// The web console: the host's console in a browser, served by libwebsockets
// on the host's own loop. A browser that showed the token (WEBHOST.KEY) gets
// a session cookie; with it, the page, who is on (/api/nodes) and a WebSocket
// (/console) that carries the console's frames out and the sysop's keys in,
// in the console socket's messages. Every other request is 401.
#pragma once

#include <cstdint>
#include <string>

namespace web {

// At most this many WebSockets at once, as attached consoles.
inline constexpr int max_sessions = 16;

struct web_settings {
  std::string address;  // IPv4, checked by the caller
  uint16_t port = 0;    // 0: any free port
  bool read_only = false;
  std::string token;
  // Both, or neither: TLS with this certificate and private key (PEM).
  std::string certificate, key;
};

// Listens and registers the console's watcher. False and a message naming
// what failed (the font, the address, the certificate).
bool start_web(const web_settings& settings, std::string* error);
// Lets every session go (their pages try again by themselves) and stops
// listening. Safe to call when it never started.
void stop_web();
uint16_t web_port();
// WebSockets open now.
int web_sessions();

}  // namespace web
