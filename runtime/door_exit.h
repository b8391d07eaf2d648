// The one way out of a door run.
//
// door_exit (and everything that ends the run: sign_off, the fatal stop of
// the keyed files, lost carrier) finishes by throwing door_exit_request. It
// unwinds to run_door(), which returns the code to main(); so the terminal
// and the port are always restored, and tests run the whole door in-process.
#pragma once

namespace dialvet {

class door_context;

struct door_exit_request {
  int code;  // 0, 1 or -99 (seen by the shell as 157)
};

// Closes the keyed files, says the farewell (unless -99), closes the port
// and ends the run with the code. Does not return.
[[noreturn]] void door_exit(door_context& ctx, int code);

}  // namespace dialvet
