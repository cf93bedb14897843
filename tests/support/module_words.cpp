// Kept apart: only the tests that link the module use it.
#include "common/monitor_state.h"
#include "tests/support/module_state.h"

namespace test {

std::vector<int16_t> saved_words() {
  const settings_words& s = monitor_settings;
  return {s.log_to_disk,   s.view,          s.channel_numbers,
          s.first_line[0], s.first_line[1], s.data_pane_height};
}

}  // namespace test
