// End to end over SSH: bbs-host as the sysop runs it and Debian's OpenSSH
// client in a real terminal (tmux), with the host key pinned. The caller
// signs up and chats with a telnet caller; the password is in no file, no
// pane, no byte of the host's memory and no packet on the wire; the host key
// survives a restart. Paramiko logs on to the same host where a pasted
// password must leave no copy in its memory.
#include <libssh/libssh.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/fixture.h"
#include "tests/support/host_process_fixture.h"
#include "tests/support/memory_scan.h"
#include "tests/support/ssh_client.h"
#include "tests/support/telnet_client.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/wait.h"
#include "tools/common/loopback_host.h"

extern char** environ;

namespace {

class OpenSsh : public test::HostProcessFixture {
 protected:
  void TearDown() override {
    terminal.reset();
    test::HostProcessFixture::TearDown();
  }
  const std::string& host_dir() const { return bbs; }
  bool start_host() {
#if defined(__SANITIZE_ADDRESS__)
    // The host wipes every block it frees (libssh frees packets it read
    // unwiped); a sanitized host keeps the sanitizer's allocator, which is
    // asked to do the same.
    const char* options = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(options != nullptr ? options : "") + ":max_free_fill_size=1048576").c_str(),
           1);
#endif
    host = loopback::start_host("test_callers", host_dir(), {"--exit-after", "120"});
    return host.ssh_port != 0;
  }
  // known_hosts pins the key the host wrote beside its own.
  void pin_host_key() {
    test::write_file(dir + "/known_hosts", "[127.0.0.1]:" + std::to_string(host.ssh_port) + " " +
                                               test::read_file(host_dir() + "/SSHHOST.PUB"));
  }
  // Debian's ssh in the pane, trusting only the pinned key and asking
  // nothing of its own (no agent, no user configuration).
  std::string ssh_command() const {
    return "ssh -tt -F /dev/null -p " + std::to_string(host.ssh_port) +
           " -o UserKnownHostsFile=" + dir +
           "/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes " +
           "-o BatchMode=yes -o IdentityAgent=none guest@127.0.0.1";
  }
  // ssh in a shell of a tmux server of its own (`name`), which stays to show
  // ssh's last words; a pane opened before is closed first.
  void open_pane(const std::string& name = "openssh") {
    terminal.reset();
    terminal.emplace(80, 25, name);
    terminal->type_line(ssh_command() + "; echo SSH-EXITED=$?");
  }
  std::string pane() { return terminal->screen(); }
  bool pane_shows(const std::string& what) { return terminal->wait_for_text(what); }
  void type(const std::string& text) { terminal->type_line(text); }
  enum class typing { by_key, pasted };
  // Signs up in the pane, the password typed key by key or pasted with its
  // Enter.
  void sign_up(const std::string& id, const std::string& password, typing how = typing::by_key) {
    const auto type_password = [&] {
      if (how == typing::pasted)
        type_at_once(password);
      else
        type(password);
    };
    ASSERT_TRUE(pane_shows("User-ID (or NEW):")) << pane();
    type("NEW");
    ASSERT_TRUE(pane_shows("Choose a user-ID")) << pane();
    type(id);
    ASSERT_TRUE(pane_shows("Choose a password")) << pane();
    type_password();
    ASSERT_TRUE(pane_shows("Type it again:")) << pane();
    type_password();
    ASSERT_TRUE(pane_shows("Welcome, " + id + "!")) << pane();
  }
  // The line and its Enter in one write, as a paste or a script sends them:
  // one SSH packet.
  void type_at_once(const std::string& text) { terminal->keys(test::quoted(text) + " Enter"); }
  // Waits (wait_until) for the host's memory to hold no copy of `secret`.
  bool memory_clear_of(const std::string& secret) {
    return test::wait_until(test::deadline_in(), [&] {
      return test::copies_in_process_memory(host.pid, secret.data(), secret.size()) == 0;
    });
  }
  bool client_shows(test::CallerClient& c, const std::string& what) {
    return test::run_until(nullptr, {&c}, [&] { return c.text().find(what) != std::string::npos; });
  }
  // A telnet caller of the same host, logged on and in the teleconference.
  std::unique_ptr<test::TelnetClient> telnet_in_teleconference(const std::string& id) {
    auto c = std::make_unique<test::TelnetClient>(static_cast<uint16_t>(host.port));
    EXPECT_TRUE(client_shows(*c, "User-ID (or NEW): "));
    c->send_line("NEW");
    EXPECT_TRUE(client_shows(*c, "Choose a user-ID"));
    c->send_line(id);
    EXPECT_TRUE(client_shows(*c, "Choose a password"));
    c->send_line("pass-" + id);
    EXPECT_TRUE(client_shows(*c, "Type it again: "));
    c->send_line("pass-" + id);
    EXPECT_TRUE(client_shows(*c, "Your choice: "));
    c->send_line("T");
    EXPECT_TRUE(client_shows(*c, "You are in channel Main"));
    return c;
  }
  size_t files_holding(const std::string& secret) {
    size_t n = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
      if (f.is_regular_file() && test::read_file(f.path()).find(secret) != std::string::npos) ++n;
    return n;
  }
  std::optional<test::tmux_pane> terminal;
};

