// vantor-screenshot: a screen image drawn with the VGA font from the console
// font file, decoded back from the PNG and compared pixel by pixel with the
// font's own bitmaps; and the errors for images and fonts that will not do.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/majorbbs.h"
#include "tests/support/fixture.h"

namespace {

// Runs without --font are compared with this file's bitmaps, so the tool's default font must have
// the same glyphs.
const std::string font_file = "/usr/share/consolefonts/default8x16.psf.gz";

std::string tool() { return std::string(VANTOR_BINARY_DIR) + "/bin/vantor-screenshot"; }

struct image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Rows are packed with no padding, three bytes to a pixel: in an image 640 wide, (15, 7) starts
  // at (7 * 640 + 15) * 3 = 13485. The coordinates are not checked.
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool read_png(const std::string& path, image* out) {
  png_image png{};
  // libpng's simplified reader wants the version set before the first call, which then fills in
  // the size.
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Set after the header is read, so that libpng converts whatever the file holds to 8-bit RGB;
  // PNG_IMAGE_SIZE below depends on it.
  png.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(png.width);
  out->height = static_cast<int>(png.height);
  out->rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, as image::at() expects.
  return png_image_finish_read(&png, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

// The 256 glyphs of the PSF1 font, 16 rows each.
std::vector<uint8_t> glyphs() {
  // An empty result stands for a font that is missing or of another kind, so callers assert that
  // it is not empty before they index it.
  std::vector<uint8_t> bytes(65536);
  gzFile f = gzopen(font_file.c_str(), "rb");
  if (f == nullptr) return {};
  const int got = gzread(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
  // The header is 4 bytes: two of magic, a mode and the glyph height, which must be 16. With 256
  // glyphs of 16 bytes that makes at least 4100 bytes; whatever follows them is ignored.
  if (got < 4 + 256 * 16 || bytes[0] != 0x36 || bytes[1] != 0x04 || bytes[3] != 16) return {};
  return std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 4 + 256 * 16);
}

std::string screen(const std::vector<std::pair<uint8_t, uint8_t>>& first_cells) {
  std::string cells;
  for (int i = 0; i < screen_bytes / cell_bytes; ++i) cells += std::string(" \x07", 2);
  for (size_t i = 0; i < first_cells.size(); ++i) {
    cells[i * 2] = static_cast<char>(first_cells[i].first);
    cells[i * 2 + 1] = static_cast<char>(first_cells[i].second);
  }
  return cells;
}

using rgb = std::array<uint8_t, 3>;
rgb pixel(const image& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2]};
}

// Every pixel of the cell at `column` on row 0 is the foreground where the
// font's glyph has a bit and the background elsewhere.
void expect_glyph(const image& img, const std::vector<uint8_t>& font, int column, uint8_t ch,
                  rgb fg, rgb bg) {
  // Counts the glyph's bits because a font of empty glyphs would match an empty picture; any
  // character but the space must have at least one.
  int set = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The top bit is the leftmost pixel, so x = 0 tests 0x80 and x = 7 tests 0x01.
      const bool on = (font[ch * 16 + y] & (0x80 >> x)) != 0;
      set += on;
      ASSERT_EQ(pixel(img, column * 8 + x, y), on ? fg : bg)
          << "glyph " << int(ch) << " at " << x << "," << y;
    }
  }
  if (ch != ' ') {
    EXPECT_GT(set, 0) << "glyph " << int(ch) << " is empty";
  }
}

class ScreenshotTest : public test::HostFixture {};

TEST_F(ScreenshotTest, DrawsEachCellWithTheVgaFontAndPalette) {
  const auto font = glyphs();
  ASSERT_FALSE(font.empty()) << font_file << " missing or not a PSF1 8x16 font";
  // ☺ yellow on blue, ╔ light cyan on blue, A grey on black, █ light red,
  // a blank with the blink bit on red.
  test::write_file("in.bin",
                   screen({{0x01, 0x1E}, {0xC9, 0x1B}, {'A', 0x07}, {0xDB, 0x0C}, {' ', 0xC0}}));
  const auto result = test::run(tool() + " in.bin out.png");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  image img;
  ASSERT_TRUE(read_png("out.png", &img));
  // 80 columns of 8 pixels and 25 rows of 16.
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 400);
  const rgb black{0, 0, 0}, blue{0, 0, 0xAA}, red{0xAA, 0, 0}, grey{0xAA, 0xAA, 0xAA},
      yellow{0xFF, 0xFF, 0x55}, light_cyan{0x55, 0xFF, 0xFF}, light_red{0xFF, 0x55, 0x55};
  expect_glyph(img, font, 0, 0x01, yellow, blue);
  expect_glyph(img, font, 1, 0xC9, light_cyan, blue);
  expect_glyph(img, font, 2, 'A', grey, black);
  expect_glyph(img, font, 3, 0xDB, light_red, black);
  // 0xC0 is black on background 4, red, with bit 7 on top. A blank has no foreground pixels, so
  // the whole cell must be red.
  expect_glyph(img, font, 4, ' ', black, red);  // blinking: drawn in its visible phase
  EXPECT_EQ(pixel(img, 639, 399), black);       // the last cell, a blank on black
  // ╔'s lines run to the cell's right edge, where the next box glyph joins it.
  EXPECT_EQ(pixel(img, 1 * 8 + 7, 7), light_cyan);
}

