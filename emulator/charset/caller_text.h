// A caller's text between the terminal's UTF-8 and the host's code page 437:
// what the caller types becomes the host's letters, what the host sends
// becomes the caller's. Pure functions over bytes, for every transport
// (telnet, SSH) that carries a caller's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace charset {

// The caller's typing in code page 437: valid UTF-8 becomes the code page's
// letters ("é" -> 0x82), "?" for a character the code page lacks ("€").
// False, and `out` untouched, when the bytes are not valid UTF-8: they are
// then code page 437 already, as an old terminal sends it.
bool utf8_to_cp437(std::string_view typed, std::string* out);
// Host output in code page 437 for a caller whose terminal speaks UTF-8,
// appended to `out`. Control bytes (below 0x20, and 0x7F) pass as they are.
void cp437_to_utf8(std::string_view output, std::string* out);
// True when the bytes hold anything beyond ASCII: only such text tells how
// the caller's terminal codes its letters.
bool beyond_ascii(std::string_view text);
// How many bytes the last character of `typed` takes: a whole UTF-8 sequence
// at the end counts as one character; otherwise 1 (0 when empty).
size_t last_character_length(std::string_view typed);

}  // namespace charset
