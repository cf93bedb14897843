// The host program's terminal console: the front end on the host's loop,
// a watcher of the console's frames and a presser of its keys.
#include "emulator/bbs_host/host_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"

bool start_host_terminal(terminal_options options, bool size_follows, std::string* error) {
  // The host's messages go to BBSHOST.ERR while the terminal shows the
  // console.
  options.stderr_fd = emu::open_own_file("BBSHOST.ERR", O_WRONLY | O_CREAT | O_APPEND);
  options.ctrl_c_is_a_key = true;  // the main screen asks, as for ALT-X
  // A quit signal or a terminal gone is seen by the host's loop, which the
  // signal woke: terminal_quit_requested() ends it.
  terminal_events events{emu::press_key, {}, {}};
  if (size_follows) events.resize = emu::set_console_size;
  if (!terminal_console_start(emu::host_loop(), options, std::move(events), error)) {
    if (options.stderr_fd >= 0) ::close(options.stderr_fd);
    return false;
  }
  emu::set_audit_echo(false);
  static bool watching = false;
  if (!watching) {
    watching = true;
    emu::add_screen_watcher({terminal_console_running, [](const uint8_t* cells) {
                               terminal_show(cells, emu::console_size_now());
                             }});
  }
  return true;
}
