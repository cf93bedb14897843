// What pyte, an independent terminal emulator (Debian's python3-pyte), draws
// for a stream of bytes: the reference the callers' screens are held to.
#pragma once

#include <string>
#include <vector>

namespace test {

struct pyte_step {
  enum kind_t { utf8, cp437, resize } kind;
  std::string bytes;          // utf8, cp437
  int columns = 0, rows = 0;  // resize
};

struct pyte_cell {
  char32_t letter = 0;
  // "default", "ansiN" (the eight colours: pyte names the bright ones as the
  // plain ones), "iN" (the 256-colour palette beyond them) or "#rrggbb".
  std::string foreground, background;
  bool bold = false, reverse = false;
};

struct pyte_screen {
  int columns = 0, rows = 0, cursor_row = -1, cursor_column = -1;
  std::vector<pyte_cell> cells;  // row by row
  std::string error;             // empty when pyte drew it
  const pyte_cell& at(int row, int column) const { return cells[row * columns + column]; }
};

// pyte's screen of `columns` x `rows` after `steps`; `dir` holds its files.
pyte_screen pyte_draws(int columns, int rows, const std::vector<pyte_step>& steps,
                       const std::string& dir);

}  // namespace test
