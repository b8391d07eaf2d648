// Display files: the sysop's screens, plain or ("G" suffix) for ANSI callers.
#pragma once

#include <string_view>

namespace dialvet {

class door_context;

// Shows the display file `name` (from the current directory), preferring
// the "G" variant for ANSI callers, with paging.
void show_file(door_context& ctx, std::string_view name);

}  // namespace dialvet
