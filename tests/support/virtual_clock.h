// A clock for tests: time passes only when the door waits or idles, and
// every wait costs nothing. Hooks run after each advance so that scripted
// callers and sysops can answer what the door has said.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/clock.h"

namespace dialvet::testing {

class virtual_clock final : public clock {
 public:
  // Calendar second of tick 0, and the wall-clock time of day at tick 0.
  explicit virtual_clock(std::int64_t start_seconds = 1'000'000'000, int hour = 9, int minute = 5)
      : start_(start_seconds), start_hour_(hour), start_minute_(minute) {}

  std::uint64_t ticks() override { return ticks_; }
  void wait_ticks(unsigned n) override {
    waited_ += n;
    advance(n == 0 ? 1 : n);
  }
  std::int64_t now() override { return start_ + elapsed_seconds(); }
  wall_time time_of_day() override;
  void idle() override { advance(1); }

  // Moves time on by n ticks or by whole seconds (rounded up to ticks).
  void advance(std::uint64_t n);
  void advance_seconds(std::int64_t s);
  std::int64_t elapsed_seconds() const {
    return static_cast<std::int64_t>(ticks_ * tick_num / tick_den);
  }
  // Total ticks spent in wait_ticks (not idle), for checking waits.
  std::uint64_t waited_ticks() const { return waited_; }
  void on_advance(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
  // Guards against a door that never ends: advancing past this many ticks
  // throws (default: about 3 hours).
  void set_limit(std::uint64_t ticks) { limit_ = ticks; }

 private:
  std::uint64_t ticks_ = 0;
  std::uint64_t waited_ = 0;
  std::uint64_t limit_ = 200'000;
  std::int64_t start_;
  int start_hour_;
  int start_minute_;
  std::vector<std::function<void()>> hooks_;
  bool in_hook_ = false;
};

}  // namespace dialvet::testing