// Assembled at run time, so that the program's own bytes do not hold it.
std::string secret_password() { return std::string("Heron-") + "Quartz-" + "7781"; }

TEST_F(OpenSsh, SignsUpAndChatsWithATelnetCallerAndThePasswordIsNowhere) {
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  pin_host_key();
  auto tom = telnet_in_teleconference("Tom");
  open_pane();
  const std::string password = secret_password();
  sign_up("Sue", password);
  type("T");
  ASSERT_TRUE(pane_shows("You are in channel Main")) << pane();
  type("hello from openssh");
  ASSERT_TRUE(client_shows(*tom, "Sue: hello from openssh\r\n")) << tom->text();
  tom->send_line("hello from telnet");
  ASSERT_TRUE(pane_shows("Tom: hello from telnet")) << pane();
  type("/leave");
  ASSERT_TRUE(pane_shows("Your choice:")) << pane();
  type("G");
  ASSERT_TRUE(pane_shows("SSH-EXITED=0")) << pane();

  // Log on again with the account: the password's marker reaches the log.
  // A tmux server of its own for the next call: the last one may still be
  // going away.
  open_pane("openssh-again");
  ASSERT_TRUE(pane_shows("User-ID (or NEW):")) << pane();
  type("sue");
  ASSERT_TRUE(pane_shows("Password:")) << pane();
  type(password);
  ASSERT_TRUE(pane_shows("Welcome, Sue!")) << pane();
  EXPECT_EQ(pane().find(password), std::string::npos) << "never echoed";

  const std::string log = test::read_file(host_dir() + "/QD_VN.LOG");
  EXPECT_NE(log.find("| hello from openssh"), std::string::npos) << log;
  EXPECT_NE(log.find("| hello from telnet"), std::string::npos);
  EXPECT_NE(log.find("| Sue                            | 01 |   3 | <password>"), std::string::npos)
      << log;
  EXPECT_EQ(files_holding(password), 0u);
  EXPECT_EQ(test::copies_in_process_memory(host.pid, password.data(), password.size()), 0);
}

TEST_F(OpenSsh, TheHostKeyIsKeptAcrossRestarts) {
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  const std::string key = test::read_file(host_dir() + "/SSHHOST.KEY");
  const std::string first = test::read_file(host_dir() + "/host.err");
  const size_t at = first.find("host key SHA256:");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string fingerprint = first.substr(at, first.find(' ', at + 9) - at);
  loopback::stop_host(host.pid);

  ASSERT_TRUE(start_host());
  EXPECT_EQ(test::read_file(host_dir() + "/SSHHOST.KEY"), key);
  EXPECT_NE(test::read_file(host_dir() + "/host.err").find(fingerprint), std::string::npos);
  pin_host_key();
  open_pane();
  ASSERT_TRUE(pane_shows("User-ID (or NEW):")) << pane();
}

