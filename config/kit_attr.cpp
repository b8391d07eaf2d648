/*
 * Turns PC attribute bytes into curses cell styles for three terminal kinds, using one eight-entry
 * table that renumbers colours, and reads the KOVCOLOR setting that asks for monochrome.
 */
#include "config/kit_attr.h"

#include <array>
#include <cctype>
#include <string>

namespace dvconfig {
namespace {

constexpr const char* mono_value = "MONO";

// curses numbers: BLACK 0, RED 1, GREEN 2, YELLOW 3, BLUE 4, MAGENTA 5, CYAN 6, WHITE 7.
constexpr std::array<short, 8> pc_to_curses = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Masking with 7 keeps any argument inside the table; PC 1 (blue) gives curses 4.
short curses_colour_of_pc(int pc_colour) { return pc_to_curses[static_cast<std::size_t>(pc_colour & 7)]; }

cell_style map_attr(pc_attr attr, colour_mode mode) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool bright = (fg & 0x08) != 0;
  cell_style s;
  switch (mode) {
    case colour_mode::colour16:
      // Example 0x1E: fg 14 is bright; 14 & 7 = 6 gives curses 3, plus 8 is 11; bg 1 gives 4.
      s.fg = static_cast<short>(curses_colour_of_pc(fg) + (bright ? 8 : 0));
      s.bg = curses_colour_of_pc(bg);
      break;
    case colour_mode::colour8:
      s.fg = curses_colour_of_pc(fg);
      s.bg = curses_colour_of_pc(bg);
      s.bold = bright;
      break;
    case colour_mode::mono:
      // fg and bg stay -1 here.
      s.reverse = bg != 0;
      s.bold = bright;
      break;
  }
  return s;
}

bool wants_mono(const char* kovcolor) {
  if (kovcolor == nullptr) return false;
  std::string upper(kovcolor);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == mono_value;
}

}  // namespace dvconfig
