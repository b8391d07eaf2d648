// The door's one source of time.
//
// Everything that waits or looks at the time goes through a clock: the BIOS
// tick counter (65536 / 1193182 s per tick, about 18.2 per second), calendar
// seconds, the local wall-clock hh:mm, and the idle pause that polling loops
// take when nothing is waiting. Tests substitute a virtual clock in which
// every wait costs nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace dialvet {

// Numerator and denominator of one tick in seconds.
inline constexpr std::int64_t tick_num = 65536;
inline constexpr std::int64_t tick_den = 1193182;

struct wall_time {
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
};

class clock {
 public:
  virtual ~clock() = default;

  // Tick count since an arbitrary origin; advances 18.2 times a second.
  virtual std::uint64_t ticks() = 0;
  // Sleeps until n tick boundaries have passed (n >= 1).
  virtual void wait_ticks(unsigned n) = 0;
  // Calendar time in seconds, as time() gives it.
  virtual std::int64_t now() = 0;
  // Local wall-clock time of day.
  virtual wall_time time_of_day() = 0;
  // Called by polling loops when no input is waiting: gives the machine a
  // moment (a real clock sleeps a few milliseconds; a virtual one advances).
  virtual void idle() = 0;
};

// The real clock: monotonic ticks, time(), localtime_r().
std::unique_ptr<clock> make_system_clock();

}  // namespace dialvet