// A password pasted with its Enter arrives in one packet, which the host's
// SSH layer decrypts into a buffer of its own. Once the verdict is back, no
// copy is left there or anywhere else in the host's memory, though the
// client sends nothing more of its own accord: neither Debian's ssh nor
// Paramiko.
TEST_F(OpenSsh, APastedPasswordLeavesNoCopyInTheHostsMemory) {
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  pin_host_key();
  open_pane();
  const std::string password = secret_password();
  ASSERT_NO_FATAL_FAILURE(sign_up("Sue", password, typing::pasted));
  EXPECT_TRUE(memory_clear_of(password)) << "sign-up over ssh";
  type("G");
  ASSERT_TRUE(pane_shows("SSH-EXITED=0")) << pane();

  // The account's log-on over Paramiko, a wrong password first (the host
  // asks again), each pasted with its Enter.
  test::SshClient paramiko(static_cast<uint16_t>(host.ssh_port), host_dir() + "/SSHHOST.PUB", {},
                           dir + "/bridge.err");
  ASSERT_TRUE(client_shows(paramiko, "User-ID (or NEW): ")) << test::read_file(dir + "/bridge.err");
  paramiko.send("sue\r");
  ASSERT_TRUE(client_shows(paramiko, "Password: ")) << paramiko.text();
  paramiko.clear_text();
  const std::string wrong = std::string("Wrong-") + "Quartz-" + "7781";
  paramiko.send(wrong + "\r");
  ASSERT_TRUE(client_shows(paramiko, "Password: ")) << paramiko.text();
  EXPECT_TRUE(memory_clear_of(wrong)) << "a wrong password over Paramiko";
  paramiko.clear_text();
  paramiko.send(password + "\r");
  ASSERT_TRUE(client_shows(paramiko, "Your choice: ")) << paramiko.text();
  EXPECT_TRUE(memory_clear_of(password)) << "log-on over Paramiko";
}

