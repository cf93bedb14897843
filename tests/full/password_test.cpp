// A caller logs on through the host's serial loop with logging on: the typed
// password reaches no file of the working directory and no writable memory
// of the process once the host has checked it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "tests/support/intercept_fixture.h"
#include "tests/support/memory_scan.h"

namespace {

constexpr size_t password_length = 16;

// Assembled at run time so that no writable copy exists before the test
// makes one; the halves in the program's read-only data are not scanned.
void make_password(char (&password)[password_length + 1]) {
  const char* const first = "Quokka-Z";
  const char* const second = "ebra-417";
  std::memcpy(password, first, 8);
  std::memcpy(password + 8, second, 8);
  password[password_length] = '\0';
}

class PasswordSecrecy : public test::MonitorFixture {};

TEST_F(PasswordSecrecy, TypedPasswordIsNowhereAfterTheCheck) {
  emu::set_user(6, {.class_word = 0, .user_id = "", .channel = 0x06});
  char password[password_length + 1];
  make_password(password);
  ASSERT_TRUE(emu::add_account("Carol", password));
  start(1);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Carol"));
  ASSERT_TRUE(emu::queue_input(6, password));
  emu::poll();
  ASSERT_EQ(user_table[6].class_word, 2) << "logged on";
  EXPECT_EQ(test::row_text(data_buffer, 23, 19, 28), "<password>");

  // The test's own copy goes; what the host kept must be gone already.
  char needle[password_length + 1];
  std::memcpy(needle, password, sizeof needle);
  explicit_bzero(password, sizeof password);
  const auto copies = test::copies_in_writable_memory(needle, password_length);
  EXPECT_EQ(copies.size(), 0u) << "first copy at " << (copies.empty() ? nullptr : copies[0]);

  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file()) continue;
    const std::string contents = test::read_file(file.path().string());
    EXPECT_EQ(contents.find(std::string(needle, password_length)), std::string::npos)
        << file.path();
  }
  const std::string log = test::read_file("QD_VN.LOG");
  EXPECT_NE(log.find(" | 06 |   3 | <password>"), std::string::npos);
  explicit_bzero(needle, sizeof needle);
}

}  // namespace
