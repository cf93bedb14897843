// A module started the way the host starts it (_INIT__MON, then the delayed
// start one second later on the host's clock), channels with callers on them,
// and readers for the patched routines' entries and the data pane. Header-only:
// it names the module's routines, which only the tests linked with the module
// have.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/extender_control.h"
#include "emulator/serial_control.h"
#include "host/majorbbs.h"
#include "lifecycle/qd_vn.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"
#include "tests/support/module_state.h"
#include "window/cells.h"

namespace test {

// The entry of a host routine, as the host's libraries export it.
inline uint8_t* entry_of(const char* export_name) {
  return static_cast<uint8_t*>(dlsym(RTLD_DEFAULT, export_name));
}

inline std::vector<uint8_t> first_bytes(const uint8_t* entry) {
  return std::vector<uint8_t>(entry, entry + 5);
}

// Where the five-byte jump at `entry` finally leads: through a relay slot
// (jmp [rip+0] and an 8-byte address) when there is one. Null when the entry
// holds no jump.
inline const void* jump_target(const uint8_t* entry, bool* through_relay = nullptr) {
  if (entry[0] != 0xE9) return nullptr;
  int32_t displacement;
  std::memcpy(&displacement, entry + 1, 4);
  const uint8_t* target = entry + 5 + displacement;
  const uint8_t relay[6] = {0xFF, 0x25, 0, 0, 0, 0};
  const bool relayed = std::memcmp(target, relay, 6) == 0;
  if (through_relay != nullptr) *through_relay = relayed;
  if (!relayed) return target;
  uint64_t address;
  std::memcpy(&address, target + 6, 8);
  return reinterpret_cast<const void*>(address);
}

// The activity log's entry lines (after its eight header lines), each cut
// after the date and time, from the user-ID field on; CR/LF removed.
inline std::vector<std::string> activity_entries() {
  std::vector<std::string> entries;
  const std::vector<std::string> lines = read_lines("QD_VN.LOG");
  for (size_t i = 8; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t second_bar = line.find(" | ", line.find(" | ") + 3);
    entries.push_back(second_bar == std::string::npos ? line : line.substr(second_bar + 3));
  }
  return entries;
}

// The error log's entries after its header, each from its message on.
inline std::vector<std::string> error_messages() {
  std::vector<std::string> messages;
  const std::vector<std::string> lines = read_lines("QD_LOG.LOG");
  for (size_t i = 8; i < lines.size(); ++i) {
    const size_t at = lines[i].find("Vantor 1.0: ");
    messages.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 12));
  }
  return messages;
}

class MonitorFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    emu::set_channels(16);
    emu::set_user(2, {.class_word = class_on_line, .user_id = "Alice", .channel = 0x0a});
  }
  // Writes the settings the module will load, starts it, and runs the delayed
  // start.
  void start(int16_t log_to_disk = 0, int16_t height = 5) {
    write_file("QD_VN.CFG", settings_file_for({log_to_disk, 0, 0, 0, 0, height}));
    _INIT__MON();
    emu::advance_seconds(1);
  }
  // Row 23 of the data buffer, columns 1-78.
  std::string last_line() const { return row_text(data_buffer, 23, 1, 78); }
};

}  // namespace test