TEST_F(ScreenshotTest, ScaleDrawsEachPixelAsASquare) {
  test::write_file("in.bin", screen({{0xC9, 0x1B}, {'A', 0x07}}));
  ASSERT_EQ(test::run(tool() + " in.bin one.png").exit_code, 0);
  ASSERT_EQ(test::run(tool() + " in.bin two.png --scale 2").exit_code, 0);
  // Also covers the other spelling of the option, with "=" and ahead of the file names.
  ASSERT_EQ(test::run(tool() + " --scale=3 in.bin three.png").exit_code, 0);
  image one, two, three;
  ASSERT_TRUE(read_png("one.png", &one));
  ASSERT_TRUE(read_png("two.png", &two));
  ASSERT_TRUE(read_png("three.png", &three));
  ASSERT_EQ(two.width, 1280);
  ASSERT_EQ(two.height, 800);
  ASSERT_EQ(three.width, 1920);
  ASSERT_EQ(three.height, 1200);
  // The first 16 by 16 pixels are the two cells that are not blank. At scale 2 all four copies of
  // each pixel are compared.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          ASSERT_EQ(pixel(two, x * 2 + dx, y * 2 + dy), pixel(one, x, y)) << x << "," << y;
      // At scale 3 the far corner of each square is enough to show a square that is too small or
      // shifted.
      ASSERT_EQ(pixel(three, x * 3 + 2, y * 3 + 2), pixel(one, x, y)) << x << "," << y;
    }
  }
}

// A snapshot of a larger console, read at the size it was taken at: its last
// cell lands in the picture's bottom right corner.
TEST_F(ScreenshotTest, SizeReadsASnapshotOfALargerConsole) {
  const auto font = glyphs();
  ASSERT_FALSE(font.empty());
  std::string cells;
  for (int i = 0; i < 132 * 50; ++i) cells += std::string(" \x07", 2);
  cells[cells.size() - 2] = 'A';
  cells[cells.size() - 1] = 0x1E;  // yellow on blue
  test::write_file("wide.bin", cells);
  const auto result = test::run(tool() + " wide.bin wide.png --size 132x50");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  image img;
  ASSERT_TRUE(read_png("wide.png", &img));
  ASSERT_EQ(img.width, 132 * 8);
  ASSERT_EQ(img.height, 50 * 16);
  EXPECT_EQ(pixel(img, 131 * 8, 49 * 16), (rgb{0, 0, 0xAA}));  // the corner cell's background
  EXPECT_EQ(pixel(img, 130 * 8, 49 * 16), (rgb{0, 0, 0}));
}

TEST_F(ScreenshotTest, BrightBackgroundShowsBit7AsTheBrightColour) {
  // Both cells have background bits 100, red, and differ only in bit 7. The second shows that the
  // option leaves a background without that bit in its normal colour.
  test::write_file("in.bin", screen({{' ', 0xC0}, {' ', 0x40}}));
  ASSERT_EQ(test::run(tool() + " in.bin out.png --bright-background").exit_code, 0);
  image img;
  ASSERT_TRUE(read_png("out.png", &img));
  // Any pixel of a blank cell shows its background; (3, 3) lies inside the first cell and 8 + 3
  // inside the second.
  EXPECT_EQ(pixel(img, 3, 3), (rgb{0xFF, 0x55, 0x55}));
  EXPECT_EQ(pixel(img, 8 + 3, 3), (rgb{0xAA, 0, 0}));
}

