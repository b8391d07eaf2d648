// The sysop's terminal on the door's standard input and output.
//
// In door mode the terminal is raw (no echo, no line editing, no signals
// from Ctrl-C, Ctrl-\ or Ctrl-Z, no output processing), its scrolling region
// is the caller area (every row but the last two), and SIGINT, SIGQUIT and
// SIGTSTP are ignored. The saved modes are put back by leave_door_mode, by
// the destructor, and by a handler on the signals that end a process
// (SIGTERM, SIGHUP and the crash signals), which then lets the signal take
// its course. Keys are decoded from the terminal's sequences (terminfo for
// $TERM first, then the common forms) by key_decoder; output is code page
// 437, shown as Unicode when the locale is UTF-8. Without a terminal on both
// descriptors the terminal is headless: output is discarded and no key ever
// arrives.
#pragma once

#include <memory>

#include "runtime/local_terminal.h"

namespace dialvet {

// How long the rest of a key sequence may take after its Esc.
inline constexpr int escape_timeout_ms = 100;

// A terminal on fds 0 and 1. no_terminal: headless whatever the
// descriptors are (when standard input is the caller's line, not the
// sysop's keyboard: none of its bytes may ever be taken as a sysop key).
std::unique_ptr<local_terminal> make_posix_terminal(bool no_terminal = false);

}  // namespace dialvet
