/*
 * Shows a text in a framed box centred on the screen, with press_esc_text as its last line, and
 * waits for Esc; the box is gone on return.
 */
#include "config/kit_popup.h"

#include <string>
#include <vector>

#include "config/kit_keys.h"

namespace dvconfig {

void pop_up(screen& scr, std::string_view text, int width, pc_attr attr, frame_style frame) {
  std::vector<std::string_view> lines;
  // Splits on '\n'; a trailing newline adds no empty line, and empty text leaves only the Esc
  // line.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  lines.push_back(press_esc_text);
  const int height = static_cast<int>(lines.size());
  window_spec shape;
  shape.height = height;
  shape.width = width;
  // Centres the framed box: 25 rows with height 3 gives top (25 - 5) / 2 = 10.
  shape.top = (scr.rows() - (height + 2)) / 2;
  shape.left = (scr.cols() - (width + 2)) / 2;
  shape.frame = frame;
  shape.frame_attr = attr;
  shape.text_attr = attr;
  shape.shadow = false;
  window box(scr, shape);
  for (int i = 0; i + 1 < height; ++i) box.put(i, 0, lines[static_cast<std::size_t>(i)], attr);
  const int esc_len = static_cast<int>(std::string_view(press_esc_text).size());
  box.put(height - 1, (width - esc_len) / 2, press_esc_text, attr);
  scr.hide_cursor();
  scr.update();
  // Every key but Esc is ignored.
  while (scr.read_key() != key_esc) {
  }
}

}  // namespace dvconfig
