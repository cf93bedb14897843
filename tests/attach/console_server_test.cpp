// The console socket's server in the emulated host, driven turn by turn over
// real Unix sockets: attaching, keys from several consoles, consoles that
// misbehave, the socket's file, and connections of another user.
#include "emulator/console_socket/console_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/account_control.h"
#include "emulator/console_control.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/keys.h"
#include "emulator/log_on_control.h"
#include "tests/attach/raw_message.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace {

using console_link::kind;

int connect_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, console_link::socket_name);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// A console on a raw socket: what the host sent it so far.
struct raw_console {
  int fd = connect_socket();
  console_link::reader in{console_link::sender::host};
  int hellos = 0, frames = 0;
  std::string cells;  // the last frame's
  emu::console_size size;
  std::string bye;
  std::vector<std::string> answers;  // "done: ..." or "refused: ..."
  bool closed = false;

  ~raw_console() {
    if (fd >= 0) ::close(fd);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void attach() { send(console_link::encode_hello()); }
  void key(uint16_t code) { send(console_link::encode_key(code)); }
  // Takes everything the host has sent by now.
  void take() {
    char chunk[8192];
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) closed = true;
      if (got <= 0) return;
      in.push(chunk, static_cast<size_t>(got));
      console_link::message m;
      while (in.next(&m)) {
        if (m.type == kind::hello) ++hellos;
        if (m.type == kind::bye) bye = m.reason;
        if (m.type == kind::answer) answers.push_back((m.done ? "done: " : "refused: ") + m.reason);
        if (m.type == kind::frame) {
          ++frames;
          cells.assign(reinterpret_cast<const char*>(m.cells), m.size.bytes());
          size = m.size;
        }
      }
    }
  }
};

std::string screen_now() {
  return std::string(reinterpret_cast<const char*>(emu::active_screen_cells()),
                     emu::console_size_now().bytes());
}

std::string row_text(const std::string& cells, int row, emu::console_size size = {}) {
  std::string text;
  for (int column = 0; column < size.columns; ++column)
    text += cells[row * size.row_bytes() + column * cell_bytes];
  return text;
}

int audit_count(const std::string& summary) {
  int count = 0;
  for (const auto& e : emu::audit_entries()) count += e.summary == summary;
  return count;
}

class ConsoleServerTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    std::string error;
    ASSERT_TRUE(emu::start_console_socket(&error)) << error;
  }
  void TearDown() override {
    emu::stop_console_socket("the test ended");
    test::HostFixture::TearDown();
  }
  // Turns of the host's loop, each a frame's time apart on its clock.
  void turns(int n = 2) {
    for (int i = 0; i < n; ++i) {
      emu::advance_ms(40);
      emu::poll();
    }
  }
};

