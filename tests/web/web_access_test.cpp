// The web console's doors over real sockets on loopback: nothing without the
// token's session, the token kept private and across starts, WebSockets only
// from the page's own origin and at most 16 at once, a session that sends
// anything malformed closed alone, a read-only view that takes no keys, and
// no listener outside loopback without TLS.
#include "emulator/web/web_access.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "emulator/console_socket/protocol.h"
#include "emulator/web/web_server.h"
#include "host/majorbbs.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"
#include "tests/web/web_host.h"

namespace {

// The characters of one row of a screen's cells.
std::string row_text(const std::string& cells, int row) {
  std::string text;
  for (int column = 0; column < screen_columns && cells.size() == screen_bytes; ++column)
    text += cells[row * screen_row_bytes + column * cell_bytes];
  return text;
}

class WebAccess : public test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    bbs = loopback::make_working_dir(dir + "/bbsXXXXXX");
    ASSERT_FALSE(bbs.empty());
  }
  void start(const std::vector<std::string>& arguments = {}) {
    std::string error;
    ASSERT_TRUE(web.start(bbs, arguments, &error)) << error;
    origin = "http://127.0.0.1:" + std::to_string(web.port);
  }
  std::string get(const std::string& path, const std::string& cookie = "") {
    return test::http_exchange(web.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                             (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                                             "Connection: close\r\n\r\n");
  }
  // A session past its hello: the host's hello read, the page's sent.
  test::websocket greeted_session(const std::string& cookie) {
    test::websocket ws = test::open_websocket(web.port, cookie, origin);
    std::string message;
    if (ws.fd < 0 || !test::read_message(ws.fd, &message) ||
        message != console_link::encode_hello(console_link::role::host) ||
        !send(ws.fd, console_link::encode_hello(), 2))
      ws.status = 0;
    return ws;
  }
  static bool send(int fd, const std::string& payload, int opcode) {
    const std::string frame = test::client_frame(opcode, payload);
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }

  std::string bbs, origin;
  test::web_host web;
};

