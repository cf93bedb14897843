// The log tool's line reader and parser on any bytes, through every output
// form: a damaged line is refused with a reason, an entry's fields stay
// inside its line, and what is written is valid UTF-8 without control
// bytes.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0 || size > 60000) {  // a pipe holds 64 KiB without a reader
    return 0;
  }
  if (::write(pipe_ends[1], data, size) != static_cast<ssize_t>(size)) fail("pipe write");
  ::close(pipe_ends[1]);

  vlog::entry_filter everything;
  std::string error;
  if (!everything.set({}, &error)) fail("filter refused");
  checking_sink sink;
  vlog::damage_reporter damage(stderr, 0);
  const std::string name = "fuzz";
  vlog::line_source source(pipe_ends[0]);
  const vlog::scan_target target{name, everything, damage, sink};
  vlog::scan_complete_lines(source, target);
  vlog::scan_unfinished_line(source, target);
  ::close(pipe_ends[0]);
  sink.summary_.finish();

  // The same bytes as a moment typed after --since.
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vlog::parse_bound(text, size % 2 == 0, std::time(nullptr), &error);
  return 0;
}