TEST_F(ConsoleServerTest, AConsoleGetsTheScreenAtOnceAndIsInTheAuditTrail) {
  struct stat st;
  ASSERT_EQ(::stat(console_link::socket_name, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  raw_console c;
  ASSERT_GE(c.fd, 0);
  c.attach();
  turns();
  c.take();
  EXPECT_EQ(c.hellos, 1);
  ASSERT_EQ(c.frames, 1);
  EXPECT_EQ(c.cells, screen_now());
  EXPECT_EQ(emu::attached_consoles(), 1);
  EXPECT_EQ(audit_count("Console attached"), 1);
  // The main screen names the detach key while a console is attached; the
  // frame the console got already says so.
  EXPECT_NE(row_text(c.cells, 24).find("Ctrl-] detach (1 attached)"), std::string::npos)
      << row_text(c.cells, 24);

  // An unchanged screen is not sent again; a changed one is.
  turns(5);
  c.take();
  EXPECT_EQ(c.frames, 1);
  emu::press_key(emu::alt_letter_code('X'));
  turns();
  c.take();
  EXPECT_EQ(c.frames, 2);
  EXPECT_EQ(c.cells, screen_now());

  ::close(c.fd);
  c.fd = -1;
  turns();
  EXPECT_EQ(emu::attached_consoles(), 0);
  EXPECT_EQ(audit_count("Console detached"), 1);
  EXPECT_EQ(row_text(screen_now(), 24).find("attached"), std::string::npos);
}

// A console of another size goes out in frames of that size at once, the
// main screen drawn across the whole of it.
TEST_F(ConsoleServerTest, FramesCarryTheConsolesSize) {
  raw_console c;
  c.attach();
  turns();
  c.take();
  ASSERT_EQ(c.size, (emu::console_size{80, 25}));
  emu::set_console_size(132, 50);
  turns();
  c.take();
  ASSERT_EQ(c.size, (emu::console_size{132, 50}));
  EXPECT_EQ(c.cells, screen_now());
  const std::string last_row = row_text(c.cells, 49, c.size);
  EXPECT_NE(last_row.find("Ctrl-] detach (1 attached)"), std::string::npos) << last_row;
  EXPECT_GT(last_row.find("Ctrl-] detach"), 80u) << "at the right of the wider screen";
}

TEST_F(ConsoleServerTest, KeysFromTwoConsolesActInArrivalOrderAndBothSeeTheResult) {
  raw_console a, b;
  a.attach();
  b.attach();
  turns();
  a.key(emu::alt_letter_code('X'));
  turns();
  EXPECT_FALSE(emu::host_exit_requested());
  b.key('Y');
  turns();
  EXPECT_TRUE(emu::host_exit_requested());
  a.take();
  b.take();
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.cells, screen_now());
  std::string text;
  for (int row = 0; row < screen_rows; ++row) text += row_text(a.cells, row) + "\n";
  EXPECT_NE(text.find("Ending the host."), std::string::npos) << text;
}

// A key's change reaches every console on the turn the key came, the host's
// clock standing still, though a frame has just gone out.
TEST_F(ConsoleServerTest, AKeyFromOneConsoleShowsOnEveryConsoleInItsOwnTurn) {
  raw_console a, b;
  a.attach();
  b.attach();
  turns();
  emu::host_message("a change just before the key");
  emu::poll();
  a.take();
  b.take();
  const int a_frames = a.frames, b_frames = b.frames;
  a.key(emu::alt_letter_code('H'));
  emu::poll();
  a.take();
  b.take();
  EXPECT_EQ(a.frames, a_frames + 1);
  EXPECT_EQ(b.frames, b_frames + 1);
  EXPECT_EQ(b.cells, a.cells);
  EXPECT_NE(row_text(b.cells, 21).find("Hang up which channel"), std::string::npos)
      << row_text(b.cells, 21);
}

// A chat is the console's one screen: every attached console shows it, and
// the keys of any of them type into it.
TEST_F(ConsoleServerTest, EveryConsoleShowsAChatAndTypesIntoIt) {
  emu::set_channels(4);
  emu::set_user(0, {.user_id = "Tess", .channel = 0});
  raw_console a, b;
  a.attach();
  b.attach();
  turns();
  for (const uint16_t key : {emu::alt_letter_code('C'), uint16_t{'0'}, key_enter}) a.key(key);
  turns();
  for (const uint16_t key : {uint16_t{'h'}, uint16_t{'i'}, key_enter}) b.key(key);
  turns();
  emu::deliver_input(0, "hello from Tess");
  turns();
  a.take();
  b.take();
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(row_text(a.cells, 1).rfind(" hello from Tess ", 0), 0u) << row_text(a.cells, 1);
  EXPECT_EQ(row_text(a.cells, screen_rows / 2 + 1).rfind(" hi ", 0), 0u)
      << row_text(a.cells, screen_rows / 2 + 1);
  EXPECT_EQ(row_text(a.cells, screen_rows - 1).rfind(" Chat with channel 00 (Tess) ", 0), 0u)
      << row_text(a.cells, screen_rows - 1);

  b.key(key_escape);
  turns();
  a.take();
  std::string shown;
  for (int row = 0; row < screen_rows; ++row) shown += row_text(a.cells, row) + "\n";
  EXPECT_NE(shown.find("The chat with channel 00 (Tess) ended: the sysop left."), std::string::npos)
      << shown;
}

// Changes that are not keys go out at most once a frame interval on the
// host's clock, the latest of them when the interval is over; with nothing
// changing a console is sent nothing and the host has nothing due for it.
TEST_F(ConsoleServerTest, OtherChangesGoOutOnceAFrameIntervalAndNoneWhenIdle) {
  raw_console c;
  c.attach();
  turns();
  c.take();
  ASSERT_EQ(c.frames, 1);
  for (int second = 0; second < 5; ++second) {
    emu::advance_ms(1000);
    emu::poll();
    EXPECT_GT(emu::next_due_ms(), emu::clock_ms() + 1000) << "an idle console keeps the host awake";
  }
  c.take();
  EXPECT_EQ(c.frames, 1) << "an unchanged screen was sent again";

  emu::host_message("first change");
  emu::poll();
  const int64_t first_frame_ms = emu::clock_ms();
  emu::advance_ms(emu::frame_interval_ms / 2);
  emu::host_message("second change");
  emu::poll();
  c.take();
  EXPECT_EQ(c.frames, 2) << "a change went out within the frame interval of the last";
  EXPECT_EQ(emu::next_due_ms(), first_frame_ms + emu::frame_interval_ms);

  emu::advance_ms(first_frame_ms + emu::frame_interval_ms - emu::clock_ms());
  emu::poll();
  c.take();
  EXPECT_EQ(c.frames, 3);
  EXPECT_EQ(c.cells, screen_now());
  std::string text;
  for (int row = 0; row < screen_rows; ++row) text += row_text(c.cells, row) + "\n";
  EXPECT_NE(text.find("second change"), std::string::npos) << text;
}

// The main screen's shutdown countdown ticks over by itself: each second a
// new frame, the loop due for it, and none once the shutdown is called off.
TEST_F(ConsoleServerTest, TheShutdownCountdownIsSentEverySecondItChanges) {
  raw_console c;
  c.attach();
  turns();
  emu::press_key(emu::alt_letter_code('W'));
  for (const char digit : std::string("2\r")) emu::press_key(static_cast<uint8_t>(digit));
  emu::poll();
  c.take();
  int frames = c.frames;
  for (int second = 0; second < 3; ++second) {
    EXPECT_LE(emu::next_due_ms(), emu::clock_ms() + 1000);
    emu::advance_ms(1000);
    emu::poll();
    c.take();
    EXPECT_EQ(c.frames, ++frames);
  }
  EXPECT_NE(row_text(c.cells, 20).find("(in 1:57)"), std::string::npos) << row_text(c.cells, 20);
  emu::press_key(emu::alt_letter_code('W'));
  emu::press_key('Y');
  turns();
  c.take();
  frames = c.frames;
  turns(50);
  c.take();
  EXPECT_EQ(c.frames, frames) << "the screen was sent again with nothing changed";
}

TEST_F(ConsoleServerTest, StopSaysWhyAndRemovesTheSocket) {
  raw_console c;
  c.attach();
  turns();
  emu::stop_console_socket("it shut down in order");
  c.take();
  EXPECT_EQ(c.bye, "it shut down in order");
  EXPECT_TRUE(c.closed);
  EXPECT_FALSE(test::exists(console_link::socket_name));
  EXPECT_EQ(audit_count("Console detached"), 1);
}

struct misbehaviour {
  const char* what;
  std::string bytes;
  bool hangs_up;  // closes its end after the bytes
};

// Each misbehaving console is let go; a good console attached alongside
// keeps getting the screen and its keys still act.
TEST_F(ConsoleServerTest, JunkAndVanishingConsolesAreLetGoAndTheOthersGoOn) {
  const std::string hello = console_link::encode_hello();
  const std::string key = console_link::encode_key('a');
  const std::string tool_hello = console_link::encode_hello(console_link::role::accounts);
  std::string lock;
  ASSERT_TRUE(console_link::encode_account({'L', "Tess", ""}, &lock));
  const std::vector<misbehaviour> cases = {
      {"an account change from a console", hello + lock, false},
      {"a key from the accounts tool", tool_hello + key, false},
      {"a host's hello", console_link::encode_hello(console_link::role::host), false},
      {"junk instead of a hello", "GET / HTTP/1.0\r\n\r\n", false},
      {"a key before its hello", key, false},
      {"a length no message has", hello + raw_message('K', std::string(70000, 'k')), false},
      {"a frame of its own", hello + raw_message('F', "abc"), false},
      {"gone before its hello", "", true},
      {"gone mid-message", hello + key.substr(0, 2), true},
      {"gone after its hello, before its screen", hello, true},
  };
  raw_console good;
  good.attach();
  turns();
  for (const misbehaviour& m : cases) {
    raw_console bad;
    ASSERT_GE(bad.fd, 0) << m.what;
    if (!m.bytes.empty()) bad.send(m.bytes);
    if (m.hangs_up) ::shutdown(bad.fd, SHUT_RDWR);
    turns();
    bad.take();
    EXPECT_TRUE(bad.closed) << m.what << " was kept";
    EXPECT_EQ(emu::attached_consoles(), 1) << m.what;
    // The good console's key still acts and it sees the result.
    const int frames_before = good.frames;
    good.key(emu::alt_letter_code('X'));
    turns();
    good.key('n');
    turns();
    good.take();
    EXPECT_GT(good.frames, frames_before) << m.what;
    EXPECT_EQ(good.cells, screen_now()) << m.what;
    EXPECT_FALSE(good.closed) << m.what;
  }
  EXPECT_FALSE(emu::host_exit_requested());
}

// Screens go out meanwhile to a console that did say hello, none to it.
TEST_F(ConsoleServerTest, AConsoleThatSendsNoHelloIsLetGoAfterTenSeconds) {
  raw_console watching, silent;
  watching.attach();
  turns();
  emu::press_key(emu::alt_letter_code('X'));  // a screen that changed meanwhile
  turns();
  emu::advance_seconds(9);
  turns();
  silent.take();
  EXPECT_FALSE(silent.closed);
  EXPECT_EQ(silent.hellos, 1);
  EXPECT_EQ(silent.frames, 0) << "no screen before its hello";
  watching.take();
  EXPECT_TRUE(watching.cells == screen_now());
  emu::advance_seconds(2);
  turns();
  silent.take();
  EXPECT_TRUE(silent.closed);
}

// A console that never reads holds one frame at most: the host goes on
// changing screens for the others and lets it go after a minute.
TEST_F(ConsoleServerTest, AConsoleThatNeverReadsIsLetGoAfterAMinute) {
  raw_console stuck, reading, vanishing;
  stuck.attach();
  reading.attach();
  vanishing.attach();
  turns();
  for (int i = 0; i < 300; ++i) {
    emu::press_key(emu::alt_letter_code('X'));
    turns(1);
    emu::press_key('n');
    turns(1);
    reading.take();
  }
  EXPECT_GE(reading.frames, 600);
  EXPECT_EQ(reading.cells, screen_now());
  EXPECT_EQ(emu::attached_consoles(), 3);
  // One of the two whose buffers are full goes while the host is in the
  // middle of a frame to it: the next write finds it gone.
  ::close(vanishing.fd);
  vanishing.fd = -1;
  emu::press_key(emu::alt_letter_code('X'));
  turns();
  emu::press_key('n');
  turns();
  reading.take();
  EXPECT_EQ(reading.cells, screen_now());
  EXPECT_EQ(emu::attached_consoles(), 2);
  emu::advance_seconds(61);
  turns();
  EXPECT_EQ(emu::attached_consoles(), 1);
  reading.take();
  EXPECT_FALSE(reading.closed);
  bool dropped_noted = false;
  for (const auto& e : emu::audit_entries())
    dropped_noted |= e.detail.find("read nothing for a minute") != std::string::npos;
  EXPECT_TRUE(dropped_noted);
}

// A console that reads only now and then, less often than once a minute but
// each time before a minute of nothing, stays attached; while its buffer is
// full the host keeps only the latest screen for it, so what it reads at last
// is that screen and not every screen that came and went meanwhile.
TEST_F(ConsoleServerTest, ASlowConsoleThatStillReadsStaysAndIsSentTheLatestScreenOnly) {
  raw_console slow;
  slow.attach();
  turns();
  int screens = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {  // 8 s of screens, more than its buffer holds
      emu::press_key(emu::alt_letter_code('X'));
      turns(1);
      emu::press_key('n');
      turns(1);
      screens += 2;
    }
    emu::advance_seconds(45);
    turns();
    ASSERT_EQ(emu::attached_consoles(), 1) << "dropped in round " << round << " though it reads";
    slow.take();  // the buffer empties; the host's pending screen follows
    turns();
  }
  emu::advance_seconds(50);
  turns();
  EXPECT_EQ(emu::attached_consoles(), 1);
  slow.take();
  EXPECT_FALSE(slow.closed);
  EXPECT_TRUE(slow.cells == screen_now()) << "the last screen it read is not the latest";
  // Queued rather than coalesced, every one of the screens would arrive.
  EXPECT_LT(slow.frames, screens / 2) << "of " << screens << " screens";
}

