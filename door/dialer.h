// The dial-back dialer: drops the caller's call, dials the number they
// chose and reports whether their modem answered.
//
// dial_back talks to a Hayes-compatible modem through the serial port (DTR,
// carrier, ring, the receive ring) and waits in clock ticks. The dial
// command is built once per run in the storage of modem_string by appending
// the number's digits.
//
// Requires: the caller of dial_back sets dialback_in_progress for the whole
// dial-back, so that the carrier loss the hang-up causes does not end the
// run.
#pragma once

#include <string_view>

#include "runtime/fixed_text.h"

namespace dialvet {

class door_context;
class dial_rules;

// The modem's reply after carrier detect: up to 100 characters.
using modem_reply = fixed_text<100>;

// Hook commands, sent exactly so.
inline constexpr std::string_view hook_off_command = "ATH1\r\n";
inline constexpr std::string_view hook_on_command = "ATH0\r\n";

// Event codes of the dialer's own error records (kind "ER").
namespace dial_error {
// dial_number holds something other than a digit where the dial command
// takes its digits: nothing is dialled.
inline constexpr int unsafe_number = 718;
// modem_string leaves no room for the number in the 24-character command.
inline constexpr int command_too_long = 719;
}  // namespace dial_error

// While it waits for carrier after each dial command, dial_back reads the
// modem's result lines: BUSY (logged as busy), NO CARRIER, NO ANSWER,
// NO DIALTONE and ERROR end that try at once. On a line without carrier
// detect a CONNECT line stands for carrier. From the hang-up until a
// connection the port is in command mode, so nothing but the dialer's own
// commands reaches the modem (a failed dial-back leaves it so).
//
// 1 = the modem reported a connection (or the call is local); 0 = no
// connection, including a number or command that cannot be dialled (then
// the caller's call is left up and an error record says why).
[[nodiscard]] int dial_back(door_context& ctx);
// The same with the dial command built by the sysop's rules (dial_rules{}:
// the door's fixed form, exactly as dial_back(ctx)).
[[nodiscard]] int dial_back(door_context& ctx, const dial_rules& rules);

// Fills reply from the receive ring: 0 (reply left empty) when nothing had
// arrived; otherwise, after an 18-tick pause, up to 100 characters; 1.
int read_modem_reply(door_context& ctx, modem_reply& reply);
// The same, the reply starting with `heard` (text the dialer took from the
// ring while it waited for carrier): the pause and the read happen even
// when the ring is empty, as long as `heard` is not.
int read_reply_after(door_context& ctx, std::string_view heard, modem_reply& reply);

// 1-based position of the first occurrence of pattern in text, ASCII
// letters compared without regard to case; 0 when none, when either is
// empty or when the pattern is longer. Lengths count up to 255 characters.
[[nodiscard]] int find_text_nocase(std::string_view pattern, std::string_view text);

}  // namespace dialvet
