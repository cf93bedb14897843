// One host per working directory: the host holds an exclusive lock on the
// directory for as long as it runs, and BBSHOST.LCK names its process ID.
#pragma once

#include <string>

inline constexpr const char* host_pid_file = "BBSHOST.LCK";

// Takes the lock on the current directory (`dir` names it in the message)
// and writes this process's ID into BBSHOST.LCK (where the directory can be
// written: the lock holds on a read-only one too). False and a message
// naming the directory and the first host's process ID when another host
// holds it. The lock lasts until the process ends; a program the host runs
// does not inherit it.
bool lock_working_directory(const std::string& dir, std::string* error);
