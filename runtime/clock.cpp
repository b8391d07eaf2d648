/*
 * Implements the real clock on the POSIX monotonic clock, nanosleep, time() and localtime_r,
 * handed out behind the clock interface by make_system_clock.
 */
#include "runtime/clock.h"

#include <ctime>

#include <cerrno>

namespace dialvet {
namespace {

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleep_ns(std::int64_t ns) {
  if (ns <= 0) return;
  timespec req{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  // nanosleep is restarted with the remaining time when a signal interrupts it, so the whole span
  // is slept.
  timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

class system_clock final : public clock {
 public:
  std::uint64_t ticks() override {
    // ticks = ns * tick_den / (tick_num * 1e9), computed without overflow.
    const __int128 ns = monotonic_ns();
    // 128-bit arithmetic keeps ns * 1193182 from overflowing 64 bits, which it would past about
    // 7.7e12 ns (some 2.1 hours). One second gives 1e9 * 1193182 / 65536e9 = 18.2 ticks.
    return static_cast<std::uint64_t>(ns * tick_den / (static_cast<__int128>(tick_num) * 1000000000));
  }

  void wait_ticks(unsigned n) override {
    // The target counts boundaries from the current tick, so the first of the n ticks may be
    // shorter than a full tick.
    const std::uint64_t target = ticks() + n;
    for (;;) {
      const std::uint64_t t = ticks();
      if (t >= target) return;
      // Sleep until the next tick boundary (plus a hair), never spin.
      const __int128 boundary_ns =
          static_cast<__int128>(t + 1) * tick_num * 1000000000 / tick_den;
      // The extra 50000 ns makes the next ticks() read past the boundary; the loop checks again
      // because a sleep may still end early.
      sleep_ns(static_cast<std::int64_t>(boundary_ns - monotonic_ns()) + 50000);
    }
  }

  std::int64_t now() override { return static_cast<std::int64_t>(::time(nullptr)); }

  wall_time time_of_day() override {
    const time_t t = ::time(nullptr);
    tm local{};
    ::localtime_r(&t, &local);
    return {local.tm_hour, local.tm_min};
  }

  void idle() override { sleep_ns(5000000); }  // 5 ms
};

}  // namespace

std::unique_ptr<clock> make_system_clock() { return std::make_unique<system_clock>(); }

}  // namespace dialvet
