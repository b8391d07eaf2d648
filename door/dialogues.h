// The door's conversations with the caller during verification: the review
// of what the BBS knows, the change of a telephone number, the password
// check after the dial-back, and the report that an upgrade cannot be saved.
//
// All of them talk through the two-sided console and may end the run from
// inside an input wait (door_exit_request).
#pragma once

namespace dialvet {

class door_context;

inline constexpr int password_attempts = 5;
// The password template has at least this many positions, and as many as the
// stored password has characters when it is longer (up to its capacity).
inline constexpr int password_template_length = 12;

// Shows name, city and both telephone numbers (the caller clears the screen).
void show_caller_info(door_context& ctx);
// Asks which number to change and takes a new one under "(999)999-9999";
// replaces home_phone (log 710) or business_phone (log 711). Other answers
// change nothing.
void change_phone(door_context& ctx);
// Shows the "pstcal" series and asks for the password up to five times.
// 0 = correct password given, 1 = five wrong entries (each logged as 712).
// Letters reach the door in upper case, so the entry is compared with the
// stored password in upper case.
[[nodiscard]] int check_password(door_context& ctx);
// Logs 713, tells the caller, and signs off. Does not return.
[[noreturn]] void report_save_failure(door_context& ctx);

}  // namespace dialvet
