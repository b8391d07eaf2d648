/*
 * Moves virtual time and runs the hooks; time_of_day adds elapsed whole minutes to the start time,
 * wrapping at 24 hours.
 */
#include "tests/support/virtual_clock.h"

#include <stdexcept>

namespace dialvet::testing {

wall_time virtual_clock::time_of_day() {
  const std::int64_t minutes = start_hour_ * 60 + start_minute_ + elapsed_seconds() / 60;
  return {static_cast<int>((minutes / 60) % 24), static_cast<int>(minutes % 60)};
}

void virtual_clock::advance(std::uint64_t n) {
  ticks_ += n;
  if (ticks_ > limit_) throw std::runtime_error("virtual clock: the door never ended");
  // Hooks are not re-entered: an advance from inside a hook only moves time, and in_hook_ is reset
  // even when a hook throws.
  if (in_hook_) return;
  in_hook_ = true;
  try {
    for (auto& h : hooks_) h();
  } catch (...) {
    in_hook_ = false;
    throw;
  }
  in_hook_ = false;
}

void virtual_clock::advance_seconds(std::int64_t s) {
  const std::uint64_t target = static_cast<std::uint64_t>(
      (static_cast<__int128>(elapsed_seconds() + s) * tick_den + tick_num - 1) / tick_num);
  if (target > ticks_) advance(target - ticks_);
}

}  // namespace dialvet::testing
