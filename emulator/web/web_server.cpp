// The web console's listener and its plain HTTP requests, on the host's
// loop: libwebsockets joins it as a foreign libuv loop, so every request
// and every frame is served on the host's thread between its other work.
#include "emulator/web/web_server.h"

#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "emulator/caller_audit.h"
#include "emulator/charset/cp437.h"
#include "emulator/charset/vga_font.h"
#include "emulator/console_size.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/socket.h"
#include "emulator/node_list.h"
#include "emulator/web/web_access.h"
#include "emulator/web/web_input.h"
#include "emulator/web/web_page.h"
#include "emulator/web/web_state.h"

namespace web {
namespace {

// A request's headers together, and a request's URI, as the host takes them.
constexpr unsigned max_header_bytes = 4096;
constexpr int http_idle_seconds = 10;

page the_page;
std::string last_library_error;  // libwebsockets' latest error line

void keep_library_error(int, const char* line) {
  last_library_error = line;
  while (!last_library_error.empty() &&
         (last_library_error.back() == '\n' || last_library_error.back() == '\r'))
    last_library_error.pop_back();
}

struct response {
  unsigned status = 200;
  const char* type = "text/plain; charset=utf-8";
  std::string body;
  std::string set_cookie;
};

bool add_header(lws* wsi, const char* name, const std::string& value, unsigned char** p,
                unsigned char* end) {
  return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), p, end) == 0;
}

// Headers and body at once; libwebsockets keeps what the socket cannot
// take yet. Returns what the callback returns.
int send_response(lws* wsi, const response& r) {
  std::vector<unsigned char> buffer(LWS_PRE + 2048 + r.body.size());
  unsigned char* const start = buffer.data() + LWS_PRE;
  unsigned char* p = start;
  unsigned char* const end = start + 2048;
  const bool headers =
      lws_add_http_common_headers(wsi, r.status, r.type, r.body.size(), &p, end) == 0 &&
      add_header(wsi, "content-security-policy:", the_page.content_security_policy, &p, end) &&
      add_header(wsi, "cache-control:", "no-store", &p, end) &&
      add_header(wsi, "x-content-type-options:", "nosniff", &p, end) &&
      add_header(wsi, "referrer-policy:", "no-referrer", &p, end) &&
      (r.status != HTTP_STATUS_UNAUTHORIZED ||
       add_header(wsi, "www-authenticate:", "Bearer realm=\"bbs-host\"", &p, end)) &&
      (r.set_cookie.empty() || add_header(wsi, "set-cookie:", r.set_cookie, &p, end)) &&
      lws_finalize_write_http_header(wsi, start, &p, end) == 0;
  if (!headers) return -1;
  if (!r.body.empty()) {
    std::memcpy(start, r.body.data(), r.body.size());
    if (lws_write(wsi, start, r.body.size(), LWS_WRITE_HTTP_FINAL) < 0) return -1;
  }
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

std::string utf8(const std::string& cp437) {
  std::string text;
  for (const char c : cp437) {
    char bytes[4];
    text.append(bytes, static_cast<size_t>(charset::cp437_utf8(static_cast<uint8_t>(c), bytes)));
  }
  return text;
}

std::string nodes_json() {
  nlohmann::json nodes = nlohmann::json::array();
  const int64_t now = emu::clock_ms();
  for (const emu::node& n : emu::node_list()) {
    char channel[8];
    std::snprintf(channel, sizeof channel, "%02X", static_cast<unsigned>(n.channel));
    nodes.push_back({{"channel", channel},
                     {"user_id", utf8(n.user_id)},
                     {"doing", utf8(n.where)},
                     {"transport", n.transport},
                     {"address", n.address},
                     {"connected_seconds", (now - n.since_ms) / 1000},
                     {"idle_seconds", (now - n.last_input_ms) / 1000}});
  }
  return nlohmann::json{{"read_only", state().settings.read_only}, {"nodes", nodes}}.dump();
}

void refused(lws* wsi, const char* why) {
  emu::audit_turned_away("Web request refused", why, "the web", peer_address(wsi));
}

// POST /session with "Authorization: Bearer TOKEN": a session cookie for
// the right token, 401 for any other.
response sign_in(lws* wsi) {
  const std::string authorization = header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
  if (!same_secret(bearer_token(authorization), state().settings.token)) {
    refused(wsi, authorization.empty() ? "no token (401)" : "a wrong token (401)");
    return {HTTP_STATUS_UNAUTHORIZED, "text/plain; charset=utf-8", "Not allowed\n", ""};
  }
  const std::string cookie = std::string(session_cookie) + "=" + state().secrets.issue() +
                             "; Path=/; HttpOnly; SameSite=Strict" +
                             (state().settings.certificate.empty() ? "" : "; Secure");
  return {HTTP_STATUS_NO_CONTENT, "text/plain; charset=utf-8", "", cookie};
}

// Without a session the page itself answers 401, so that it can show the
// token it was opened with; with one, the page and who is on.
response serve(lws* wsi, std::string_view path) {
  const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
  const bool post = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
  if (post && path == "/session") return sign_in(wsi);
  if (!has_session(wsi)) {
    refused(wsi, "no session (401)");
    if (get && path == "/")
      return {HTTP_STATUS_UNAUTHORIZED, "text/html; charset=utf-8", the_page.html, ""};
    return {HTTP_STATUS_UNAUTHORIZED, "text/plain; charset=utf-8", "Not allowed\n", ""};
  }
  if (!get) return {HTTP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "GET only\n", ""};
  if (path == "/") return {HTTP_STATUS_OK, "text/html; charset=utf-8", the_page.html, ""};
  if (path == "/api/nodes") return {HTTP_STATUS_OK, "application/json", nodes_json(), ""};
  return {HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found\n", ""};
}

int on_event(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      // A request with a body is none of the page's.
      if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) > 0 &&
          header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) != "0") {
        lws_return_http_status(wsi, HTTP_STATUS_REQ_ENTITY_TOO_LARGE, nullptr);
        return -1;
      }
      return send_response(wsi, serve(wsi, std::string_view(static_cast<const char*>(in))));
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
      return confirm_upgrade(wsi);
    default:
      return session_event(wsi, reason, static_cast<void**>(user), in, length);
  }
}