TEST_F(ScreenshotTest, TheModulesScreenImageRenders) {
  const std::string bin = std::string(VANTOR_BINARY_DIR) + "/share/QD_VN.BIN";
  ASSERT_EQ(test::run(tool() + " " + bin + " window.png").exit_code, 0);
  image img;
  // Only the size is checked here, not what the image shows.
  ASSERT_TRUE(read_png("window.png", &img));
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 400);
}

TEST_F(ScreenshotTest, WrongInputGetsAClearError) {
  const auto font = glyphs();
  ASSERT_FALSE(font.empty());
  test::write_file("short.bin", std::string(screen_bytes - 1, 'x'));
  test::write_file("long.bin", std::string(screen_bytes + 1, 'x'));
  test::write_file("ok.bin", screen({}));
  test::write_file("notafont", std::string(5000, 'x'));
  test::write_file("cutfont", std::string("\x36\x04\x00\x10", 4) + std::string(100, 0));
  // One byte of the magic right and the other wrong, each way round.
  test::write_file("halfmagic1", std::string("\x36\x05\x00\x10", 4) + std::string(4096, 0));
  test::write_file("halfmagic2", std::string("\x37\x04\x00\x10", 4) + std::string(4096, 0));
  test::write_file("flatfont", std::string("\x36\x04\x00\x00", 4) + std::string(4096, 0));
  test::write_file("tallfont", std::string("\x36\x04\x00\x21", 4) + std::string(256 * 33, 0));
  test::write_file("headonly", std::string("\x36\x04\x00", 3));
  test::write_file("hugefont", std::string("\x36\x04\x00\x10", 4) +
                                   std::string((1 << 20) - 3, 0));  // a byte too many
  const std::string what_an_image_is = "a screen image is " + std::to_string(screen_bytes) +
                                       " bytes (" + std::to_string(screen_columns) + "x" +
                                       std::to_string(screen_rows) +
                                       " cells of character and attribute), this one ";
  struct error_case {
    std::string arguments;
    int exit_code;
    std::string message;
  };
  const error_case cases[] = {
      {"short.bin out.png", 1,
       "short.bin: " + what_an_image_is + "has " + std::to_string(screen_bytes - 1)},
      {"long.bin out.png", 1, "long.bin: " + what_an_image_is + "is longer"},
      {"missing.bin out.png", 1, "missing.bin: cannot open: No such file or directory"},
      {"ok.bin out.png --font nofont.psf.gz", 1, "nofont.psf.gz: cannot open"},
      {"ok.bin out.png --font notafont", 1, "notafont: not a PSF1 console font (no 36 04 magic)"},
      {"ok.bin out.png --font halfmagic1", 1, "halfmagic1: not a PSF1 console font"},
      {"ok.bin out.png --font halfmagic2", 1, "halfmagic2: not a PSF1 console font"},
      {"ok.bin out.png --font flatfont", 1, "flatfont: glyph height 0 is not 1 to 32"},
      {"ok.bin out.png --font tallfont", 1, "tallfont: glyph height 33 is not 1 to 32"},
      {"ok.bin out.png --font headonly", 1, "headonly: not a PSF1 console font"},
      {"ok.bin out.png --font hugefont", 1, "hugefont: larger than 1048576 bytes"},
      {"ok.bin out.png --font cutfont", 1,
       "cutfont: font holds 104 bytes, 4100 needed for 256 glyphs"},
      {"ok.bin no-such-dir/out.png", 1, "no-such-dir/out.png: cannot create"},
      {"ok.bin", 2, "usage: vantor-screenshot IN.bin OUT.png"},
      {"ok.bin out.png --colour", 2, "unknown option --colour"},
      {"ok.bin out.png --scale 0", 2, "--scale must be 1 to 8, not \"0\""},
      {"ok.bin out.png --scale=9", 2, "--scale must be 1 to 8, not \"9\""},
      {"ok.bin out.png --scale 2x", 2, "--scale must be 1 to 8, not \"2x\""},
      {"ok.bin out.png --scale", 2, "usage: vantor-screenshot IN.bin OUT.png"},
      {"ok.bin out.png --size 132x50", 1,
       "ok.bin: a screen image is 13200 bytes (132x50 cells of character and attribute), this "
       "one has 4000"},
      {"ok.bin out.png --size=79x25", 2, "--size: \"79x25\" is outside 80x25 to 255x100"},
      {"ok.bin out.png --size 132", 2, "--size: \"132\" is not COLUMNSxROWS"},
  };
  for (const error_case& c : cases) {
    const auto result = test::run(tool() + " " + c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                << result.output;
  }
  EXPECT_FALSE(test::exists("out.png"));
}

}  // namespace
