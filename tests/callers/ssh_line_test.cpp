// SSH callers on real loopback sockets, driven by Paramiko: the host key,
// authentication without a password, the same prompts, markers, statuses and
// log lines as telnet callers, a teleconference shared with a telnet caller,
// and what the host does with sessions that never become callers.
#include <sys/stat.h>

#include <random>
#include <thread>

#include "emulator/banned_addresses.h"
#include "emulator/ssh/ssh_server.h"
#include "tests/callers/ssh_callers_fixture.h"
#include "tests/support/cell_readers.h"
#include "tests/support/ssh_client.h"

namespace {

class SshLine : public test::SshCallersFixture {
 protected:
  std::unique_ptr<test::SshClient> call(const std::vector<std::string>& options = {}) {
    auto c = std::make_unique<test::SshClient>(ssh_port, dir + "/SSHHOST.PUB", options,
                                               dir + "/bridge.err");
    EXPECT_TRUE(c->started());
    return c;
  }
  // Runs the host's loop until `done`, reading the client.
  bool until(test::CallerClient& c, const std::function<bool()>& done) {
    return test::run_until(test::host_turn, {&c}, done);
  }
  std::unique_ptr<test::SshClient> ssh_on_line(const std::string& id) {
    auto c = call();
    EXPECT_TRUE(wait_for(*c, "User-ID (or NEW): "));
    EXPECT_TRUE(sign_up(*c, id, "pass-" + id));
    return c;
  }
  // Ulf logs on and fills his channel's output by asking for more than he
  // reads (/who) until the host reports it overflowing; everything he typed
  // has then reached the host, and nothing more comes from him. A log-on
  // rather than a sign-up: its one password line renews the keys at once,
  // and no later renewal wakes the session.
  void stop_reading_in_teleconference(test::SshClient& ulf) {
    ASSERT_TRUE(emu::add_account("Ulf", "pass-Ulf"));
    ASSERT_TRUE(answer(ulf, "User-ID (or NEW): ", "Ulf"));
    ASSERT_TRUE(answer(ulf, "Password: ", "pass-Ulf"));
    ASSERT_TRUE(answer(ulf, "Your choice: ", "T"));
    ASSERT_TRUE(wait_for(ulf, "You are in channel Main"));
    ulf.stop_reading();
    const auto stuck = [&] {
      return logged(status_echo_overflow, "Ulf") + logged(status_output_overflow, "Ulf") > 0;
    };
    std::string last;
    for (int i = 0; i < 1500 && !stuck(); ++i) {
      last = "line " + std::to_string(i) + " " + std::string(150, 'u');
      ulf.send("/who\r\n" + last + "\r\n");
      turns(2);
    }
    ASSERT_TRUE(until(ulf, [&] { return stuck() && logged_data(last) == 1; }))
        << "Ulf's output is stuck";
  }
  // The console's 25 rows (the monitor's panes while it is up).
  std::string pane_text() {
    emu::refresh_console();
    std::string text;
    for (int row = 0; row < 25; ++row)
      text += test::row_text(emu::active_screen_cells(), row) + "\n";
    return text;
  }
};

TEST_F(SshLine, SignsUpOnTheLowestFreeChannelAndChatsWithATelnetCaller) {
  emu::press_key(key_alt_v);              // ALT-V: the monitor is up
  auto tina = in_teleconference("Tina");  // user 0
  auto sam = call();                      // user 1, the lowest free channel
  ASSERT_TRUE(answer(*sam, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(wait_for(*sam, "Choose a user-ID"));
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_signing_up);
  ASSERT_TRUE(answer(*sam, "Choose a user-ID", "Sam"));
  ASSERT_TRUE(answer(*sam, "Choose a password", "Pelican-3344"));
  ASSERT_TRUE(answer(*sam, "Type it again: ", "Pelican-3344"));
  ASSERT_TRUE(answer(*sam, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*sam, "You are in channel Main"));
  EXPECT_EQ(user_of("Sam"), 1);

  sam->send_line("hello over ssh");
  ASSERT_TRUE(wait_for(*tina, "Sam: hello over ssh\r\n"));
  tina->send_line("hello over telnet");
  ASSERT_TRUE(wait_for(*sam, "Tina: hello over telnet\r\n"));
  EXPECT_EQ(logged_data("hello over ssh"), 1u);
  EXPECT_EQ(logged_data("hello over telnet"), 1u);
  // The monitor logs the SSH caller's sign-up exactly as the telnet caller's.
  for (const char* line : {"NEW", "T"}) EXPECT_EQ(logged_data(line), 2u) << line;
  EXPECT_EQ(logged_data("Sam"), 1u);
  EXPECT_EQ(logged_data("Tina"), 1u);
  const std::string pane = pane_text();
  EXPECT_NE(pane.find("hello over ssh"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("Pelican-3344"), std::string::npos);
  EXPECT_EQ(sam->text().find("Pelican-3344"), std::string::npos) << "never echoed";
  EXPECT_EQ(test::read_file("QD_VN.LOG").find("Pelican"), std::string::npos);
  EXPECT_NE(test::read_file("ACCOUNTS.DAT").find("\nSam:$argon2id$"), std::string::npos);

  // Goodbye: the host hangs up, the client sees the end, the channel is free.
  ASSERT_TRUE(answer(*sam, "", "/leave"));
  ASSERT_TRUE(answer(*sam, "Your choice: ", "G"));
  ASSERT_TRUE(until(*sam, [&] { return sam->closed_by_server(); }));
  EXPECT_NE(sam->text().find("Goodbye! Call again soon."), std::string::npos);
  EXPECT_EQ(sam->wait_exit(), 0) << test::read_file("bridge.err");
  turns();
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_vacant);
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

TEST_F(SshLine, WrongPasswordsShowTheirMarkerAndEndTheCallAfterThree) {
  ASSERT_TRUE(emu::add_account("Vic", "right-password"));
  auto c = call();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "Vic"));
  ASSERT_TRUE(answer(*c, "Password: ", "wrong-0"));
  ASSERT_TRUE(answer(*c, "Password: ", "right-password"));
  ASSERT_TRUE(wait_for(*c, "Your choice: "));
  EXPECT_EQ(logged_data("<invalid password>"), 1u);
  EXPECT_EQ(logged_data("<password>"), 1u);
  c->close();
  ASSERT_TRUE(until(*c, [&] { return logged(status_lost_carrier, "Vic") == 1; })) << "lost carrier";

  auto d = call();
  ASSERT_TRUE(answer(*d, "User-ID (or NEW): ", "Vic"));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(answer(*d, "Password: ", "wrong-" + std::to_string(i)));
  ASSERT_TRUE(wait_for(*d, "Too many wrong passwords. Goodbye!"));
  ASSERT_TRUE(until(*d, [&] { return d->closed_by_server(); }));
  EXPECT_EQ(logged_data("<invalid password>"), 4u);
  EXPECT_EQ(test::read_file("QD_VN.LOG").find("wrong-"), std::string::npos);
}

TEST_F(SshLine, CtrlOCtrlXAbortAndTheWindowSizeIsKeptPerChannel) {
  auto wide = call({"--columns", "132", "--rows", "50"});
  ASSERT_TRUE(wait_for(*wide, "User-ID (or NEW): "));
  auto plain = call();
  ASSERT_TRUE(wait_for(*plain, "User-ID (or NEW): "));
  EXPECT_EQ(emu::window_columns(0), 132);
  EXPECT_EQ(emu::window_rows(0), 50);
  EXPECT_EQ(emu::window_columns(1), 80);
  wide->resize(100, 30);
  ASSERT_TRUE(until(*wide, [] { return emu::window_columns(0) == 100; }));
  EXPECT_EQ(emu::window_rows(0), 30);
  EXPECT_EQ(emu::window_columns(1), 80) << "the other channel's stays";

  wide->send("\x0f");
  ASSERT_TRUE(until(*wide, [&] { return logged(status_output_aborted) == 1; }));
  plain->send("\x18");
  ASSERT_TRUE(until(*plain, [&] { return logged(status_output_aborted) == 2; }));
}

// A full channel holds the SSH caller back (its window fills) instead of
// losing lines.
TEST_F(SshLine, APasteOfManyLinesReachesTheLogWholeAndInOrder) {
  auto c = ssh_on_line("Pia");
  ASSERT_TRUE(answer(*c, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*c, "You are in channel Main"));
  // Longer than one read of the host's (held_input::capacity): the rest
  // waits in libssh's channel buffer until the channel has room.
  const std::string mark = "pasted line " + std::string(100, 'p') + " ";
  std::vector<std::string> sent;
  const std::string paste = numbered_paste(mark, 50, &sent);
  ASSERT_GT(paste.size(), emu::held_input::capacity);
  ASSERT_TRUE(c->send(paste));
  ASSERT_TRUE(until(*c, [&] { return logged_in_order(mark).size() == 50; }));
  EXPECT_EQ(logged_in_order(mark), sent);
  EXPECT_EQ(logged(status_input_overflow), 0u) << "nothing dropped for want of room";
}

// More output in one turn than the host pulls at once (4 KB) reaches the
// caller whole, though the caller sends nothing that would wake its session.
TEST_F(SshLine, ABurstOfOutputLongerThanOnePullArrivesWhole) {
  auto c = ssh_on_line("Pia");
  ASSERT_TRUE(answer(*c, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*c, "You are in channel Main"));
  // Three callers without a connection join her; each line they queue is
  // served in the same turn.
  std::vector<int16_t> talkers;
  for (int i = 0; i < 3; ++i) {
    const std::string id = "Talker " + std::to_string(i);
    ASSERT_TRUE(emu::add_account(id, ("pass-" + id).c_str()));
    talkers.push_back(emu::attach_caller(true));
    ASSERT_GE(talkers.back(), 0);
    for (const std::string& line : {id, "pass-" + id, std::string("T")})
      ASSERT_TRUE(emu::queue_input(talkers.back(), line.c_str()));
  }
  ASSERT_TRUE(until(*c, [&] {
    emu::finish_password_work();
    return c->text().find("Talker 2 has joined.") != std::string::npos;
  }));
  std::vector<std::string> sent;
  for (size_t t = 0; t < talkers.size(); ++t) {
    for (int i = 0; i < 8; ++i) {  // as many as a channel's line slots hold
      sent.push_back("burst " + std::to_string(t) + "." + std::to_string(i) + " " +
                     std::string(240, 'b'));
      ASSERT_TRUE(emu::queue_input(talkers[t], sent.back().c_str()));
    }
  }
  ASSERT_TRUE(until(*c, [&] { return c->text().find(sent.back()) != std::string::npos; }));
  for (const std::string& line : sent) EXPECT_NE(c->text().find(line), std::string::npos) << line;
}

TEST_F(SshLine, HangingUpOrAResetIsLostCarrier) {
  auto a = ssh_on_line("Hob");
  auto b = ssh_on_line("Ivy");
  a->close();
  ASSERT_TRUE(until(*a, [&] { return logged(status_lost_carrier, "Hob") == 1; }));
  b->reset();
  ASSERT_TRUE(until(*b, [&] { return logged(status_lost_carrier, "Ivy") == 1; }));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_vacant);
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

// The host's hang-up waits for the output to leave, but a caller who never
// reads keeps it waiting only for the grace on the host's clock, though
// nothing comes from such a caller to wake its session.
TEST_F(SshLine, AHangUpOfACallerWhoNeverReadsEndsWhenItsGraceIsUp) {
  auto deaf = call({"--window", "4096"});
  ASSERT_NO_FATAL_FAILURE(stop_reading_in_teleconference(*deaf));

  emu::end_call(user_of("Ulf"));
  turns();
  emu::advance_ms(4999);
  turns();
  EXPECT_EQ(logged(status_lost_carrier, "Ulf"), 0u) << "not before the grace is up";
  emu::advance_ms(1);
  ASSERT_TRUE(until(*deaf, [&] { return logged(status_lost_carrier, "Ulf") == 1; }));
  // The session then waits for the client to close the channel, for a
  // closing grace at most.
  emu::advance_ms(5000);
  turns();
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

// What a client sends on its channel before it asks for a shell waits for
// the shell in the host, up to the bound on unread input: past it the
// session ends, as it does for a caller on a channel.
TEST_F(SshLine, InputTypedAheadOfTheShellWaitsForItWithinTheInputBound) {
  auto early = call({"--no-shell"});
  ASSERT_TRUE(wait_for(*early, "set up"));
  early->send("NEW\r");
  turns();
  early->shell();
  ASSERT_TRUE(wait_for(*early, "Choose a user-ID")) << "the line typed ahead reached the prompt";

  auto flooding = call({"--no-shell"});
  ASSERT_TRUE(wait_for(*flooding, "set up"));
  flooding->flood(3 * 1024 * 1024);  // past the 2 MiB libssh may hold
  ASSERT_TRUE(until(*flooding, [&] { return flooding->closed_by_server(); }));
  turns();
  EXPECT_EQ(emu::ssh_sessions(), 1u) << "the early caller stays";
}

// Exactly ssh_setup_limit sessions may set up at once, a session that has
// authenticated and has its pty but never asked for a shell among them, and
// each is closed when the set-up time is up.
TEST_F(SshLine, SessionsSettingUpAreCountedAndTimedOutUntilTheShell) {
  auto authenticated = call({"--no-shell"});
  ASSERT_TRUE(wait_for(*authenticated, "set up"));
  std::vector<std::unique_ptr<test::TelnetClient>> raw;  // TCP only, from 127.0.0.1
  for (size_t i = 1; i < emu::ssh_setup_limit; ++i) {
    raw.push_back(std::make_unique<test::TelnetClient>(ssh_port));
    ASSERT_TRUE(raw.back()->connected());
  }
  turns(200);
  ASSERT_EQ(emu::ssh_sessions(), emu::ssh_setup_limit);
  test::TelnetClient one_more(ssh_port);
  ASSERT_TRUE(wait_closed(one_more)) << "one past the limit; sessions: " << emu::ssh_sessions();
  for (const auto& c : raw) {
    c->read_available();
    EXPECT_FALSE(c->closed_by_server());
  }

  emu::advance_ms(emu::ssh_setup_limit_ms - 1);
  turns();
  EXPECT_EQ(emu::ssh_sessions(), emu::ssh_setup_limit) << "not before the set-up time is up";
  emu::advance_ms(1);
  ASSERT_TRUE(until(*authenticated, [&] { return authenticated->closed_by_server(); }));
  turns();
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

// One address that opens connection after connection holds no more set-up
// slots than the callers it may have logging on; callers from elsewhere get
// in.
TEST_F(SshLine, OneAddressHoldsNoMoreSetUpSlotsThanItsLogOnLimit) {
  std::vector<std::unique_ptr<test::TelnetClient>> raw;
  for (size_t i = 0; i < emu::ssh_setup_limit; ++i) {
    raw.push_back(std::make_unique<test::TelnetClient>(ssh_port, 0, "127.0.0.2"));
    ASSERT_TRUE(raw.back()->connected());
  }
  turns(200);
  EXPECT_EQ(emu::ssh_sessions(), size_t{emu::default_log_ons_per_address});
  for (size_t i = 0; i < raw.size(); ++i) {
    raw[i]->read_available();
    EXPECT_EQ(raw[i]->closed_by_server(), i >= emu::default_log_ons_per_address) << i;
  }
  auto other = call({"--from", "127.0.0.3"});
  EXPECT_TRUE(wait_for(*other, "User-ID (or NEW): "));
  auto local = call();
  EXPECT_TRUE(wait_for(*local, "User-ID (or NEW): "));

  // A slot given back is the address's again, once the host has seen the
  // connection end (during the key exchange, on the exchange thread).
  const size_t before = emu::ssh_sessions();
  raw.front().reset();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return emu::ssh_sessions() < before; }));
  raw.push_back(std::make_unique<test::TelnetClient>(ssh_port, 0, "127.0.0.2"));
  turns(200);
  raw.back()->read_available();
  EXPECT_FALSE(raw.back()->closed_by_server());
}

