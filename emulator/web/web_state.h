// What the web console's parts share inside emulator/web: the settings it
// runs with, the one context, and the sessions' side for the requests.
#pragma once

#include <libwebsockets.h>

#include <string>

#include "emulator/web/web_keys.h"
#include "emulator/web/web_server.h"

namespace web {

struct web_state {
  web_settings settings;
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  session_secrets secrets;
};
web_state& state();

// A header of the request, "" when it is missing or longer than the
// host takes.
std::string header(lws* wsi, lws_token_indexes token);
// The peer's IP address, "" when it has none.
std::string peer_address(lws* wsi);
// Whether the request carries the cookie of a session secret the host gave.
bool has_session(lws* wsi);

// The WebSocket side (web_sessions.cpp): the upgrade checked, then each
// session's callbacks. Each returns what the lws callback returns.
int confirm_upgrade(lws* wsi);
int session_event(lws* wsi, lws_callback_reasons reason, void** session, void* in, size_t length);
// Registers the console's watcher, once.
void watch_console();
void end_sessions();

}  // namespace web
