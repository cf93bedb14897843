// vantor-screenshot IN.bin OUT.png [--font PATH] [--bright-background] [--size COLSxROWS]
//
// Draws a console screen image (cells of code page 437 character and PC
// attribute, 80x25 unless --size says another console size), such as a
// headless console snapshot or QD_VN.BIN, as the VGA
// draws it: 8-pixel-wide glyphs from a PSF1 console font (gzip or plain) in
// the sixteen VGA colours. Attribute bit 7 is blinking text, drawn in its
// visible phase, or with --bright-background the bright background colour.
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/charset/vga_font.h"
#include "emulator/console_size.h"

namespace {

using charset::glyph_width;

// Always false, so that a caller can report and give up in one return statement.
bool fail(const std::string& message) {
  std::fprintf(stderr, "vantor-screenshot: %s\n", message.c_str());
  return false;
}

bool load_cells(const std::string& path, emu::console_size size, std::vector<uint8_t>* cells) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(path + ": cannot open: " + std::strerror(errno));
  const size_t expected = static_cast<size_t>(size.bytes());
  cells->assign(expected + 1, 0);
  const size_t got = std::fread(cells->data(), 1, cells->size(), file);
  const bool bad = std::ferror(file) != 0;
  std::fclose(file);
  if (bad) return fail(path + ": cannot read");
  if (got != expected) {
    return fail(path + ": a screen image is " + std::to_string(expected) + " bytes (" +
                std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                " cells of character and attribute), this one " +
                (got > expected ? "is longer" : "has " + std::to_string(got)));
  }
  cells->resize(expected);
  return true;
}

std::vector<uint8_t> draw(const std::vector<uint8_t>& cells, emu::console_size size,
                          const charset::vga_font& f, bool bright_bg) {
  const int width = size.columns * glyph_width, height = size.rows * f.height;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < size.rows; ++row) {
    for (int column = 0; column < size.columns; ++column) {
      const uint8_t ch = cells[row * size.row_bytes() + column * cell_bytes];
      const uint8_t attribute = cells[row * size.row_bytes() + column * cell_bytes + 1];
      const int fg = attribute & 0x0F;
      const int bg = ((attribute >> 4) & 0x07) | (bright_bg && (attribute & 0x80) ? 8 : 0);
      for (int y = 0; y < f.height; ++y) {
        const uint8_t bits = f.data[static_cast<size_t>(ch) * f.height + y];
        for (int x = 0; x < glyph_width; ++x) {
          const uint8_t* colour = charset::vga_palette[(bits & (0x80 >> x)) ? fg : bg];
          uint8_t* p = &pixels[((static_cast<size_t>(row) * f.height + y) * width +
                                column * glyph_width + x) *
                               3];
          std::memcpy(p, colour, 3);
        }
      }
    }
  }
  return pixels;
}

// Each pixel becomes a `scale` x `scale` square: at 1x the box lines are a
// single pixel wide, thin on today's screens.
bool write_png(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height,
               int scale) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail(path + ": cannot create: " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // info stays null when either of the two calls fails, so one test covers both.
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return fail("cannot set up libpng");
  }
  // libpng reports an error in the calls below by jumping back here with a non-zero result. png,
  // info and file are set before this point and not assigned again, so they still hold what has to
  // be released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return fail(path + ": cannot write the PNG");
  }
  png_init_io(png, file);
  // The header promises the scaled size, so the loops below have to write exactly height * scale
  // rows of width * scale pixels.
  png_set_IHDR(png, info, width * scale, height * scale, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width) * scale * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = &pixels[static_cast<size_t>(y) * width * 3];
    // x / scale repeats each source pixel across the row: at scale 2, output pixels 0 and 1 both
    // come from source pixel 0. Writing the finished row `scale` times does the same downwards.
    for (int x = 0; x < width * scale; ++x)
      std::memcpy(&row[static_cast<size_t>(x) * 3], source + (x / scale) * 3, 3);
    for (int copy = 0; copy < scale; ++copy) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Data still buffered is written out here, so a full disk may show only now.
  if (std::fclose(file) != 0) return fail(path + ": cannot write: " + std::strerror(errno));
  return true;
}

constexpr int max_scale = 8;

int usage() {
  std::fprintf(stderr,
               "usage: vantor-screenshot IN.bin OUT.png [--font PATH] [--bright-background] "
               "[--scale N] [--size COLSxROWS]\n"
               "  --scale N  each pixel N x N (1 to %d; default 1: 640 x 400 for the VGA font)\n"
               "  --size COLSxROWS  the console's size the image has (default 80x25)\n",
               max_scale);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string font_path = charset::default_font_path;
  bool bright_background = false;
  int scale = 1;
  emu::console_size size;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bright-background") {
      bright_background = true;
    } else if (arg == "--font") {
      if (++i >= argc) return usage();
      font_path = argv[i];
    } else if (arg.rfind("--font=", 0) == 0) {
      font_path = arg.substr(7);
    } else if (arg == "--scale" || arg.rfind("--scale=", 0) == 0) {
      std::string value;
      if (arg == "--scale") {
        if (++i >= argc) return usage();
        value = argv[i];
      } else {
        value = arg.substr(8);
      }
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > max_scale) {
        std::fprintf(stderr, "vantor-screenshot: --scale must be 1 to %d, not \"%s\"\n", max_scale,
                     value.c_str());
        return 2;
      }
      scale = static_cast<int>(n);
    } else if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
      std::string value, why;
      if (arg == "--size") {
        if (++i >= argc) return usage();
        value = argv[i];
      } else {
        value = arg.substr(7);
      }
      if (!emu::parse_console_size(value, &size, &why)) {
        std::fprintf(stderr, "vantor-screenshot: --size: %s\n", why.c_str());
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "vantor-screenshot: unknown option %s\n", arg.c_str());
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return usage();
  std::vector<uint8_t> cells;
  charset::vga_font f;
  std::string error;
  if (!load_cells(files[0], size, &cells)) return 1;
  if (!charset::load_vga_font(font_path, &f, &error)) {
    fail(error);
    return 1;
  }
  const std::vector<uint8_t> pixels = draw(cells, size, f, bright_background);
  return write_png(files[1], pixels, size.columns * glyph_width, size.rows * f.height, scale) ? 0
                                                                                              : 1;
}
