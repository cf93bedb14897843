// The ways entries are written out: the log's own lines, JSON, CSV, a
// summary, a count, or only the last few of any of the line forms.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "tools/log/scan.h"
#include "tools/log/text.h"

namespace vlog {

// Output gathered in a buffer and written in large pieces.
class output_buffer {
 public:
  explicit output_buffer(std::FILE* to) : to_(to) {}
  ~output_buffer() { flush(); }
  std::string& text() { return text_; }
  // Writes out once enough has gathered.
  void maybe_flush() {
    if (text_.size() >= (1 << 16)) flush();
  }
  void flush();

 private:
  std::FILE* to_;
  std::string text_;
};

enum class line_form { log, json, csv };

// Writes each entry it takes as one line of its form. CSV starts with a
// line of column names.
std::unique_ptr<entry_sink> make_line_sink(line_form form, byte_mode mode, output_buffer& out);

// Keeps only the last `count` entries, and hands them on at `finish`;
// after that it hands each entry on as it comes.
class last_entries_sink : public entry_sink {
 public:
  last_entries_sink(size_t count, entry_sink& next) : count_(count), next_(next) {}
  void take(const log_entry& entry, std::string_view line) override;
  void finish();

 private:
  size_t count_;
  entry_sink& next_;
  struct kept_line {
    std::string line;  // parsed again on the way out
    bool forged_marker;
  };
  std::deque<kept_line> lines_;
  bool finished_ = false;
};

// Counts entries per user, channel and kind with the first and last
// moment of each, and writes the tables (or one JSON object) at `finish`.
class summary_sink : public entry_sink {
 public:
  summary_sink(bool json, byte_mode mode, output_buffer& out)
      : json_(json), mode_(mode), out_(out) {}
  void take(const log_entry& entry, std::string_view line) override;
  void finish();

  struct tally {
    long long count = 0;
    std::string first, last;  // "DATE TIME" of the earliest and the latest entry
    moment first_at = 0, last_at = 0;
  };

 private:
  bool json_;
  byte_mode mode_;
  output_buffer& out_;
  tally all_;
  std::map<std::string, tally> users_, channels_, kinds_;
};

// Writes only the number of entries at `finish`.
class count_sink : public entry_sink {
 public:
  explicit count_sink(output_buffer& out) : out_(out) {}
  void take(const log_entry&, std::string_view) override { ++count_; }
  void finish();

 private:
  output_buffer& out_;
  long long count_ = 0;
};

}  // namespace vlog
