// The two-sided console: everything the door says goes to the local screen
// and, unless the call is local, to the modem; everything it reads comes
// from the caller (the receive ring) or the sysop's keyboard.
//
// All operations take the run's door_context. Operations that wait for input
// also check carrier, inactivity and time left, and serve the sysop's keys,
// so any of them may end the run (door_exit_request).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dialvet {

class door_context;

// Colour sequences (sent through send_ansi, so only to ANSI callers).
inline constexpr std::string_view ansi_red = "\x1B[0;1;31m";
inline constexpr std::string_view ansi_green = "\x1B[0;1;32m";
inline constexpr std::string_view ansi_yellow = "\x1B[0;1;33m";
inline constexpr std::string_view ansi_cyan = "\x1B[0;1;36m";
inline constexpr std::string_view ansi_white = "\x1B[0;1;37m";

// Output.
void put_char(door_context& ctx, int ch);
void put_text(door_context& ctx, std::string_view text, bool bell, bool newline);
void new_line(door_context& ctx, int count);
void send_ansi(door_context& ctx, std::string_view sequence);
void clear_screen(door_context& ctx);
void clear_local_area(door_context& ctx);
void backspace(door_context& ctx, int count);
void set_cursor_visible(door_context& ctx, bool visible);
void tone(door_context& ctx, int frequency_hz, unsigned duration_ticks);
// Local screen only.
void local_write(door_context& ctx, std::string_view bytes);

// Input.
int get_key(door_context& ctx);
// Step 3 of get_key alone: the sysop's next key (0 when none waits), with
// function keys served; the receive ring is not looked at.
int get_local_key(door_context& ctx);
int read_local_key(door_context& ctx);
int peek_key(door_context& ctx);
// Reads a line into field (prepared with fill_blanks: its length is the
// field's length); trailing blanks are removed.
void input_line(door_context& ctx, std::string& field);
std::string fill_blanks(std::size_t size);
std::string& trim_blanks(std::string& text);
void press_any_key(door_context& ctx);
void count_line(door_context& ctx);
// Waits for the next key, running the inactivity check while none comes.
int wait_key(door_context& ctx);

// Carrier loss: ends the run with -99 unless a dial-back is in progress.
void lost_carrier(door_context& ctx);

}  // namespace dialvet
