// Runs the door's start-up in a harness (configuration, DOOR.SYS, screen
// and port) and then the test's own steps on the started context, in the
// BBS directory, as door_main would between start-up and sign-off.
//
//   door_harness h;
//   int result = 0;
//   const int code = run_steps(h, [&](door_context& ctx) { result = f(ctx); });
//   EXPECT_EQ(code, steps_returned);   // or the exit code the steps ended with
#pragma once

#include <filesystem>

#include "door/config_file.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/door_startup.h"
#include "runtime/dos_files.h"
#include "tests/support/door_harness.h"

namespace dialvet::testing {

// What run_steps returns when the steps ended without an exit.
inline constexpr int steps_returned = 1000;

template <typename F>
int run_steps(door_harness& h, F steps) {
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  door_context& ctx = h.make_context();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(h.bbs.path());
  int code = steps_returned;
  try {
    text_reader in = read_config_head(ctx, "DIALVET.CNF");
    door_startup(ctx);
    read_config_rest(ctx, in);
    steps(ctx);
  } catch (const door_exit_request& e) {
    code = e.code;
  } catch (...) {
    std::filesystem::current_path(old);
    throw;
  }
  std::filesystem::current_path(old);
  return code;
}

}  // namespace dialvet::testing
