// The broker's user name and password, from a file only its owner may read:
// the user name on the first line, the password on the second.
#pragma once

#include <string>

namespace emu {

// False with `error` naming the file when it is not a regular file, others
// than its owner may read or write it (a password there is no secret), or it
// holds no user name.
bool read_mqtt_credentials(const std::string& file, std::string* user, std::string* password,
                           std::string* error);

}  // namespace emu
