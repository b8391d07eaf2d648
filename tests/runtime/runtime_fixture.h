// A door context ready for the console, the time limits, the sysop keys and
// display files, without running the door: the harness's virtual clock,
// fake sysop terminal and fake modem line, start-up's values filled in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "tests/support/door_harness.h"
#include "tests/support/fake_link.h"

namespace dialvet::testing {

// The code a run ended with when it did not end.
inline constexpr int kReturned = 1000;

struct runtime_fixture {
  explicit runtime_fixture(bool remote = true, bool ansi = false) : ctx(h.make_context()) {
    ctx.config.bbs_name.assign("Quorvane");
    call_values& c = ctx.call;
    c.local_mode = remote ? 0 : 1;
    c.ansi_graphics = ansi ? 1 : 0;
    c.page_length = 23;
    c.minutes_left = 60;
    c.door_start_time = h.clock.now();
    c.last_activity = h.clock.now();
    c.sysop_name.assign("SYSOP NAME");
    c.caller_name.assign("JOHN Q PUBLIC");
    ctx.screen_taken = true;
    h.sysop.enter_door_mode();
    if (remote) {
      ctx.port.set_carrier_lost_handler([this] { lost_carrier(ctx); });
      if (ctx.port.port_open(std::make_unique<fake_link>(h.caller_line), 1200) != 0) {
        throw std::runtime_error("fake port did not open");
      }
    }
  }

  // Runs f in the BBS directory; returns the exit code, or kReturned.
  int run(const std::function<void()>& f) {
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(h.bbs.path());
    int code = kReturned;
    try {
      f();
    } catch (const door_exit_request& e) {
      code = e.code;
    }
    std::filesystem::current_path(old);
    return code;
  }

  // Output from here on.
  void mark() {
    caller_mark = h.caller.sent.size();
    sysop_mark = h.sysop.output.size();
  }
  std::string caller() const { return h.caller.sent.substr(caller_mark); }
  std::string sysop() const { return h.sysop.output.substr(sysop_mark); }

  door_harness h;
  door_context& ctx;
  std::size_t caller_mark = 0;
  std::size_t sysop_mark = 0;
};

}  // namespace dialvet::testing
