// Hosts publishing to a real broker (Debian's mosquitto on a free loopback
// port, with a config file of the test's own) and vantor-log reading it.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/host_process_fixture.h"
#include "tests/support/telnet_client.h"
#include "tests/support/wait.h"

namespace {

using nlohmann::json;
constexpr const char* tool = "test_mqtt";

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(json::parse(text.substr(start, end - start), nullptr, false));
  return lines;
}

class Broker : public test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    broker_ = loopback::start_broker(tool, dir, 0, true);
    ASSERT_GT(broker_.pid, 0) << test::read_file(dir + "/mosquitto.log");
    address_ = "127.0.0.1:" + std::to_string(broker_.port);
  }
  void TearDown() override {
    for (const loopback::host_process& h : hosts_)
      if (h.pid > 0) loopback::stop_host(h.pid);
    for (const pid_t viewer : viewers_) loopback::stop_host(viewer);
    if (broker_.pid > 0) loopback::stop_host(broker_.pid);
    HostFixture::TearDown();
  }

  // A host publishing as `name`, in a working directory of its own that
  // logs; told of the broker on its command line or in its BBSHOST.CFG.
  loopback::host_process& start_host(const std::string& name,
                                     std::vector<std::string> arguments = {},
                                     bool by_config = false) {
    const std::string bbs = loopback::make_working_dir(dir + "/" + name + "XXXXXX");
    arguments.insert(arguments.end(), {"--exit-after", "300"});
    if (by_config) {
      std::FILE* f = std::fopen((bbs + "/BBSHOST.CFG").c_str(), "w");
      std::fprintf(f, "mqtt = %s\nmqtt-name = %s\n", address_.c_str(), name.c_str());
      std::fclose(f);
    } else {
      arguments.insert(arguments.end(), {"--mqtt", address_, "--mqtt-name", name});
    }
    hosts_.push_back(loopback::start_host(tool, bbs, arguments));
    dirs_[name] = bbs;
    EXPECT_NE(hosts_.back().port, 0) << test::read_file(bbs + "/host.err");
    return hosts_.back();
  }

  // `vantor-log --mqtt` following the events into NAME.out, once it has
  // subscribed.
  void start_viewer(std::vector<std::string> arguments = {}, const std::string& name = "view") {
    arguments.insert(arguments.begin(), {"--mqtt", address_, "--follow", "--json"});
    viewers_.push_back(loopback::start_sibling(
        tool, "vantor-log", arguments, dir + "/" + name + ".out", dir + "/" + name + ".err"));
    ASSERT_GT(viewers_.back(), 0);
    ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
      return test::read_file(dir + "/" + name + ".err").find("following") != std::string::npos;
    })) << test::read_file(dir + "/" + name + ".err");
  }
  std::vector<json> viewed(const std::string& name = "view") {
    return json_lines(test::read_file(dir + "/" + name + ".out"));
  }
  // The viewed events of one host, without the host field.
  std::vector<json> viewed_of(const std::string& host, const std::string& name = "view") {
    std::vector<json> events;
    for (json e : viewed(name)) {
      if (!e.is_object() || e.value("host", "") != host) continue;
      e.erase("host");
      events.push_back(e);
    }
    return events;
  }

  // A run of vantor-log to its end; its standard output.
  std::string run_log_tool(const std::vector<std::string>& arguments) {
    const pid_t pid = loopback::start_sibling(tool, "vantor-log", arguments, dir + "/tool.out",
                                              dir + "/tool.err");
    int status = 0;
    waitpid(pid, &status, 0);
    return test::read_file(dir + "/tool.out");
  }
  // What `vantor-log --json` reads in a host's own activity log.
  std::vector<json> logged_of(const std::string& host) {
    return json_lines(run_log_tool({"--dir", dirs_[host], "--json"}));
  }
  std::vector<json> nodes() {
    return json_lines(run_log_tool({"--mqtt", address_, "--nodes", "--json"}));
  }

  static bool wait_text(test::CallerClient& c, const std::string& what) {
    return test::run_until([] {}, {&c}, [&] { return c.text().find(what) != std::string::npos; });
  }
  static bool answer(test::CallerClient& c, const std::string& prompt, const std::string& line) {
    if (!wait_text(c, prompt)) return false;
    c.clear_text();
    return c.send_line(line);
  }
  static bool sign_up(test::CallerClient& c, const std::string& id, const std::string& password) {
    return answer(c, "User-ID (or NEW): ", "NEW") && answer(c, "Choose a user-ID", id) &&
           answer(c, "Choose a password", password) && answer(c, "Type it again: ", password) &&
           wait_text(c, "Your choice: ");
  }

  loopback::host_process broker_;
  std::string address_;
  std::vector<loopback::host_process> hosts_;
  std::map<std::string, std::string> dirs_;
  std::vector<pid_t> viewers_;
};