TEST_F(WebAccess, EveryRequestWithoutTheTokensSessionIs401) {
  start();
  const std::string forged = "vantor_session=" + std::string(32, 'a');
  struct refused_request {
    const char* what;
    std::string request;
  };
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
  for (const refused_request& r : {
           refused_request{"the page", "GET / HTTP/1.1\r\n" + host + "\r\n"},
           refused_request{"who is on", "GET /api/nodes HTTP/1.1\r\n" + host + "\r\n"},
           refused_request{"a forged cookie",
                           "GET /api/nodes HTTP/1.1\r\n" + host + "Cookie: " + forged + "\r\n\r\n"},
           refused_request{"the token as the cookie", "GET /api/nodes HTTP/1.1\r\n" + host +
                                                          "Cookie: vantor_session=" + web.token +
                                                          "\r\n\r\n"},
           refused_request{"no token", "POST /session HTTP/1.1\r\n" + host + "\r\n"},
           refused_request{"a wrong token",
                           "POST /session HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                               std::string(web.token.rbegin(), web.token.rend()) + "\r\n\r\n"},
           refused_request{"a WebSocket", "GET /console HTTP/1.1\r\n" + host +
                                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                              "Sec-WebSocket-Version: 13\r\nOrigin: " +
                                              origin + "\r\n\r\n"},
       }) {
    SCOPED_TRACE(r.what);
    const std::string reply = test::http_exchange(web.port, r.request);
    EXPECT_EQ(test::status_of(reply), 401) << reply;
    EXPECT_EQ(reply.find("\"read_only\":"), std::string::npos);
  }
  const std::string audit = web.audit();
  EXPECT_NE(audit.find("Web request refused 127.0.0.1 over the web: no session (401)"),
            std::string::npos)
      << audit;
  size_t refusals = 0;
  for (size_t at = audit.find("Web request refused"); at != std::string::npos;
       at = audit.find("Web request refused", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 1u) << "once a minute for one address: " << audit;
  // The token is never written where the audit trail goes.
  EXPECT_EQ(audit.find(web.token), std::string::npos);
}

// A request whose headers are longer than the host takes is refused whole,
// the right cookie in it or not, and the host serves on.
TEST_F(WebAccess, ARequestOverTheHeaderBoundIsRefused) {
  start();
  const std::string cookie = test::session_cookie(web.port, web.token);
  const std::string reply = get("/api/nodes", cookie + "; padding=" + std::string(8 * 1024, 'x'));
  EXPECT_NE(test::status_of(reply), 200) << reply.substr(0, 200);
  EXPECT_EQ(reply.find("\"read_only\":"), std::string::npos);
  EXPECT_EQ(test::status_of(get("/api/nodes", cookie)), 200);
}

TEST_F(WebAccess, TheTokenGetsASessionCookieThatOpensThePageAndWhoIsOn) {
  start();
  const std::string reply = test::http_exchange(
      web.port, "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + web.token +
                    "\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(test::status_of(reply), 204) << reply;
  EXPECT_NE(reply.find("; HttpOnly; SameSite=Strict"), std::string::npos) << reply;
  const std::string cookie = test::session_cookie(web.port, web.token);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie.find(web.token), std::string::npos) << "the cookie is a secret of its own";

  const std::string page = get("/", cookie);
  EXPECT_EQ(test::status_of(page), 200);
  EXPECT_NE(page.find("content-security-policy: default-src 'none'; script-src 'sha256-"),
            std::string::npos)
      << page.substr(0, 600);
  EXPECT_NE(page.find("<canvas id=\"screen\""), std::string::npos);

  const std::string nodes = get("/api/nodes", cookie);
  ASSERT_EQ(test::status_of(nodes), 200) << nodes;
  const auto json = nlohmann::json::parse(nodes.substr(nodes.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(json.is_object()) << nodes;
  EXPECT_TRUE(json["nodes"].is_array());
  EXPECT_EQ(json["read_only"], false);
}

TEST_F(WebAccess, TheTokenIsTheOwnersOnlyAndKeptAcrossStarts) {
  start();
  struct stat st {};
  ASSERT_EQ(::stat((bbs + "/WEBHOST.KEY").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = web.token;
  web.stop();
  start();
  EXPECT_EQ(web.token, first);
  web.stop();
  // One others may read is refused, naming it.
  ASSERT_EQ(::chmod((bbs + "/WEBHOST.KEY").c_str(), 0644), 0);
  const test::run_result r =
      test::run(test::host_command(bbs, "--no-telnet --exit-after 0 </dev/null"));
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("WEBHOST.KEY: the web console's token is readable by others (mode "
                          "0644); make it the owner's only (chmod 600)"),
            std::string::npos)
      << r.output;
}

TEST_F(WebAccess, AWebSocketNeedsTheSessionAndThePagesOwnOrigin) {
  start();
  const std::string cookie = test::session_cookie(web.port, web.token);
  struct upgrade {
    const char* what;
    std::string cookie, origin;
    int status;
  };
  for (const upgrade& u : {
           upgrade{"another origin", cookie, "http://evil.example", 403},
           upgrade{"another port", cookie, "http://127.0.0.1:1", 403},
           upgrade{"https for http", cookie, "https://127.0.0.1:" + std::to_string(web.port), 403},
           upgrade{"no origin", cookie, "", 403},
           upgrade{"no cookie", "", origin, 401},
           upgrade{"the page's own", cookie, origin, 101},
       }) {
    SCOPED_TRACE(u.what);
    const test::websocket ws = test::open_websocket(web.port, u.cookie, u.origin);
    EXPECT_EQ(ws.status, u.status);
    if (ws.fd >= 0) ::close(ws.fd);
  }
  EXPECT_NE(web.audit().find("Web session refused 127.0.0.1 over the web: another origin (403)"),
            std::string::npos)
      << web.audit();
}

TEST_F(WebAccess, SixteenSessionsAtOnceAndTheNextRefused) {
  start();
  const std::string cookie = test::session_cookie(web.port, web.token);
  std::vector<test::websocket> open;
  for (int i = 0; i < web::max_sessions; ++i) {
    open.push_back(greeted_session(cookie));
    ASSERT_EQ(open.back().status, 101) << "session " << i + 1;
  }
  EXPECT_EQ(test::open_websocket(web.port, cookie, origin).status, 503);
  EXPECT_NE(web.audit().find("16 web sessions are open already (503)"), std::string::npos);
  // Once one has gone, there is room again.
  ::close(open.back().fd);
  open.pop_back();
  test::websocket again;
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    again = test::open_websocket(web.port, cookie, origin);
    return again.status == 101;
  }));
  ::close(again.fd);
  for (const test::websocket& ws : open) ::close(ws.fd);
}

// Each of these ends the session that sent it; another session goes on
// getting the screen, and takes keys.
TEST_F(WebAccess, AMalformedMessageClosesThatSessionOnly) {
  start();
  const std::string cookie = test::session_cookie(web.port, web.token);
  struct malformed {
    const char* what;
    int opcode;
    std::string payload;
  };
  for (const malformed& m : {
           malformed{"text", 1, "hello"},
           malformed{"too long", 2, std::string(200, 'K')},
           malformed{"a frame", 2,
                     console_link::encode_frame(
                         reinterpret_cast<const uint8_t*>(std::string(screen_bytes, ' ').data()),
                         emu::console_size{}, console_link::cursor{})},
           malformed{"a second hello", 2, console_link::encode_hello()},
           malformed{"an unknown type", 2, std::string("Z\x00\x00", 3)},
       }) {
    SCOPED_TRACE(m.what);
    test::websocket bad = greeted_session(cookie), good = greeted_session(cookie);
    ASSERT_EQ(bad.status, 101);
    ASSERT_EQ(good.status, 101);
    std::string message;
    ASSERT_TRUE(test::read_message(good.fd, &message));  // the screen now
    ASSERT_TRUE(send(bad.fd, m.payload, m.opcode));
    int opcode = 0;
    // What remains for the bad session is its close.
    while (test::read_message(bad.fd, &message, &opcode) && opcode != 8) {
    }
    EXPECT_EQ(opcode, 8);
    // The good one still works the console: ESC there is the main screen's
    // no-op, ALT-V brings up the monitor, whose screen it is sent.
    ASSERT_TRUE(send(good.fd, console_link::encode_key(key_alt_v), 2));
    ASSERT_TRUE(test::read_message(good.fd, &message));
    EXPECT_EQ(message[0], 'F');
    ASSERT_TRUE(send(good.fd, console_link::encode_key(key_escape), 2));
    ASSERT_TRUE(test::read_message(good.fd, &message));
    ::close(bad.fd);
    ::close(good.fd);
  }
}

// A session opened after the screen changed while only an attached
// console watched starts from the screen of now, not the one it last saw.
TEST_F(WebAccess, ASessionStartsFromTheScreenOfNow) {
  start();
  const std::string cookie = test::session_cookie(web.port, web.token);
  std::string message;
  test::websocket first = greeted_session(cookie);
  ASSERT_TRUE(test::read_message(first.fd, &message));
  ::close(first.fd);
  test::attached_console console(bbs);
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] { return !console.screen().empty(); }));
  console.press(key_alt_v);
  const std::string monitor_row = row_text(web.snapshot("monitor.bin"), 0);
  ASSERT_TRUE(test::wait_until(test::deadline_in(),
                               [&] { return row_text(console.screen(), 0) == monitor_row; }));
  test::websocket second = greeted_session(cookie);
  ASSERT_TRUE(test::read_message(second.fd, &message));
  ASSERT_EQ(message[0], 'F');
  EXPECT_EQ(row_text(message.substr(3 + 5), 0), monitor_row);
  ::close(second.fd);
}

