// The help viewer: shows help screens of a help_file one at a time in a
// window covering the whole screen, with links to follow and a history to go
// back through.
//
// Keys: Esc leaves help; Backspace goes back to the most recent remembered
// screen (none: the screen stays); on a screen with links, Left/Up and
// Right/Down move to the previous/next link, Home and End to the first and
// last, a printable key to the next link whose label begins with it (either
// case), and Enter follows the current link; PgUp and PgDn scroll a screen
// longer than the window. Following a link to a screen that cannot be found
// ends help. The history starts empty each time help is called.
#pragma once

#include <deque>
#include <optional>

#include "config/help_file.h"
#include "config/kit_attr.h"
#include "config/kit_screen.h"

namespace dvconfig {

inline constexpr const char* help_footer_text =
    "Press Esc to leave help, Backspace for previous help screen.";
inline constexpr pc_attr help_frame_attr = 0x4E;
inline constexpr pc_attr help_text_attr = 0x17;
inline constexpr pc_attr help_link_attr = 0x1E;
inline constexpr pc_attr help_current_link_attr = 0x20;

// Blank columns between the frame and the text on either side.
inline constexpr int help_margin = 1;
// Columns a help screen's text is laid out in on a screen `screen_cols` wide.
inline constexpr int help_text_width(int screen_cols) { return screen_cols - 2 - 2 * help_margin; }

// The screens left by following links, most recent last; the oldest is
// forgotten when more than `capacity` are remembered.
class help_history {
 public:
  static constexpr std::size_t capacity = 21;
  void push(int screen);
  std::optional<int> pop();
  std::size_t size() const { return screens_.size(); }
  void clear() { screens_.clear(); }

 private:
  std::deque<int> screens_;
};

class help_viewer {
 public:
  // Requires: `scr` and `file` outlive the viewer.
  help_viewer(screen& scr, help_file& file) : scr_(scr), file_(file) {}
  // Shows the help of (chapter, paragraph) until the user leaves it; does
  // nothing when the file has no screen for it. The screen is as before
  // afterwards.
  void show(int chapter, int paragraph);

 private:
  screen& scr_;
  help_file& file_;
  help_history history_;
};

}  // namespace dvconfig
