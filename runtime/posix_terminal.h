// The sysop's terminal on the door's standard input and output.
#pragma once

#include <memory>

#include "runtime/local_terminal.h"

namespace dialvet {

// A terminal on fds 0 and 1; headless (output discarded, no keys) when
// either is not a tty.
std::unique_ptr<local_terminal> make_posix_terminal();

}  // namespace dialvet