// A browser that reads nothing holds up no one: the others get every
// frame, it is sent the latest screen once it reads again, and what waits
// for it meanwhile is a few frames, not one for every change.
TEST_F(WebAccess, ASlowBrowserSkipsToTheLatestScreen) {
  // The largest console's frames, more of them than the kernel's buffers
  // between host and browser can hold.
  start({"--console-size", "255x100"});
  const std::string cookie = test::session_cookie(web.port, web.token);
  test::websocket reader = greeted_session(cookie);
  ASSERT_EQ(reader.status, 101);
  std::string message;
  ASSERT_TRUE(test::read_message(reader.fd, &message));
  // The slow one takes little at a time: its receive buffer is small.
  const int small = 4096;
  test::websocket slow = test::open_websocket(web.port, cookie, origin, small);
  ASSERT_EQ(slow.status, 101);
  ASSERT_TRUE(test::read_message(slow.fd, &message));  // the hello
  ASSERT_TRUE(send(slow.fd, console_link::encode_hello(), 2));
  ASSERT_TRUE(send(reader.fd, console_link::encode_key(key_alt_v), 2));
  ASSERT_TRUE(test::read_message(reader.fd, &message));
  // Each T switches the monitor's view: a frame each, at once.
  constexpr int changes = 600;
  for (int i = 0; i < changes; ++i) {
    ASSERT_TRUE(send(reader.fd, console_link::encode_key('T'), 2));
    ASSERT_TRUE(test::read_message(reader.fd, &message)) << "change " << i;
  }
  const std::string latest = web.snapshot("latest.bin");
  int frames = 0;
  std::string last;
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    while (test::read_message(slow.fd, &message, nullptr, false)) {
      ++frames;
      last = message;
    }
    return last.size() > 8 && last.substr(8) == latest;
  }));
  EXPECT_LT(frames, changes / 4);
  ::close(slow.fd);
  ::close(reader.fd);
}

