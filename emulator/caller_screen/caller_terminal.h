// A caller's screen as the caller's terminal draws it: the bytes the host sent
// the caller, as UTF-8, fed to a virtual terminal (libvterm's state layer
// over cells of our own, cell_rows.h) of the caller's window size. It keeps no scrollback: a line
// scrolled off the top is gone, as it is from a terminal without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/caller_screen/cell_rows.h"
#include "emulator/caller_screen/vterm_input_guard.h"

struct VTerm;
struct VTermState;

namespace caller_screen {

// A caller whose client never told its window size has the PC's screen.
inline constexpr int default_columns = 80;
inline constexpr int default_rows = 25;
// The most a caller's screen is kept at, whatever size the client claims:
// beyond it the screen is cut at the right and the bottom. A narrower one
// is kept at the least: no terminal is narrower than this in use, and a
// wide letter needs more than one column.
inline constexpr int most_columns = 250;
inline constexpr int most_rows = 100;
inline constexpr int least_columns = 20;

struct cell {
  char32_t letter = U' ';  // a blank for a cell nothing was written to
  colour foreground, background;
  bool bold = false, reverse = false;
};

class terminal {
 public:
  // A size of 0 takes the default; one outside the least and the most is
  // taken to the nearer.
  terminal(int columns, int rows);
  ~terminal();
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  // Output for the caller, in UTF-8 (a sequence may end in one write and go
  // on in the next).
  void write(std::string_view utf8);
  // The caller's window changed; the size as for the constructor.
  void resize(int columns, int rows);

  int columns() const { return cells_.columns(); }
  int rows() const { return cells_.rows(); }
  // A cell of the screen, 0-based; a blank cell outside it.
  cell at(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;
  // The cell as the PC's text mode shows it: foreground in the low nibble,
  // background in the high one (the VGA colours; bold lights the
  // foreground, reverse swaps them, any other colour is the nearest, and a
  // bright background is its dark one).
  uint8_t pc_attribute(const cell& c) const;

 private:
  friend struct state_events;

  cell_rows cells_;
  VTerm* vt_;
  VTermState* state_;
  vterm_input_guard guard_;
  std::string guarded_;          // what the guard passed of the last write
  kept_cell pen_;                // what the next letter is drawn with
  bool reverse_screen_ = false;  // the whole screen shown in reverse (DECSCNM)
};

}  // namespace caller_screen
