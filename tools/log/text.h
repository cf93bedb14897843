// Code page 437, the log's bytes, on the reader's terminal, and texts the
// sysop types turned into the log's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vlog {

enum class byte_mode {
  utf8,      // every byte as the glyph the PC shows for it, in UTF-8
  raw,       // the bytes as stored
  raw_safe,  // as stored, but control bytes (C0, DEL, C1) as \xHH
};

// Appends `bytes` to `out` as `mode` shows them. No mode but raw lets a
// control byte through.
void append_shown(std::string* out, std::string_view bytes, byte_mode mode);

// The log's bytes for UTF-8 text typed by the sysop. Empty, with `error`
// naming the character, when code page 437 has no byte for one or the text
// is not UTF-8.
std::optional<std::string> utf8_to_cp437(std::string_view text, std::string* error);
// The same for a regular expression, to be matched against the log's bytes
// as Latin-1: every character outside ASCII becomes the escape of its byte.
std::optional<std::string> pattern_to_cp437(std::string_view pattern, std::string* error);

}  // namespace vlog
