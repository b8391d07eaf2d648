/*
 * Counts whole tick_ intervals since construction; wait_ticks sleeps until the start of the target
 * tick, so a wait can be shorter than n full ticks.
 */
#include "tests/support/fast_clock.h"

#include <thread>

namespace dialvet::testing {

std::uint64_t fast_clock::ticks() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return static_cast<std::uint64_t>(elapsed / tick_);
}

void fast_clock::wait_ticks(unsigned n) {
  const std::uint64_t target = ticks() + n;
  std::this_thread::sleep_until(start_ + tick_ * target);
}

void fast_clock::idle() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

}  // namespace dialvet::testing
