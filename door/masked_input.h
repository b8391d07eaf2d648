// masked_input: the editor for fixed-format answers.
//
// A field is edited in place under a template that says, position by
// position, what the caller may type there:
//   '9'        a digit;
//   'A' / 'a'  a letter, or one of blank ' : ; .
//   'X' / 'x'  any printable character (32-126);
//   other      a fixed character: it is put into the field and skipped.
// Only the first n = min(field length, template length) positions are
// edited; the field keeps its length. Typed characters are echoed to the
// local screen and, unless the call is local, to the modem ("." for each
// when mask_echo is set); the cursor steps over fixed characters by itself.
//
// An optional validation function examines the finished field: 0 accepts
// it, otherwise it gives the 1-based position to send the caller back to.
// The fifth rejection ends the editing with -1, the field as it then is.
//
// Every wait for a key runs the runtime's carrier, inactivity and time
// checks, so masked_input may end the run (door_exit_request).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dialvet {

class door_context;

// 0 = field acceptable; otherwise the 1-based position of the first bad
// character.
using field_check = int (*)(door_context& ctx, std::string_view field);

inline constexpr int masked_input_attempts = 5;

// Returns the cursor position (0-based) at which Enter ended the editing,
// or -1 after the fifth rejection by `check`. A new line follows an
// accepted field, none follows -1.
[[nodiscard]] int masked_input(door_context& ctx, std::string& field, std::string_view mask,
                               field_check check = nullptr);

// The check of a telephone number entered under "(999)999-9999": every
// position but 0, 4 and 8 must hold a digit (else a beep and that position
// + 1); an area code of one repeated digit (000, 111 ... 999) sends the
// caller back to its first digit (2) without a beep.
[[nodiscard]] int check_phone_entry(door_context& ctx, std::string_view field);

// The error sound: the speaker (when page_bell is set) and a BEL to the
// modem (unless local).
void error_beep(door_context& ctx);

// Moves the cursor `count` places left on both sides, erasing ("\b \b") or
// not ("\x1B[1D" for ANSI callers, a backspace otherwise).
void cursor_left(door_context& ctx, bool erase, std::size_t count);

}  // namespace dialvet
