// report_lines: the sentences the door puts through door_report, and the
// facts they name (a whole path, the system's reason for a failed open).
//
// Every function here is safe to call when the platform has no report
// (tests): the line is then dropped.
#pragma once

#include <string>
#include <string_view>

namespace dialvet {

class door_context;

// Passes `line` to the run's report as an error / a notice, if it has one.
void report_error(door_context& ctx, std::string_view line);
void report_notice(door_context& ctx, std::string_view line);

// `path` made absolute against the current directory (unchanged when it is
// already absolute or the current directory is unknown).
std::string absolute_path(std::string_view path);

// Why `path` cannot be opened for reading, in the system's words
// (strerror), found by trying it once more. "no error" when it opens now.
std::string open_failure_reason(const std::string& path);

// Why a serial device cannot be used, as far as a look at it tells
// (strerror of a failed stat or access check), without opening it again:
// an open could move DTR on a modem in use.
std::string device_failure_reason(const std::string& device);

}  // namespace dialvet