TEST_F(WebAccess, AReadOnlyViewTakesNoKeys) {
  start({"--web-read-only"});
  const std::string cookie = test::session_cookie(web.port, web.token);
  const std::string main_screen = web.snapshot("before.bin");
  test::websocket ws = greeted_session(cookie);
  ASSERT_EQ(ws.status, 101);
  std::string message;
  ASSERT_TRUE(test::read_message(ws.fd, &message));
  ASSERT_TRUE(send(ws.fd, console_link::encode_key(key_alt_v), 2));
  // The host answers the close after it took every message before it.
  ASSERT_TRUE(send(ws.fd, "", 8));
  int opcode = 0;
  while (test::read_message(ws.fd, &message, &opcode) && opcode != 8) {
  }
  EXPECT_EQ(row_text(web.snapshot("after.bin"), 0), row_text(main_screen, 0));
  EXPECT_NE(web.audit().find("Web session opened 127.0.0.1, read-only"), std::string::npos);
  ::close(ws.fd);
}

// The address with its token goes only where the host's user alone reads
// it: a file of mode 0600 gets it whole, a pipe (as the journal is) the
// address without the token and where to find it.
TEST_F(WebAccess, TheTokenIsWrittenOnlyWhereTheOwnerAloneReadsIt) {
  start();
  const std::string token = web.token;
  web.stop();
  const std::string command = test::host_command(bbs, "--no-telnet --exit-after 0 </dev/null");
  const test::run_result piped = test::run(command);
  EXPECT_EQ(piped.exit_code, 0) << piped.output;
  EXPECT_EQ(piped.output.find(token), std::string::npos) << piped.output;
  EXPECT_NE(piped.output.find("/ (open it with #token= and the token in WEBHOST.KEY, or see the "
                              "main screen)"),
            std::string::npos)
      << piped.output;
  const std::string err = bbs + "/private.err";
  ASSERT_EQ(test::run("(umask 077; " + command + " 2>" + err + ")").exit_code, 0);
  EXPECT_NE(test::read_file(err).find("/#token=" + token), std::string::npos)
      << test::read_file(err);
}

