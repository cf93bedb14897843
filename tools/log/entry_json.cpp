// The entry's object written straight into the text: the same bytes
// nlohmann::ordered_json's dump() gives for the same fields, without
// building and freeing an object for every line. The date and time are
// ASCII digits, letters and punctuation (the parser took nothing else), so
// they need no escape.
#include "tools/log/entry_json.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "emulator/charset/cp437.h"
#include "tools/log/kind.h"

namespace vlog {
namespace {

// Each byte's glyph in UTF-8 as it stands inside a JSON string. No glyph
// is a control character, so only the quote and the backslash take an
// escape, the same two nlohmann::json gives them.
struct json_glyph {
  char bytes[4];
  uint8_t length;
};

const std::array<json_glyph, 256>& json_glyphs() {
  static const std::array<json_glyph, 256> table = [] {
    std::array<json_glyph, 256> t{};
    for (int b = 0; b < 256; ++b) {
      json_glyph& g = t[b];
      if (b == '"' || b == '\\') {
        g.bytes[0] = '\\';
        g.bytes[1] = static_cast<char>(b);
        g.length = 2;
      } else {
        g.length = static_cast<uint8_t>(charset::cp437_utf8(static_cast<uint8_t>(b), g.bytes));
      }
    }
    return t;
  }();
  return table;
}

// `bytes` as a JSON string of their glyphs, quotes included.
void append_json_glyphs(std::string* out, std::string_view bytes) {
  const std::array<json_glyph, 256>& glyphs = json_glyphs();
  out->push_back('"');
  for (char c : bytes) {
    const json_glyph& g = glyphs[static_cast<unsigned char>(c)];
    out->append(g.bytes, g.length);
  }
  out->push_back('"');
}

}  // namespace

void append_entry_json(std::string* out, const log_entry& entry, std::string_view host) {
  char channel[8];
  std::snprintf(channel, sizeof channel, "%02x", static_cast<unsigned>(entry.channel));
  char status[8];
  char* status_end = std::to_chars(status, status + sizeof status, entry.status).ptr;
  out->push_back('{');
  if (!host.empty()) {
    *out += "\"host\":";
    *out += nlohmann::json(std::string(host))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out->push_back(',');
  }
  *out += "\"date\":\"";
  *out += entry.date;
  *out += "\",\"time\":\"";
  *out += entry.time;
  *out += "\",\"user\":";
  append_json_glyphs(out, entry.user);
  *out += ",\"channel\":\"";
  *out += channel;
  *out += "\",\"status\":";
  out->append(status, status_end);
  *out += ",\"kind\":\"";
  *out += kind_name(kind_of(entry));
  *out += "\",\"data\":";
  append_json_glyphs(out, entry.data);
  out->push_back('}');
}

}  // namespace vlog
