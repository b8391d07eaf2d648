// PC text attributes and how they reach a curses terminal.
//
// A PC attribute byte is background * 16 + foreground; colours 0-7 are
// black, blue, green, cyan, red, magenta, brown, light grey, and foreground
// 8-15 are their bright forms. Bit 7 (blink or bright background) is not
// shown: the background keeps its low three bits.
//
// Three mappings:
//   colour16  terminals with 16 or more colours: the same colours, bright
//             foregrounds as colours 8-15.
//   colour8   terminals with 8 colours: bright foregrounds drawn bold.
//   mono      no colour at all: a non-black background becomes reverse
//             video and a bright foreground bold. Chosen by KOVCOLOR=MONO
//             and on terminals without colour.
#pragma once

#include <cstdint>
#include <string_view>

namespace dvconfig {

using pc_attr = std::uint8_t;

enum class colour_mode { colour16, colour8, mono };

// A cell style in curses terms. Colours are curses colour numbers
// (COLOR_BLACK = 0 ... COLOR_WHITE = 7, +8 for bright); -1 means "no colour"
// (the mono mapping uses the terminal's own colours).
struct cell_style {
  short fg = -1;
  short bg = -1;
  bool bold = false;
  bool reverse = false;
  bool operator==(const cell_style&) const = default;
};

// The curses colour number of PC colour 0-7.
short curses_colour_of_pc(int pc_colour);

cell_style map_attr(pc_attr attr, colour_mode mode);

// True when the KOVCOLOR value asks for the monochrome mapping ("MONO" in any
// case). An absent variable is passed as nullptr.
bool wants_mono(const char* kovcolor);

}  // namespace dvconfig
