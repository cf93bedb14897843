// A caller's screen's cells, kept compact and row by row: each screen row
// names the stored row that holds it, so a scroll of whole rows turns the
// names round and blanks the rows it uncovers instead of moving every cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace caller_screen {

struct colour {
  enum kind_t : uint8_t { terminal_default, indexed, rgb } kind = terminal_default;
  uint8_t index = 0;                     // of the 256-colour palette, when indexed
  uint8_t red = 0, green = 0, blue = 0;  // when rgb
};

// A cell as the screen keeps it. A letter of 0 is a cell nothing was drawn
// on since it was last cleared (a line ends at the first of a run of them).
struct kept_cell {
  char32_t letter = 0;
  colour foreground, background;
  bool bold = false, reverse = false;
  bool guarded = false;  // drawn while the terminal guarded letters from a selective erase
};

// The right half of a wide letter, which holds none of its own.
inline constexpr char32_t right_half = 0xFFFFFFFF;

// Rows and columns from the start to before the end, 0-based.
struct area {
  int start_row, end_row, start_column, end_column;
};

class cell_rows {
 public:
  cell_rows(int columns, int rows);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The cell, or null outside the screen.
  kept_cell* cell(int row, int column);
  const kept_cell* cell(int row, int column) const;
  // Every cell of the area (cut to the screen) becomes the blank; with
  // `spare_guarded`, guarded ones are left.
  void fill(area a, const kept_cell& blank, bool spare_guarded);
  // The area's cells move `downward` rows and `rightward` columns (either
  // negative for up or left) within it; what they leave becomes the blank.
  void scroll(area a, int downward, int rightward, const kept_cell& blank);
  // The cells of `from` copied onto `to`, an area of the same size.
  void move(area to, area from);
  // A new size keeping the cells at the top left; new cells are the blank.
  void resize(int columns, int rows, const kept_cell& blank);
  // Whether the row holds no letter from the column to its end.
  bool blank_from(int row, int column) const;

 private:
  kept_cell* row_cells(int row) {
    return &cells_[static_cast<size_t>(stored_row_[row]) * columns_];
  }
  const kept_cell* row_cells(int row) const {
    return &cells_[static_cast<size_t>(stored_row_[row]) * columns_];
  }
  area on_screen(area a) const;

  int columns_, rows_;
  std::vector<kept_cell> cells_;  // stored rows of columns_ cells each
  std::vector<int> stored_row_;   // by screen row
};

}  // namespace caller_screen
