// Shared by the log tool's tests: vantor-log run as the sysop runs it, on
// files in the test's directory.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace test {

struct tool_result {
  int exit_code = -1;
  std::string out, err;  // standard output and standard error, apart
};

// Runs build/bin/vantor-log with `arguments` (shell words) in the current
// directory and waits for it; `before` goes in front of the command (a
// pipe into it, or a timeout).
inline tool_result run_log_tool(const std::string& arguments, const std::string& before = "") {
  const std::string err_file = "vantor-log.err";
  tool_result t;
  FILE* pipe = popen(
      (before + std::string(VANTOR_BINARY_DIR) + "/bin/vantor-log " + arguments + " 2>" + err_file)
          .c_str(),
      "r");
  if (pipe == nullptr) return t;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) t.out.append(buffer, n);
  const int status = pclose(pipe);
  t.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  t.err = read_file(err_file);
  std::remove(err_file.c_str());
  return t;
}

// The lines of `text`, without their "\n".
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line " DATE | TIME | USER | CH | STS | DATA" as the module writes it.
inline std::string entry_line(const std::string& date, const std::string& time,
                              const std::string& user, const std::string& channel,
                              const std::string& status, const std::string& data) {
  return " " + date + " | " + time + " | " + (user + std::string(30, ' ')).substr(0, 30) + " | " +
         channel + " | " + status + " | " + data + "\n";
}

inline const std::string log_header =
    ":\n: File: QD_VN.LOG   \n: Date: 22-Dec-26\n:\n"
    ": Comments: Log file from the Vantor's monitor window.                     \n:\n"
    ":Date        Time       Userid                           ch   sts   data\n"
    "+----------+----------+--------------------------------+----+-----+----------\n";

}  // namespace test
