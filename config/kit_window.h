// Framed windows of the screen kit.
//
// A window is drawn when it is made and disappears when it is destroyed: the
// screen cells it covered (frame and shadow included) are put back (shown at
// the next screen::update). It has a
// single- or double-line frame, an optional title centred in the top frame
// line, a message centred in the bottom frame line, an optional shadow (two
// columns to the right and one row below, the characters underneath drawn
// dark grey on black) and three attributes: window text, fields and the
// current field.
//
// Interior coordinates count from 0 at the cell inside the frame's top-left
// corner; text is clipped to the interior.
#pragma once

#include <string>
#include <string_view>

#include "config/kit_attr.h"
#include "config/kit_screen.h"

namespace dvconfig {

enum class frame_style { single_line, double_line };

inline constexpr pc_attr shadow_attr = 0x08;

struct window_spec {
  int top = 0;   // screen row of the frame's top-left corner
  int left = 0;  // screen column of the frame's top-left corner
  int height = 1;  // interior rows
  int width = 1;   // interior columns
  frame_style frame = frame_style::single_line;
  pc_attr frame_attr = 0x07;
  std::string title;
  bool shadow = true;
  pc_attr text_attr = 0x07;
  pc_attr field_attr = 0x07;
  pc_attr current_attr = 0x70;
};

class window {
 public:
  window(screen& scr, window_spec shape);
  ~window();
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  const window_spec& shape() const { return spec_; }
  screen& scr() { return scr_; }
  int screen_row(int row) const { return spec_.top + 1 + row; }
  int screen_col(int col) const { return spec_.left + 1 + col; }

  // Text at an interior position, clipped to the interior.
  void put(int row, int col, std::string_view text, pc_attr attr);
  // Shows `text` centred in the bottom frame line; empty text clears it.
  void set_message(std::string_view text);

 private:
  void draw_frame();
  void draw_horizontal(int row, glyph left, glyph middle, glyph right);

  screen& scr_;
  window_spec spec_;
  saved_area under_;
};

}  // namespace dvconfig
