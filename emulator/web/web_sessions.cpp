// The web console's WebSockets: an upgrade is taken only with a session
// cookie, from the page's own origin and while fewer than max_sessions are
// open; then the host's hello and the latest frame go out, and the page's
// keys come in. Each session has at most one frame on its way: a slow
// browser skips to the latest screen, and a session that sends anything
// malformed is closed alone.
#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/caller_audit.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/web/web_access.h"
#include "emulator/web/web_input.h"
#include "emulator/web/web_state.h"
#include "host/majorbbs.h"

namespace web {
namespace {

struct session {
  lws* wsi = nullptr;
  void** slot = nullptr;  // where libwebsockets keeps this record for its connection
  std::string address;
  session_input input;
  std::string message;  // a message's fragments so far
  bool hello_sent = false;
  uint64_t frame_sent = 0;  // the number of the last frame written
};

struct sessions_state {
  std::vector<session*> open;
  // The latest screen, encoded once for every session, with the room
  // libwebsockets writes a frame's header into before it.
  std::vector<unsigned char> frame;
  uint64_t frame_number = 0;  // 0: none yet
  bool watching = false;
} sessions;

void encode_frame(const uint8_t* cells) {
  const std::string bytes =
      console_link::encode_frame(cells, emu::console_size_now(), console_link::cursor{});
  sessions.frame.assign(LWS_PRE, 0);
  sessions.frame.insert(sessions.frame.end(), bytes.begin(), bytes.end());
  ++sessions.frame_number;
}

bool write_message(lws* wsi, const unsigned char* bytes, size_t count) {
  return lws_write(wsi, const_cast<unsigned char*>(bytes), count, LWS_WRITE_BINARY) ==
         static_cast<int>(count);
}

// The hello first; once the page answered it, the latest screen whenever
// it is newer than the one the session was sent.
int write_session(session& s) {
  if (!s.hello_sent) {
    const std::string hello = console_link::encode_hello(console_link::role::host);
    std::vector<unsigned char> buffer(LWS_PRE + hello.size());
    std::memcpy(buffer.data() + LWS_PRE, hello.data(), hello.size());
    s.hello_sent = true;
    return write_message(s.wsi, buffer.data() + LWS_PRE, hello.size()) ? 0 : -1;
  }
  if (!s.input.greeted() || s.frame_sent == sessions.frame_number) return 0;
  s.frame_sent = sessions.frame_number;
  return write_message(s.wsi, sessions.frame.data() + LWS_PRE, sessions.frame.size() - LWS_PRE)
             ? 0
             : -1;
}

// Each session is written at once, in this turn, unless libwebsockets still
// holds part of its last frame (its socket took only some): that one gets
// the latest screen once the rest is gone. Encoded though no session is open (another front end
// watches), so that a session that opens later starts from the screen the console last handed out,
// which the console does not hand out again unless it changed.
void show_frame(const uint8_t* cells) {
  encode_frame(cells);
  for (session* s : sessions.open) {
    if (!s->input.greeted()) continue;
    if (lws_partial_buffered(s->wsi) != 0) {
      lws_callback_on_writable(s->wsi);
    } else if (write_session(*s) != 0) {
      lws_set_timeout(s->wsi, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    }
  }
}

int close_for(session& s, const std::string& why) {
  emu::host_message("web session from " + s.address + " closed: it sent " + why);
  lws_close_reason(s.wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION,
                   reinterpret_cast<unsigned char*>(const_cast<char*>("malformed")), 9);
  return -1;
}

int receive(session& s, const char* bytes, size_t count) {
  if (s.message.size() + count > max_message)
    return close_for(s, "a message over " + std::to_string(max_message) + " bytes");
  s.message.append(bytes, count);
  if (!lws_is_final_fragment(s.wsi) || lws_remaining_packet_payload(s.wsi) > 0) return 0;
  const bool was_greeted = s.input.greeted();
  std::vector<uint16_t> keys;
  const bool good = s.input.take(s.message, lws_frame_is_binary(s.wsi) != 0, &keys);
  s.message.clear();
  if (!good) return close_for(s, s.input.error());
  if (!state().settings.read_only)
    for (const uint16_t key : keys) emu::press_key(key);
  if (!was_greeted && s.input.greeted()) {
    if (sessions.frame_number == 0) encode_frame(emu::active_screen_cells());
    lws_callback_on_writable(s.wsi);
  }
  return 0;
}

void open_session(lws* wsi, void** slot) {
  auto* s = new session;
  s->wsi = wsi;
  s->slot = slot;
  s->address = peer_address(wsi);
  *slot = s;
  sessions.open.push_back(s);
  std::string detail = s->address.empty() ? "an unknown address" : s->address;
  if (state().settings.read_only) detail += ", read-only";
  ::audit("Web session opened", detail.c_str());
  emu::note_screen_change();  // the console's watchers look again
  lws_callback_on_writable(wsi);
}

void close_session(session* s) {
  *s->slot = nullptr;
  sessions.open.erase(std::remove(sessions.open.begin(), sessions.open.end(), s),
                      sessions.open.end());
  ::audit("Web session closed", (s->address.empty() ? "an unknown address" : s->address).c_str());
  delete s;
}

int refuse_upgrade(lws* wsi, unsigned status, const char* why) {
  emu::audit_turned_away("Web session refused", why, "the web", peer_address(wsi));
  lws_return_http_status(wsi, status, why);
  return 1;
}

}  // namespace

int confirm_upgrade(lws* wsi) {
  const bool tls = !state().settings.certificate.empty();
  if (header(wsi, WSI_TOKEN_GET_URI) != "/console")
    return refuse_upgrade(wsi, HTTP_STATUS_NOT_FOUND, "no such WebSocket");
  if (!has_session(wsi)) return refuse_upgrade(wsi, HTTP_STATUS_UNAUTHORIZED, "no session (401)");
  if (!same_origin(header(wsi, WSI_TOKEN_ORIGIN), header(wsi, WSI_TOKEN_HOST), tls))
    return refuse_upgrade(wsi, HTTP_STATUS_FORBIDDEN, "another origin (403)");
  if (web_sessions() >= max_sessions)
    return refuse_upgrade(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE,
                          "16 web sessions are open already (503)");
  return 0;
}

int session_event(lws* wsi, lws_callback_reasons reason, void** slot, void* in, size_t length) {
  auto* s = slot == nullptr ? nullptr : static_cast<session*>(*slot);
  switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
      open_session(wsi, slot);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      return s == nullptr ? -1 : receive(*s, static_cast<const char*>(in), length);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return s == nullptr ? 0 : write_session(*s);
    case LWS_CALLBACK_CLOSED:
      if (s != nullptr) close_session(s);
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, slot, in, length);
  }
}

void watch_console() {
  if (sessions.watching) return;
  sessions.watching = true;
  emu::add_screen_watcher({[] { return !sessions.open.empty(); }, show_frame});
}

void end_sessions() {
  // libwebsockets closes each session's socket as its context goes.
  while (!sessions.open.empty()) close_session(sessions.open.back());
}

int web_sessions() { return static_cast<int>(sessions.open.size()); }

}  // namespace web
