// The new password a sysop gives `bbs-host accounts reset`: typed twice at
// the terminal without echo, or one line of standard input when that is no
// terminal (a script, a pipe). It lives in one fixed buffer that is wiped
// when done.
#pragma once

#include <cstddef>

#include "emulator/majorbbs/accounts.h"

struct new_password {
  char text[accounts::password_limit + 1] = {};
  new_password() = default;
  new_password(const new_password&) = delete;
  new_password& operator=(const new_password&) = delete;
  ~new_password();
};

// Reads the new password into `into`; false after a message naming what
// was wrong (the two differ, empty, overlong, no terminal to ask on).
bool read_new_password(new_password* into);