// Two hosts, one broker, one view: each host's events arrive once and in the
// order its own log has them, with the same fields vantor-log --json reads
// there; a password typed at sign-up and log-on is published as a marker only.
TEST_F(Broker, TwoHostsAreSeenInOneViewEveryEventOnceAndInOrder) {
  start_viewer();
  start_viewer({"--logons", "--user", "tess b"}, "logons");
  start_host("alpha", {"--callers", "3", "--seed", "7"});
  start_host("beta", {"--callers", "3", "--seed", "8"});
  const std::string password = "sesame-never-published";
  for (const loopback::host_process& h : hosts_) {
    test::TelnetClient caller(h.port);
    ASSERT_TRUE(sign_up(caller, "Tess Broker", password)) << caller.text();
    for (const char* line : {"zz one", "zz two", "zz three"})
      ASSERT_TRUE(answer(caller, "Your choice: ", line));
    ASSERT_TRUE(wait_text(caller, "Your choice: "));
  }
  {
    test::TelnetClient caller(hosts_[0].port);
    ASSERT_TRUE(answer(caller, "User-ID (or NEW): ", "Tess Broker") &&
                answer(caller, "Password: ", password) && wait_text(caller, "Your choice: "))
        << caller.text();
  }
  for (loopback::host_process& h : hosts_) {
    loopback::stop_host(h.pid);
    h.pid = -1;
  }
  std::map<std::string, json> statuses;
  for (const json& n : json_lines(run_log_tool({"--mqtt", address_, "--nodes", "--json"}))) {
    if (n.contains("status")) statuses[n["host"]] = n["status"];
  }
  EXPECT_EQ(statuses, (std::map<std::string, json>{{"alpha", "offline"}, {"beta", "offline"}}))
      << "both hosts shut down";
  for (const std::string host : {"alpha", "beta"}) {
    const std::vector<json> logged = logged_of(host);
    ASSERT_GT(logged.size(), 3u) << host;
    ASSERT_TRUE(test::wait_until(test::deadline_in(),
                                 [&] { return viewed_of(host).size() >= logged.size(); }))
        << host << ": " << viewed_of(host).size() << " of " << logged.size();
    EXPECT_EQ(viewed_of(host), logged) << host;
  }
  const std::string all = test::read_file(dir + "/view.out");
  EXPECT_EQ(all.find(password), std::string::npos);
  bool marker = false;
  for (const json& e : viewed_of("alpha"))
    marker = marker || (e["kind"] == "password" && e["user"] == "Tess Broker");
  EXPECT_TRUE(marker) << "the log-on's password marker:\n" << all;
  // The filters act as on files: only Tess's log-ons, of any host.
  std::vector<json> logons;
  for (const std::string host : {"alpha", "beta"})
    for (const json& e : logged_of(host))
      if (e["kind"] == "password" && e["user"] == "Tess Broker") logons.push_back(e);
  ASSERT_EQ(logons.size(), 1u);
  std::vector<json> filtered;
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    filtered = viewed("logons");
    return filtered.size() >= logons.size();
  })) << test::read_file(dir + "/logons.out");
  for (json& e : filtered) e.erase("host");
  EXPECT_EQ(filtered, logons);
}

// A caller's node topic is there while the call lasts, with the user-ID,
// transport and address, and emptied when the channel frees; a host killed
// without a word is told offline by its will. The broker is named in the
// host's BBSHOST.CFG.
TEST_F(Broker, NodeTopicsFollowCallersAndAKilledHostGoesOffline) {
  loopback::host_process& host = start_host("gamma", {}, true);
  const auto node_of = [&](const std::string& user) {
    for (const json& n : nodes())
      if (n.value("host", "") == "gamma" && n.value("user", "") == user) return n;
    return json();
  };
  const auto status = [&] {
    for (const json& n : nodes())
      if (n.value("host", "") == "gamma" && n.contains("status")) return n["status"];
    return json();
  };
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] { return status() == "online"; }));
  {
    test::TelnetClient caller(host.port);
    ASSERT_TRUE(sign_up(caller, "Nora Node", "pass-nora"));
    json node;
    ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
      node = node_of("Nora Node");
      return !node.is_null();
    }));
    EXPECT_EQ(node["transport"], "telnet");
    EXPECT_EQ(node["address"].get<std::string>().rfind("127.0.0.1", 0), 0u) << node;
    EXPECT_FALSE(node["where"].get<std::string>().empty()) << node;
    EXPECT_TRUE(node["idle"].is_number()) << node;
    EXPECT_FALSE(node["since"].get<std::string>().empty()) << node;
  }
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    for (const json& n : nodes())
      if (n.value("host", "") == "gamma" && n.contains("channel")) return false;
    return true;
  })) << "the freed channel's topic is emptied";
  kill(host.pid, SIGKILL);
  waitpid(host.pid, nullptr, 0);
  host.pid = -1;
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] { return status() == "offline"; }));
}

