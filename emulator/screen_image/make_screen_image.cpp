// Makes the monitor window's screen image from its readable description: a
// picture of a line of Unicode characters for each row of the console screen
// (stored as code page 437 bytes) and attribute rules. Writes the image
// (screen_bytes) and the same bytes as a C array initializer to include.
//
//   make_screen_image DESCRIPTION IMAGE INCLUDE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/charset/cp437.h"
#include "host/majorbbs.h"

namespace {

// Ends the program with status 1, so the parsing routines below return only when their input was
// good.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  std::cerr << "make_screen_image: " << where << ": " << what << "\n";
  std::exit(1);
}

// Decodes one line of UTF-8; false at a malformed sequence.
bool decode_utf8(const std::string& text, std::vector<char32_t>* out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    // A stray continuation byte gives -1, and a sequence cut off by the end of the line would read
    // past `text`; both are malformed.
    if (extra < 0 || i + extra >= text.size()) return false;
    // The mask keeps the lead byte's payload bits. For E2 94 80, extra is 2 and the mask 0x0F,
    // which leaves 2; the next bytes add 0x14 and 0, giving U+2500.
    char32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    out->push_back(code);
    i += extra + 1;
  }
  return true;
}

// The code page 437 byte of a code point; false when it has none.
bool cp437_byte(char32_t code, uint8_t* byte) {
  const int found = charset::cp437_from_code_point(code);
  if (found < 0) return false;
  *byte = static_cast<uint8_t>(found);
  return true;
}

// "N" or "FROM-TO" within 0..limit-1.
void parse_range(const std::string& where, const std::string& text, int limit, int* from, int* to) {
  const size_t dash = text.find('-');
  char* end = nullptr;
  *from = static_cast<int>(std::strtol(text.c_str(), &end, 10));
  if (dash == std::string::npos) {
    *to = *from;
    if (end == text.c_str() || *end != '\0') fail(where, "bad range \"" + text + "\"");
  } else {
    // The first number must end exactly at the dash. In "-1" the minus sign is itself the dash
    // found, at index 0, while strtol stops after the 1, so it is refused as a bad range.
    if (end != text.c_str() + dash) fail(where, "bad range \"" + text + "\"");
    const char* second = text.c_str() + dash + 1;
    *to = static_cast<int>(std::strtol(second, &end, 10));
    if (end == second || *end != '\0') fail(where, "bad range \"" + text + "\"");
  }
  // With a limit of 25, "0-24" passes while "0-25" and "7-3" do not. A negative end needs no test
  // of its own: it is below any valid start.
  if (*from < 0 || *to >= limit || *from > *to) fail(where, "range \"" + text + "\" out of bounds");
}

void apply_rule(const std::string& where, const std::string& line, uint8_t* cells) {
  std::istringstream in(line);
  std::string word, value, row_range, column_range, rest;
  in >> word >> value >> row_range >> column_range;
  if (word != "attr" || column_range.empty() || (in >> rest)) {
    fail(where, "expected \"attr VALUE ROWS COLUMNS\"");
  }
  char* end = nullptr;
  const long attribute = std::strtol(value.c_str(), &end, 0);
  if (end == value.c_str() || *end != '\0' || attribute < 0 || attribute > 255) {
    fail(where, "bad attribute \"" + value + "\"");
  }
  int r0, r1, c0, c1;
  parse_range(where, row_range, screen_rows, &r0, &r1);
  parse_range(where, column_range, screen_columns, &c0, &c1);
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c)
      cells[r * screen_row_bytes + c * cell_bytes + 1] = static_cast<uint8_t>(attribute);
  }
}

void put_picture_line(const std::string& where, const std::string& line, int row, uint8_t* cells) {
  std::vector<char32_t> codes;
  if (!decode_utf8(line, &codes)) fail(where, "not UTF-8");
  if (codes.size() != screen_columns) {
    fail(where, "picture line has " + std::to_string(codes.size()) + " characters, not " +
                    std::to_string(screen_columns));
  }
  for (int c = 0; c < screen_columns; ++c) {
    uint8_t byte;
    if (!cp437_byte(codes[c], &byte)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(codes[c]));
      fail(where, std::string("character ") + code + " has no code page 437 byte");
    }
    cells[row * screen_row_bytes + c * cell_bytes] = byte;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_screen_image DESCRIPTION IMAGE INCLUDE\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) fail(argv[1], "cannot open");
  uint8_t cells[screen_bytes];
  for (int i = 0; i < screen_bytes; i += cell_bytes) cells[i] = ' ', cells[i + 1] = 7;

  enum { before, inside, after } part = before;
  int picture_rows = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = std::string(argv[1]) + " line " + std::to_string(number);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (part == inside) {
      if (line == "end") {
        if (picture_rows != screen_rows)
          fail(where, "picture has " + std::to_string(picture_rows) + " lines, not " +
                          std::to_string(screen_rows));
        part = after;
      } else {
        if (picture_rows == screen_rows)
          fail(where, "picture longer than " + std::to_string(screen_rows) + " lines");
        put_picture_line(where, line, picture_rows++, cells);
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (part == before) {
      if (line != "picture") fail(where, "expected \"picture\"");
      part = inside;
    } else {
      apply_rule(where, line, cells);
    }
  }
  if (part != after) fail(argv[1], "no complete picture");

  FILE* image = std::fopen(argv[2], "wb");
  if (image == nullptr) fail(argv[2], "cannot create");
  const bool written = std::fwrite(cells, 1, sizeof cells, image) == sizeof cells;
  if (std::fclose(image) != 0 || !written) fail(argv[2], "cannot write");

  std::ofstream include(argv[3]);
  for (size_t i = 0; i < sizeof cells; ++i)
    include << unsigned(cells[i]) << (i % 20 == 19 ? ",\n" : ",");
  if (!include.flush()) fail(argv[3], "cannot write");
  return 0;
}
