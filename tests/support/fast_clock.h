// A real-time clock with short ticks, for tests that run the door's waits
// against real sockets and threads: the waits are real, only shorter (one
// tick is `tick` instead of about 55 ms).
#pragma once

#include <chrono>

#include "runtime/clock.h"

namespace dialvet::testing {

class fast_clock final : public clock {
 public:
  explicit fast_clock(std::chrono::microseconds tick = std::chrono::microseconds(2000))
      : tick_(tick), start_(std::chrono::steady_clock::now()) {}

  std::uint64_t ticks() override;
  void wait_ticks(unsigned n) override;
  std::int64_t now() override { return 1'000'000'000 + static_cast<std::int64_t>(ticks() / 18); }
  wall_time time_of_day() override { return {9, 5}; }
  void idle() override;

 private:
  std::chrono::microseconds tick_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace dialvet::testing
