// Key codes of the screen kit: ASCII codes as they are, and 256 + the PC scan
// code for keys that have no ASCII code. The terminal layer (kit_screen)
// translates the terminal's keys into these; everything above it works only
// with these codes.
#pragma once

namespace dvconfig {

inline constexpr int key_backspace = 8;
inline constexpr int key_tab = 9;
inline constexpr int key_enter = 13;
inline constexpr int key_esc = 27;
inline constexpr int key_space = 32;

inline constexpr int key_f1 = 0x100 + 0x3B;
inline constexpr int key_home = 0x100 + 0x47;
inline constexpr int key_up = 0x100 + 0x48;
inline constexpr int key_page_up = 0x100 + 0x49;
inline constexpr int key_left = 0x100 + 0x4B;
inline constexpr int key_right = 0x100 + 0x4D;
inline constexpr int key_end = 0x100 + 0x4F;
inline constexpr int key_down = 0x100 + 0x50;
inline constexpr int key_page_down = 0x100 + 0x51;
inline constexpr int key_insert = 0x100 + 0x52;
inline constexpr int key_delete = 0x100 + 0x53;

// A key that the terminal layer could not name; callers ignore it.
inline constexpr int key_none = -1;

inline constexpr bool is_printable_key(int key) { return key >= 0x20 && key <= 0x7E; }

}  // namespace dvconfig