TEST_F(WebAccess, OutsideLoopbackTheListenerNeedsTls) {
  struct refusal {
    const char* what;
    std::string config, says;
  };
  for (const refusal& r : {
           refusal{"no TLS", "",
                   "--web 0.0.0.0:0 is outside the loopback network, where the web console needs "
                   "TLS"},
           refusal{"half of TLS", "web-certificate = cert.pem\n",
                   "BBSHOST.CFG names web-certificate without web-key"},
       }) {
    SCOPED_TRACE(r.what);
    test::write_file(bbs + "/BBSHOST.CFG", r.config);
    const test::run_result run =
        test::run(test::host_program() + " --dir " + bbs +
                  " --listen 127.0.0.1:0 --no-ssh --web 0.0.0.0:0 --exit-after 0 </dev/null");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find(r.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("web console on"), std::string::npos);
  }
}

// With a certificate and key named in BBSHOST.CFG the console is served
// over TLS, outside loopback too, and its cookie is only for TLS.
TEST_F(WebAccess, WithACertificateItServesTlsOutsideLoopback) {
  const test::run_result made =
      test::run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                bbs + "/key.pem -out " + bbs + "/cert.pem");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  test::write_file(bbs + "/BBSHOST.CFG", "web-certificate = cert.pem\nweb-key = key.pem\n");
  std::string error;
  ASSERT_TRUE(web.start(bbs, {}, &error, "0.0.0.0:0")) << error;
  EXPECT_EQ(web.url.rfind("https://0.0.0.0:", 0), 0u) << web.url;
  EXPECT_NE(test::read_file(bbs + "/host.err")
                .find("warning: listening on 0.0.0.0, outside the loopback network: anyone who "
                      "can reach it can open the web console's page"),
            std::string::npos);
  const std::string base =
      "curl -sk -o /dev/null -w '%{http_code}' https://127.0.0.1:" + std::to_string(web.port);
  EXPECT_EQ(test::run(base + "/api/nodes").output, "401");
  EXPECT_EQ(test::run("curl -sk http://127.0.0.1:" + std::to_string(web.port) +
                      "/api/nodes -o /dev/null -w '%{http_code}'")
                .output.substr(0, 3),
            "000")
      << "plain HTTP is not served";
  const test::run_result signed_in =
      test::run("curl -sk -i -X POST -H 'Authorization: Bearer " + web.token +
                "' https://127.0.0.1:" + std::to_string(web.port) + "/session");
  EXPECT_NE(signed_in.output.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos)
      << signed_in.output;
}

TEST(WebRequests, CookieTokenAndOriginAreReadExactly) {
  struct cookie_case {
    std::string header, value;
  };
  for (const cookie_case& c : {
           cookie_case{"vantor_session=abc", "abc"},
           cookie_case{"a=1; vantor_session=abc; b=2", "abc"},
           cookie_case{"  vantor_session = abc ;", "abc"},
           cookie_case{"xvantor_session=abc", ""},
           cookie_case{"vantor_sessionx=abc", ""},
           cookie_case{"vantor_session", ""},
           cookie_case{"", ""},
       })
    EXPECT_EQ(web::cookie_value(c.header, web::session_cookie), c.value) << c.header;
  EXPECT_EQ(web::bearer_token("Bearer 0123"), "0123");
  EXPECT_EQ(web::bearer_token("Basic 0123"), "");
  EXPECT_EQ(web::bearer_token("Bearer"), "");
  EXPECT_TRUE(web::same_origin("http://127.0.0.1:8023", "127.0.0.1:8023", false));
  EXPECT_TRUE(web::same_origin("https://h:1", "h:1", true));
  EXPECT_FALSE(web::same_origin("http://h:1", "h:1", true));
  EXPECT_FALSE(web::same_origin("http://127.0.0.1:80231", "127.0.0.1:8023", false));
  EXPECT_FALSE(web::same_origin("http://", "", false));
}

}  // namespace
