// A file of its own in the test_support library: it reads monitor_settings,
// which only the module's objects define. The linker takes an archive's
// member only into a binary that calls it, so test_full and test_plain get
// it while test_host, test_callers and test_terminal, which load the real
// QD_VN.so instead of linking the module, still link without it.
#include "common/monitor_state.h"
#include "tests/support/module_state.h"

namespace test {

std::vector<int16_t> saved_words() {
  const settings_words& s = monitor_settings;
  return {s.log_to_disk,   s.view,          s.channel_numbers,
          s.first_line[0], s.first_line[1], s.data_pane_height};
}

}  // namespace test
