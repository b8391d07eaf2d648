// The sysop's status line (rows 23-24 of the local screen) and function keys.
#pragma once

namespace dialvet {

class door_context;

void draw_status_line(door_context& ctx, int layout);
void update_status_clock(door_context& ctx);
// Handles a local key without ASCII code (256 + scan code); returns what
// get_key returns for it.
int handle_sysop_key(door_context& ctx, int code);
void sysop_chat(door_context& ctx);
void chat_char(door_context& ctx, int ch);

}  // namespace dialvet
