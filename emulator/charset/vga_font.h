// The PC's text-mode look: the VGA's sixteen colours and its 8-pixel-wide
// glyphs from a PSF1 console font, as vantor-screenshot and the web console
// both draw the console's cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace charset {

inline constexpr int glyph_width = 8;
// Debian's console-data: the VGA's own 8x16 glyphs in code page 437 order.
inline constexpr char default_font_path[] = "/usr/share/consolefonts/default8x16.psf.gz";

// The VGA's default palette, in PC colour order, red, green, blue.
inline constexpr uint8_t vga_palette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

struct vga_font {
  int height = 0;             // pixel rows a glyph, one byte each, bit 7 leftmost
  std::vector<uint8_t> data;  // 256 glyphs
};

// Reads a PSF1 font, gzip or plain; false and "PATH: why" when the file
// cannot be read, is over a megabyte or is no PSF1 font of 256 glyphs.
bool load_vga_font(const std::string& path, vga_font* font, std::string* error);

}  // namespace charset
