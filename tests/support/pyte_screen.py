#!/usr/bin/python3
# The screen pyte, a terminal emulator of its own, draws for a stream of
# bytes: the tests hold the host's caller screens against it.
#
# Input (argv[1]), one step a line:
#   size COLUMNS ROWS      the screen to start with (the first line)
#   utf8 HEX               bytes as a UTF-8 terminal reads them
#   cp437 HEX              bytes as a code page 437 terminal reads them
#   resize COLUMNS ROWS    the window changes size
# Output (argv[2]): "cursor ROW COLUMN", then one line a cell, row by row:
#   CODEPOINT FOREGROUND BACKGROUND BOLD REVERSE
# with colours as "default", "ansiN" (the eight colours; pyte names the
# bright ones as the plain ones), "iN" (the 256-colour palette beyond them)
# or "#rrggbb".
import sys

import pyte
from pyte import graphics

NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def colour(value):
    if value == "default":
        return "default"
    if value in NAMES:
        return "ansi%d" % NAMES.index(value)
    if value in graphics.FG_BG_256:
        index = graphics.FG_BG_256.index(value)
        return "ansi%d" % (index % 8) if index < 16 else "i%d" % index
    return "#" + value


def main():
    with open(sys.argv[1]) as steps:
        lines = [line.split() for line in steps if line.strip()]
    assert lines[0][0] == "size"
    screen = pyte.Screen(int(lines[0][1]), int(lines[0][2]))
    stream = pyte.Stream(screen)
    for step in lines[1:]:
        if step[0] == "resize":
            screen.resize(lines=int(step[2]), columns=int(step[1]))
            continue
        data = bytes.fromhex(step[1]) if len(step) > 1 else b""
        stream.feed(data.decode("utf-8" if step[0] == "utf8" else "cp437"))
    out = ["cursor %d %d" % (screen.cursor.y, screen.cursor.x)]
    for y in range(screen.lines):
        row = screen.buffer[y]
        for x in range(screen.columns):
            c = row[x]
            letter = ord(c.data) if c.data else 0
            out.append("%d %s %s %d %d" % (letter, colour(c.fg), colour(c.bg), c.bold, c.reverse))
    with open(sys.argv[2], "w") as result:
        result.write("\n".join(out) + "\n")


main()
