// Time and inactivity limits of the call.
#pragma once

namespace dialvet {

class door_context;

inline constexpr long inactivity_limit_seconds = 240;

// Ends the call after 240 s of silence, then runs check_time_left.
void check_inactivity(door_context& ctx);
// Updates time_left, warns once at 5 minutes, ends the call at 0.
void check_time_left(door_context& ctx);
// start: note the chat's start; !start: credit its whole minutes.
void chat_pause(door_context& ctx, bool start);

}  // namespace dialvet
