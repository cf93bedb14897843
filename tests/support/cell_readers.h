// Readers for a cell buffer (host/majorbbs.h: screen_bytes of character and
// attribute, the cell at (column, row) at row * screen_row_bytes + column *
// cell_bytes): the module's back buffers, the console screen's cells, or a
// snapshot read from a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/majorbbs.h"

namespace test {

// The characters of row r, columns from..to, as bytes.
inline std::string row_text(const uint8_t* cells, int row, int from = 0, int to = 79) {
  std::string s;
  for (int c = from; c <= to; ++c)
    s += static_cast<char>(cells[row * screen_row_bytes + c * cell_bytes]);
  return s;
}
inline uint8_t char_at(const uint8_t* cells, int column, int row) {
  return cells[row * screen_row_bytes + column * cell_bytes];
}
inline uint8_t attr_at(const uint8_t* cells, int column, int row) {
  return cells[row * screen_row_bytes + column * cell_bytes + 1];
}
// The attributes of columns from..to of a row, one byte each.
inline std::string row_attributes(const uint8_t* cells, int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(attr_at(cells, c, row));
  return s;
}
// True when every cell of columns from..to of `row` has this attribute.
inline ::testing::AssertionResult row_attribute(const uint8_t* cells, int row, int from, int to,
                                                uint8_t attribute) {
  for (int c = from; c <= to; ++c) {
    if (attr_at(cells, c, row) != attribute) {
      return ::testing::AssertionFailure()
             << "row " << row << " column " << c << " has attribute " << int(attr_at(cells, c, row))
             << ", not " << int(attribute);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test
