// Reading whole log files, in order, and following the live one.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tools/log/scan.h"

namespace vlog {

inline constexpr const char* current_log = "QD_VN.LOG";
inline constexpr const char* rotated_log = "QD_VN.OLD";
// The days the host keeps, one file a day: logs/QD_VN-YYYY-MM-DD.OLD.
inline constexpr const char* kept_folder = "logs";

// What the scans share: the filter, the damage reports and where kept
// entries go.
struct query {
  const entry_filter& filter;
  damage_reporter& damage;
  entry_sink& sink;
  marker_witness* witness = nullptr;  // where the entries' kinds matter
};

// "-" is standard input. With `regular_only` (the working directory's logs)
// anything but a regular file is refused with EINVAL instead of waited on.
int open_for_reading(const std::string& path, bool regular_only = false);
void complain_unreadable(const std::string& path, int error);
// Reads the source from where it stands to its end through the query; at
// the end of a file that is `finished`, also a last line without its line
// end. False after a read error, which it reports.
bool scan_to_end(line_source& source, const std::string& path, const query& q, bool finished);

// The working directory's logs that are there, oldest first: with `since`,
// the kept days that may hold entries from then on, then yesterday's and
// today's.
std::vector<std::string> directory_logs(const std::string& dir, std::optional<moment> since);
// `files` oldest first, by the first entry in each; files without one keep
// their place at the front. With standard input or a pipe among them, the
// order named.
std::vector<std::string> oldest_first(std::vector<std::string> files);
// Reads each file to its end. False when one could not be read (after a
// message on standard error); the others are still read.
bool read_files(const std::vector<std::string>& files, const query& q, bool regular_only = false);

struct follow_options {
  int poll_ms = 200;
  // Set from a signal handler to end the follow in order.
  volatile std::sig_atomic_t* stop = nullptr;
  // Runs once, when the log has been read to its end the first time.
  std::function<void()> caught_up;
  // Runs after each look for new entries, to write them out.
  std::function<void()> flush;
};

// Reads the working directory's QD_VN.LOG to its end, then waits for lines
// appended to it and reads them as they come. When the nightly clean-up
// renames it to QD_VN.OLD, reads the rest of the renamed file and goes on
// with the new QD_VN.LOG from its first line, so that no entry is lost or
// read twice. Returns the exit code.
int follow_directory(const std::string& dir, const query& q, const follow_options& options);

}  // namespace vlog
