// The emulated host with the real full module loaded, logging to disk, the
// host's modules started and the telnet line listening on an ephemeral
// loopback port; helpers that drive telnet clients through the real prompts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/keys.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "emulator/tele_control.h"
#include "emulator/telnet/telnet_server.h"
#include "host/majorbbs.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"
#include "tests/support/telnet_client.h"

namespace test {

// The host's clock `ahead_ms` from now as the main screen shows it, "HH:MM:SS".
inline std::string clock_shown(int64_t ahead_ms = 0) {
  const time_t seconds = static_cast<time_t>((emu::clock_ms() + ahead_ms) / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// One turn of the host's loop, and the password checks it handed to the
// workers back before the next: the tests count turns, and a worker takes
// as long as the machine lets it.
inline void host_turn() {
  emu::poll();
  emu::wait_for_password_work();
}

class CallersFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Seven header lines, then log_to_disk 1 and a data pane of 5 rows.
    write_file("QD_VN.CFG",
               std::string(":\n:\n:\n:\n:\n:\n:\n") + std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12));
    emu::set_channels(channels());
    std::string error;
    ASSERT_TRUE(emu::use_account_file("ACCOUNTS.DAT", &error)) << error;
    emu::start_teleconference();
    emu::start_forums();
    ASSERT_TRUE(emu::load_module(module_path("full"), &error)) << error;
    emu::advance_seconds(1);  // the module's delayed start: hooks in place
    ASSERT_TRUE(emu::start_telnet("127.0.0.1", 0, &error)) << error;
    port = emu::telnet_port();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    emu::stop_telnet();
    HostFixture::TearDown();
  }
  virtual int channels() const { return 8; }

  std::unique_ptr<TelnetClient> connect(int receive_buffer = 0, const char* from = nullptr) {
    auto c = std::make_unique<TelnetClient>(port, receive_buffer, from);
    EXPECT_TRUE(c->connected());
    return c;
  }
  // Runs the host's loop until the client's text holds `what`.
  bool wait_for(CallerClient& c, const std::string& what) {
    return run_until(test::host_turn, {&c},
                     [&] { return c.text().find(what) != std::string::npos; });
  }
  bool wait_closed(CallerClient& c) {
    return run_until(test::host_turn, {&c}, [&] { return c.closed_by_server(); });
  }
  // Types a line once `prompt` has shown, and forgets the text so far.
  bool answer(CallerClient& c, const std::string& prompt, const std::string& line) {
    if (!wait_for(c, prompt)) return false;
    c.clear_text();
    return c.send_line(line);
  }
  // Answers the sign-up's prompts, whether or not the account is made then.
  bool type_sign_up(CallerClient& c, const std::string& id, const std::string& password) {
    return answer(c, "User-ID (or NEW): ", "NEW") && answer(c, "Choose a user-ID", id) &&
           answer(c, "Choose a password", password) && answer(c, "Type it again: ", password);
  }
  bool sign_up(CallerClient& c, const std::string& id, const std::string& password) {
    return type_sign_up(c, id, password) && wait_for(c, "Your choice: ");
  }
  bool log_on(CallerClient& c, const std::string& id, const std::string& password) {
    return answer(c, "User-ID (or NEW): ", id) && answer(c, "Password: ", password) &&
           wait_for(c, "Your choice: ");
  }
  // A caller who signed up and is at the host's menu.
  std::unique_ptr<TelnetClient> on_line(const std::string& id, int receive_buffer = 0) {
    auto c = connect(receive_buffer);
    EXPECT_TRUE(sign_up(*c, id, "pass-" + id));
    return c;
  }
  // A caller on line in the teleconference's Main channel, ready to chat.
  std::unique_ptr<TelnetClient> in_teleconference(const std::string& id, int receive_buffer = 0) {
    auto c = on_line(id, receive_buffer);
    EXPECT_TRUE(answer(*c, "Your choice: ", "T"));
    EXPECT_TRUE(wait_for(*c, "You are in channel Main"));
    return c;
  }

  // The activity log's lines that `keep` accepts.
  template <typename Keep>
  size_t logged_lines(Keep keep) {
    size_t n = 0;
    for (const std::string& line : read_lines("QD_VN.LOG"))
      if (keep(line)) ++n;
    return n;
  }
  // The activity log's lines holding `text` anywhere.
  size_t logged_with(const std::string& text) {
    return logged_lines(
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // The activity log's lines with this status (its "| NNN |" field); with
  // `user_id`, only that caller's.
  size_t logged(int status, const std::string& user_id = "") {
    char field[16];
    std::snprintf(field, sizeof field, "| %3d |", status);
    return logged_lines([&](const std::string& line) {
      return line.find(field) != std::string::npos &&
             (user_id.empty() || line.find("| " + user_id + " ") != std::string::npos);
    });
  }
  // The activity log's lines whose data (the last field) is `data`.
  size_t logged_data(const std::string& data) {
    const std::string field = " | " + data;
    return logged_lines([&](const std::string& line) {
      return line.size() >= field.size() &&
             line.compare(line.size() - field.size(), std::string::npos, field) == 0;
    });
  }

  // `count` lines "MARK1" to "MARKcount" as one paste, each ended by CR LF;
  // the lines themselves go to `lines`, for comparing with the log.
  static std::string numbered_paste(const std::string& mark, int count,
                                    std::vector<std::string>* lines) {
    std::string paste;
    for (int i = 1; i <= count; ++i) {
      lines->push_back(mark + std::to_string(i));
      paste += lines->back() + "\r\n";
    }
    return paste;
  }

  // The log's lines whose data holds `mark`, from it on, in the order logged.
  std::vector<std::string> logged_in_order(const std::string& mark) {
    std::vector<std::string> found;
    for (const std::string& line : read_lines("QD_VN.LOG")) {
      const size_t at = line.find(mark);
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  }

  // The console's screen, at the console's size: one row, every row, and
  // whether it shows `text`.
  std::string screen_row(int row) {
    const emu::console_size size = emu::console_size_now();
    const uint8_t* cells = emu::active_screen_cells() + row * size.row_bytes();
    std::string text;
    for (int column = 0; column < size.columns; ++column) text += char(cells[column * cell_bytes]);
    return text;
  }
  std::string screen() {
    std::string all;
    for (int r = 0; r < emu::console_size_now().rows; ++r) all += screen_row(r) + "\n";
    return all;
  }
  bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
  // A console key by its name in emu::key_names, and keys typed as text.
  void press(const char* name) {
    uint16_t code = 0;
    ASSERT_TRUE(emu::key_code_of(name, &code)) << name;
    emu::press_key(code);
  }
  void type(const std::string& text) {
    for (char c : text) emu::press_key(static_cast<uint8_t>(c));
  }

  // The user number of the channel whose user-ID this is, or -1.
  int16_t user_of(const std::string& id) { return emu::user_on_line(id.c_str()); }
  // Lets the host's loop run a few turns (no waiting for anything), each
  // followed by a read of the clients in `reading`.
  void turns(int n = 50, const std::vector<CallerClient*>& reading = {}) {
    for (int i = 0; i < n; ++i) {
      test::host_turn();
      for (CallerClient* c : reading) c->read_available();
    }
  }

  uint16_t port = 0;
};

}  // namespace test
