// The screen's cells by row: whole-width scrolls turn the row names round;
// narrower areas (a left/right margin, letters inserted in a row) move
// their cells row by row.
#include "emulator/caller_screen/cell_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace caller_screen {

cell_rows::cell_rows(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<size_t>(columns) * rows),
      stored_row_(rows) {
  std::iota(stored_row_.begin(), stored_row_.end(), 0);
}

kept_cell* cell_rows::cell(int row, int column) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  return row_cells(row) + column;
}

const kept_cell* cell_rows::cell(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  return row_cells(row) + column;
}

area cell_rows::on_screen(area a) const {
  return {std::max(a.start_row, 0), std::min(a.end_row, rows_), std::max(a.start_column, 0),
          std::min(a.end_column, columns_)};
}

void cell_rows::fill(area a, const kept_cell& blank, bool spare_guarded) {
  a = on_screen(a);
  for (int row = a.start_row; row < a.end_row; ++row) {
    kept_cell* cells = row_cells(row);
    for (int column = a.start_column; column < a.end_column; ++column)
      if (!spare_guarded || !cells[column].guarded) cells[column] = blank;
  }
}

void cell_rows::scroll(area a, int downward, int rightward, const kept_cell& blank) {
  a = on_screen(a);
  const int height = a.end_row - a.start_row, width = a.end_column - a.start_column;
  if (height <= 0 || width <= 0) return;
  if (std::abs(downward) >= height || std::abs(rightward) >= width) {
    fill(a, blank, false);
    return;
  }
  if (rightward == 0 && width == columns_) {
    // Whole rows: the rows scrolled off become the ones uncovered.
    const auto first = stored_row_.begin() + a.start_row, last = stored_row_.begin() + a.end_row;
    std::rotate(first, downward > 0 ? first + downward : last + downward, last);
  } else {
    const int right = std::max(rightward, 0), left = std::max(-rightward, 0);
    const int down = std::max(downward, 0), up = std::max(-downward, 0);
    move({a.start_row + up, a.end_row - down, a.start_column + left, a.end_column - right},
         {a.start_row + down, a.end_row - up, a.start_column + right, a.end_column - left});
    if (rightward > 0)
      fill({a.start_row, a.end_row, a.end_column - right, a.end_column}, blank, false);
    if (rightward < 0)
      fill({a.start_row, a.end_row, a.start_column, a.start_column + left}, blank, false);
  }
  if (downward > 0)
    fill({a.end_row - downward, a.end_row, a.start_column, a.end_column}, blank, false);
  if (downward < 0)
    fill({a.start_row, a.start_row - downward, a.start_column, a.end_column}, blank, false);
}

void cell_rows::move(area to, area from) {
  to = on_screen(to);
  const int height = std::min(to.end_row - to.start_row, from.end_row - from.start_row);
  const int width = std::min(to.end_column - to.start_column, from.end_column - from.start_column);
  if (height <= 0 || width <= 0 || from.start_row < 0 || from.start_column < 0 ||
      from.start_row + height > rows_ || from.start_column + width > columns_)
    return;
  // Rows taken downward are copied from the bottom up, so none is
  // overwritten before it is copied.
  const bool downward = to.start_row > from.start_row;
  for (int i = 0; i < height; ++i) {
    const int step = downward ? height - 1 - i : i;
    std::memmove(row_cells(to.start_row + step) + to.start_column,
                 row_cells(from.start_row + step) + from.start_column, width * sizeof(kept_cell));
  }
}

void cell_rows::resize(int columns, int rows, const kept_cell& blank) {
  std::vector<kept_cell> cells(static_cast<size_t>(columns) * rows, blank);
  const int kept_columns = std::min(columns, columns_);
  for (int row = 0; row < std::min(rows, rows_); ++row)
    std::copy_n(row_cells(row), kept_columns, &cells[static_cast<size_t>(row) * columns]);
  cells_ = std::move(cells);
  columns_ = columns;
  rows_ = rows;
  stored_row_.resize(rows);
  std::iota(stored_row_.begin(), stored_row_.end(), 0);
}

bool cell_rows::blank_from(int row, int column) const {
  const kept_cell* cells = row_cells(row);
  return std::all_of(cells + std::max(column, 0), cells + columns_,
                     [](const kept_cell& c) { return c.letter == 0; });
}

}  // namespace caller_screen
