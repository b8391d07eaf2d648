// The sysop's status line (the last two rows of the local screen, never
// sent to the modem) and function keys.
//
// The status rows are written by absolute cursor addressing with the cursor
// saved and restored around them; the caller area's scrolling region keeps
// all other output off them. Every operation here may end the run (F8, or a
// time check after a chat) through door_exit_request.
#pragma once

#include <string>
#include <utility>

namespace dialvet {

class door_context;

// Layouts of draw_status_line.
inline constexpr int status_user_info = 0;
inline constexpr int status_key_legend = 2;
inline constexpr int status_caller_details = 4;
// Chat lines wrap at this column.
inline constexpr int chat_wrap_column = 76;

// The two status rows of a layout as written to the screen (attribute
// sequences included), hours and minutes taken from the clock text hh:mm.
// The caller's password is shown masked, one '*' per character.
std::pair<std::string, std::string> status_rows(const door_context& ctx, int layout,
                                                std::string_view clock_text);

// Redraws the status rows in layout 0, 2 or 4 (any other value draws 0).
void draw_status_line(door_context& ctx, int layout);
// After the screen's size changed: the status rows again, in their layout,
// at the new bottom (with a note on the second row below 80 x 25).
void follow_resize(door_context& ctx);
// Refreshes the clock of layout 0, at most once a minute.
void update_status_clock(door_context& ctx);
// Handles a local key without ASCII code (256 + scan code); returns what
// get_key returns for it. F8 does not return.
int handle_sysop_key(door_context& ctx, int code);
// F5: the sysop's shell.
void dos_shell(door_context& ctx);
// F8: sends the caller back to the BBS. Does not return.
[[noreturn]] void return_to_bbs(door_context& ctx);
// F10: a chat until the sysop (Esc, Ctrl-X) or the caller (Ctrl-X) ends it.
void sysop_chat(door_context& ctx);
// One chat character to both sides, with word wrap at chat_wrap_column.
void chat_char(door_context& ctx, int ch);

}  // namespace dialvet
