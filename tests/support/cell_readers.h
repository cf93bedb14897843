// Readers for a cell buffer (80 x 25 cells of character and attribute, the
// cell at (column, row) at row * 160 + column * 2): the module's back buffers,
// the console screen's cells, or a snapshot read from a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace test {

// The characters of row r, columns from..to, as bytes.
inline std::string row_text(const uint8_t* cells, int row, int from = 0, int to = 79) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(cells[row * 160 + c * 2]);
  return s;
}
inline uint8_t char_at(const uint8_t* cells, int column, int row) {
  return cells[row * 160 + column * 2];
}
inline uint8_t attr_at(const uint8_t* cells, int column, int row) {
  return cells[row * 160 + column * 2 + 1];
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
