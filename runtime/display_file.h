// Display files: the sysop's screens, plain or ("G" suffix) for ANSI callers.
//
// The first byte may choose the paging mode and is then not shown: "{" no
// paging, "@" a "Press [Any Key]" pause at every page (keys are not looked
// at between pages), anything else the MORE prompt with "[R]edisplay". The
// byte 0x1A is never shown; every other byte goes out unchanged. Ctrl-K or
// Ctrl-X from the sysop or the caller stops the file. A file that cannot be
// opened (or a name longer than 40 characters) shows nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace dialvet {

class door_context;

inline constexpr std::size_t display_name_capacity = 40;
inline constexpr std::size_t display_buffer_size = 4096;

// Shows the display file `name` (from the current directory, found
// case-insensitively), preferring "<name>G" for ANSI callers, with paging.
// May end the run (door_exit_request) from inside a prompt.
void show_file(door_context& ctx, std::string_view name);

}  // namespace dialvet