// What one send() may take: a whole frame of the largest console, or the
// page, at once (libwebsockets would otherwise cut them into pieces of the
// receive buffer's size, a send and a wait for the socket each).
constexpr size_t largest_send = 64 * 1024;
static_assert(largest_send > emu::max_console_bytes + 16, "a frame goes in one send()");

const lws_protocols protocols[] = {
    {"vantor-console", on_event, sizeof(void*), 2 * max_message, 0, nullptr, largest_send},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

bool readable(const std::string& file, const char* what, std::string* error) {
  if (::access(file.c_str(), R_OK) == 0) return true;
  *error =
      std::string("BBSHOST.CFG's ") + what + " " + emu::quoted(file) + ": " + std::strerror(errno);
  return false;
}

}  // namespace

web_state& state() {
  static web_state s;
  return s;
}

std::string header(lws* wsi, lws_token_indexes token) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || static_cast<unsigned>(length) > max_header_bytes) return {};
  std::string value(static_cast<size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return {};
  value.resize(static_cast<size_t>(length));
  return value;
}

std::string peer_address(lws* wsi) {
  char address[64] = "";
  const char* found = lws_get_peer_simple(wsi, address, sizeof address);
  return found != nullptr ? found : "";
}

bool has_session(lws* wsi) {
  const std::string cookies = header(wsi, WSI_TOKEN_HTTP_COOKIE);
  const std::string_view secret = cookie_value(cookies, session_cookie);
  return !secret.empty() && state().secrets.valid(secret);
}

bool start_web(const web_settings& settings, std::string* error) {
  if (state().context != nullptr) return true;
  charset::vga_font font;
  if (!charset::load_vga_font(charset::default_font_path, &font, error)) {
    *error = "the web console's font: " + *error;
    return false;
  }
  const bool tls = !settings.certificate.empty();
  if (tls && (!readable(settings.certificate, "web-certificate", error) ||
              !readable(settings.key, "web-key", error)))
    return false;
  // Asked first: a context whose listener libwebsockets could not make is
  // never wholly freed again.
  const int probe = net::listen_tcp(settings.address, settings.port, error);
  if (probe < 0) {
    *error = "the web console cannot listen on " + *error;
    return false;
  }
  net::close_socket(probe);
  the_page = make_page(font);
  state().settings = settings;
  lws_set_log_level(LLL_ERR, keep_library_error);
  last_library_error.clear();

  lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  void* loops[] = {emu::host_loop()};
  info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_EXPLICIT_VHOSTS |
                 LWS_SERVER_OPTION_UV_NO_SIGSEGV_SIGFPE_SPIN | LWS_SERVER_OPTION_DISABLE_IPV6 |
                 (tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0);
  info.foreign_loops = loops;
  info.server_string = "bbs-host";
  info.max_http_header_data = max_header_bytes;
  info.timeout_secs = http_idle_seconds;
  info.port = CONTEXT_PORT_NO_LISTEN;
  state().context = lws_create_context(&info);
  if (state().context == nullptr) {
    *error = "the web console cannot start: " + last_library_error;
    return false;
  }
  info.port = settings.port;
  info.iface = settings.address.c_str();
  info.protocols = protocols;
  info.vhost_name = "bbs-host";
  // HTTP/1.1 only: a frame is written as soon as a session's socket takes
  // it, which HTTP/2's streams would not allow.
  info.alpn = "http/1.1";
  if (tls) {
    info.ssl_cert_filepath = settings.certificate.c_str();
    info.ssl_private_key_filepath = settings.key.c_str();
  }
  state().vhost = lws_create_vhost(state().context, &info);
  if (state().vhost == nullptr) {
    *error = "the web console cannot listen on " + settings.address + ":" +
             std::to_string(settings.port) +
             (last_library_error.empty() ? "" : ": " + last_library_error);
    stop_web();
    return false;
  }
  watch_console();
  return true;
}

void stop_web() {
  if (state().context == nullptr) return;
  end_sessions();
  lws_context_destroy(state().context);
  state().context = nullptr;
  state().vhost = nullptr;
  emu::close_handles();
}

uint16_t web_port() {
  return state().vhost == nullptr ? 0
                                  : static_cast<uint16_t>(lws_get_vhost_listen_port(state().vhost));
}

}  // namespace web
