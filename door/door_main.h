// The door's entry and sign-off.
//
// run_door runs one door session on a platform and returns the exit code
// (0, 1 or -99); door_main, sign_off and door_exit end the session by
// throwing door_exit_request, which run_door turns into the code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keyfile {
class file_system;
}

namespace dialvet {

class door_context;
struct platform;

// Runs door_main with the program's arguments (without the program name).
int run_door(platform& plat, const std::vector<std::string>& args);
// The same on a context the caller prepared (tests look at it afterwards).
int run_door(door_context& ctx, const std::vector<std::string>& args);
// The same with the keyed files reached through `keyed_files` instead of
// the POSIX file system (tests put recording or failing ones here).
// Requires: `keyed_files` outlives the run.
int run_door(door_context& ctx, const std::vector<std::string>& args,
             keyfile::file_system& keyed_files);

[[noreturn]] void door_main(door_context& ctx, const std::vector<std::string>& args,
                            keyfile::file_system& keyed_files);
[[noreturn]] void sign_off(door_context& ctx);
// The one line a run leaves in the system log: node, caller, outcome, the
// last caller-log event and the exit code.
std::string run_outcome_line(const door_context& ctx, int code);
// Shows base, base1 ... base9 while the plain file exists.
void show_series(door_context& ctx, std::string_view base);

}  // namespace dialvet