TEST_F(ConsoleServerTest, MoreThanSixteenConsolesAreRefusedWithAReason) {
  std::vector<std::unique_ptr<raw_console>> consoles;
  for (int i = 0; i < 16; ++i) {
    consoles.push_back(std::make_unique<raw_console>());
    consoles.back()->attach();
    turns(1);  // accepted before the next comes, as consoles come one by one
  }
  turns();
  raw_console extra;
  extra.attach();
  turns();
  extra.take();
  EXPECT_TRUE(extra.closed);
  EXPECT_NE(extra.bye.find("16 consoles are attached already"), std::string::npos) << extra.bye;
  EXPECT_EQ(emu::attached_consoles(), 16);
}

struct existing_name {
  const char* what;
  bool listening;  // a socket someone still listens on
  bool is_socket;
  bool replaced;
  const char* message;  // part of the refusal
};

// A socket at the name, listened on or left behind as a crashed host leaves
// it; -1, or the listener to close afterwards.
int leave_socket(bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, console_link::socket_name);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening && ::listen(fd, 1) == 0) return fd;
  ::close(fd);
  return -1;
}

class ConsoleSocketNameTest : public test::HostFixture {};

TEST_F(ConsoleSocketNameTest, AStaleSocketIsReplacedAndNothingElseIs) {
  const std::vector<existing_name> cases = {
      {"a crashed host's socket", false, true, true, ""},
      {"a host that still answers", true, true, false, "another host answers"},
      {"a file of the sysop's", false, false, false, "is not a socket"},
  };
  for (const existing_name& c : cases) {
    const int listener = c.is_socket ? leave_socket(c.listening) : -1;
    if (!c.is_socket) test::write_file(console_link::socket_name, "not a socket");
    std::string error;
    EXPECT_EQ(emu::start_console_socket(&error), c.replaced) << c.what << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    if (c.replaced) {
      raw_console console;
      console.attach();
      emu::poll();
      emu::poll();
      console.take();
      EXPECT_EQ(console.frames, 1) << c.what;
      emu::stop_console_socket("");
    }
    if (!c.is_socket) {
      EXPECT_EQ(test::read_file(console_link::socket_name), "not a socket");
    }
    if (listener >= 0) ::close(listener);
    ::unlink(console_link::socket_name);
  }
}

}  // namespace

