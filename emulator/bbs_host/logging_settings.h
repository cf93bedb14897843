// A first settings file for the module that has its activity log on, for a
// host that should log from its first start (--log-to-disk).
#pragma once

#include <string>

inline constexpr const char* module_settings_file = "QD_VN.CFG";

// Writes QD_VN.CFG in the current directory, as the module writes it, with
// logging on and the module's other defaults, unless a file of that name is
// there already: the sysop's settings are never changed. False and a message
// when it cannot be written.
bool give_logging_settings(std::string* error);