TEST_F(SshLine, ACallerWhoDoesNotLogOnInTimeIsHungUp) {
  auto idle = call();
  ASSERT_TRUE(wait_for(*idle, "User-ID (or NEW): "));
  emu::advance_seconds(emu::default_log_on_seconds);
  ASSERT_TRUE(until(*idle, [&] { return idle->closed_by_server(); }));
  EXPECT_NE(idle->text().find("Time is up for logging on. Goodbye!"), std::string::npos);
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

// At an orderly shutdown every caller, on line or still logging on, reads one
// line saying so before the session ends.
TEST_F(SshLine, EveryCallerIsToldOfTheShutdown) {
  auto on_line_caller = ssh_on_line("Leaving Soon");
  ASSERT_TRUE(answer(*on_line_caller, "Your choice: ", "F"));
  auto logging_on = call();
  ASSERT_TRUE(wait_for(*logging_on, "User-ID (or NEW): "));
  emu::stop_ssh(emu::shutdown_notice);
  for (test::SshClient* c : {on_line_caller.get(), logging_on.get()}) {
    ASSERT_TRUE(test::run_until([] {}, {c}, [&] { return c->closed_by_server(); }));
    const std::string notice = "\r\n" + std::string(emu::shutdown_notice) + "\r\n";
    ASSERT_GE(c->text().size(), notice.size());
    EXPECT_EQ(c->text().substr(c->text().size() - notice.size()), notice) << c->text();
  }
}

// Sessions in the middle of their set-up (the key exchange, or waiting for
// the shell) are handed to the exchange thread: a shutdown then takes them
// back and ends them all, and SSH starts again with callers coming in.
TEST_F(SshLine, AShutdownEndsSessionsStillSettingUpAndSshStartsAgain) {
  auto no_shell = call({"--no-shell"});
  ASSERT_TRUE(wait_for(*no_shell, "set up"));
  std::vector<std::unique_ptr<test::TelnetClient>> raw;  // TCP only: no SSH banner
  for (int i = 0; i < 3; ++i) raw.push_back(std::make_unique<test::TelnetClient>(ssh_port));
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [] { return emu::ssh_sessions() == 4; }));

  emu::stop_ssh(emu::shutdown_notice);
  EXPECT_EQ(emu::ssh_sessions(), 0u);
  for (const auto& c : raw) EXPECT_TRUE(wait_closed(*c));
  EXPECT_TRUE(until(*no_shell, [&] { return no_shell->closed_by_server(); }));

  std::string error;
  ASSERT_TRUE(emu::start_ssh("127.0.0.1", 0, &error)) << error;
  ssh_port = emu::ssh_port();
  auto again = call();
  EXPECT_TRUE(wait_for(*again, "User-ID (or NEW): "));
}