// The broker stopped under a caller's lines and started again: the caller
// was answered throughout; of the events logged meanwhile the oldest past
// the bound are dropped and counted in one event, and every other one
// arrives, in order.
TEST_F(Broker, ABrokerAwayCostsTheOldestEventsPastTheBoundAndTellsHowMany) {
  start_viewer({"--mqtt-session", "restart-test"});
  loopback::host_process& host = start_host("delta", {"--mqtt-queue", "40"});
  test::TelnetClient caller(host.port);
  ASSERT_TRUE(sign_up(caller, "Rita Restart", "pass-rita"));
  const size_t before = logged_of("delta").size();
  ASSERT_TRUE(
      test::wait_until(test::deadline_in(), [&] { return viewed_of("delta").size() >= before; }));
  loopback::stop_host(broker_.pid);
  const int typed = 100;
  for (int i = 0; i < typed; ++i) {
    ASSERT_TRUE(answer(caller, "Your choice: ", "line " + std::to_string(i)));
  }
  ASSERT_TRUE(wait_text(caller, "Your choice: "))
      << "the caller is answered while the broker is away";
  broker_ = loopback::start_broker(tool, dir, broker_.port, true);
  ASSERT_GT(broker_.pid, 0) << test::read_file(dir + "/mosquitto.log");
  const std::vector<json> logged = logged_of("delta");
  const std::vector<json> meanwhile(logged.begin() + static_cast<long>(before), logged.end());
  ASSERT_GE(meanwhile.size(), static_cast<size_t>(typed));
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    const std::vector<json> v = viewed_of("delta");
    return !v.empty() && v.back() == meanwhile.back();
  })) << test::read_file(dir + "/view.out");
  const std::vector<json> v = viewed_of("delta");
  std::vector<json> after(v.begin() + static_cast<long>(before), v.end());
  ASSERT_FALSE(after.empty());
  ASSERT_EQ(after.front()["kind"], "dropped") << after.front();
  const long long dropped = after.front()["dropped"].get<long long>();
  EXPECT_EQ(dropped, static_cast<long long>(meanwhile.size()) - 40);
  after.erase(after.begin());
  EXPECT_EQ(after, std::vector<json>(meanwhile.begin() + dropped, meanwhile.end()));
}

// The broker set up as the README says: no anonymous clients, a user per
// host that may write its own topics only, the sysop's view reading them
// all. The host's credentials reach the broker from its 0600 file, and the
// view, with its own, gets the host's status, nodes and events.
TEST_F(Broker, AHostAndTheViewLogInWithTheirOwnUsersUnderTheBrokersAcl) {
  loopback::stop_host(broker_.pid);
  const std::string passwords = dir + "/passwd", acl = dir + "/acl";
  for (const char* user : {"omega", "sysop"}) {
    const std::string make = "mosquitto_passwd -b " +
                             std::string(user == std::string("omega") ? "-c " : "") + passwords +
                             " " + user + " pass-" + user;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string file = dir + "/" + user + ".pass";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fprintf(f, "%s\npass-%s\n", user, user);
    std::fclose(f);
    chmod(file.c_str(), 0600);
  }
  {
    std::FILE* f = std::fopen(acl.c_str(), "w");
    std::fputs(
        "user omega\ntopic write vantor/omega/#\n"
        "user sysop\ntopic read vantor/#\ntopic readwrite vantor-log/#\n",
        f);
    std::fclose(f);
  }
  chmod(passwords.c_str(), 0600);
  broker_ = loopback::start_broker(
      tool, dir, broker_.port, false,
      "allow_anonymous false\npassword_file " + passwords + "\nacl_file " + acl + "\n");
  ASSERT_GT(broker_.pid, 0) << test::read_file(dir + "/mosquitto.log");
  const std::string view_pass = dir + "/sysop.pass";
  start_viewer({"--mqtt-credentials", view_pass});
  loopback::host_process& host = start_host("omega", {"--mqtt-credentials", dir + "/omega.pass"});
  {
    test::TelnetClient caller(host.port);
    ASSERT_TRUE(sign_up(caller, "Olga Acl", "pass-olga"));
    EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
      for (const json& n : json_lines(run_log_tool(
               {"--mqtt", address_, "--nodes", "--json", "--mqtt-credentials", view_pass})))
        if (n.value("user", "") == "Olga Acl") return true;
      return false;
    })) << test::read_file(dir + "/tool.err");
  }
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    for (const json& e : viewed_of("omega"))
      if (e.value("kind", "") == "carrier" && e.value("user", "") == "Olga Acl") return true;
    return false;
  })) << test::read_file(dir + "/view.out");
}