// What a connection of the unprivileged user `nobody` came to: "denied" when
// connect() was refused, else "bye: REASON" or "no bye".
std::string stranger_attaches() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here on: the child of a test process.
    std::string outcome = "no bye";
    const gid_t groups[] = {65534};
    if (::setgroups(1, groups) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      outcome = "cannot become nobody";
    } else if (raw_console c; c.fd < 0) {
      outcome = errno == EACCES ? "denied" : std::string("connect: ") + std::strerror(errno);
    } else {
      c.attach();
      for (int i = 0; i < 100 && !c.closed; ++i) {
        pollfd p = {c.fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        c.take();
      }
      if (!c.bye.empty()) outcome = "bye: " + c.bye;
    }
    (void)!::write(pipe_fds[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The host serves its socket while the stranger tries.
  int status = 0;
  test::wait_until(test::deadline_in(), [&] {
    emu::poll();
    return ::waitpid(child, &status, WNOHANG) != 0;
  });
  char outcome[256] = {};
  (void)!::read(pipe_fds[0], outcome, sizeof outcome - 1);
  ::close(pipe_fds[0]);
  return outcome;
}

TEST_F(ConsoleServerTest, AnotherUsersConnectionIsRefusedByModeAndByPeerCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to try the socket as another user";
  // The socket's mode (in a directory only its owner may enter) stops the
  // stranger at connect().
  EXPECT_EQ(stranger_attaches(), "denied");
  // With the modes opened up, the check of the peer's user ID still does.
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(console_link::socket_name, 0666), 0);
  EXPECT_EQ(stranger_attaches(), "bye: refused: this console belongs to the host's own user");
  EXPECT_EQ(audit_count("Console refused"), 1);
  EXPECT_EQ(audit_count("Console attached"), 0);
  EXPECT_EQ(emu::attached_consoles(), 0);
}

namespace {

// The accounts tool is answered once for each change, sees no screen, and
// neither counts nor is audited as a console; the change itself is.
TEST_F(ConsoleServerTest, TheAccountsToolIsAnsweredAndIsNoConsole) {
  ASSERT_TRUE(emu::add_account("Tess", "pass-Tess"));
  raw_console tool;
  std::string lock, unknown;
  ASSERT_TRUE(console_link::encode_account({'L', "tess", ""}, &lock));
  ASSERT_TRUE(console_link::encode_account({'D', "Nobody", ""}, &unknown));
  tool.send(console_link::encode_hello(console_link::role::accounts) + lock + unknown);
  emu::press_key(emu::alt_letter_code('X'));  // a new screen meanwhile
  turns();
  tool.take();
  EXPECT_EQ(tool.answers, (std::vector<std::string>{"done: Tess is locked.",
                                                    "refused: there is no account \"Nobody\""}));
  EXPECT_EQ(tool.frames, 0);
  EXPECT_FALSE(tool.closed);
  EXPECT_EQ(emu::attached_consoles(), 0);
  EXPECT_EQ(audit_count("Account locked"), 1);
  ::close(tool.fd);
  tool.fd = -1;
  turns();
  EXPECT_EQ(audit_count("Console attached") + audit_count("Console detached"), 0);
  EXPECT_FALSE(emu::log_on(0, "Tess", "pass-Tess")) << "locked";
}

}  // namespace
