// Runs tests/support/pyte_screen.py on the steps and reads its cells back.
#include "tests/support/pyte_screen.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/fixture.h"

namespace test {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

std::string steps_text(int columns, int rows, const std::vector<pyte_step>& steps) {
  std::string text = "size " + std::to_string(columns) + " " + std::to_string(rows) + "\n";
  for (const pyte_step& s : steps) {
    if (s.kind == pyte_step::resize) {
      text += "resize " + std::to_string(s.columns) + " " + std::to_string(s.rows) + "\n";
    } else {
      text += std::string(s.kind == pyte_step::utf8 ? "utf8 " : "cp437 ") + hex(s.bytes) + "\n";
    }
  }
  return text;
}

}  // namespace

pyte_screen pyte_draws(int columns, int rows, const std::vector<pyte_step>& steps,
                       const std::string& dir) {
  pyte_screen screen;
  screen.columns = columns;
  screen.rows = rows;
  for (const pyte_step& s : steps) {
    if (s.kind != pyte_step::resize) continue;
    screen.columns = s.columns;
    screen.rows = s.rows;
  }
  write_file(dir + "/pyte.in", steps_text(columns, rows, steps));
  const run_result r =
      run("/usr/bin/python3 " + std::string(VANTOR_SOURCE_DIR) + "/tests/support/pyte_screen.py " +
          dir + "/pyte.in " + dir + "/pyte.out");
  if (r.exit_code != 0) {
    screen.error = "pyte failed: " + r.output;
    return screen;
  }
  std::ifstream out(dir + "/pyte.out");
  std::string word;
  out >> word >> screen.cursor_row >> screen.cursor_column;
  unsigned long letter = 0;
  int bold = 0, reverse = 0;
  pyte_cell c;
  while (out >> letter >> c.foreground >> c.background >> bold >> reverse) {
    c.letter = static_cast<char32_t>(letter);
    c.bold = bold != 0;
    c.reverse = reverse != 0;
    screen.cells.push_back(c);
  }
  if (screen.cells.size() != static_cast<size_t>(screen.columns * screen.rows))
    screen.error = "pyte gave " + std::to_string(screen.cells.size()) + " cells";
  return screen;
}

}  // namespace test
