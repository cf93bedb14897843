// cell_printf, cell_putc, the data pane's header and the two pane copies at
// any column, row, attribute, text, data-pane height and box flag. The back
// buffers are exact screen_bytes heap blocks and the third buffer sits between
// two guard zones, so any byte written outside a cell buffer is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/monitor_state.h"
#include "emulator/control.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"
#include "lifecycle/delayed_start.h"
#include "window/cells.h"
#include "window/channel_views.h"

namespace {

constexpr size_t guard_bytes = 4096;
constexpr uint8_t guard_value = 0xA5;
uint8_t guarded[guard_bytes + screen_bytes + guard_bytes];
uint8_t* const guarded_cells = guarded + guard_bytes;

void fail(const char* what) {
  std::fprintf(stderr, "cells fuzz: %s\n", what);
  std::abort();
}

void check_guards() {
  for (size_t i = 0; i < guard_bytes; ++i) {
    if (guarded[i] != guard_value || guarded_cells[screen_bytes + i] != guard_value)
      fail("a cell was written outside the buffer");
  }
}

// Reads the fixed-size fields at the front of the input; missing bytes are 0.
struct reader {
  const uint8_t* data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  int16_t word() {
    const uint8_t low = byte();
    return static_cast<int16_t>(low | (byte() << 8));
  }
};

uint8_t* buffer_of(uint8_t choice) {
  switch (choice % 4) {
    case 0:
      return channel_buffer;
    case 1:
      return data_buffer;
    case 2:
      return guarded_cells;
    default:
      return console_screen_cells(screen_handle);
  }
}

void print(uint8_t* buffer, int16_t column, int16_t row, int16_t attribute, uint8_t form,
           int16_t width, int16_t precision, const std::string& text) {
  const char* t = text.c_str();
  switch (form % 5) {
    case 0:  // the text as its own format, when it has no conversion
      if (text.find('%') == std::string::npos) {
        cell_printf(buffer, column, row, attribute, t, 0);
        break;
      }
      [[fallthrough]];
    case 1:
      cell_printf(buffer, column, row, attribute, "%s", t);
      break;
    case 2:
      cell_printf(buffer, column, row, attribute, "%*.*s", width, precision, t);
      break;
    case 3:
      cell_printf(buffer, column, row, attribute, "%3d %-10.10s %02x%s", width, t,
                  static_cast<unsigned>(static_cast<uint16_t>(precision)), t);
      break;
    default:  // one cell at a time from wherever the last print left off
      for (const char* p = t; *p != '\0'; ++p)
        cell_putc(buffer, attribute, static_cast<uint8_t>(*p));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::working_directory();
  screen_handle = register_console_screen(&console_screen_record);
  if (screen_handle <= 0) fail("no console screen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader in{data, size};
  const int16_t column = in.word(), row = in.word(), attribute = in.word();
  monitor_settings.data_pane_height = in.word();
  box_shown = in.word();
  const uint8_t choice = in.byte(), form = in.byte();
  const int16_t width = in.word(), precision = in.word();
  print_row = in.word();
  print_column = in.word();
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);

  channel_buffer = static_cast<uint8_t*>(std::malloc(screen_bytes));
  data_buffer = static_cast<uint8_t*>(std::malloc(screen_bytes));
  std::memset(channel_buffer, ' ', screen_bytes);
  std::memset(data_buffer, '.', screen_bytes);
  std::memset(guarded, guard_value, sizeof guarded);
  std::memset(guarded_cells, ' ', screen_bytes);

  print(buffer_of(choice), column, row, attribute, form, width, precision, text);
  check_guards();
  screen_buffer = console_screen_cells(screen_handle);
  draw_data_header(row);
  copy_channel_pane();
  copy_data_pane();
  // The same print again onto the other back buffer, then both copies.
  print(buffer_of(static_cast<uint8_t>(choice + 1)), column, row, attribute, form, width, precision,
        text);
  check_guards();
  copy_channel_pane();
  copy_data_pane();

  std::free(channel_buffer);
  std::free(data_buffer);
  channel_buffer = data_buffer = nullptr;
  return 0;
}
