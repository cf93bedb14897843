// The log tool's line reader and parser on any bytes, through every output
// form: a damaged line is refused with a reason, an entry's fields stay
// inside its line, and what is written is valid UTF-8 without control
// bytes. With a first line taken as a --grep expression, the scan keeps
// what matching each entry's data alone keeps.
#include <re2/re2.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/log/output.h"
#include "tools/log/stamp.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "log lines fuzz: %s\n", what);
  std::abort();
}

bool inside(std::string_view field, std::string_view line) {
  return field.empty() ||
         (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}

std::FILE* null_output() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

// Checks each entry and writes it in every form into memory.
class checking_sink : public vlog::entry_sink {
 public:
  void take(const vlog::log_entry& entry, std::string_view line) override {
    for (std::string_view field : {entry.date, entry.time, entry.user, entry.data})
      if (!inside(field, line)) fail("a field outside its line");
    if (!vlog::valid_date(entry.date) || !vlog::valid_time(entry.time))
      fail("an entry without a date");
    (void)vlog::entry_moment(entry.date, entry.time);
    std::string shown;
    vlog::append_shown(&shown, line, vlog::byte_mode::utf8);
    for (unsigned char c : shown)
      if (c < 0x20 || c == 0x7F) fail("a control byte in the UTF-8 output");
    (void)nlohmann::json(shown).dump();  // throws on text that is not UTF-8
    json_->take(entry, line);
    csv_->take(entry, line);
    summary_.take(entry, line);
  }
  vlog::output_buffer out{null_output()};
  std::unique_ptr<vlog::entry_sink> json_ =
      vlog::make_line_sink(vlog::line_form::json, vlog::byte_mode::utf8, out);
  std::unique_ptr<vlog::entry_sink> csv_ =
      vlog::make_line_sink(vlog::line_form::csv, vlog::byte_mode::raw_safe, out);
  vlog::summary_sink summary_{true, vlog::byte_mode::utf8, out};
};

// Collects the data of each entry kept.
struct data_sink : vlog::entry_sink {
  std::vector<std::string> kept;
  void take(const vlog::log_entry& entry, std::string_view) override {
    kept.emplace_back(entry.data);
  }
};

// Scans `bytes` as a file read from a pipe. False when it is too long for
// a pipe to hold without a reader.
bool scan_bytes(std::string_view bytes, const vlog::entry_filter& filter, vlog::entry_sink& sink) {
  int pipe_ends[2];
  if (bytes.size() > 60000 || ::pipe(pipe_ends) != 0) return false;
  if (::write(pipe_ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fail("pipe write");
  ::close(pipe_ends[1]);
  vlog::damage_reporter damage(stderr, 0);
  const std::string name = "fuzz";
  vlog::line_source source(pipe_ends[0]);
  const vlog::scan_target target{name, filter, damage, sink};
  vlog::scan_complete_lines(source, target);
  vlog::scan_unfinished_line(source, target);
  ::close(pipe_ends[0]);
  return true;
}

// The first line is a --grep expression, the rest a log: the scan, which
// passes over lines by text the expression needs or by the expression on
// whole blocks, must keep exactly the entries whose data matches alone.
void check_grep(std::string_view input) {
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline > 64) return;
  vlog::filter_options options;
  options.grep = std::string(input.substr(0, newline));
  options.ignore_case = input.size() % 2 == 1;
  const std::string_view log = input.substr(newline + 1);
  RE2::Options re2_options;
  re2_options.set_encoding(RE2::Options::EncodingLatin1);
  re2_options.set_case_sensitive(!options.ignore_case);
  re2_options.set_log_errors(false);
  const RE2 alone(*options.grep, re2_options);
  vlog::entry_filter filter;
  std::string error;
  if (!alone.ok() || !filter.set(options, &error)) return;
  data_sink kept;
  if (!scan_bytes(log, filter, kept)) return;
  std::vector<std::string> expected;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    vlog::log_entry entry;
    const char* why = nullptr;
    if (vlog::parse_line(log.substr(start, end - start), &entry, &why) == vlog::line_type::entry &&
        RE2::PartialMatch(entry.data, alone))
      expected.emplace_back(entry.data);
    start = end + 1;
  }
  if (kept.kept != expected) fail("--grep kept other entries than matching each data alone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vlog::entry_filter everything;
  std::string error;
  if (!everything.set({}, &error)) fail("filter refused");
  checking_sink sink;
  if (!scan_bytes(input, everything, sink)) return 0;
  sink.summary_.finish();
  check_grep(input);
  // The same bytes as a moment typed after --since.
  (void)vlog::parse_bound(input, size % 2 == 0, std::time(nullptr), &error);
  return 0;
}