// TLS with the broker: its certificate, made for the address the host
// connects to and signed by a CA of the test's own, is checked against that
// CA by the host and by the view; the events cross encrypted.
TEST_F(Broker, AHostAndTheViewTalkTlsWithTheBroker) {
  loopback::stop_host(broker_.pid);
  const std::string make =
      "cd " + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
      "-subj /CN=test-ca && openssl req -newkey rsa:2048 -nodes -keyout server.key -out "
      "server.csr -subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out "
      "server.crt -days 2 -extfile ext.cnf";
  ASSERT_EQ(std::system(("(" + make + ") > " + dir + "/openssl.out 2>&1").c_str()), 0)
      << test::read_file(dir + "/openssl.out");
  broker_ = loopback::start_broker(tool, dir, broker_.port, false,
                                   "allow_anonymous true\ncafile " + dir + "/ca.crt\ncertfile " +
                                       dir + "/server.crt\nkeyfile " + dir + "/server.key\n");
  ASSERT_GT(broker_.pid, 0) << test::read_file(dir + "/mosquitto.log");
  start_viewer({"--mqtt-ca", dir + "/ca.crt"});
  loopback::host_process& host = start_host("tau", {"--mqtt-ca", dir + "/ca.crt"});
  {
    test::TelnetClient caller(host.port);
    ASSERT_TRUE(sign_up(caller, "Tina Tls", "pass-tina"));
  }
  EXPECT_TRUE(test::wait_until(test::deadline_in(),
                               [&] {
                                 for (const json& e : viewed_of("tau"))
                                   if (e.value("kind", "") == "carrier" &&
                                       e.value("user", "") == "Tina Tls")
                                     return true;
                                 return false;
                               }))
      << test::read_file(dir + "/view.out") << test::read_file(dir + "/mosquitto.log");
}

// What reaches the view from the broker is anybody's who may publish there:
// a host name, a user-ID or a status with terminal controls in it is shown
// with the controls as "?", never as they are.
TEST_F(Broker, NoTextFromTheBrokerCanSteerTheViewersTerminal) {
  mosquitto_lib_init();
  mosquitto* rogue = mosquitto_new("rogue", true, nullptr);
  ASSERT_EQ(mosquitto_connect(rogue, "127.0.0.1", broker_.port, 30), MOSQ_ERR_SUCCESS);
  const std::string node = R"({"host":"evil\u001b[2J","channel":"01","user":"Eve\u009b31m",)"
                           R"("where":"\u0007","transport":"telnet","address":"","since":"",)"
                           R"("idle":0})";
  const std::string status = "online\x1b]0;owned\x07";
  mosquitto_publish(rogue, nullptr, "vantor/evil/node/01", static_cast<int>(node.size()),
                    node.data(), 1, true);
  mosquitto_publish(rogue, nullptr, "vantor/evil/status", static_cast<int>(status.size()),
                    status.data(), 1, true);
  for (int i = 0; i < 20 && mosquitto_want_write(rogue); ++i) mosquitto_loop(rogue, 100, 1);
  std::string shown;
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    shown = run_log_tool({"--mqtt", address_, "--nodes"});
    return shown.find("Eve") != std::string::npos && shown.find("online") != std::string::npos;
  })) << shown;
  mosquitto_disconnect(rogue);
  mosquitto_destroy(rogue);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Eve?31m"), std::string::npos) << shown;
}

// A credentials file others may read is refused by name: the password in
// it is no secret any more.
TEST_F(Broker, ACredentialsFileOthersMayReadIsRefused) {
  const std::string credentials = dir + "/broker.pass";
  {
    std::FILE* f = std::fopen(credentials.c_str(), "w");
    std::fputs("alpha\nsecret\n", f);
    std::fclose(f);
  }
  chmod(credentials.c_str(), 0644);
  const std::string bbs = loopback::make_working_dir(dir + "/bbsXXXXXX");
  const pid_t refused =
      loopback::start_sibling(tool, "bbs-host",
                              {"--dir", bbs, "--listen", "127.0.0.1:0", "--no-ssh", "--mqtt",
                               address_, "--mqtt-credentials", credentials, "--exit-after", "30"},
                              bbs + "/host.out", bbs + "/host.err");
  int status = 0;
  waitpid(refused, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = test::read_file(bbs + "/host.err");
  EXPECT_NE(err.find("broker.pass"), std::string::npos) << err;
  EXPECT_NE(err.find("0600"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

}  // namespace