// An SSH password request, which the host refuses (Paramiko sends one when
// asked to, whatever the methods offered), leaves no copy of the password in
// the host's memory; nor of either password of a password change request;
// nor of a password tried by a client that hangs up at the refusal.
TEST_F(OpenSsh, ARefusedSshPasswordRequestLeavesNoCopyInTheHostsMemory) {
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  const std::string tried = secret_password();
  const std::string old_one = std::string("Egret-") + "Basalt-" + "1290";
  const std::string new_one = std::string("Crane-") + "Basalt-" + "4417";
  const std::string left_one = std::string("Heron-") + "Basalt-" + "8802";
  const struct {
    const char* what;
    std::vector<std::string> options, secrets;
  } cases[] = {
      {"password", {"--password-first", tried}, {tried}},
      {"password change", {"--password-change-first", old_one, new_one}, {old_one, new_one}},
      // A client that gives up at the refusal: no later packet of its own
      // or key renewal comes to overwrite the request.
      {"password, then hanging up",
       {"--password-first", left_one, "--leave-after-password"},
       {left_one}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SshClient caller(static_cast<uint16_t>(host.ssh_port), host_dir() + "/SSHHOST.PUB",
                           c.options, dir + "/bridge.err");
    const std::string seen =
        c.options.back() == "--leave-after-password" ? "left" : "User-ID (or NEW): ";
    ASSERT_TRUE(client_shows(caller, seen)) << test::read_file(dir + "/bridge.err");
    for (const std::string& secret : c.secrets) EXPECT_TRUE(memory_clear_of(secret)) << secret;
  }
}

// Passwords that come in a packet with other lines, or right after another:
// a user-ID and its password in one packet; the same behind more lines than
// the channel has room for, so that the password waits in the connection's
// held bytes; a second password within a second of the first's key renewal
// (at most one renewal per 1.5 s); a whole sign-up in one packet.
TEST_F(OpenSsh, PasswordsTypedAheadOrInQuickSuccessionLeaveNoCopyInTheHostsMemory) {
  ASSERT_GE(sodium_init(), 0);
  const auto accounts = loopback::write_accounts(
      host_dir(), "Swift ", 3, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(accounts.size(), 3u);
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  const std::string wrong = std::string("Wrong-") + "Quartz-" + "7781";
  const std::string chosen = secret_password();
  struct step {
    std::string prompt, typed;
  };
  const struct {
    const char* what;
    std::vector<step> steps;
    std::vector<std::string> secrets;
  } cases[] = {
      {"user-ID and password in one packet",
       {{"User-ID (or NEW): ", accounts[0].id + "\r" + accounts[0].password + "\r"}},
       {accounts[0].password}},
      {"a password held behind a full channel",
       {{"User-ID (or NEW): ",
         std::string(12, '\r') + accounts[1].id + "\r" + accounts[1].password + "\r"}},
       {accounts[1].password}},
      {"a second password right after the first",
       {{"User-ID (or NEW): ", accounts[2].id + "\r"},
        {"Password: ", wrong + "\r"},
        {"Password: ", accounts[2].password + "\r"}},
       {wrong, accounts[2].password}},
      {"a sign-up in one packet",
       {{"User-ID (or NEW): ", "NEW\rNewcomer\r" + chosen + "\r" + chosen + "\r"}},
       {chosen}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SshClient caller(static_cast<uint16_t>(host.ssh_port), host_dir() + "/SSHHOST.PUB", {},
                           dir + "/bridge.err");
    for (const step& s : c.steps) {
      ASSERT_TRUE(client_shows(caller, s.prompt)) << caller.text();
      caller.clear_text();
      caller.send(s.typed);
    }
    ASSERT_TRUE(client_shows(caller, "Your choice: ")) << caller.text();
    for (const std::string& secret : c.secrets) EXPECT_TRUE(memory_clear_of(secret)) << secret;
  }
}

// The sysop reads where callers connect and the fingerprint their SSH client
// should show on the host's own main screen.
TEST_F(OpenSsh, TheMainScreenShowsBothWaysInAndTheHostKeysFingerprint) {
  test::write_file(dir + "/script.txt", "wait 0.5\nsnapshot main.bin\nquit\n");
  const test::run_result r =
      test::run(test::host_command(host_dir(), "--headless < " + dir + "/script.txt"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t at = r.output.find("host key SHA256:");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string fingerprint = r.output.substr(at + 9, r.output.find(' ', at + 9) - at - 9);
  const std::string cells = test::read_file(host_dir() + "/main.bin");
  ASSERT_EQ(cells.size(), size_t{screen_bytes});
  std::string screen;
  for (size_t i = 0; i < cells.size(); i += 2) screen += cells[i];
  EXPECT_NE(screen.find("SSH host key " + fingerprint), std::string::npos) << screen;
  const size_t connect = screen.find("Callers connect with: telnet 127.0.0.1:");
  ASSERT_NE(connect, std::string::npos) << screen;
  EXPECT_NE(screen.substr(connect, 80).find(", ssh 127.0.0.1:"), std::string::npos);
}

// A host key of another kind than the Ed25519 key the host makes is used,
// and the sysop is warned at start, with its file, kind and size.
TEST_F(OpenSsh, AHostKeyOtherThanEd25519IsUsedWithAWarning) {
  const struct {
    enum ssh_keytypes_e type;
    int bits;
    const char* warning;  // "" for none
  } cases[] = {
      {SSH_KEYTYPE_RSA, 1024,
       "warning: SSHHOST.KEY: an ssh-rsa host key of 1024 bits, too short to keep callers safe; "
       "to replace it, stop the host and move it away"},
      {SSH_KEYTYPE_RSA, 3072,
       "warning: SSHHOST.KEY: an ssh-rsa host key of 3072 bits, not the Ed25519 key this host "
       "makes;"},
      {SSH_KEYTYPE_ECDSA_P256, 256,
       "warning: SSHHOST.KEY: an ecdsa-sha2-nistp256 host key, not the Ed25519 key this host "
       "makes;"},
      {SSH_KEYTYPE_ED25519, 0, ""},
  };
  test::write_file(dir + "/script.txt", "quit\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(ssh_key_type_to_char(c.type) + std::string(" ") + std::to_string(c.bits));
    const std::string file = host_dir() + "/SSHHOST.KEY";
    ssh_key key = nullptr;
    ASSERT_EQ(ssh_pki_generate(c.type, c.bits, &key), SSH_OK);
    std::filesystem::remove(file);
    ASSERT_EQ(ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, file.c_str()), SSH_OK);
    ssh_key_free(key);
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const test::run_result r =
        test::run(test::host_command(host_dir(), "--headless < " + dir + "/script.txt"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("SSH on 127.0.0.1:"), std::string::npos) << "the key is used";
    if (*c.warning != '\0')
      EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
    else
      EXPECT_EQ(r.output.find("SSHHOST.KEY: an "), std::string::npos) << r.output;
  }
}

// The wire, captured on the loopback interface while a caller signs up over
// SSH and a telnet caller types a line of its own: the telnet line shows
// that the capture holds what callers type; the SSH caller's password is in
// no packet.
TEST_F(OpenSsh, TheCapturedTrafficNeverHoldsThePassword) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root (tcpdump)";
  ASSERT_TRUE(start_host()) << test::read_file(host_dir() + "/host.err");
  pin_host_key();
  const std::string capture = dir + "/lo.pcap";
  const std::string filter =
      "tcp port " + std::to_string(host.ssh_port) + " or tcp port " + std::to_string(host.port);
  const std::string command = "exec tcpdump -Z root --immediate-mode -i lo -U -s 0 -w " + capture +
                              " '" + filter + "' 2>" + dir + "/tcpdump.err";
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t tcpdump = -1;
  ASSERT_EQ(posix_spawn(&tcpdump, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  const auto captures = [&] {
    return test::read_file(dir + "/tcpdump.err").find("listening") != std::string::npos;
  };
  if (!test::wait_until(test::deadline_in(), captures)) {
    kill(tcpdump, SIGTERM);
    waitpid(tcpdump, nullptr, 0);
    GTEST_SKIP() << "tcpdump cannot capture on lo: " << test::read_file(dir + "/tcpdump.err");
  }

  auto tom = telnet_in_teleconference("Tom");
  tom->send_line("a line in clear text 4411");
  open_pane();
  const std::string password = secret_password();
  sign_up("Sue", password);
  // The loopback interface keeps the packets' order: once a line Tom types
  // after the sign-up is in the file, everything before it is too.
  tom->send_line("the last line captured 4412");
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return test::read_file(capture).find("the last line captured 4412") != std::string::npos;
  })) << test::read_file(dir + "/tcpdump.err");
  kill(tcpdump, SIGTERM);
  waitpid(tcpdump, nullptr, 0);

  const std::string wire = test::read_file(capture);
  ASSERT_NE(wire.find("a line in clear text 4411"), std::string::npos)
      << "the capture holds telnet's payload (" << wire.size() << " bytes) "
      << test::read_file(dir + "/tcpdump.err");
  EXPECT_EQ(wire.find(password), std::string::npos);
  EXPECT_EQ(wire.find("Welcome, Sue!"), std::string::npos) << "the SSH session is encrypted";
}

}  // namespace
