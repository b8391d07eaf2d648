// dialvet: the dial-back verification door.
#include <iostream>
#include <string>
#include <vector>

#include "door/door_main.h"
#include "door/setup_check.h"
#include "runtime/clock.h"
#include "runtime/door_context.h"
#include "runtime/posix_terminal.h"
#include "runtime/serial_links.h"

int main(int argc, char** argv) {
  auto clock = dialvet::make_system_clock();
  // With the caller's line on standard input there is no local screen.
  auto terminal = dialvet::make_posix_terminal(dialvet::standard_input_is_a_port());
  dialvet::platform plat{*clock, *terminal, dialvet::make_link_factory_from_env(), std::cout};
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--check") {
    args.erase(args.begin());
    return dialvet::run_setup_check(plat, args, std::cout);
  }
  const int code = dialvet::run_door(plat, args);
  std::cout.flush();
  return code & 0xFF;
}
