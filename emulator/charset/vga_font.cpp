#include "emulator/charset/vga_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace charset {
namespace {

constexpr size_t largest_font = 1 << 20;

// A whole file through zlib, which reads gzip and plain files alike.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t chunk[16384];
  for (;;) {
    const int got = gzread(file, chunk, sizeof chunk);
    if (got < 0) {
      int code = 0;
      *error = path + ": cannot read: " + gzerror(file, &code);
      gzclose(file);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), chunk, chunk + got);
    if (out->size() > largest_font) {
      gzclose(file);
      *error = path + ": larger than " + std::to_string(largest_font) + " bytes";
      return false;
    }
  }
  gzclose(file);
  return true;
}

}  // namespace

// PSF1: 0x36 0x04, a mode byte (bit 0: 512 glyphs), the glyph height, then
// the glyphs, the first 256 in code page 437 order.
bool load_vga_font(const std::string& path, vga_font* font, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes, error)) return false;
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) {
    *error = path + ": not a PSF1 console font (no 36 04 magic)";
    return false;
  }
  font->height = bytes[3];
  if (font->height < 1 || font->height > 32) {
    *error = path + ": glyph height " + std::to_string(font->height) + " is not 1 to 32";
    return false;
  }
  const size_t needed = 4 + 256 * static_cast<size_t>(font->height);
  if (bytes.size() < needed) {
    *error = path + ": font holds " + std::to_string(bytes.size()) + " bytes, " +
             std::to_string(needed) + " needed for 256 glyphs";
    return false;
  }
  font->data.assign(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(needed));
  return true;
}

}  // namespace charset
