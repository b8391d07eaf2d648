// Layout of a help screen's text for the help viewer.
//
// Text-layout codes in the text:
//   @n[label]  a link to screen n, shown as `label`
//   @[n,c]     the character c repeated n times
//   @p[r,c]    continue at row r, column c
//   @c         centre the rest of the line
//   @@         one "@"
// An "@" that starts none of these is shown as it stands. A tab moves to the
// next multiple of 8; lines longer than the width wrap. Other control
// characters are not shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dvconfig {

struct help_item {
  int row = 0;
  int col = 0;
  std::string text;
  int link = 0;  // screen a link leads to; 0 for plain text
};

struct help_page {
  std::vector<help_item> items;
  std::vector<std::size_t> links;  // indexes into items, in reading order
  int rows = 0;                    // rows used
};

// Requires: width >= 1.
help_page lay_out_help(std::string_view text, int width);

}  // namespace dvconfig