// A caller whose window is full when the host stops reads the notice after
// what was on its way, once it reads again within the notice's grace.
TEST_F(SshLine, TheShutdownNoticeWaitsBehindAFullWindow) {
  auto slow = call({"--window", "4096"});
  ASSERT_NO_FATAL_FAILURE(stop_reading_in_teleconference(*slow));
  slow->clear_text();
  slow->read_again();
  emu::stop_ssh(emu::shutdown_notice);
  ASSERT_TRUE(test::run_until([] {}, {slow.get()}, [&] { return slow->closed_by_server(); }));
  const std::string notice = "\r\n" + std::string(emu::shutdown_notice) + "\r\n";
  ASSERT_GT(slow->text().size(), notice.size()) << "what was on its way comes first";
  EXPECT_EQ(slow->text().substr(slow->text().size() - notice.size()), notice);
}

// A caller whose socket is full when the host stops (its window is wide,
// its client reads nothing), and who reads on meanwhile, reads the notice
// last: the host waits for the room within the notice's grace.
TEST_F(SshLine, ACallerWhoseSocketIsFullIsToldOfTheShutdownToo) {
  auto vic = call({"--window", std::to_string(64 << 20)});
  ASSERT_TRUE(emu::add_account("Vic", "pass-Vic"));
  ASSERT_TRUE(answer(*vic, "User-ID (or NEW): ", "Vic"));
  ASSERT_TRUE(answer(*vic, "Password: ", "pass-Vic"));
  ASSERT_TRUE(answer(*vic, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*vic, "You are in channel Main"));
  auto talker = in_teleconference("Talker");
  vic->pause();
  const std::string line = std::string(200, 'z') + "\r\n";
  for (int i = 0; i < 3000 && logged(status_output_overflow, "Vic") == 0; ++i) {
    talker->send(line);
    turns(2, {talker.get()});
  }
  ASSERT_GE(logged(status_output_overflow, "Vic"), 1u) << "Vic's output piled up";
  vic->clear_text();
  // Vic reads again while the host, on this thread, sends the notice.
  std::thread reader([&] {
    vic->resume();
    test::run_until([] {}, {vic.get()}, [&] { return vic->closed_by_server(); });
  });
  emu::stop_ssh(emu::shutdown_notice);
  reader.join();
  ASSERT_TRUE(vic->closed_by_server());
  const std::string notice = "\r\n" + std::string(emu::shutdown_notice) + "\r\n";
  ASSERT_GT(vic->text().size(), notice.size()) << "what was on its way comes first";
  EXPECT_EQ(vic->text().substr(vic->text().size() - notice.size()), notice);
}

