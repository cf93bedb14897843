#include "tools/log/output.h"

#include <cinttypes>
#include <nlohmann/json.hpp>

#include "tools/log/entry_json.h"
#include "tools/log/kind.h"

namespace vlog {
namespace {

// At least two digits: 5 gives "05" and 0x1ab gives "1ab". Four digits and the terminator fit
// easily in the buffer.
std::string channel_text(uint16_t channel) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(channel));
  return text;
}

std::string shown(std::string_view bytes, byte_mode mode) {
  std::string text;
  append_shown(&text, bytes, mode);
  return text;
}

std::string date_and_time(const log_entry& entry) {
  return std::string(entry.date) + " " + std::string(entry.time);
}

class log_line_sink : public entry_sink {
 public:
  log_line_sink(byte_mode mode, output_buffer& out) : mode_(mode), out_(out) {}
  // Writes the line as it was read and not a line rebuilt from the fields. The newline is added
  // because lines arrive without theirs.
  void take(const log_entry&, std::string_view line) override {
    append_shown(&out_.text(), line, mode_);
    out_.text().push_back('\n');
    out_.maybe_flush();
  }

 private:
  byte_mode mode_;
  output_buffer& out_;
};

// One object per entry, written straight into the output.
class json_sink : public entry_sink {
 public:
  explicit json_sink(output_buffer& out) : out_(out) {}
  void take(const log_entry& entry, std::string_view) override {
    append_entry_json(&out_.text(), entry);
    out_.text().push_back('\n');
    out_.maybe_flush();
  }

 private:
  output_buffer& out_;
};

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote, a
// line end or blanks at an end, with its quotes doubled.
void append_csv_field(std::string* out, const std::string& field) {
  const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) {
    *out += field;
    return;
  }
  out->push_back('"');
  for (char c : field) {
    // For example, say "hi" comes out as "say ""hi""".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

class csv_sink : public entry_sink {
 public:
  csv_sink(byte_mode mode, output_buffer& out) : mode_(mode), out_(out) {
    // Written on construction, so the column names appear once and also when no entry is kept.
    out_.text() += "date,time,user,channel,status,kind,data\n";
  }
  void take(const log_entry& entry, std::string_view) override {
    const std::string fields[] = {
        std::string(entry.date),      std::string(entry.time),
        shown(entry.user, mode_),     channel_text(entry.channel),
        std::to_string(entry.status), std::string(kind_name(kind_of(entry))),
        shown(entry.data, mode_)};
    std::string& out = out_.text();
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) out.push_back(',');
      append_csv_field(&out, fields[i]);
    }
    out.push_back('\n');
    out_.maybe_flush();
  }

 private:
  byte_mode mode_;
  output_buffer& out_;
};

void count_in(summary_sink::tally* tally, const log_entry& entry, moment at) {
  // Compared by moment and not by arrival, so files read out of order still give the right ends.
  // On equal moments the earlier arrival stays first and the later one becomes last. The count
  // test is needed because a new tally's moment of 0 is no real entry.
  if (tally->count == 0 || at < tally->first_at) {
    tally->first_at = at;
    tally->first = date_and_time(entry);
  }
  if (tally->count == 0 || at >= tally->last_at) {
    tally->last_at = at;
    tally->last = date_and_time(entry);
  }
  ++tally->count;
}

nlohmann::ordered_json tally_json(const summary_sink::tally& t) {
  return {{"entries", t.count}, {"first", t.first}, {"last", t.last}};
}

void append_table(std::string* out, const char* title,
                  const std::map<std::string, summary_sink::tally>& rows, byte_mode mode) {
  char line[160];
  std::snprintf(line, sizeof line, "\n%-30s %9s  %-18s  %s\n", title, "entries", "first", "last");
  *out += line;
  for (const auto& [name, t] : rows) {
    std::string label = name.empty() ? "(blank)" : shown(name, mode);
    // Pad by characters, not bytes: in UTF-8 a glyph may take three bytes.
    size_t width = 0;
    // UTF-8 continuation bytes have 10 as their top bits and are not counted, so a three-byte
    // glyph adds one. In the raw modes each byte counts.
    for (unsigned char c : label) width += mode != byte_mode::utf8 || (c & 0xC0) != 0x80;
    if (width < 30) label.append(30 - width, ' ');
    // The label is appended apart from this buffer, so a long user-ID is not cut at its size. The
    // leading blank stands for the one after the title in the heading.
    std::snprintf(line, sizeof line, " %9lld  %-18s  %s\n", t.count, t.first.c_str(),
                  t.last.c_str());
    *out += label;
    *out += line;
  }
}

}  // namespace

void output_buffer::flush() {
  if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), to_);
  text_.clear();
  // Needed because stdio has a buffer of its own; without it, entries could wait there while
  // --follow sits idle.
  std::fflush(to_);
}

std::unique_ptr<entry_sink> make_line_sink(line_form form, byte_mode mode, output_buffer& out) {
  switch (form) {
    case line_form::json:
      return std::make_unique<json_sink>(out);
    case line_form::csv:
      return std::make_unique<csv_sink>(mode, out);
    case line_form::log:
      break;
  }
  return std::make_unique<log_line_sink>(mode, out);
}

void last_entries_sink::take(const log_entry& entry, std::string_view line) {
  if (finished_) {
    next_.take(entry, line);
    return;
  }
  if (count_ == 0) return;
  if (lines_.size() == count_) lines_.pop_front();
  lines_.push_back({std::string(line), entry.forged_marker});
}

void last_entries_sink::finish() {
  for (const kept_line& kept : lines_) {
    log_entry entry;
    const char* why = nullptr;
    if (parse_line(kept.line, &entry, &why) != line_type::entry) continue;
    entry.forged_marker = kept.forged_marker;
    next_.take(entry, kept.line);
  }
  lines_.clear();
  finished_ = true;
}

void summary_sink::take(const log_entry& entry, std::string_view) {
  const moment at = entry_moment(entry.date, entry.time);
  count_in(&all_, entry, at);
  // Users are keyed by their stored bytes and converted only when written. Channels are keyed by
  // text, so they sort as text: "100" comes before "1a".
  count_in(&users_[std::string(entry.user)], entry, at);
  count_in(&channels_[channel_text(entry.channel)], entry, at);
  count_in(&kinds_[std::string(kind_name(kind_of(entry)))], entry, at);
}

void summary_sink::finish() {
  std::string& out = out_.text();
  if (json_) {
    nlohmann::ordered_json summary = tally_json(all_);
    for (const auto& [title, rows] :
         {std::pair{"users", &users_}, std::pair{"channels", &channels_},
          std::pair{"kinds", &kinds_}}) {
      // Starting from an object makes an empty table come out as {} and not as null.
      nlohmann::ordered_json table = nlohmann::ordered_json::object();
      for (const auto& [name, t] : *rows) table[shown(name, byte_mode::utf8)] = tally_json(t);
      summary[title] = table;
    }
    out += summary.dump(2);
    out.push_back('\n');
  } else {
    char line[120];
    std::snprintf(line, sizeof line, "%lld entries", all_.count);
    out += line;
    if (all_.count > 0) out += ", from " + all_.first + " to " + all_.last;
    out.push_back('\n');
    // With no entries there is no first or last to show, so the output is just "0 entries".
    if (all_.count > 0) {
      append_table(&out, "user", users_, mode_);
      append_table(&out, "channel", channels_, mode_);
      append_table(&out, "kind", kinds_, mode_);
    }
  }
  out_.flush();
}

void count_sink::finish() {
  out_.text() += std::to_string(count_) + "\n";
  out_.flush();
}

}  // namespace vlog
