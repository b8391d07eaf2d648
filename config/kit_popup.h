// The screen kit's pop-up message box: a framed box centred on the screen
// with a text (lines separated by '\n', each clipped to the box) and, on the
// line below it, "Press ESC" centred. It stays until Esc is pressed and then
// gives back what it covered.
#pragma once

#include <string_view>

#include "config/kit_attr.h"
#include "config/kit_screen.h"
#include "config/kit_window.h"

namespace dvconfig {

inline constexpr const char* press_esc_text = "Press ESC";

void pop_up(screen& scr, std::string_view text, int width, pc_attr attr, frame_style frame);

}  // namespace dvconfig