TEST_F(SshLine, KeyboardInteractiveAsksNothingAndAShellWithoutATerminalIsRefused) {
  auto k = call({"--keyboard-interactive"});
  ASSERT_TRUE(wait_for(*k, "User-ID (or NEW): "));
  auto t = call({"--no-pty"});
  ASSERT_TRUE(until(*t, [&] { return t->closed_by_server(); }));
  EXPECT_NE(t->text().find("This host needs a terminal"), std::string::npos) << t->text();
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_vacant) << "no channel taken";
}

TEST_F(SshLine, AHostKeyOtherThanThePinnedOneIsRefusedByTheClient) {
  test::write_file(
      "other.pub",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv1aY6dtmR9iOG2uVa8NB3rdAhO9VVBx1fUwTeE5Q1C x\n");
  test::SshClient c(ssh_port, dir + "/other.pub", {}, dir + "/bridge.err");
  ASSERT_TRUE(until(c, [&] { return c.closed_by_server(); }));
  EXPECT_EQ(c.wait_exit(), 3);
  EXPECT_EQ(c.text(), "") << "nothing was sent to a host the caller cannot trust";
}

TEST_F(SshLine, TheHostKeyIsMadeOnceOwnerOnlyAndNeverOverwritten) {
  struct stat st {};
  ASSERT_EQ(stat("SSHHOST.KEY", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = test::read_file("SSHHOST.KEY"), fingerprint = emu::ssh_fingerprint();
  EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
  EXPECT_EQ(test::read_file("SSHHOST.PUB").rfind("ssh-ed25519 ", 0), 0u);

  std::string error;
  emu::stop_ssh();
  ASSERT_TRUE(emu::start_ssh("127.0.0.1", 0, &error)) << error;
  EXPECT_EQ(emu::ssh_fingerprint(), fingerprint) << "the same key after a restart";
  EXPECT_EQ(test::read_file("SSHHOST.KEY"), key);

  struct case_ {
    const char* what;
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"readable by others", [] { chmod("SSHHOST.KEY", 0644); }, "readable by others (mode 0644)"},
      {"damaged",
       [] {
         test::write_file("SSHHOST.KEY", "not a key\n");
         chmod("SSHHOST.KEY", 0600);
       },
       "not a private key libssh can read"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    emu::stop_ssh();
    c.make();
    const std::string before = test::read_file("SSHHOST.KEY");
    EXPECT_FALSE(emu::start_ssh("127.0.0.1", 0, &error));
    EXPECT_NE(error.find("SSHHOST.KEY: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(test::read_file("SSHHOST.KEY"), before) << "left as it was";
    EXPECT_EQ(emu::ssh_port(), 0);
  }
}

TEST_F(SshLine, EveryChannelBusyTellsTheCallerAndCloses) {
  std::vector<std::unique_ptr<test::TelnetClient>> telnet;
  for (int i = 0; i < channels(); ++i) {
    telnet.push_back(connect());
    ASSERT_TRUE(wait_for(*telnet.back(), "User-ID"));
  }
  auto c = call();
  ASSERT_TRUE(until(*c, [&] { return c->closed_by_server(); }));
  EXPECT_EQ(c->text(), "All channels are busy. Please call again later.\r\n");
  turns();
  EXPECT_EQ(emu::ssh_sessions(), 0u);
}

// The limit on callers logging on from one address counts telnet and SSH
// callers together.
TEST_F(SshLine, CallersLoggingOnFromOneAddressAreLimitedOverBothTransports) {
  emu::set_log_ons_per_address(2);
  std::vector<std::unique_ptr<test::TelnetClient>> telnet;
  for (int i = 0; i < 2; ++i) {
    telnet.push_back(connect(0, "127.0.0.2"));
    ASSERT_TRUE(wait_for(*telnet.back(), "User-ID (or NEW): "));
  }
  auto refused = call({"--from", "127.0.0.2"});
  ASSERT_TRUE(until(*refused, [&] { return refused->closed_by_server(); }));
  EXPECT_EQ(refused->text(), std::string(emu::crowd_message) + "\r\n");
  auto other = call({"--from", "127.0.0.3"});
  EXPECT_TRUE(wait_for(*other, "User-ID (or NEW): "));
  telnet.push_back(connect(0, "127.0.0.3"));
  ASSERT_TRUE(wait_for(*telnet.back(), "User-ID (or NEW): "));
  telnet.push_back(connect(0, "127.0.0.3"));
  ASSERT_TRUE(wait_closed(*telnet.back())) << "the SSH caller counts for telnet too";
  EXPECT_EQ(telnet.back()->text(), std::string(emu::crowd_message) + "\r\n");
}

// A banned address reads the same refusal over SSH as over telnet, as the
// other refusals reach an SSH caller: in its session, before the close.
TEST_F(SshLine, ABannedAddressIsRefusedOverSshToo) {
  test::write_file(emu::banned_file, "127.0.0.2\n");
  emu::watch_banned_addresses();
  auto refused = call({"--from", "127.0.0.2"});
  ASSERT_TRUE(until(*refused, [&] { return refused->closed_by_server(); }));
  EXPECT_EQ(refused->text(), std::string(emu::banned_message) + "\r\n");
  auto other = call({"--from", "127.0.0.3"});
  EXPECT_TRUE(wait_for(*other, "User-ID (or NEW): "));
  EXPECT_NE(test::read_file("AUDIT.LOG").find("127.0.0.2 over SSH: banned address"),
            std::string::npos)
      << test::read_file("AUDIT.LOG");
  emu::stop_watching_banned_addresses();
}

// The audit trail names the transport and the address of SSH callers as of
// telnet ones: a sign-up, the caller's hang-up and a refusal at the door.
TEST_F(SshLine, TheAuditTrailNamesSshCallersAndTheirAddress) {
  auto tess = call({"--from", "127.0.0.2"});
  ASSERT_TRUE(wait_for(*tess, "User-ID (or NEW): "));
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));
  tess->close();
  const auto trail = [] { return test::read_file("AUDIT.LOG"); };
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] {
    return trail().find("Caller hung up") != std::string::npos;
  })) << trail();
  EXPECT_NE(trail().find("Caller signed up                         "
                         "Tess, channel 00, SSH from 127.0.0.2"),
            std::string::npos)
      << trail();
  EXPECT_NE(trail().find("Caller hung up                           "
                         "Tess, channel 00, SSH from 127.0.0.2"),
            std::string::npos)
      << trail();

  emu::set_log_ons_per_address(1);
  auto waiting = connect(0, "127.0.0.3");
  ASSERT_TRUE(wait_for(*waiting, "User-ID (or NEW): "));
  auto refused = call({"--from", "127.0.0.3"});
  ASSERT_TRUE(until(*refused, [&] { return refused->closed_by_server(); }));
  EXPECT_NE(trail().find("Caller refused                           "
                         "127.0.0.3 over SSH: too many logging on from the address"),
            std::string::npos)
      << trail();
}

