/*
 * Draws and removes framed windows on a screen. The constructor saves everything the frame and
 * shadow will cover, darkens the shadow cells, draws the frame with its title and blanks the
 * interior; the destructor puts the saved cells back. In between, put writes text clipped to the
 * interior and set_message writes into the bottom frame line.
 */
#include "config/kit_window.h"

#include <utility>

namespace dvconfig {
namespace {

struct frame_glyphs {
  glyph h, v, tl, tr, bl, br;
};

frame_glyphs glyphs_of(frame_style style) {
  if (style == frame_style::double_line)
    return {glyph::dh_line, glyph::dv_line, glyph::d_top_left, glyph::d_top_right,
            glyph::d_bottom_left, glyph::d_bottom_right};
  return {glyph::h_line, glyph::v_line, glyph::top_left, glyph::top_right, glyph::bottom_left,
          glyph::bottom_right};
}

// Column where `text` starts when centred in `width` cells.
int centred(int width, std::size_t length) {
  // For example, width 10 and length 4 give (10 - 4) / 2 = 3, and text as wide as the width or
  // wider starts at 0.
  const int len = static_cast<int>(length);
  return len >= width ? 0 : (width - len) / 2;
}

}  // namespace

window::window(screen& scr, window_spec shape) : scr_(scr), spec_(std::move(shape)) {
  const int extra = spec_.shadow ? 1 : 0;
  // The saved rectangle is the frame (interior plus 2 each way), widened by 2 columns and 1 row
  // when there is a shadow. For example, a 3 x 10 interior with a shadow saves 6 rows by 14
  // columns.
  under_ = scr_.save({spec_.top, spec_.left, spec_.height + 2 + extra, spec_.width + 2 + 2 * extra});
  if (spec_.shadow) {
    // The shadow is a strip 2 columns wide right of the frame, starting one row down, plus a row
    // below the frame starting two columns in. Only the colours change, so the characters
    // underneath stay visible.
    scr_.recolour({spec_.top + 1, spec_.left + spec_.width + 2, spec_.height + 2, 2}, shadow_attr);
    scr_.recolour({spec_.top + spec_.height + 2, spec_.left + 2, 1, spec_.width + 2}, shadow_attr);
  }
  draw_frame();
  scr_.fill({spec_.top + 1, spec_.left + 1, spec_.height, spec_.width}, ' ', spec_.text_attr);
}

window::~window() {
  scr_.restore(under_);
}

void window::draw_horizontal(int row, glyph left, glyph middle, glyph right) {
  scr_.put_glyph(row, spec_.left, left, spec_.frame_attr);
  for (int x = 1; x <= spec_.width; ++x) scr_.put_glyph(row, spec_.left + x, middle, spec_.frame_attr);
  scr_.put_glyph(row, spec_.left + spec_.width + 1, right, spec_.frame_attr);
}

void window::draw_frame() {
  const frame_glyphs g = glyphs_of(spec_.frame);
  draw_horizontal(spec_.top, g.tl, g.h, g.tr);
  for (int y = 1; y <= spec_.height; ++y) {
    scr_.put_glyph(spec_.top + y, spec_.left, g.v, spec_.frame_attr);
    scr_.put_glyph(spec_.top + y, spec_.left + spec_.width + 1, g.v, spec_.frame_attr);
  }
  draw_horizontal(spec_.top + spec_.height + 1, g.bl, g.h, g.br);
  if (!spec_.title.empty()) {
    const std::string_view title = std::string_view(spec_.title).substr(
        0, static_cast<std::size_t>(spec_.width));
    scr_.put_text(spec_.top, spec_.left + 1 + centred(spec_.width, title.size()), title,
                  spec_.frame_attr);
  }
}

void window::put(int row, int col, std::string_view text, pc_attr attr) {
  // Rows outside the interior and columns at or past its right edge draw nothing. A negative
  // column drops that many leading characters, so "abcd" at column -2 draws "cd" at column 0. The
  // rest is then cut to the cells left before the right border.
  if (row < 0 || row >= spec_.height || col >= spec_.width) return;
  if (col < 0) {
    const auto skip = static_cast<std::size_t>(-col);
    if (skip >= text.size()) return;
    text.remove_prefix(skip);
    col = 0;
  }
  text = text.substr(0, static_cast<std::size_t>(spec_.width - col));
  scr_.put_text(screen_row(row), screen_col(col), text, attr);
}

void window::set_message(std::string_view text) {
  const frame_glyphs g = glyphs_of(spec_.frame);
  // The bottom border is redrawn first, so a shorter or empty message leaves no trace of the
  // previous one.
  draw_horizontal(spec_.top + spec_.height + 1, g.bl, g.h, g.br);
  text = text.substr(0, static_cast<std::size_t>(spec_.width));
  if (!text.empty())
    scr_.put_text(spec_.top + spec_.height + 1, spec_.left + 1 + centred(spec_.width, text.size()),
                  text, spec_.frame_attr);
}

}  // namespace dvconfig
