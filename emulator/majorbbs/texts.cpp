// Text and byte services. Every copy and format is bounded.
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/control.h"
#include "host/majorbbs.h"

// Copies, compares, fills and formats text for the host, taking null pointers as empty text or as
// nothing to do. Copies and formats cut what does not fit and still end in a terminator: with a
// limit of 4, "Tess" becomes "Tes". A limit of 0 writes nothing, not even the terminator.
extern "C" void copy_text(char* destination, const char* source, size_t limit) {
  if (destination == nullptr || limit == 0) return;
  size_t n = 0;
  if (source != nullptr) {
    while (n + 1 < limit && source[n] != '\0') {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = '\0';
}

extern "C" size_t text_length(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

extern "C" int16_t texts_equal(const char* a, const char* b) {
  // Two nulls are equal; a null and an empty text are not.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

extern "C" void fill_bytes(void* address, size_t count, int value) {
  if (address != nullptr) std::memset(address, value, count);
}

extern "C" void copy_bytes(const void* source, void* destination, size_t count) {
  // The two ranges may overlap, which memcpy would not allow.
  if (source != nullptr && destination != nullptr) std::memmove(destination, source, count);
}

extern "C" void format_args(char* destination, size_t size, const char* format, va_list arguments) {
  if (destination == nullptr || size == 0) return;
  if (format == nullptr) {
    destination[0] = '\0';
    return;
  }
  std::vsnprintf(destination, size, format, arguments);
}

extern "C" char* format_text(const char* format, ...) {
  // One buffer serves every call, so a result lasts only until the next one.
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  format_args(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

namespace emu {

std::string quoted(const std::string& value) {
  std::string shown = "\"";
  // The limit counts bytes of the value, not of the output, where a tab takes four characters:
  // \x09.
  for (size_t i = 0; i < value.size() && i < shown_value_limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (value.size() > shown_value_limit) shown += "...";
  return shown + "\"";
}

}  // namespace emu
