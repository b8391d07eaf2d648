// Start-up and exit of a door run.
#pragma once

#include <functional>

namespace dialvet {

class door_context;

// The start-up sequence: clears the caller area, notes the start time,
// reads DOOR.SYS, takes the local screen over, opens the serial port
// (remote calls), clears the caller's screen and draws the status line.
// Ends the run itself (door_exit_request with 1) when the drop file or the
// port cannot be used (the reason goes to ctx.plat.report), and with -99
// when the port shows no carrier once open: then after a message on the
// local screen and the report, and after on_no_carrier (the caller-log
// record).
void door_startup(door_context& ctx, const std::function<void()>& on_no_carrier = {});

// Local screen messages of start-up.
inline constexpr const char* could_not_read_format = "\n\nCould Not Read %s\n";

}  // namespace dialvet
