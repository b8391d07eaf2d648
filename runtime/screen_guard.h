// screen_guard: keeps the caller area's output off the status rows.
//
// The terminal's scrolling region already keeps line feeds and scrolling
// inside the caller area; this filter deals with the escape sequences that
// reach past a scrolling region. It sits in the local output path of
// everything but the status line itself, as a pure byte-stream filter
// (sequences split across writes are held until complete):
//   - erase display, all (CSI 2 J, CSI 3 J): the caller area is cleared
//     instead (delete-line within the region) and the cursor goes home, as
//     the PC's console driver did;
//   - erase below (CSI J, CSI 0 J): rest of the line, then the caller-area
//     lines below the cursor;
//   - cursor position (CSI r;c H or f) below the caller area: the caller area
//     scrolls up one line and the cursor goes to its last row, column 1;
//   - set scrolling region (CSI ... r) and full reset (ESC c): dropped.
// Everything else passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace dialvet {

class screen_guard {
 public:
  // A sequence longer than this passes unchanged as it stands.
  static constexpr std::size_t max_sequence = 32;

  explicit screen_guard(int caller_rows) : caller_rows_(caller_rows) {}
  void set_caller_rows(int rows) { caller_rows_ = rows; }
  std::string filter(std::string_view bytes);

 private:
  enum class state { text, escape, csi };
  std::string rewrite(const std::string& sequence) const;

  int caller_rows_;
  state state_ = state::text;
  std::string held_;
};

}  // namespace dialvet
