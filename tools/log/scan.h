// One pass over a file's lines: damaged lines reported, entries that the
// filter keeps handed on.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tools/log/entry.h"
#include "tools/log/filter.h"
#include "tools/log/line_source.h"
#include "tools/log/marker_witness.h"

namespace vlog {

class entry_sink {
 public:
  virtual ~entry_sink() = default;
  // `line` is the entry's whole line as stored, without its line end.
  virtual void take(const log_entry& entry, std::string_view line) = 0;
};

// Reports each damaged line once on `to`, with its file and line number;
// past `most_per_file` lines of a file, only how many more there were.
class damage_reporter {
 public:
  explicit damage_reporter(std::FILE* to, int most_per_file = 10) : to_(to), most_(most_per_file) {}
  void damaged(const std::string& file, long long line_number, const char* why);
  // Ends the file's reports with the count of those not shown.
  void file_done(const std::string& file);
  long long total() const { return total_; }

 private:
  std::FILE* to_;
  int most_;
  std::string file_;
  long long in_file_ = 0;
  long long total_ = 0;
};

struct scan_target {
  const std::string& file;  // the name reports give
  const entry_filter& filter;
  damage_reporter& damage;
  entry_sink& sink;
  // Sees every entry, before the filter, where entries' kinds matter; the
  // filter then looks at every line (it may skip none the witness needs).
  marker_witness* witness = nullptr;
};

// Every complete line the source has now, or gets by reading to its end.
void scan_complete_lines(line_source& source, const scan_target& target);
// The file is done: its last line, if it has no line end.
void scan_unfinished_line(line_source& source, const scan_target& target);

}  // namespace vlog
