/*
 * Builds the host up in order, with the settings file, channels, account and services in place
 * before the module's start routine runs and the clock moves on one second.
 */
#include "fuzz/caller_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/tele_control.h"
#include "fuzz/fuzz_directory.h"
#include "lifecycle/qd_vn.h"

namespace fuzz {

void start_caller_host(int channels) {
  working_directory();
  // Logging to disk on, a five-row data pane.
  const std::string settings =
      std::string(":\n:\n:\n:\n:\n:\n:\n") + std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12);
  // The tail's explicit length of 12 keeps its zero bytes, so 14 bytes of colon lines and 12 more
  // make 26.
  write_bytes("QD_VN.CFG", reinterpret_cast<const uint8_t*>(settings.data()), settings.size());
  emu::set_channels(channels);
  emu::use_light_password_hashes(true);
  if (!emu::add_account("Fuzz", "fuzz-password")) {
    std::fprintf(stderr, "fuzz: the account could not be made\n");
    std::abort();
  }
  emu::start_teleconference();
  emu::start_forums();
  _INIT__MON();
  emu::advance_seconds(1);  // the delayed start: the hooks go in
}

}  // namespace fuzz
