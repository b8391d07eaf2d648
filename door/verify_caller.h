// The verification procedure run by door_main after the welcome screen.
#pragma once

namespace dialvet {

class door_context;

void verify_caller(door_context& ctx);

}  // namespace dialvet
