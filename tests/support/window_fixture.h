// A monitor window set up the way the delayed start sets it up: a console
// screen registered under ALT-V with the window's routines, both back buffers
// allocated and blank, the data pane at height 5. Header-only: it names the
// module's routines, which only the tests linked with the module have.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/monitor_state.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "host/majorbbs.h"
#include "lifecycle/delayed_start.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"
#include "window/cells.h"
#include "window/keys.h"

namespace test {

// Fills a cell buffer with one character and attribute.
inline void fill_cells(uint8_t* cells, uint8_t character, uint8_t attribute) {
  for (int i = 0; i < screen_bytes; i += cell_bytes) cells[i] = character, cells[i + 1] = attribute;
}

class WindowFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    emu::set_channels(16);
    record = console_screen_record;
    channel_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
    data_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
    fill_cells(channel_buffer, ' ', 7);
    fill_cells(data_buffer, ' ', 7);
    monitor_settings.data_pane_height = 5;
    screen_handle = register_console_screen(&record);
    screen_buffer = console_screen_cells(screen_handle);
    ASSERT_NE(screen_buffer, nullptr);
  }
  void TearDown() override {
    release(channel_buffer);
    release(data_buffer);
    channel_buffer = data_buffer = nullptr;
    HostFixture::TearDown();
  }
  // Brings the window up the way the sysop does, with ALT-V.
  void bring_up() {
    emu::press_key(key_alt_v);
    ASSERT_EQ(emu::active_screen(), screen_handle);
  }
  uint8_t* screen() { return console_screen_cells(screen_handle); }

  host_screen record;
};

}  // namespace test
