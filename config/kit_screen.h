// The screen kit's terminal layer: the only module that talks to curses.
//
// A `screen` owns one curses session on the process's terminal from `open`
// to its destruction (which restores the terminal). Everything is drawn
// straight onto the terminal's one full-screen surface; windows save the
// cells they cover and put them back when they close (kit_window).
//
// Coordinates are screen rows and columns counted from 0. Drawing outside the
// screen is clipped, never an error. The screen keeps the size the terminal
// had when it opened; when the terminal is resized, the form is drawn again.
//
// Requires: standard input and output are the same terminal; at most one
// `screen` exists at a time (curses has one terminal per process).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/kit_attr.h"

namespace dvconfig {

inline constexpr int required_rows = 25;
inline constexpr int required_cols = 80;

// Characters the kit draws besides plain ASCII.
enum class glyph {
  light_shade,  // the PC's 0xB0
  h_line, v_line, top_left, top_right, bottom_left, bottom_right,
  dh_line, dv_line, d_top_left, d_top_right, d_bottom_left, d_bottom_right,
};

struct rect {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
};

// Cells saved from under a window, to be put back later.
class saved_area {
 public:
  saved_area();
  saved_area(saved_area&&) noexcept;
  saved_area& operator=(saved_area&&) noexcept;
  ~saved_area();

 private:
  friend class screen;
  struct cells;
  rect area_;
  std::unique_ptr<cells> cells_;
};

class screen {
 public:
  // Starts curses on the terminal. Fails with a message for the sysop when
  // standard input or output is not a terminal, when curses cannot start, or
  // when the terminal is smaller than 80 x 25.
  [[nodiscard]] static std::unique_ptr<screen> open(bool mono, std::string& error);
  ~screen();
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  int rows() const;
  int cols() const;
  colour_mode mode() const { return mode_; }

  void put_text(int row, int col, std::string_view text, pc_attr attr);
  void put_glyph(int row, int col, glyph g, pc_attr attr);
  void fill(const rect& r, char c, pc_attr attr);
  void fill_glyph(const rect& r, glyph g, pc_attr attr);
  // Redraws the cells of `r` in `attr`, keeping their characters (shadows).
  void recolour(const rect& r, pc_attr attr);

  [[nodiscard]] saved_area save(const rect& r) const;
  void restore(const saved_area& area);

  // Blanks the whole screen.
  void clear();
  void show_cursor(int row, int col);
  void hide_cursor();
  void beep();
  // Brings the terminal up to date.
  void update();
  // Draws the whole screen again (after the terminal's size changed; a
  // terminal smaller than 80 x 25 shows what fits and a note on its last
  // row). read_key does this itself when the size changes.
  void redraw_all();
  // Waits for a key and returns its kit code (kit_keys.h), or key_none for a
  // key the kit does not know.
  // When the terminal has gone away it returns key_esc from then on and
  // `lost` turns true.
  int read_key();
  bool lost() const { return lost_; }

 private:
  struct session;
  screen(std::unique_ptr<session> s, colour_mode mode);
  int style_bits(pc_attr attr, short& pair);

  std::unique_ptr<session> session_;
  colour_mode mode_;
  bool lost_ = false;
};

}  // namespace dvconfig