// Raw bytes on the SSH port: nothing a client sends, or fails to send, stops
// the host or holds it from the next caller.
TEST_F(SshLine, JunkHalfOpenSessionsAndABurstNeverStopTheHost) {
  std::mt19937 random(20261222);
  auto junk = [&](size_t n) {
    std::string s(n, '\0');
    for (char& b : s) b = static_cast<char>(random());
    return s;
  };
  std::vector<std::unique_ptr<test::TelnetClient>> raw;  // plain TCP to the SSH port
  auto open_raw = [&](const std::string& bytes) {
    raw.push_back(std::make_unique<test::TelnetClient>(ssh_port));
    ASSERT_TRUE(raw.back()->connected());
    raw.back()->send(bytes);
  };
  open_raw(junk(20000));                       // no banner at all
  open_raw("SSH-2.0-junk\r\n" + junk(20000));  // junk in place of the key exchange
  open_raw("SSH-2.0-OpenSSH_9.2\r\n" + std::string(70000, '\0'));  // an endless packet of zeros
  open_raw("");                                                    // connects, says nothing
  open_raw("SSH-2.0-silent\r\n");                                  // a banner, then nothing
  turns(500);

  // A caller past the key exchange whose connection then carries junk: the
  // packets fail their check and the call ends as a lost carrier.
  auto after = call();
  ASSERT_TRUE(wait_for(*after, "User-ID (or NEW): "));
  after->junk(5000);
  ASSERT_TRUE(until(*after, [&] { return logged(status_lost_carrier) == 1; }));

  // A connect burst: more sessions than may set up at once.
  for (size_t i = 0; i < emu::ssh_setup_limit + 40; ++i) open_raw("");
  turns(500);
  EXPECT_LE(emu::ssh_sessions(), emu::ssh_setup_limit + 1);

  // The silent ones go when the set-up time is up, on the host's clock.
  emu::advance_ms(emu::ssh_setup_limit_ms);
  turns(500);
  EXPECT_EQ(emu::ssh_sessions(), 0u);
  auto next = ssh_on_line("Ned");
  EXPECT_GE(user_of("Ned"), 0) << "the host still takes callers";
}

}  // namespace
